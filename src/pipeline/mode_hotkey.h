#pragma once
// A mode's hotkey pressed over selected text: warm the connection, remember the source window,
// stop the running answer, and capture on a thread of its own.
#include <string>

#include "core/mode.h"
#include "core/run_types.h"
#include "platform/windows.h"

namespace velorin {

class App;

void on_mode_hotkey(App& app, Mode mode);
// At most one warm-up request in any 20 seconds, across every entry point.
void warm_up(App& app);

struct CaptureJob {
  App* app = nullptr;
  NativeWindow target = 0;
  bool own_window_in_front = false;
  Mode mode = Mode::Summary;
};
void capture_thread(CaptureJob job);

// The one entry into start_run for captured or picked text; an empty text takes the pending
// screen-area image.
void begin_captured_run(App& app, Mode mode, std::string text, RunOptions options, Place place);

inline constexpr const char* kKeysHeldTitle = "Release the keys";
inline constexpr const char* kKeysHeldMessage =
    "Velorin takes the text only after Ctrl and Shift are released. Press the key and let go "
    "right away.";
inline constexpr const char* kNoTextTitle = "No text selected";
inline constexpr const char* kNoTextMessage =
    "Select some text with the mouse and press the key again.";

}  // namespace velorin
