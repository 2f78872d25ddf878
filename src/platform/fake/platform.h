/*
 * Builds one set of fakes wired together, so that a test and the code it drives share the same
 * clock, main loop and log. ports() hands the fakes over as a Platform, while the test reaches
 * them through the public members to script answers and read back what happened. Fakes that are
 * given the log write to it in one common order.
 */
#pragma once
// The whole fake platform in one object, for tests.
#include <filesystem>

#include "platform/fake/app_store.h"
#include "platform/fake/autostart.h"
#include "platform/fake/clock.h"
#include "platform/fake/credentials.h"
#include "platform/fake/desktop.h"
#include "platform/fake/executor.h"
#include "platform/fake/idle.h"
#include "platform/fake/input.h"
#include "platform/fake/main_loop.h"
#include "platform/fake/message_box.h"
#include "platform/fake/opener.h"
#include "platform/fake/paths.h"
#include "platform/fake/port_log.h"
#include "platform/fake/random.h"
#include "platform/fake/readability.h"
#include "platform/fake/resolver.h"
#include "platform/fake/screen_capture.h"
#include "platform/fake/self_install.h"
#include "platform/fake/transcript_window.h"
#include "platform/fake/windows.h"
#include "platform/platform.h"

namespace velorin::fake {

struct FakePlatform {
  // Members are built in the order they are declared, not in the order of this list, so a fake
  // passed to another must be declared above it.
  explicit FakePlatform(std::filesystem::path root,
                        FakeClock::Mode clock_mode = FakeClock::Mode::AutoAdvance)
      : clock(clock_mode),
        desktop(main_loop),
        windows(main_loop, log, desktop),
        pages(main_loop, log, windows),
        tray(main_loop, clock, log),
        hotkeys(main_loop, log),
        single_instance(log),
        clipboard(&clock),
        credentials(log),
        autostart(log),
        screen(log),
        paths(std::move(root)),
        self_install(log) {}

  // Matched by position, so this order must follow Platform's own, not that of the members below.
  Platform ports() {
    return Platform{clock,         main_loop,
                    windows,       pages,
                    desktop,       tray,
                    hotkeys,       single_instance,
                    clipboard,     keyboard,
                    foreground,    credentials,
                    autostart,     screen,
                    message_boxes, opener,
                    idle,          app_store,
                    paths,         random,
                    readability,   transcript_windows,
                    resolver,      self_install};
  }

  // Declared first because many fakes below are given it when built; destruction runs in reverse,
  // so it also goes last.
  PortLog log;
  FakeClock clock;
  FakeMainLoop main_loop;
  FakeDesktopQueries desktop;
  // Takes desktop, and pages takes windows, so these three must keep this order.
  FakeWindowControl windows;
  FakePageChannel pages;
  FakeTray tray;
  FakeHotkeys hotkeys;
  FakeSingleInstance single_instance;
  FakeClipboard clipboard;
  FakeKeyboard keyboard;
  FakeForeground foreground;
  FakeCredentialStore credentials;
  FakeAutostart autostart;
  FakeScreenCapture screen;
  FakeMessageBoxes message_boxes;
  FakeOpener opener;
  FakeIdle idle;
  FakeAppStore app_store;
  FakePaths paths;
  FakeRandom random;
  FakeReadability readability;
  FakeTranscriptWindows transcript_windows;
  FakeResolver resolver;
  FakeSelfInstall self_install;
};

}  // namespace velorin::fake
