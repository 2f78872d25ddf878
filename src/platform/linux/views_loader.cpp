#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/linux/views.h"

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

// Each present only in the builds that have it: the entry where the views are linked in, the
// module's bytes where they are carried inside the program.
#pragma weak velorin_make_views
extern "C" __attribute__((weak)) const unsigned char velorin_views_module[];
extern "C" __attribute__((weak)) const unsigned char velorin_views_module_end[];

namespace velorin::linux_desktop {
namespace {

using MakeViews = void (*)(MainLoop*, LinuxViews*);

std::string os_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// The module is loaded from a sealed memory file, so what runs is the program file's own copy:
// nothing on disk beside the program can stand in for it, and an update that replaces the
// program replaces the views with it.
Result<MakeViews> load_module() {
  if (!velorin_views_module || !velorin_views_module_end)
    return fail("this build carries no web views");
  const size_t size = static_cast<size_t>(velorin_views_module_end - velorin_views_module);
  // Kernels that keep memory files from running code unless asked want MFD_EXEC; older ones
  // do not know it.
  int fd = memfd_create("velorin-views", MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
  if (fd < 0 && errno == EINVAL)
    fd = memfd_create("velorin-views", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return fail(os_error("no memory file for the web views"));
  size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, velorin_views_module + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string text = os_error("the web views could not be written out");
      ::close(fd);
      return fail(text);
    }
    written += static_cast<size_t>(n);
  }
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    const std::string text = os_error("the web views could not be sealed");
    ::close(fd);
    return fail(text);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // Never closed: WebKit cannot be unloaded.
  void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  ::close(fd);
  if (!module) return fail(std::string(dlerror()));
  auto make = reinterpret_cast<MakeViews>(dlsym(module, "velorin_make_views"));
  if (!make) return fail("the web views module has no entry");
  return make;
}

}  // namespace

Result<std::unique_ptr<LinuxViews>> open_views(MainLoop& main_loop) {
  MakeViews make = velorin_make_views;
  if (!make) {
    auto loaded = load_module();
    if (!loaded) return fail(loaded.error());
    make = *loaded;
  }
  auto views = std::make_unique<LinuxViews>();
  make(&main_loop, views.get());
  if (!views->windows || !views->readability || !views->transcripts)
    return fail("the web views module made no views");
  return views;
}

}  // namespace velorin::linux_desktop
