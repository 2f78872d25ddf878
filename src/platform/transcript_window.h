#pragma once
// Hidden web-view windows that read a video page: created hidden and unfocused with an outside
// address, a script of the caller's for the top frame and a handler that decides every
// navigation; destroyed on demand. They have no command bridge and share nothing with the
// program's own windows.
#include <functional>
#include <string>

#include "base/result.h"

namespace velorin {

struct TranscriptWindowSpec {
  std::string label;
  std::string title;
  std::string url;   // loaded as an outside address
  double width = 0;  // inner size, logical pixels
  double height = 0;
  // Injected into the top frame only, before the page's own scripts, on every document.
  std::string script;
  // Called on the main thread before a navigation loads, with its address; true lets it load.
  // The window owns it and drops it when it goes away.
  std::function<bool(const std::string& address)> on_navigation;
};

class TranscriptWindows {
 public:
  virtual ~TranscriptWindows() = default;
  // Callable from any thread; the windows live on the main thread.
  virtual Status<> create(TranscriptWindowSpec spec) = 0;
  virtual Status<> destroy(const std::string& label) = 0;
};

}  // namespace velorin
