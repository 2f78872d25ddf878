// The first minutes of use on the real Linux desktop, in this process: the program is started as
// its entry point starts it, with loopback addresses; keys are typed and pressed with xdotool
// into the real onboarding and settings pages; the key is checked against a fake Gemini API and
// stored in the session's keyring; a hotkey recorded in the settings window is registered at
// once. Afterwards no file the program could have written and nothing it printed holds the key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "app/startup.h"
#include "base/config.h"
#include "base/executor.h"
#include "commands/dispatcher.h"
#include "core/app.h"
#include "core/credentials.h"
#include "core/settings.h"
#include "core/windows.h"
#include "net/curl_client.h"
#include "pipeline/capture.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/webview_host.h"
#include "support/fake_gemini.h"
#include "support/fake_service.h"
#include "support/gtk_test_support.h"
#include "support/test_app/test_app_process.h"

// Last: it brings Xlib's macros.
#include "desktop/in_process_suite.h"

namespace velorin::e2e {
namespace {

const std::string kSelection = "Rytoj lis, tad susitikimas vyks kavin\xC4\x97je prie stoties.";

// A key of the real shape, new for every run, so that finding it anywhere means this test put
// it there.
std::string fresh_key() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::random_device random;
  std::string key = "AIza";
  while (key.size() < 39) key += kAlphabet[random() % (sizeof kAlphabet - 1)];
  return key;
}

ScriptedResponse answer(const std::string& text) {
  return testing::gemini_answer_stream({text});
}

// The regular files under `root` whose bytes contain `needle`.
std::vector<std::string> files_holding(const std::filesystem::path& root, const std::string& needle,
                                       std::filesystem::file_time_type since) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code e;
    if (!it->is_regular_file(e) || it->is_symlink(e)) continue;
    if (it->last_write_time(e) < since || it->file_size(e) > (64u << 20)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.find(needle) != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

// Everything this process and the processes it starts print while it lives. What was caught is
// passed on when it ends, so that no test message is lost.
class PrintedText {
 public:
  PrintedText() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
  }
  ~PrintedText() { (void)end(); }
  PrintedText(const PrintedText&) = delete;
  PrintedText& operator=(const PrintedText&) = delete;

  const std::string& end() {
    if (!ended_) {
      ended_ = true;
      const std::string out = ::testing::internal::GetCapturedStdout();
      const std::string err = ::testing::internal::GetCapturedStderr();
      std::fwrite(out.data(), 1, out.size(), stdout);
      std::fwrite(err.data(), 1, err.size(), stderr);
      text_ = out + err;
    }
    return text_;
  }

 private:
  bool ended_ = false;
  std::string text_;
};

class SettingsWindowTest : public InProcessTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wm_.ready()) << "no window manager could be started";
    ASSERT_NO_FATAL_FAILURE(clear_data_folder());
    root_ = *PrivateUserFolders::root();
    keyring_clear(std::string(kApiKeyTarget));
  }

  void TearDown() override {
    stop();
    keyring_clear(std::string(kApiKeyTarget));
    keyring_clear(std::string(kInstallIdTarget));
  }

  // Starts the program as its entry point does, from the settings file as it is (written from
  // `settings` first when given) and with the fakes' addresses; returns once the result view
  // listens for runs.
  void start(const std::optional<Settings>& settings = std::nullopt,
             const std::optional<std::string>& key = std::nullopt) {
    if (settings) testing::write_file(data_dir_ / "settings.json", write_settings_json(*settings));
    // The folder and the keyring are this fixture's to clear: a start here may be a restart.
    start_program({.config = loopback_config(service_.base()), .fresh = false, .api_key = key});
  }

  // The reply to the last call of `name` from the page of `label`, once it came.
  std::optional<CommandReply> answered(const std::string& label, const std::string& name) const {
    if (!program_) return std::nullopt;
    const std::vector<testing::SeenCall> calls = program_->calls();
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->label == label && it->name == name) return it->reply;
    return std::nullopt;
  }

  // Brings the window in front and waits until its page has the keyboard.
  void activate(const std::string& label) {
    const auto native = host_->native_handle(label);
    ASSERT_TRUE(native) << label;
    ASSERT_EQ(std::system(("xdotool windowactivate " + std::to_string(*native)).c_str()), 0);
    ASSERT_TRUE(page_until(label, "document.hasFocus()")) << label << " never got the focus";
  }

  void xdotool(const std::string& args) {
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
  }

  WindowManagerForTest wm_;
  std::filesystem::path root_;
  testing::FakeService service_;
};

TEST_F(SettingsWindowTest, OnboardingChecksAndStoresATypedKeyAndASecondStartSkipsIt) {
  const std::string key = fresh_key();
  const auto since = std::filesystem::file_time_type::clock::now();
  PrintedText printed;

  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(pump_until([&] { return visible("onboarding"); })) << "no onboarding at first start";
  ASSERT_TRUE(page_until("onboarding", R"(document.querySelector(".hero"))"));
  page("onboarding", R"(document.querySelector(".foot .fab").click(); return true;)");
  ASSERT_TRUE(page_until("onboarding", R"(document.activeElement?.classList.contains("field"))"));

  // Typed with a blank before it, as a paste may bring one; the check trims it.
  gemini_.stream().push(answer("OK"));
  activate("onboarding");
  if (HasFatalFailure()) return;
  xdotool("type --delay 5 ' " + key + "'");
  xdotool("key Return");
  ASSERT_TRUE(
      page_until("onboarding", R"(document.querySelector(".ttl")?.textContent === "Try it")"))
      << page("onboarding", R"(return document.querySelector(".msg")?.textContent ?? null;)");

  const auto streams = gemini_streams();
  ASSERT_EQ(streams.size(), 1u);
  ASSERT_NE(streams[0].header("x-goog-api-key"), nullptr);
  EXPECT_EQ(*streams[0].header("x-goog-api-key"), key);
  EXPECT_EQ(testing::FakeGemini::model_of(streams[0]), "gemini-3.5-flash-lite");
  EXPECT_EQ(keyring_lookup(std::string(kApiKeyTarget)), key);

  page("onboarding", R"(document.querySelector(".foot .fab").click(); return true;)");
  ASSERT_TRUE(pump_until([&] { return !host_->exists("onboarding"); }))
      << "Finish did not close the onboarding window";
  const json saved = json::parse(testing::read_file(data_dir_ / "settings.json"));
  EXPECT_EQ(saved["onboarded"], true);
  stop();

  start();
  if (HasFatalFailure()) return;
  // Start-up decides about onboarding before it makes the pop-up windows.
  EXPECT_FALSE(host_->exists("onboarding"));
  stop();

  EXPECT_EQ(printed.end().find(key), std::string::npos) << "the key was printed";
  EXPECT_THAT(files_holding(root_, key, since), ::testing::IsEmpty());
  EXPECT_THAT(files_holding(std::filesystem::temp_directory_path(), key, since),
              ::testing::IsEmpty());
}

TEST_F(SettingsWindowTest, AKeyCheckedInTheKeyTabIsStoredAndItsHintShown) {
  const std::string old_key = fresh_key();
  const std::string key = fresh_key();
  Settings settings = default_settings();
  settings.onboarded = true;
  settings.start_with_windows = false;
  start(settings, old_key);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(show_window(*app_, WindowId::Settings, std::string("key")));
  ASSERT_TRUE(page_until("settings", R"(document.querySelector("#app .key-form .field"))"));

  // Refused by Google: the old key stays.
  gemini_.stream().push(
      ScriptedResponse::json(400, R"({"error":{"message":"API key not valid."}})"));
  activate("settings");
  if (HasFatalFailure()) return;
  xdotool("type --delay 5 '" + key + "'");
  xdotool("key Return");
  ASSERT_TRUE(page_until("settings", R"(document.querySelector("#app .key-form .msg.bad"))"));
  EXPECT_EQ(
      page("settings", R"(return document.querySelector("#app .key-form .msg").textContent;)"),
      "Google does not accept this key. Check that you copied the whole key, or create a "
      "new one at aistudio.google.com/apikey.");
  EXPECT_EQ(keyring_lookup(std::string(kApiKeyTarget)), old_key);

  gemini_.stream().push(answer("OK"));
  page("settings", R"(document.querySelector("#app .key-form .fab").click(); return true;)");
  // "✓ Works", then the status with the new key's hint.
  const std::string hint =
      "Gemini key saved \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022" + key.substr(35);
  EXPECT_TRUE(page_until(
      "settings", R"(document.querySelector("#app .key-status-txt")?.textContent === ")" + hint +
                      R"(" && !document.querySelector("#app .key-form"))"))
      << page("settings", R"(return document.querySelector("#app .key-status-txt").textContent;)");
  EXPECT_EQ(keyring_lookup(std::string(kApiKeyTarget)), key);
  EXPECT_EQ(gemini_streams().size(), 2u);
  keep_screenshot("settings", "settings-key-stored");
}

TEST_F(SettingsWindowTest, AHotkeyAndAThemeChangedInSettingsTakeEffectAtOnce) {
  Settings settings = default_settings();
  settings.onboarded = true;
  settings.start_with_windows = false;
  ASSERT_EQ(settings.modes[Mode::Summary].hotkey, "Ctrl+Shift+1");
  start(settings, fresh_key());
  if (HasFatalFailure()) return;
  XConnection x;
  ASSERT_TRUE(x.grabbed_elsewhere(XK_1, ControlMask | ShiftMask));
  ASSERT_FALSE(x.grabbed_elsewhere(XK_k, ControlMask | Mod1Mask));

  ASSERT_TRUE(show_window(*app_, WindowId::Settings));
  ASSERT_TRUE(page_until("settings", R"(document.querySelector("#app .row .hk"))"));
  activate("settings");
  if (HasFatalFailure()) return;
  page("settings", R"(document.querySelector("#app .row .hk").click(); return true;)");
  ASSERT_TRUE(page_until("settings", R"(document.querySelector("#app .row .hk.rec"))"));
  xdotool("key ctrl+alt+k");
  ASSERT_TRUE(page_until(
      "settings", R"(document.querySelector("#app .row .hk").textContent === "Ctrl+Alt+K")"));
  // The theme too, on the other tab; one save sends both.
  page("settings", R"(document.querySelectorAll("#app .tabs button")[1].click(); return true;)");
  ASSERT_TRUE(page_until(
      "settings",
      R"([...document.querySelectorAll("#app .line .seg")].at(-1)?.lastChild.textContent === "Dark")"));
  page("settings", R"(
      const seg = [...document.querySelectorAll("#app .line")].at(-1).querySelector(".seg");
      seg.lastChild.click();
      return true;)");
  ASSERT_TRUE(page_until(
      "settings",
      R"([...document.querySelectorAll("#app .seg button.on")].some((b) => b.textContent === "Dark"))"));
  EXPECT_EQ(page("result", "return document.documentElement.classList.contains('dark');"), false);
  page("settings", R"(document.querySelector("#app .foot .fab").click(); return true;)");
  ASSERT_TRUE(pump_until([&] { return answered("settings", "save_settings").has_value(); }));
  const CommandReply saved = *answered("settings", "save_settings");
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(saved.value, ordered_json::array());
  EXPECT_TRUE(page_until(
      "settings", R"(document.querySelector("#app .foot .msg.ok")?.textContent === "Saved")"));

  // Registered at once: the new combination is held by the program, the old one by nobody.
  EXPECT_TRUE(x.grabbed_elsewhere(XK_k, ControlMask | Mod1Mask));
  EXPECT_FALSE(x.grabbed_elsewhere(XK_1, ControlMask | ShiftMask));

  ASSERT_EQ(page("result", R"(
      window.__seen = [];
      for (const name of ["run:start", "run:done", "run:error"])
        await window.__VELORIN__.listen(name, (payload) => window.__seen.push([name, payload]));
      return true;)"),
            true);
  gemini_.stream().push(answer("Rytoj lis."));
  testing::TestAppProcess source(kSelection);
  ASSERT_TRUE(source.started());
  bool ready = false;
  ASSERT_TRUE(pump_until([&] { return ready || (ready = source.wait_ready(5ms)); }));
  xdotool("windowactivate " + std::to_string(source.window()));
  ASSERT_TRUE(pump_until([&] { return app_->platform().foreground.current() == source.window(); }));
  xdotool("key ctrl+shift+1");
  xdotool("key ctrl+alt+k");
  ASSERT_TRUE(page_until("result",
                         R"(window.__seen.some(([n]) => n === "run:done" || n === "run:error"))"));
  const json seen = page("result", "return window.__seen;");
  ASSERT_EQ(seen.size(), 2u) << seen.dump();
  EXPECT_EQ(seen[0][0], "run:start");
  EXPECT_EQ(seen[0][1]["mode"], "santrauka");
  EXPECT_EQ(seen[0][1]["original"], kSelection);
  EXPECT_EQ(seen[1][0], "run:done");
  EXPECT_EQ(gemini_streams().size(), 1u);
}

}  // namespace
}  // namespace velorin::e2e
