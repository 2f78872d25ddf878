// Self-update on the real desktop: a loopback manifest announces a newer signed build of a small
// test program; the tray's item names it, and installing replaces the program with the verified
// bytes, starts it and ends the main loop. Then the same with a signed copy of the real program
// as the new build: it must find the name and the hotkeys free, and a build that cannot be
// started must leave the old one holding both.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "base/config.h"
#include "base/executor.h"
#include "commands/update.h"
#include "commands/update/manifest.h"
#include "core/app.h"
#include "core/settings.h"
#include "platform/linux/tray_sni.h"
#include "platform/linux/x11_client_ids.h"
#include "platform/linux/x11_clipboard.h"
#include "support/clipboard_data.h"
#include "support/dead_ports.h"
#include "support/desktop/in_process_program.h"
#include "support/loopback.h"
#include "support/minisign_signer.h"
#include "support/temp_dir.h"

// Last: it brings Xlib's macros.
#include "desktop/desktop_session.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::pump_until;
using testing::Script;
using testing::ScriptedResponse;

std::optional<std::string> item_label(StatusNotifierTray& tray, int index) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(tray.menu()));
  GList* item = g_list_nth(children, static_cast<guint>(index));
  std::optional<std::string> label;
  if (item && GTK_IS_MENU_ITEM(item->data) && !GTK_IS_SEPARATOR_MENU_ITEM(item->data))
    label = gtk_menu_item_get_label(GTK_MENU_ITEM(item->data));
  g_list_free(children);
  return label;
}

// A loopback update site: its manifest announces 0.7.0 as `package`, signed by a key of the
// site's own, and it serves the package. A program pointed at it checks there, trusts that key
// and installs over `target`.
class UpdateSite {
 public:
  explicit UpdateSite(const std::string& package)
      : manifests_(ScriptedResponse::json(200, manifest(package))),
        packages_(ScriptedResponse::text(200, package, "application/octet-stream")) {
    server_.route("GET", "/updates/latest.json", manifests_);
    server_.route("GET", "/velorin-0.7.0", packages_);
  }

  void point(Config& config, const std::filesystem::path& target) const {
    config.update_manifests = {server_.origin() + "/updates/latest.json"};
    config.update_public_key = key_.public_key();
    config.update_target = target.string();
  }

 private:
  std::string manifest(const std::string& package) {
    return json{{"version", "0.7.0"},
                {"notes", "Faster"},
                {"pub_date", "2026-12-01T10:00:00Z"},
                {"platforms",
                 {{std::string(update_platform_key()),
                   {{"url", server_.origin() + "/velorin-0.7.0"},
                    {"signature", key_.sign_base64(package, "timestamp:1 version:0.7.0")}}}}}}
        .dump();
  }

  testing::SigningKey key_;
  LoopbackServer server_;
  Script manifests_;
  Script packages_;
};

// The program in this process, started as its entry point starts it, for a test that drives
// the update itself: its own update loop makes no check, it is not set to start at login, and
// whatever it asks besides the update site reaches a closed loopback port. Its clipboard's
// keeper, when it names one, is a build of the program (this process's executable is not).
Result<std::unique_ptr<testing::InProcessProgram>> start_program(
    Config config, std::filesystem::path clipboard_keeper = {}) {
  config.gemini_api_base = "http://127.0.0.1:9";
  config.service_bases = {config.gemini_api_base};
  Settings settings = default_settings();
  settings.auto_update = false;
  settings.start_with_windows = false;
  testing::InProcessOptions options{.config = config, .settings = settings};
  options.hooks.clipboard_keeper = std::move(clipboard_keeper);
  return testing::InProcessProgram::start(std::move(options));
}

TEST(UpdateOnTheDesktop, ANewerSignedBuildIsAnnouncedInstalledAndStarted) {
  testing::TempDir dir;
  const std::filesystem::path program = dir / "bin" / "velorin";
  const std::filesystem::path marker = dir / "started";
  std::filesystem::create_directories(program.parent_path());
  testing::write_file(program, "#!/bin/sh\nexit 3\n");
  ASSERT_EQ(::chmod(program.c_str(), 0750), 0);
  // The new build: it reports its arguments once it runs.
  const std::string package = "#!/bin/sh\n# build 0.7.0\necho \"$#\" > '" + marker.string() +
                              ".tmp' && mv '" + marker.string() + ".tmp' '" + marker.string() +
                              "'\n" + std::string(4000, '#') + "\n";

  UpdateSite site(package);
  Config config = build_config();
  config.app_id = "com.lurvik.velorin.updatetest";
  site.point(config, program);

  auto started = start_program(config);
  ASSERT_TRUE(started) << started.error();
  {
    App& app = (*started)->app();
    Executor& executor = app.executor();
    auto* tray = dynamic_cast<StatusNotifierTray*>(&app.platform().tray);
    ASSERT_NE(tray, nullptr);
    constexpr int kUpdateItem = 6;  // after status, separator, menu, snip, settings, pause
    ASSERT_EQ(item_label(*tray, kUpdateItem), "Check for updates");

    std::atomic<bool> checked{false};
    executor.spawn([&] {
      EXPECT_TRUE(check_and_announce(app));
      checked = true;
    });
    ASSERT_TRUE(pump_until([&] {
      return checked.load() && item_label(*tray, kUpdateItem) == "Update to 0.7.0";
    })) << "the tray item still reads "
        << item_label(*tray, kUpdateItem).value_or("nothing");

    Status<> installed = fail("not run");
    std::atomic<bool> done{false};
    executor.spawn([&] {
      installed = install_update_now(app);
      done = true;
    });
    // Installing ends the main loop with code 0; the guard only ends a hang.
    const guint guard = g_timeout_add_seconds(
        60,
        [](gpointer loop) -> gboolean {
          static_cast<MainLoop*>(loop)->quit(99);
          return G_SOURCE_REMOVE;
        },
        &app.platform().main_loop);
    EXPECT_EQ(app.platform().main_loop.run(), 0);
    g_source_remove(guard);
    ASSERT_TRUE(pump_until([&] { return done.load(); }));
    ASSERT_TRUE(installed) << installed.error();

    EXPECT_EQ(testing::read_file(program), package);
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(marker); }))
        << "the new build was not started";
    EXPECT_EQ(testing::read_file(marker), "0\n") << "started with no arguments";
  }
}

// ---- the real program as the new build
// -----------------------------------------------------------

constexpr const char* kInstallIdTarget = "Velorin/install-id";
constexpr const char* kApiKeyTarget = "Velorin/gemini-api-key";

// Environment variables set for the test's lifetime and put back afterwards: the new build is
// started by the program under test and inherits this process's environment.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Ends whatever still runs `program` when the test is over, passed or not.
struct StopsEveryInstance {
  std::filesystem::path program;
  ~StopsEveryInstance() {
    for (pid_t pid : e2e::processes_of(program)) kill(pid, SIGTERM);
    if (!pump_until([&] { return e2e::processes_of(program).empty(); }, 10s))
      for (pid_t pid : e2e::processes_of(program)) kill(pid, SIGKILL);
  }
};

// The old instance in this process, as the program's start-up leaves it: the single-instance
// name, the tray icon and every default hotkey; the new build it installs is `package`.
class RealProgramUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(x_.get(), nullptr) << "needs an X display: run under scripts/with-desktop.sh";
    ASSERT_TRUE(wm_.ready()) << "no window manager could be started";
    e2e::keyring_clear(kInstallIdTarget);
    e2e::keyring_clear(kApiKeyTarget);
    folders_ = e2e::UserFolders::under(home_.path());
    std::filesystem::create_directories(program_.parent_path());
    testing::write_file(program_, "#!/bin/sh\nexit 3\n");
    ASSERT_EQ(::chmod(program_.c_str(), 0755), 0);
  }
  void TearDown() override {
    e2e::keyring_clear(kInstallIdTarget);
    e2e::keyring_clear(kApiKeyTarget);
  }

  // The new build's surroundings: a private home and folders, and every address it might reach
  // behind a refusing port (the test's own loopback server stays reachable for this process).
  std::vector<std::pair<std::string, std::string>> private_environment() const {
    return e2e::private_environment(folders_, no_network_.origin(), "127.0.0.1");
  }

  // A start of `program` as a user's second start, with the same private surroundings.
  std::unique_ptr<e2e::Program> start(const std::filesystem::path& program,
                                      const std::string& name) {
    auto started = std::make_unique<e2e::Program>(std::vector<std::string>{program.string()},
                                                  private_environment(), home_ / (name + ".out"));
    EXPECT_TRUE(started->started()) << "cannot start " << program;
    return started;
  }

  struct Installed {
    Status<> result = fail("not run");
    int exit_code = -1;  // the main loop's, -1 when it went on
  };

  // Runs the old instance, installs `package` as the tray's check does after Yes, and hands the
  // outcome to `then`, which runs while the old instance is still there; `before` runs in the
  // old instance before the installation starts. The old instance's clipboard keeper is the
  // real program, as the entry point's is.
  void install(const std::string& package, const std::function<void(App&, Installed&)>& then,
               const std::function<void(App&)>& before = {}) {
    UpdateSite site(package);
    // The real program's name on the session bus, so that the new build meets this one.
    Config config = build_config();
    site.point(config, program_);

    // A start that finds another instance on this session bus ends at once.
    auto started = start_program(config, VELORIN_EXECUTABLE);
    ASSERT_TRUE(started) << started.error();
    // What the new build inherits when the old instance starts it; the old one has read its
    // own folders by now.
    ScopedEnvironment environment(private_environment());
    App& app = (*started)->app();
    Executor& executor = app.executor();
    ASSERT_TRUE(x_.grabbed_elsewhere(XK_1, ControlMask | ShiftMask))
        << "the old instance does not hold Ctrl+Shift+1";
    if (before) before(app);

    struct Watch {
      std::atomic<bool> done{false};
      Installed installed;
      MainLoop* loop = nullptr;
    } watch;
    watch.loop = &app.platform().main_loop;
    executor.spawn([&] {
      watch.installed.result = install_update_now(app, app.life_token());
      watch.done = true;
    });
    // A successful installation ends the main loop with code 0; a failed one leaves it
    // running, so the loop is ended here then.
    const guint failed = g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
          auto* w = static_cast<Watch*>(data);
          if (!w->done.load() || w->installed.result) return G_SOURCE_CONTINUE;
          w->loop->quit(-1);
          return G_SOURCE_REMOVE;
        },
        &watch);
    const guint guard = g_timeout_add_seconds(
        120,
        [](gpointer loop) -> gboolean {
          static_cast<MainLoop*>(loop)->quit(99);
          return G_SOURCE_REMOVE;
        },
        &app.platform().main_loop);
    const int code = app.platform().main_loop.run();
    g_source_remove(guard);
    ASSERT_TRUE(pump_until([&] { return watch.done.load(); }, 120s));
    if (watch.installed.result) g_source_remove(failed);
    watch.installed.exit_code = code;
    then(app, watch.installed);
  }

  e2e::XConnection x_;
  e2e::WindowManagerForTest wm_;
  testing::TempDir home_;
  e2e::UserFolders folders_;
  testing::RefusingPort no_network_;
  const std::filesystem::path program_ = home_ / "opt" / "bin" / "velorin";
  StopsEveryInstance stops_{program_};
};

std::string real_program_bytes() {
  return testing::read_file(VELORIN_EXECUTABLE);
}

TEST_F(RealProgramUpdate, TheNewBuildTakesTheNameAndTheHotkeysAndTheOldOneEnds) {
  const std::string package = real_program_bytes();
  ASSERT_GT(package.size(), 100'000u) << "not the program at " << VELORIN_EXECUTABLE;
  install(package, [&](App& app, Installed& installed) {
    ASSERT_TRUE(installed.result) << installed.result.error();
    EXPECT_EQ(installed.exit_code, 0);
    auto* tray = dynamic_cast<StatusNotifierTray*>(&app.platform().tray);
    ASSERT_NE(tray, nullptr);
    EXPECT_FALSE(tray->shown()) << "the old instance's icon still shows";
  });
  EXPECT_EQ(testing::read_file(program_), package);

  // Exactly one instance of the new build runs, and it finished its start: the onboarding
  // window of a first start comes after its hotkeys.
  std::vector<pid_t> running;
  ASSERT_TRUE(pump_until(
      [&] {
        running = e2e::processes_of(program_);
        return running.size() == 1 && !x_.shown_windows_of(running[0]).empty();
      },
      30s))
      << "instances of the new build: " << running.size();
  const pid_t fresh = running[0];
  EXPECT_TRUE(pump_until([&] {
    std::vector<int> widths;
    for (const e2e::ShownWindow& w : x_.shown_windows_of(fresh)) widths.push_back(w.width);
    return widths == std::vector<int>{520};
  })) << "the new build shows no onboarding window alone";
  EXPECT_TRUE(x_.grabbed_elsewhere(XK_1, ControlMask | ShiftMask))
      << "the new build does not hold Ctrl+Shift+1";

  // A second start hands over to it and ends; the new build opens its settings.
  auto second = start(program_, "second");
  EXPECT_EQ(second->wait_exit(30s), 0);
  EXPECT_TRUE(pump_until([&] {
    std::vector<int> widths;
    for (const e2e::ShownWindow& w : x_.shown_windows_of(fresh)) widths.push_back(w.width);
    std::sort(widths.begin(), widths.end());
    return widths == std::vector<int>{520, 680};
  })) << "the new build did not open its settings for the second start";
  EXPECT_EQ(e2e::processes_of(program_), std::vector<pid_t>{fresh});
}

// The old instance holds the user's text on the clipboard (a capture put it back) when the new
// build starts and it ends: the clipboard still holds it afterwards, served by the clipboard's
// keeper, which ends once another program copies.
TEST_F(RealProgramUpdate, TheUsersClipboardOutlivesTheOldInstance) {
  StopsEveryInstance stops_keepers{VELORIN_EXECUTABLE};
  auto user = x11::X11Clipboard::open();
  ASSERT_TRUE(user) << user.error();
  x11::X11Clipboard& clipboard = **user;
  const std::string text = "the user's text, put back after a capture \xE2\x9C\x93";
  install(
      real_program_bytes(),
      [&](App&, Installed& installed) {
        ASSERT_TRUE(installed.result) << installed.result.error();
      },
      [&](App& app) { ASSERT_TRUE(app.platform().clipboard.write(testing::text_data(text))); });

  // The new build runs; the old instance is gone, and a keeper holds the text.
  ASSERT_TRUE(pump_until([&] { return e2e::processes_of(program_).size() == 1; }, 30s))
      << "the new build does not run";
  std::optional<std::string> held;
  EXPECT_TRUE(pump_until([&] { return (held = clipboard.read_text()) == text; }))
      << "the clipboard holds " << held.value_or("nothing");
  const std::vector<pid_t> keepers = e2e::processes_of(VELORIN_EXECUTABLE);
  ASSERT_EQ(keepers.size(), 1u) << "no keeper of the old instance's clipboard";
  EXPECT_EQ(client_process(x_.get(), clipboard.owner()), keepers[0]);

  ASSERT_TRUE(clipboard.write(testing::text_data("a later copy")));
  EXPECT_TRUE(pump_until([&] { return e2e::processes_of(VELORIN_EXECUTABLE).empty(); }))
      << "the keeper still runs after another program took the clipboard";
}

TEST_F(RealProgramUpdate, ABuildThatCannotBeStartedLeavesTheOldOneHoldingItsNameAndHotkeys) {
  // Signed and put in place, but its interpreter does not exist: the exec fails.
  const std::string package =
      "#!/nonexistent/velorin-interpreter\n# build 0.7.0\n" + std::string(4000, '#') + "\n";
  install(package, [&](App& app, Installed& installed) {
    ASSERT_FALSE(installed.result);
    EXPECT_TRUE(installed.result.error().starts_with("Could not update: "))
        << installed.result.error();
    EXPECT_EQ(installed.exit_code, -1) << "the old instance's loop was asked to end";
    EXPECT_TRUE(e2e::processes_of(program_).empty());

    // It holds its hotkeys again.
    EXPECT_TRUE(x_.grabbed_elsewhere(XK_1, ControlMask | ShiftMask))
        << "the old instance did not take Ctrl+Shift+1 back";
    EXPECT_TRUE(x_.grabbed_elsewhere(XK_space, ControlMask))
        << "the old instance did not take Ctrl+Space back";
    auto* tray = dynamic_cast<StatusNotifierTray*>(&app.platform().tray);
    ASSERT_NE(tray, nullptr);
    EXPECT_TRUE(tray->shown());

    // And its name: the real program started now hands its start to this one and ends.
    auto second = start(VELORIN_EXECUTABLE, "second");
    std::optional<int> code;
    EXPECT_TRUE(pump_until(
        [&] {
          code = second->wait_exit(0ms);
          return code.has_value();
        },
        30s))
        << "the second start did not end";
    EXPECT_EQ(code, 0);
    // The old instance answers a second start with its settings window.
    EXPECT_TRUE(pump_until([&] {
      const Result<bool> shown = app.platform().windows.is_visible("settings");
      return shown && *shown;
    })) << "the second start did not reach the old instance";
  });
}

}  // namespace
}  // namespace velorin
