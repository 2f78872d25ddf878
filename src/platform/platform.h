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

}  // namespace velorin
