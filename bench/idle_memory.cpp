#include "idle_memory.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "base/config.h"
#include "core/credentials.h"
#include "core/settings.h"
#include "platform/linux/secret_store.h"
#include "support/dead_ports.h"
#include "x_session.h"

extern char** environ;

namespace velorin::bench {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Proc {
  pid_t parent = 0;
  std::string name;
};

// Every process of the system by id, with its parent and short name.
std::map<pid_t, Proc> processes() {
  std::map<pid_t, Proc> out;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string id = entry.path().filename();
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    out[static_cast<pid_t>(std::stol(id))] = Proc{parent, line.substr(open + 1, close - open - 1)};
  }
  return out;
}

// `root` and everything it started, directly or not.
std::vector<std::pair<pid_t, std::string>> tree_of(pid_t root) {
  const auto all = processes();
  std::vector<std::pair<pid_t, std::string>> tree;
  std::set<pid_t> members{root};
  if (auto it = all.find(root); it != all.end()) tree.emplace_back(root, it->second.name);
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, proc] : all)
      if (members.count(proc.parent) && !members.count(pid)) {
        members.insert(pid);
        tree.emplace_back(pid, proc.name);
        grew = true;
      }
  }
  return tree;
}

// Proportional set size in KiB, from the kernel's roll-up of the process's mappings.
std::optional<uint64_t> pss_kib(pid_t pid) {
  std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
  std::string line;
  while (std::getline(rollup, line))
    if (line.starts_with("Pss:")) return std::stoull(line.substr(4));
  return std::nullopt;
}

std::string tail_of(const fs::path& log) {
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

// The program under a private HOME, stopped and removed with it.
class IdleProgram {
 public:
  ~IdleProgram() {
    if (running()) stop();
    std::error_code error;
    if (!home_.empty()) fs::remove_all(home_, error);
  }

  Status<> start(const std::string& proxy) {
    char pattern[] = "/tmp/velorin-bench-home-XXXXXX";
    if (!mkdtemp(pattern)) return fail("no private HOME could be made");
    home_ = pattern;
    const Config& config = build_config();
    const fs::path config_home = home_ / ".config";
    const fs::path runtime = home_ / "runtime";
    std::error_code error;
    fs::create_directories(config_home / config.app_id, error);
    fs::create_directories(runtime, error);
    chmod(runtime.c_str(), 0700);

    // Onboarding finished and a key in the session's keyring: start-up leaves its three pop-up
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

    // The session (display, bus, keyring) is shared; the home folders are the program's own. Its
    // start-up fetches the prompt set from the build's service addresses: every HTTP proxy
    // variable points at a loopback port that refuses, so nothing leaves the machine.
    static const std::set<std::string> kReplaced = {
        "HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
        "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "http_proxy",    "https_proxy",
        "HTTPS_PROXY",    "all_proxy",       "ALL_PROXY",     "no_proxy",
        "NO_PROXY"};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (!kReplaced.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    env.push_back("HOME=" + home_.string());
    env.push_back("XDG_CONFIG_HOME=" + config_home.string());
    env.push_back("XDG_DATA_HOME=" + (home_ / ".local/share").string());
    env.push_back("XDG_CACHE_HOME=" + (home_ / ".cache").string());
    env.push_back("XDG_STATE_HOME=" + (home_ / ".local/state").string());
    env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      env.push_back(std::string(name) + "=" + proxy);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    log_ = home_ / "velorin.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::string program = VELORIN_EXECUTABLE;
    char* argv[] = {program.data(), nullptr};
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      return fail("the program could not be started: " + program);
    }
    return ok();
  }

  pid_t pid() const { return pid_; }
  // Reaps the program once it has ended.
  bool running() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }
  std::string log() const { return tail_of(log_); }

  // SIGTERM to the program, then to whatever it started that is still there; by process id.
  void stop() {
    const pid_t root = pid_;
    const auto tree = tree_of(root);
    kill(root, SIGTERM);
    for (int i = 0; i < 100 && running(); ++i) std::this_thread::sleep_for(50ms);
    if (running()) {
      kill(root, SIGKILL);
      waitpid(root, nullptr, 0);
    }
    for (const auto& [child, name] : tree)
      if (child != root) kill(child, SIGTERM);
    pid_ = -1;
  }

 private:
  fs::path home_;
  fs::path log_;
  pid_t pid_ = -1;
};

bool has_process(const std::vector<std::pair<pid_t, std::string>>& tree, std::string_view name) {
  for (const auto& [pid, proc] : tree)
    if (proc.starts_with(name)) return true;
  return false;
}

}  // namespace

Result<std::vector<Figure>> measure_idle_memory(const MemoryOptions& options, XSession& x) {
  testing::RefusingPort proxy;
  IdleProgram program;
  if (auto started = program.start(proxy.origin()); !started) return fail(started.error());

  // The web views' processes (names cut to 15 characters by the kernel) show that the windows
  // are being made; then the program is left alone to settle.
  for (int i = 0;; ++i) {
    if (!program.running()) return fail("the program ended at start-up:\n" + program.log());
    const auto tree = tree_of(program.pid());
    if (has_process(tree, "WebKitWebProces") && has_process(tree, "WebKitNetworkP")) break;
    if (i == 300) return fail("no WebKit processes appeared within 30 s:\n" + program.log());
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(options.settle);
  if (const auto shown = x.shown_windows_of(program.pid()); !shown.empty())
    return fail(fmt::format("the program shows {} window(s) after start-up (onboarding?):\n{}",
                            shown.size(), program.log()));

  Figure figure{"idle_tree_pss", "MiB", {}};
  std::vector<std::pair<pid_t, std::string>> tree;
  std::map<std::string, uint64_t> by_name;
  for (int i = 0; i < options.samples; ++i) {
    if (i > 0) std::this_thread::sleep_for(options.interval);
    if (!program.running()) return fail("the program ended while idle:\n" + program.log());
    tree = tree_of(program.pid());
    uint64_t total = 0;
    by_name.clear();
    for (const auto& [pid, name] : tree) {
      const uint64_t kib = pss_kib(pid).value_or(0);
      total += kib;
      by_name[name] += kib;
    }
    figure.samples.push_back(static_cast<double>(total) / 1024.0);
  }
  std::string parts;
  for (const auto& [name, kib] : by_name)
    parts += fmt::format("{}{} {:.1f}", parts.empty() ? "" : ", ", name, kib / 1024.0);
  print_note(fmt::format("idle tree: {} processes ({}), MiB by name: {}", tree.size(),
                         VELORIN_EXECUTABLE, parts));
  return std::vector<Figure>{figure};
}

}  // namespace velorin::bench
