/*
 * Measures a process tree through /proc and runs the program being measured. A walk over parent
 * ids turns a root pid into a list of processes, and the sampling and memory functions work from
 * that list, so a process started later is not in their figures. Counters are read as running
 * totals, and two samples are subtracted to give a rate. Memory is counted by physical page frame,
 * which lets a page shared between processes count once. The spawned program gets a throwaway home
 * folder, a rebuilt environment and optional pipes; stopping it uses the same tree walk to reach
 * its descendants.
 */
#include "process_tree.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/config.h"
#include "core/credentials.h"
#include "core/settings.h"
#include "platform/linux/secret_store.h"

extern char** environ;

namespace velorin::bench {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Stat {
  pid_t parent = 0;
  std::string name;
  uint64_t ticks = 0;  // utime + stime
};

// "pid (name) state ppid ... utime stime ...": the name may hold spaces and parentheses.
std::optional<Stat> read_stat(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // Taking the first '(' and the last ')' keeps a name with parentheses whole: "12 (a) b) S 1"
  // gives "a) b".
  const size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  Stat out;
  out.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  // fields[0] is the state (field 3 of the line); utime and stime are fields 14 and 15.
  if (fields.size() < 13) return std::nullopt;
  // Splitting starts after the name, so index k holds field k + 3: the parent pid, field 4, is at
  // index 1.
  out.parent = static_cast<pid_t>(std::stol(fields[1]));
  out.ticks = std::stoull(fields[11]) + std::stoull(fields[12]);
  return out;
}

std::string read_first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

uint64_t thread_switches(const fs::path& status) {
  std::ifstream in(status);
  std::string line;
  uint64_t total = 0;
  while (std::getline(in, line))
    if (line.starts_with("voluntary_ctxt_switches:") ||
        line.starts_with("nonvoluntary_ctxt_switches:"))
      total += std::stoull(line.substr(line.find(':') + 1));
  return total;
}

std::string tail_of(const fs::path& log) {
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  // A longer log is cut by bytes, so the tail may begin in the middle of a line: 2500 bytes are
  // shown from offset 500.
  return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

}  // namespace

std::vector<TreeProcess> tree_of(pid_t root) {
  std::map<pid_t, Stat> all;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string id = entry.path().filename();
    // /proc also holds entries such as "self" and "meminfo"; only all-digit names are processes,
    // and std::stoi below would throw on the others.
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that exits between the listing and this read yields no value and is left out.
    if (auto stat = read_stat(entry.path() / "stat")) all[std::stoi(id)] = *stat;
  }
  std::vector<TreeProcess> tree;
  // The root is a member even when its own stat could not be read, so children that still name it
  // as parent are found.
  std::set<pid_t> members{root};
  if (auto it = all.find(root); it != all.end()) tree.push_back({root, it->second.name});
  // The map is in pid order, and a child can have a lower pid than its parent, so one pass is not
  // enough. With root 500, 600 under 500 and 40 under 600, the first pass adds 600, the second
  // adds 40, and the third adds nothing and ends the loop.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, stat] : all)
      if (members.count(stat.parent) && !members.count(pid)) {
        members.insert(pid);
        tree.push_back({pid, stat.name});
        grew = true;
      }
  }
  return tree;
}

TreeSample sample_tree(const std::vector<TreeProcess>& tree) {
  TreeSample out;
  std::error_code error;
  for (const TreeProcess& process : tree) {
    const fs::path dir = fmt::format("/proc/{}", process.pid);
    // A process that has gone adds no ticks, so the total can fall from one sample to the next;
    // cpu_percent() allows for that.
    if (auto stat = read_stat(dir / "stat")) out.cpu_ticks += stat->ticks;
    for (const auto& task : fs::directory_iterator(dir / "task", error)) {
      const pid_t tid = std::stoi(task.path().filename().string());
      out.threads[tid] = ThreadCount{process.name + "/" + read_first_line(task.path() / "comm"),
                                     thread_switches(task.path() / "status")};
    }
  }
  return out;
}

double switches_per_second(const TreeSample& from, const TreeSample& to, double seconds,
                           std::string* busiest) {
  uint64_t total = 0;
  std::vector<std::pair<uint64_t, std::string>> made_by;
  for (const auto& [tid, thread] : to.threads) {
    auto before = from.threads.find(tid);
    // A thread missing from the first sample counts from zero, so all its switches fall in the
    // interval; one going from 120 to 170 counts 50. Threads that ended before the second sample
    // are not seen at all.
    const uint64_t made =
        thread.switches - (before == from.threads.end() ? 0 : before->second.switches);
    total += made;
    if (made > 0) made_by.emplace_back(made, thread.name);
  }
  // Sorting through reverse iterators puts the largest count first; equal counts are ordered by
  // name.
  if (busiest) {
    // The five busiest threads.
    std::sort(made_by.rbegin(), made_by.rend());
    busiest->clear();
    for (size_t i = 0; i < made_by.size() && i < 5; ++i)
      *busiest += fmt::format("{}{} {:.1f}/s", i ? ", " : "", made_by[i].second,
                              made_by[i].first / seconds);
  }
  return seconds > 0 ? total / seconds : 0;
}

double cpu_percent(const TreeSample& from, const TreeSample& to, double seconds) {
  // The ticks are unsigned, so a total that fell from 500 to 300 would wrap around; taking the
  // smaller of the two as the base gives 0 instead.
  const double ticks = static_cast<double>(to.cpu_ticks - std::min(from.cpu_ticks, to.cpu_ticks));
  // Ticks over the clock rate are CPU seconds: at 100 ticks a second, 150 ticks in 2 s is 75 %.
  // Several busy cores can take the result above 100.
  return seconds > 0 ? 100.0 * ticks / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds : 0;
}

namespace {

// The name a mapping is known by in the breakdown: its file's base name, or the kernel's name
// for it ("[heap]", "[stack]"), or "[anon]".
std::string mapping_name(const std::string& header) {
  // "start-end perms offset dev inode   path"
  std::istringstream in(header);
  // The loop uses up the five columns before the path, so getline takes the rest of the line, and
  // a path with spaces stays whole.
  std::string field, path;
  for (int i = 0; i < 5 && in >> field; ++i) {
  }
  std::getline(in, path);
  const size_t first = path.find_first_not_of(' ');
  if (first == std::string::npos) return "[anon]";
  path = path.substr(first);
  if (path.starts_with("[")) return path.substr(0, path.find(']') + 1);
  // The cut at the first space drops a suffix such as " (deleted)", so "/memfd:buf (deleted)"
  // becomes "/memfd:buf".
  if (path.starts_with("/memfd:")) return path.substr(0, path.find(' '));
  return fs::path(path).filename().string();
}

constexpr size_t kLargestShown = 8;
// An entry is 8 bytes, so one read takes at most 32 KiB.
constexpr uint64_t kEntriesPerRead = 4096;

}  // namespace

TreeMemory tree_memory(const std::vector<TreeProcess>& tree) {
  TreeMemory out;
  const long page = sysconf(_SC_PAGESIZE);
  const double page_mib = static_cast<double>(page) / (1024.0 * 1024.0);
  // Each process's frames, by the mapping they are in.
  std::vector<std::map<std::string, std::unordered_set<uint64_t>>> by_process;
  std::unordered_map<uint64_t, int> holders;  // frame -> how many processes map it
  for (const TreeProcess& process : tree) {
    const fs::path dir = fmt::format("/proc/{}", process.pid);
    {
      std::ifstream rollup(dir / "smaps_rollup");
      std::string line;
      while (std::getline(rollup, line))
        if (line.starts_with("Pss:")) {
          // The colon in the prefix keeps out lines such as "Pss_Anon:". The value is in KiB, and
          // std::stoull skips the leading blanks and stops at the unit.
          const double mib = std::stoull(line.substr(4)) / 1024.0;
          out.pss_mib += mib;
          out.pss_by_name[process.name] += mib;
        }
    }
    // Added before the page map is opened, so by_process[i] belongs to tree[i] even when the open
    // fails and the rest is skipped; the second loop below relies on that.
    auto& mappings = by_process.emplace_back();
    // Only the mappings with resident pages are looked up in the page map: the engine reserves
    // address space by the terabyte.
    const int pagemap = open((dir / "pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) continue;
    std::ifstream smaps(dir / "smaps");
    std::string line, name;
    uint64_t start = 0, end = 0;
    std::vector<uint64_t> entries;
    while (std::getline(smaps, line)) {
      // A mapping's header starts with a hex address and has its '-' before any ':'. The first
      // letter alone would not do: "AnonHugePages:" also starts with a hex digit, but has no '-'.
      if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
          line.find('-') != std::string::npos && line.find(':') > line.find('-')) {
        const size_t dash = line.find('-'), space = line.find(' ');
        start = std::stoull(line.substr(0, dash), nullptr, 16);
        end = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
        name = mapping_name(line);
        continue;
      }
      // The Rss line follows its mapping's header, so start, end and name still describe that
      // mapping here.
      if (!line.starts_with("Rss:") || std::stoull(line.substr(4)) == 0) continue;
      // In pieces: the entries of the engine's largest mappings at once would be tens of MiB of
      // the reader's own, which counts when it reads its own process.
      auto& frames = mappings[name];
      const uint64_t pages = (end - start) / static_cast<uint64_t>(page);
      for (uint64_t done = 0; done < pages;) {
        const uint64_t want = std::min<uint64_t>(pages - done, kEntriesPerRead);
        entries.resize(want);
        // The page map is an array of 8-byte entries indexed by virtual page number: with 4 KiB
        // pages, address 0x7000 is page 7, at byte 56.
        const ssize_t got = pread(pagemap, entries.data(), want * sizeof(uint64_t),
                                  static_cast<off_t>((start / page + done) * sizeof(uint64_t)));
        // An error or the end of the file gives up on the rest of this mapping; frames already
        // collected stay. A short read only moves `done` on by the entries it returned.
        if (got <= 0) break;
        for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof(uint64_t)); ++i) {
          const uint64_t entry = entries[static_cast<size_t>(i)];
          // The low 55 bits hold the frame number and bit 63 says the page is in memory. The
          // kernel gives the number as zero to a reader without the privilege, so such entries are
          // dropped.
          const uint64_t frame = entry & ((1ull << 55) - 1);
          if ((entry >> 63) & 1 && frame != 0) frames.insert(frame);  // present, frame readable
        }
        done += static_cast<uint64_t>(got) / sizeof(uint64_t);
      }
    }
    close(pagemap);
    // The union over the mappings comes first, so a frame mapped twice by one process still adds a
    // single holder.
    std::unordered_set<uint64_t> mine;
    for (const auto& [mapping, frames] : mappings) mine.insert(frames.begin(), frames.end());
    for (uint64_t frame : mine) ++holders[frame];
  }
  out.distinct_mib = static_cast<double>(holders.size()) * page_mib;
  // A second pass, because whether a frame is a process's own is known only once every process has
  // been added to `holders`.
  for (size_t i = 0; i < tree.size(); ++i) {
    ProcessMemory process{tree[i].name, 0, 0, {}};
    std::unordered_set<uint64_t> mine;
    for (const auto& [mapping, frames] : by_process[i]) {
      mine.insert(frames.begin(), frames.end());
      // A frame found under two names counts in both, so these sizes can add up to more than
      // resident_mib.
      process.largest.emplace_back(mapping, static_cast<double>(frames.size()) * page_mib);
    }
    process.resident_mib = static_cast<double>(mine.size()) * page_mib;
    size_t own = 0;
    for (uint64_t frame : mine) own += holders[frame] == 1;
    process.own_mib = static_cast<double>(own) * page_mib;
    std::sort(process.largest.begin(), process.largest.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    if (process.largest.size() > kLargestShown) process.largest.resize(kLargestShown);
    out.processes.push_back(std::move(process));
  }
  return out;
}

// --- the spawned program ---

SpawnedProgram::~SpawnedProgram() {
  // The program is stopped before its home is removed, since its log and data are kept there.
  if (running()) stop();
  if (stdin_ >= 0) close(stdin_);
  if (stdout_ >= 0) close(stdout_);
  std::error_code error;
  if (!home_.empty()) fs::remove_all(home_, error);
}

Status<> SpawnedProgram::start(const Options& options) {
  char pattern[] = "/tmp/velorin-bench-home-XXXXXX";
  if (!mkdtemp(pattern)) return fail("no private HOME could be made");
  // Stored at once, so that the destructor removes the folder even if a later step of start()
  // fails.
  home_ = pattern;
  const Config& config = build_config();
  const fs::path config_home = home_ / ".config";
  const fs::path runtime = home_ / "runtime";
  std::error_code error;
  fs::create_directories(config_home / config.app_id, error);
  fs::create_directories(runtime, error);
  chmod(runtime.c_str(), 0700);

  if (options.set_up_velorin) {
    // Onboarding finished and a key in the session's keyring: start-up leaves its pop-up
    // windows hidden, as for a user who has set the program up.
    Settings settings = default_settings();
    settings.onboarded = true;
    settings.start_with_windows = false;
    settings.auto_update = false;
    if (auto written = write_settings(settings, config_home / config.app_id / "settings.json");
        !written)
      return fail("the settings could not be written: " + written.error());
    linux_desktop::SecretStore keyring(config.app_id);
    if (auto stored = write_credential(keyring, kApiKeyTarget, "bench-key"); !stored)
      return fail("the key could not be stored in the keyring: " + stored.error());
  }

  // The session (display, bus, keyring) is shared; the home folders are the program's own.
  static const std::set<std::string> kReplaced = {
      "HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
      "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "http_proxy",    "https_proxy",
      "HTTPS_PROXY",    "all_proxy",       "ALL_PROXY",     "no_proxy",
      "NO_PROXY"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // Inherited values are dropped rather than followed by new ones, as a lookup would find the
    // first of two. no_proxy and NO_PROXY are not set again, so no host is exempt from the proxy.
    if (!kReplaced.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  env.push_back("HOME=" + home_.string());
  env.push_back("XDG_CONFIG_HOME=" + config_home.string());
  env.push_back("XDG_DATA_HOME=" + (home_ / ".local/share").string());
  env.push_back("XDG_CACHE_HOME=" + (home_ / ".cache").string());
  env.push_back("XDG_STATE_HOME=" + (home_ / ".local/state").string());
  env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    env.push_back(std::string(name) + "=" + options.proxy);
  // Both pointer arrays are built before the fork, because allocating in the child could wait
  // forever on a lock another thread held. They point into the strings of `env` and `args`, which
  // must not change from here to execve.
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{options.program};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  log_ = home_ / "program.log";
  const int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
  // Close-on-exec keeps the parent's pipe ends out of the new program; holding the write end of
  // its own input, it would never see end of file. The copies dup2 makes below do not carry the
  // flag.
  if (options.pipe_stdin && pipe2(in_pipe, O_CLOEXEC) != 0) return fail("no pipe");
  if (options.pipe_stdout && pipe2(out_pipe, O_CLOEXEC) != 0) return fail("no pipe");
  cpu_set_t cores;
  CPU_ZERO(&cores);
  for (int core : options.cores) CPU_SET(core, &cores);

  // Only system calls between fork and exec.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The monotonic clock is common to all processes, so times the child reads from it can be
  // compared with this one.
  started_ns_ = static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
  pid_ = fork();
  if (pid_ < 0) return fail("fork failed");
  if (pid_ == 0) {
    if (!options.cores.empty()) sched_setaffinity(0, sizeof cores, &cores);
    dup2(options.pipe_stdin ? in_pipe[0] : open("/dev/null", O_RDONLY), STDIN_FILENO);
    dup2(options.pipe_stdout ? out_pipe[1] : log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    // A failed exec shows up as exit status 127, not as an error from start(). _exit skips the
    // exit handlers and stream buffers copied from the parent.
    _exit(127);
  }
  close(log);
  if (options.pipe_stdin) {
    close(in_pipe[0]);
    stdin_ = in_pipe[1];
  }
  if (options.pipe_stdout) {
    // With this copy of the write end left open, read_line() would never see end of file after the
    // program exits.
    close(out_pipe[1]);
    stdout_ = out_pipe[0];
  }
  return ok();
}

bool SpawnedProgram::running() {
  if (pid_ <= 0) return false;
  // Zero means the child is still running. Any other result ends the tracking: an exited child has
  // been reaped, its pid may be reused, and so pid_ is cleared.
  if (waitpid(pid_, nullptr, WNOHANG) == 0) return true;
  pid_ = -1;
  return false;
}

std::string SpawnedProgram::log() const {
  return tail_of(log_);
}

std::optional<std::string> SpawnedProgram::read_line(int limit_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    // Buffered text is looked at before the deadline, so a line already received is returned even
    // with a limit of 0.
    if (const size_t newline = pending_.find('\n'); newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (stdout_ < 0 || left.count() <= 0) return std::nullopt;
    pollfd fd{stdout_, POLLIN, 0};
    // A timeout or an interrupted wait goes round again, where the time left is worked out afresh
    // and decides whether to give up.
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(stdout_, buffer, sizeof buffer);
    // At end of file a last line without a newline is not returned; it stays in pending_.
    if (got <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

bool SpawnedProgram::write_line(const std::string& line) {
  if (stdin_ < 0) return false;
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    // A pipe may take only part of the text, so the loop carries on from the first byte not yet
    // written.
    const ssize_t wrote = write(stdin_, text.data() + done, text.size() - done);
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// SIGTERM to the program, then to whatever it started that is still there; by process id.
void SpawnedProgram::stop() {
  // Kept in a local because running() clears pid_ once the program has exited.
  const pid_t root = pid_;
  if (root <= 0) return;
  // Listed before the signal: once the root exits, its children get another parent and the walk
  // could no longer link them to it.
  const auto tree = tree_of(root);
  kill(root, SIGTERM);
  // Up to 100 waits of 50 ms, about 5 s, before SIGKILL.
  for (int i = 0; i < 100 && running(); ++i) std::this_thread::sleep_for(50ms);
  if (running()) {
    kill(root, SIGKILL);
    waitpid(root, nullptr, 0);
  }
  for (const TreeProcess& child : tree)
    if (child.pid != root) kill(child.pid, SIGTERM);
  pid_ = -1;
}

}  // namespace velorin::bench
