#pragma once
// Hidden transcript windows on WebKitGTK. Each is a web view inside a GtkOffscreenWindow: an
// ordinary window that is never shown gets a hidden page whose timers slow to one a second,
// which would cut transcripts short, while an offscreen one keeps the page visible and is never
// on the screen, nor among the windows assistive technologies list. Each window has an ephemeral
// web context, and so a web process, of its own, a content manager with only the caller's script
// and no command bridge.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/main_loop.h"
#include "platform/transcript_window.h"

namespace velorin::linux_desktop {

class GtkTranscriptWindows final : public TranscriptWindows {
 public:
  struct Options {
    // Tests reach their fake video site through a loopback proxy; the program sets none and
    // takes the desktop's own settings.
    std::optional<std::string> proxy;
  };

  // On the main thread.
  GtkTranscriptWindows(MainLoop& main_loop, Options options);
  explicit GtkTranscriptWindows(MainLoop& main_loop) : GtkTranscriptWindows(main_loop, {}) {}
  ~GtkTranscriptWindows() override;  // main thread
  GtkTranscriptWindows(const GtkTranscriptWindows&) = delete;
  GtkTranscriptWindows& operator=(const GtkTranscriptWindows&) = delete;

  Status<> create(TranscriptWindowSpec spec) override;
  Status<> destroy(const std::string& label) override;

  // Main thread: how many windows exist now.
  size_t open_windows() const;

  struct Window;

 private:
  Status<> create_here(TranscriptWindowSpec spec);
  Status<> destroy_here(const std::string& label);

  MainLoop& main_loop_;
  Options options_;
  std::map<std::string, std::unique_ptr<Window>> windows_;
};

}  // namespace velorin::linux_desktop
