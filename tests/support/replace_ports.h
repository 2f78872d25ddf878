#pragma once
// A copy of a platform with some of its ports replaced: what a test or a benchmark that wraps one
// port (to time it, count its calls or script it) hands the program.
#include "platform/platform.h"

namespace velorin {

// Ports that replace their counterparts in a copy of a platform; the ones left null stay.
struct PortReplacements {
  Clock* clock = nullptr;
  WindowControl* windows = nullptr;
  PageChannel* pages = nullptr;
  DesktopQueries* desktop = nullptr;
  Tray* tray = nullptr;
  GlobalHotkeys* hotkeys = nullptr;
  Clipboard* clipboard = nullptr;
  Keyboard* keyboard = nullptr;
  Foreground* foreground = nullptr;
  CredentialStore* credentials = nullptr;
  TranscriptWindows* transcript_windows = nullptr;
};

// The platform with some ports replaced, as a wrapper of one port (timed, counting) needs it.
inline Platform replace_ports(const Platform& p, const PortReplacements& r) {
  return Platform{r.clock ? *r.clock : p.clock,
                  p.main_loop,
                  r.windows ? *r.windows : p.windows,
                  r.pages ? *r.pages : p.pages,
                  r.desktop ? *r.desktop : p.desktop,
                  r.tray ? *r.tray : p.tray,
                  r.hotkeys ? *r.hotkeys : p.hotkeys,
                  p.single_instance,
                  r.clipboard ? *r.clipboard : p.clipboard,
                  r.keyboard ? *r.keyboard : p.keyboard,
                  r.foreground ? *r.foreground : p.foreground,
                  r.credentials ? *r.credentials : p.credentials,
                  p.autostart,
                  p.screen,
                  p.message_boxes,
                  p.opener,
                  p.idle,
                  p.app_store,
                  p.paths,
                  p.random,
                  p.readability,
                  r.transcript_windows ? *r.transcript_windows : p.transcript_windows,
                  p.resolver,
                  p.self_install};
}

}  // namespace velorin
