#pragma once
// Keeping Mesa out of the program's own process when the web views render in software.
//
// GTK probes GLX visuals when it opens the display, and WebKit makes an EGL display in the
// process that shows the views; either loads Mesa's driver and the LLVM it links (about 50 MiB
// resident), though on a software renderer nothing in this process draws with GL: the views
// are drawn by the web process and handed over in shared memory.
namespace velorin::linux_desktop {

// Before GTK opens the display, on a process that still has one thread: when the views render
// in software, GTK is told to leave GL alone and libglvnd is made to read an empty list of EGL
// vendors (it reads the list once per process), each through its environment variable, which
// is put back right after, so the processes started later (the engine's, a browser) inherit
// the environment as it was. Does nothing with a GPU, when the user set either variable (or
// libglvnd's vendor folders), or once other threads run (they could read the environment
// meanwhile). Returns whether GL was kept out; decided once per process.
bool keep_software_gl_out();

}  // namespace velorin::linux_desktop
