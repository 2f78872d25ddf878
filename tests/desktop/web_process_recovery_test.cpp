// The program's pages when their one web process is killed (as the kernel's out-of-memory killer
// kills it), on the real desktop: the program says so on standard error, every pop-up's page is
// loaded again in a new web process, a run that was streaming is replayed into the new result
// page, a pop-up that was on screen is taken off it, killing it again and again leaves no
// more processes behind than there were, and a page given up on is loaded again when its window
// is next used. The answers come from a fake Gemini API on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/app_state.h"
#include "core/settings.h"
#include "pipeline/run_task.h"
#include "platform/linux/webview_host.h"
#include "support/fake_gemini.h"
#include "support/gtk_test_support.h"
#include "support/temp_dir.h"

// Last: it brings Xlib's macros.
#include "desktop/in_process_suite.h"

namespace velorin::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kApiKey = "AIza-e2e-test-key";
const std::vector<std::string> kPopUps = {"result", "menu", "snip"};

// A selection long enough that a short summary of it saves time.
std::string long_selection() {
  std::string out;
  for (int i = 1; i <= 400; ++i)
    out += (i > 1 ? " " : "") + std::string("word") + std::to_string(i);
  return out;
}

// `pieces` numbered parts of an answer, five words each.
std::vector<std::string> answer_pieces(int pieces) {
  std::vector<std::string> out;
  for (int i = 1; i <= pieces; ++i) out.push_back("Part " + std::to_string(i) + " of the answer. ");
  return out;
}

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& p : pieces) out += p;
  return out;
}

// The web processes this process started (WebKit starts them as its children), zombies too.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != getpid()) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string argv0;
    std::getline(cmdline, argv0, '\0');
    const std::string comm = line.substr(line.find('(') + 1, close - line.find('(') - 1);
    if (argv0.ends_with("WebKitWebProcess") || comm.starts_with("WebKitWebProces"))
      out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

// Standard error into a file while it lives.
class StderrCapture {
 public:
  StderrCapture() : path_(dir_.path() / "stderr.txt") {
    fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrCapture() { restore(); }
  // What was written so far; standard error is given back first.
  std::string text() {
    restore();
    std::ifstream in(path_);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  testing::TempDir dir_;
  std::filesystem::path path_;
  int saved_ = -1;
};

class WebProcessRecoveryTest : public InProcessTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wm_.ready()) << "no window manager could be started";
    ASSERT_NO_FATAL_FAILURE(clear_data_folder());
    start_program({.config = loopback_config(),
                   .settings = onboarded_settings(),
                   .api_key = std::optional<std::string>(kApiKey)});
    if (HasFatalFailure()) return;
    for (const std::string& label : kPopUps)
      ASSERT_TRUE(page_until(label, "document.readyState === 'complete' && !!window.__VELORIN__"))
          << label;
  }

  void press(const std::string& keys) {
    ASSERT_EQ(std::system(("xdotool key " + keys).c_str()), 0);
  }

  size_t result_ready_calls() const {
    size_t n = 0;
    for (const auto& call : program_->calls())
      if (call.label == "result" && call.name == "result_ready" && call.reply) ++n;
    return n;
  }

  // Kills the views' web process and returns once every pop-up's page is loaded anew, in
  // another process, and the result page asked for its run again.
  void kill_web_process() {
    const std::vector<pid_t> before = web_processes();
    ASSERT_FALSE(before.empty()) << "no web process";
    for (const std::string& label : kPopUps)
      ASSERT_EQ(page(label, "window.__beforeTheKill = true; return true;"), true) << label;
    const size_t asked = result_ready_calls();
    for (pid_t pid : before) ASSERT_EQ(kill(pid, SIGKILL), 0);
    for (const std::string& label : kPopUps)
      ASSERT_TRUE(page_until(label,
                             "window.__beforeTheKill === undefined && "
                             "document.readyState === 'complete' && !!window.__VELORIN__"))
          << "the page of " << label << " was not loaded again";
    ASSERT_TRUE(pump_until([&] { return result_ready_calls() > asked; }, 30s))
        << "the new result page never asked for its run";
    for (pid_t pid : before)
      EXPECT_TRUE(pump_until([&] {
        const auto now = web_processes();
        return std::find(now.begin(), now.end(), pid) == now.end();
      })) << "the killed process "
          << pid << " is still there";
  }

  // The window of `label` on the screen shows a drawn page (text, not one flat colour).
  bool drawn(const std::string& label) {
    const auto native = host_->native_handle(label);
    if (!native) return false;
    XConnection x;
    std::vector<unsigned long> look;
    return pump_until(
        [&] {
          if (x.drawn_and_still(*native, look)) return true;
          pump_until([] { return false; }, 100ms);
          return false;
        },
        30s);
  }

  // Presses the summary's hotkey over `text` and waits until the result page shows the whole
  // `answer` and the finished run's buttons.
  void run_summary_of(const std::string& text, const std::string& answer) {
    open_source(text);
    if (HasFatalFailure()) return;
    press("ctrl+shift+1");
    ASSERT_TRUE(page_until(
        "document.querySelector('.content')?.textContent.trim() === " + json(answer).dump() +
        " && [...document.querySelectorAll('.foot button')].some((b) => b.title === 'Copy')"))
        << "the result page shows "
        << page("return document.querySelector('.content')?.textContent ?? null;");
  }

  uint64_t saved_seconds() { return settings_snapshot(app_->state()).saved_seconds; }

  // Ends the web process of the window `label`'s page until the page is given up on. While a
  // script of the test's is in it, the page holds its web process from its start on and never
  // finishes loading: each process is ended once the page is committed in it, when the process
  // has long been started.
  void give_up_on(const std::string& label) {
    WebKitWebView* view = host_->web_view(label);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    WebKitUserScript* hang =
        webkit_user_script_new("for (;;) {}", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, hang);
    struct Seen {
      int committed = 0;
      int ended = 0;
    } seen;
    const gulong on_load = g_signal_connect(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
          if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<Seen*>(data)->committed;
        }),
        &seen);
    const gulong on_end =
        g_signal_connect(view, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer data) { ++static_cast<Seen*>(data)->ended; }),
                         &seen);
    const auto let_go = [&] {
      webkit_user_content_manager_remove_script(content, hang);
      webkit_user_script_unref(hang);
      g_signal_handler_disconnect(view, on_load);
      g_signal_handler_disconnect(view, on_end);
    };
    constexpr int kEndings = 6;
    for (int ending = 1; ending <= kEndings; ++ending) {
      SCOPED_TRACE("end " + std::to_string(ending));
      const int ended = seen.ended;
      const int committed = seen.committed;
      webkit_web_view_terminate_web_process(view);
      if (!pump_until([&] { return seen.ended > ended; }, 30s)) {
        let_go();
        FAIL() << "no end seen";
      }
      if (ending < kEndings) {
        // A load the engine leaves provisional now and then (its page served, never committed)
        // ends with its process all the same.
        if (!pump_until([&] { return webkit_web_view_is_loading(view); }, 30s)) {
          let_go();
          FAIL() << "the page was not loaded again; " << seen.ended << " ends, " << seen.committed
                 << " loads";
        }
        (void)pump_until([&] { return seen.committed > committed; }, 10s);
      }
    }
    const int committed = seen.committed;
    // Given up on: nothing loads it again by itself.
    pump_until([] { return false; }, 2s);
    EXPECT_EQ(seen.committed, committed);
    let_go();
  }

  // The window `label` is on the screen (mapped), not only about to be.
  bool on_screen(const std::string& label) {
    GtkWidget* window = host_->gtk_window(label);
    return window && gtk_widget_get_mapped(window);
  }

  // The mode menu opened by its hotkey over a selection, with its items, on the screen.
  void check_menu_opens() {
    open_source("Some selected text for the menu.");
    if (HasFatalFailure()) return;
    press("ctrl+space");
    ASSERT_TRUE(pump_until([&] { return visible("menu"); }, 30s)) << "the menu never showed";
    ASSERT_TRUE(
        page_until("menu", R"(document.querySelector('.menu-list [data-mode="santrauka"]'))"))
        << "the menu shows no items";
    EXPECT_TRUE(drawn("menu")) << "the menu is not drawn on the screen";
    press("Escape");
    EXPECT_TRUE(pump_until([&] { return !visible("menu"); }, 30s)) << "Escape left the menu";
  }

  // The snip window opened by its hotkey, taking the keyboard, then closed by Escape.
  void check_snip_opens() {
    press("ctrl+alt+space");
    ASSERT_TRUE(pump_until([&] { return visible("snip"); }, 30s)) << "the snip window never showed";
    ASSERT_TRUE(page_until("snip", "!!document.querySelector('.snip-dim') && document.hasFocus()"))
        << "the snip window has no page or no focus";
    press("Escape");
    EXPECT_TRUE(pump_until([&] { return !visible("snip"); }, 30s)) << "Escape left the snip window";
  }

  WindowManagerForTest wm_;
};

TEST_F(WebProcessRecoveryTest, AfterAKillWhileIdleEveryPopUpWorksAgainAndTheProgramSaysSo) {
  StderrCapture errors;
  kill_web_process();
  const std::string said = errors.text();
  if (HasFatalFailure()) return;
  for (const std::string& label : kPopUps)
    EXPECT_THAT(said, ::testing::HasSubstr("web process of the window " + label)) << said;

  const std::vector<std::string> pieces = answer_pieces(4);
  gemini_.stream().push(testing::gemini_answer_stream(pieces, 30ms));
  run_summary_of(long_selection(), joined(pieces).substr(0, joined(pieces).size() - 1));
  if (HasFatalFailure()) return;
  EXPECT_TRUE(drawn("result")) << "the result window is not drawn on the screen";
  // A run shown in full counts as time saved.
  const uint64_t saved = estimate_saved(Mode::Summary, long_selection(), joined(pieces)).seconds;
  ASSERT_GT(saved, 60u);
  EXPECT_TRUE(pump_until([&] { return saved_seconds() == saved; })) << saved_seconds();

  check_menu_opens();
  if (HasFatalFailure()) return;
  check_snip_opens();
}

TEST_F(WebProcessRecoveryTest, AKillWhileAnAnswerStreamsReplaysItIntoTheNewPage) {
  const std::vector<std::string> pieces = answer_pieces(20);
  gemini_.stream().push(testing::gemini_answer_stream(pieces, 200ms));
  open_source(long_selection());
  if (HasFatalFailure()) return;
  press("ctrl+shift+1");
  ASSERT_TRUE(page_until("document.querySelector('.content')?.textContent.includes('Part 1 ')"))
      << "the answer never started";
  ASSERT_TRUE(page_until("!document.querySelector('.content').textContent.includes('Part 20 ')"))
      << "the answer ended before the kill";
  ASSERT_NO_FATAL_FAILURE(kill_web_process());

  const std::string answer = joined(pieces);
  ASSERT_TRUE(page_until(
      "document.querySelector('.content')?.textContent.trim() === " +
      json(answer.substr(0, answer.size() - 1)).dump() +
      " && [...document.querySelectorAll('.foot button')].some((b) => b.title === 'Copy')"))
      << "the new result page shows "
      << page("return document.querySelector('.content')?.textContent ?? null;");
  EXPECT_TRUE(visible("result"));
  EXPECT_TRUE(drawn("result")) << "the result window is not drawn on the screen";
  // Nobody saw the run whole in the page it streamed into: it saved nobody any time.
  EXPECT_EQ(saved_seconds(), 0u);
  EXPECT_EQ(page("return document.querySelector('.saved-line') === null;"), true);
}

TEST_F(WebProcessRecoveryTest, APopUpOnScreenIsTakenOffAndFiveKillsLeaveNoMoreProcesses) {
  const size_t processes = web_processes().size();
  ASSERT_GT(processes, 0u);

  // The snip window on screen when its process dies.
  press("ctrl+alt+space");
  ASSERT_TRUE(pump_until([&] { return visible("snip"); }, 30s)) << "the snip window never showed";
  ASSERT_NO_FATAL_FAILURE(kill_web_process());
  EXPECT_TRUE(pump_until([&] { return !visible("snip"); }, 30s)) << "the dead snip window stays";

  // The menu on screen when its process dies.
  open_source("Some selected text for the menu.");
  if (HasFatalFailure()) return;
  press("ctrl+space");
  ASSERT_TRUE(pump_until([&] { return visible("menu"); }, 30s)) << "the menu never showed";
  ASSERT_NO_FATAL_FAILURE(kill_web_process());
  EXPECT_TRUE(pump_until([&] { return !visible("menu"); }, 30s)) << "the dead menu stays";

  for (int round = 3; round <= 5; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(kill_web_process());
  }
  EXPECT_TRUE(pump_until([&] { return web_processes().size() == processes; }, 30s))
      << web_processes().size() << " web processes, " << processes << " before";

  check_snip_opens();
  if (HasFatalFailure()) return;
  check_menu_opens();
}

TEST_F(WebProcessRecoveryTest, APageGivenUpOnIsLoadedAgainAtTheWindowsNextUse) {
  StderrCapture errors;
  ASSERT_NO_FATAL_FAILURE(give_up_on("result"));

  // A hotkey uses the window again: its page is loaded once more, and it shows the answer.
  const std::vector<std::string> pieces = answer_pieces(3);
  gemini_.stream().push(testing::gemini_answer_stream(pieces, 30ms));
  run_summary_of(long_selection(), joined(pieces).substr(0, joined(pieces).size() - 1));
  const std::string said = errors.text();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(drawn("result")) << "the result window is not drawn on the screen";
  EXPECT_THAT(said, ::testing::HasSubstr("window result was ended; its page keeps ending it"))
      << said;
  const std::string again = "the window result is used again; its page is loaded once more";
  ASSERT_THAT(said, ::testing::HasSubstr(again)) << said;
  EXPECT_EQ(said.find(again), said.rfind(again)) << "one use, one more try: " << said;
}

// The snip window and the menu get their events once, as they open: a page of theirs given up on
// and loaded again at that opening shows them at its first showing, as every other opening does.
TEST_F(WebProcessRecoveryTest, ASnipWindowLoadedAgainAtItsOpeningShowsTheScreenCopyAtOnce) {
  ASSERT_NO_FATAL_FAILURE(give_up_on("snip"));
  press("ctrl+alt+space");
  ASSERT_TRUE(pump_until([&] { return on_screen("snip"); }, 30s)) << "the snip window never showed";
  // What the page had when its window came on the screen.
  EXPECT_EQ(page("snip", R"(const frozen = document.querySelector(".snip-frozen");
                           return !!frozen && frozen.style.display === "block" &&
                             (frozen.getAttribute("src") ?? "").startsWith("data:image/");)"),
            true)
      << "the snip window came up without its copy of the screen";
  EXPECT_TRUE(page_until("snip", "document.hasFocus()")) << "the snip window has no keyboard";
  press("Escape");
  EXPECT_TRUE(pump_until([&] { return !visible("snip"); }, 30s)) << "Escape left the snip window";
}

TEST_F(WebProcessRecoveryTest, AMenuLoadedAgainAtItsOpeningShowsWhatItWasOpenedFor) {
  ASSERT_NO_FATAL_FAILURE(give_up_on("menu"));
  open_source("https://example.com/an-article");
  if (HasFatalFailure()) return;
  press("ctrl+space");
  ASSERT_TRUE(pump_until([&] { return on_screen("menu"); }, 30s)) << "the menu never showed";
  // What the page had when its window came on the screen: the menu for the link, not an empty
  // window, nor the menu of a text it was never given.
  EXPECT_EQ(page("menu", R"(return [document.querySelector(".menu-title")?.textContent ?? null,
                                   document.querySelectorAll(".menu-item").length > 0];)"),
            json::array({"What to do with the link?", true}));
  EXPECT_TRUE(drawn("menu")) << "the menu is not drawn on the screen";
  press("Escape");
  EXPECT_TRUE(pump_until([&] { return !visible("menu"); }, 30s)) << "Escape left the menu";
}

}  // namespace
}  // namespace velorin::e2e
