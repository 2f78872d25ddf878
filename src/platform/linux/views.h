#pragma once
// The web views of the program: its windows, the article reader and the transcript windows.
// They are built as a module of their own, kept inside the program file and loaded when the
// first of them is needed: WebKitGTK and the libraries it brings take longer to load and bind
// than everything else the program links, and nothing of them is needed before the tray and
// the hotkeys are up. Builds that link the views in (the tests) use them directly.
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/main_loop.h"
#include "platform/readability.h"
#include "platform/transcript_window.h"
#include "platform/windows.h"

namespace velorin::linux_desktop {

// The web views serve the windows' three ports from the same views.
using ViewHost = WindowHost;

struct LinuxViews {
  std::unique_ptr<ViewHost> windows;
  std::unique_ptr<Readability> readability;
  std::unique_ptr<TranscriptWindows> transcripts;
};

// On the main thread, after init_gtk(): the views, from the module or linked in.
Result<std::unique_ptr<LinuxViews>> open_views(MainLoop& main_loop);

}  // namespace velorin::linux_desktop

// The module's one entry: fills `out` with views that post to `main_loop`. Main thread.
extern "C" void velorin_make_views(velorin::MainLoop* main_loop,
                                   velorin::linux_desktop::LinuxViews* out);
