#include "platform/linux/clipboard_keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/clipboard_keeper.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/system_clock.h"

extern char** environ;

namespace velorin::x11 {
namespace {

using namespace std::chrono_literals;

// The keeper's start: no user gives it, and any other start is the program's.
constexpr std::string_view kKeeperArgument = "--velorin-clipboard-keeper";
constexpr std::string_view kMagic = "velorin kept clipboard 1\n";
// The content is the program's own, at most an image at its cap and its PNG beside it.
constexpr size_t kMaxKeptBytes = size_t{512} << 20;
// Where the keeper says it holds the content: one byte, then the pipe closes.
constexpr int kReadyDescriptor = 3;

void put_size(std::string& out, uint64_t n) {
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
}

void put_part(std::string& out, const std::optional<std::string>& part) {
  out += part ? '\1' : '\0';
  if (!part) return;
  put_size(out, part->size());
  out += *part;
}

// Reads what put_size and put_part wrote, from `at` on; false past the end of the bytes.
struct Reader {
  std::string_view bytes;
  size_t at = 0;

  bool size(uint64_t& n) {
    if (bytes.size() - at < sizeof n) return false;
    std::memcpy(&n, bytes.data() + at, sizeof n);
    at += sizeof n;
    return true;
  }
  bool part(std::optional<std::string>& out) {
    if (at >= bytes.size()) return false;
    const char present = bytes[at++];
    if (present == '\0') return true;
    uint64_t n = 0;
    if (present != '\1' || !size(n) || n > bytes.size() - at) return false;
    out = std::string(bytes.substr(at, n));
    at += n;
    return true;
  }
};

Status<> fail_errno(const std::string& what) {
  return fail(what + ": " + std::strerror(errno));
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The whole of the memory the keeper was handed, from its start (the program's writes left the
// shared offset at the end).
std::optional<std::string> read_handed_memory(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<uint64_t>(st.st_size) > kMaxKeptBytes)
    return std::nullopt;
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = pread(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    at += static_cast<size_t>(n);
  }
  return bytes;
}

// The keeper, in its own process: nothing here of the program but this code.
int keep_clipboard() {
  const std::optional<std::string> handed = read_handed_memory(STDIN_FILENO);
  const std::optional<KeptClipboard> kept = handed ? decode_kept_clipboard(*handed) : std::nullopt;
  if (!kept) return 2;
  auto clipboard = X11Clipboard::open({.display = kept->display});
  if (!clipboard) return 2;
  const Result<uint32_t> claimed = (*clipboard)->keep(kept->data, kept->since);
  // The pipe of the program that started it, and nothing else that might sit there.
  struct stat ready {};
  if (fstat(kReadyDescriptor, &ready) == 0 && S_ISFIFO(ready.st_mode)) {
    if (claimed) (void)write_all(kReadyDescriptor, "1");
    close(kReadyDescriptor);
  }
  if (!claimed) return 0;  // another program's copy came first: nothing to keep

  // Every change after the claim is another program taking the clipboard.
  SystemClock clock;
  while ((*clipboard)->wait_for_change(*claimed, clock, 24h, {}) == *claimed) {
  }
  return 0;
}

}  // namespace

std::string encode_kept_clipboard(const KeptClipboard& kept) {
  std::string out(kMagic);
  put_size(out, kept.since);
  put_part(out, kept.display);
  put_part(out, kept.data.text);
  put_part(out, kept.data.png);
  put_part(out, kept.data.dib);
  return out;
}

std::optional<KeptClipboard> decode_kept_clipboard(std::string_view bytes) {
  if (!bytes.starts_with(kMagic)) return std::nullopt;
  Reader in{bytes, kMagic.size()};
  KeptClipboard kept;
  uint64_t since = 0;
  std::optional<std::string> display;
  if (!in.size(since) || !in.part(display) || !display || !in.part(kept.data.text) ||
      !in.part(kept.data.png) || !in.part(kept.data.dib) || in.at != bytes.size())
    return std::nullopt;
  kept.since = static_cast<unsigned long>(since);
  kept.display = std::move(*display);
  return kept;
}

Status<> start_clipboard_keeper(const std::filesystem::path& program, const KeptClipboard& kept,
                                std::chrono::milliseconds limit) {
  const int memory = memfd_create("velorin-kept-clipboard", MFD_CLOEXEC);
  if (memory < 0) return fail_errno("no memory for the kept clipboard");
  if (!write_all(memory, encode_kept_clipboard(kept))) {
    close(memory);
    return fail_errno("cannot write the kept clipboard");
  }
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    close(memory);
    return fail_errno("no pipe for the clipboard's keeper");
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, memory, STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, ready[1], kReadyDescriptor);
  posix_spawn_file_actions_addclosefrom_np(&actions, kReadyDescriptor + 1);
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  // A session of its own, so that the end of the program's terminal or process group is not
  // its end; signals as a fresh process has them.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string path = program.string();
  std::string argument(kKeeperArgument);
  char* argv[] = {path.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(memory);
  close(ready[1]);
  if (spawned != 0) {
    close(ready[0]);
    errno = spawned;
    return fail_errno("cannot start the clipboard's keeper");
  }

  // The program's window must hold the clipboard until the keeper's claim is in.
  pollfd fd{ready[0], POLLIN, 0};
  int polled = 0;
  do polled = poll(&fd, 1, static_cast<int>(limit.count()));
  while (polled < 0 && errno == EINTR);
  char answer = 0;
  const bool held = polled > 0 && ::read(ready[0], &answer, 1) == 1 && answer == '1';
  close(ready[0]);
  if (!held) return fail("the clipboard's keeper does not hold the content");
  return ok();
}

}  // namespace velorin::x11

namespace velorin {

std::filesystem::path clipboard_keeper_executable() {
  // The link names the running build even once an update has put a new file at its path.
  return "/proc/self/exe";
}

std::optional<int> run_clipboard_keeper(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[1] != x11::kKeeperArgument) return std::nullopt;
  return x11::keep_clipboard();
}

}  // namespace velorin
