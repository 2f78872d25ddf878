#include "platform/linux/software_gl.h"

#include <dirent.h>
#include <dlfcn.h>
#include <gdk/gdk.h>

#include <cstdlib>

#include "platform/linux/gl_probe.h"

namespace velorin::linux_desktop {
namespace {

// Counts /proc/self/task: 1 for a process with no other thread.
int thread_count() {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  int count = 0;
  while (const dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

// A file that cannot exist: libglvnd finds no vendor in it.
constexpr const char* kNoVendors = "/proc/self/no-egl-vendor.json";
constexpr int kEglExtensions = 0x3055;  // EGL_EXTENSIONS

// libglvnd reads its vendor list on the first EGL call and keeps it: made now with none, the
// engine's EGL display later fails at once and the engine paints without it.
bool read_no_egl_vendors() {
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!egl) return false;  // never closed: the list lives in it
  using QueryString = const char* (*)(void*, int);
  auto query = reinterpret_cast<QueryString>(dlsym(egl, "eglQueryString"));
  if (!query) return false;
  setenv("__EGL_VENDOR_LIBRARY_FILENAMES", kNoVendors, 1);
  (void)query(nullptr, kEglExtensions);
  unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
  return true;
}

}  // namespace

bool keep_software_gl_out() {
  static bool kept = false;
  static bool decided = false;
  if (decided) return kept;
  decided = true;
  if (choose_rendering(probe_gl()) != ViewRendering::Software || thread_count() != 1) return false;
  const bool user_egl =
      std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES") || std::getenv("__EGL_VENDOR_LIBRARY_DIRS");
  const bool user_gdk = std::getenv("GDK_GL") != nullptr;
  if (user_egl || user_gdk) return false;
  if (!read_no_egl_vendors()) return false;
  // GDK reads GDK_GL once, when it parses its arguments; gtk_init later finds GDK prepared.
  setenv("GDK_GL", "disable", 1);
  gdk_parse_args(nullptr, nullptr);
  unsetenv("GDK_GL");
  kept = true;
  return kept;
}

}  // namespace velorin::linux_desktop
