#pragma once
// Every facility the operating system and the desktop provide, as one bundle of ports. The
// program gets the Linux desktop's (platform/linux), tests the scriptable one (platform/fake).
#include "platform/app_store.h"
#include "platform/autostart.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/credentials.h"
#include "platform/foreground.h"
#include "platform/hotkeys.h"
#include "platform/idle.h"
#include "platform/keyboard.h"
#include "platform/main_loop.h"
#include "platform/message_box.h"
#include "platform/opener.h"
#include "platform/paths.h"
#include "platform/random.h"
#include "platform/readability.h"
#include "platform/resolver.h"
#include "platform/screen_capture.h"
#include "platform/self_install.h"
#include "platform/single_instance.h"
#include "platform/transcript_window.h"
#include "platform/tray.h"
#include "platform/windows.h"

namespace velorin {

struct Platform {
  Clock& clock;
  MainLoop& main_loop;
  WindowControl& windows;
  PageChannel& pages;
  DesktopQueries& desktop;
  Tray& tray;
  GlobalHotkeys& hotkeys;
  SingleInstance& single_instance;
  Clipboard& clipboard;
  Keyboard& keyboard;
  Foreground& foreground;
  CredentialStore& credentials;
  Autostart& autostart;
  ScreenCapture& screen;
  MessageBoxes& message_boxes;
  Opener& opener;
  IdleTime& idle;
  AppStore& app_store;
  Paths& paths;
  Random& random;
  Readability& readability;
  TranscriptWindows& transcript_windows;
  // Names of linked pages are looked up here, off the main loop.
  Resolver& resolver;
  SelfInstall& self_install;
};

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
