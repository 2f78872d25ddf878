/*
 * Builds the three WebKitGTK views on one main loop and hands their ownership to the caller's
 * struct; open_views fails if any is left null.
 */
#include "platform/linux/reader_view.h"
#include "platform/linux/transcript_window_gtk.h"
#include "platform/linux/views.h"
#include "platform/linux/webview_host.h"

// C linkage and default visibility keep the plain name findable by the loader's dlsym.
extern "C" __attribute__((visibility("default"))) void velorin_make_views(
    velorin::MainLoop* main_loop, velorin::linux_desktop::LinuxViews* out) {
  using namespace velorin::linux_desktop;
  out->windows = std::make_unique<WebViewHost>(*main_loop);
  out->readability = std::make_unique<WebKitReadability>(*main_loop);
  out->transcripts = std::make_unique<GtkTranscriptWindows>(*main_loop);
}
