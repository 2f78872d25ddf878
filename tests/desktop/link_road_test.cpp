// Link runs on the real Linux desktop, in this process: a mode hotkey over a selected web
// address reads the page behind it with the real link client and the real article reader (or
// the video's transcript with the real hidden transcript window), and the request that streams
// the answer from a fake Gemini API carries that text instead of the address. The pages come
// from loopback fakes: the news site is reached through a test resolver and the link client's
// allowance for its loopback address, the video site through the transcript windows' proxy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/startup.h"
#include "base/config.h"
#include "base/executor.h"
#include "commands/dispatcher.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/appconfig/assets.h"
#include "core/credentials.h"
#include "core/settings.h"
#include "net/curl_client.h"
#include "net/link_client.h"
#include "platform/fake/resolver.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/reader_view.h"
#include "platform/linux/transcript_window_gtk.h"
#include "platform/linux/webview_host.h"
#include "support/app_fixture.h"
#include "support/fake_gemini.h"
#include "support/fake_page_site.h"
#include "support/fake_service.h"
#include "support/fake_video_site.h"
#include "support/gtk_test_support.h"
#include "support/test_app/test_app_process.h"

// Last: it brings Xlib's macros.
#include "desktop/in_process_suite.h"

namespace velorin::e2e {
namespace {

using linux_desktop::GtkTranscriptWindows;
using linux_desktop::WebKitReadability;
using ::testing::ElementsAre;
using testing::FakePageSite;
using testing::FakeVideoSite;

constexpr const char* kApiKey = "AIza-e2e-link-key";
const std::vector<std::string> kAnswer = {"The ferry ", "crosses the lake again."};

// The engine's processes (web and network) this process started that still run: the reader
// view and each transcript window bring their own.
size_t engine_processes() {
  size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream file(entry.path() / "stat");
    std::string stat;
    if (!file || !std::getline(file, stat)) continue;
    // "pid (comm) state ppid ...": the name may hold spaces, so the fields follow its ')'.
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid() && state != 'Z' &&
        (name.starts_with("WebKitWebProces") || name.starts_with("WebKitNetworkPr")))
      ++count;
  }
  return count;
}

// The App's runtime, counting the tasks at work that were spawned since counting began, so that
// a test can wait until a run and everything it started have ended. It outlives the program,
// which ends the runtime it wraps.
class CountingExecutor final : public Executor {
 public:
  explicit CountingExecutor(Executor& inner) : inner_(inner) {}
  bool spawn(Task task) override { return taken(inner_.spawn(counted(std::move(task)))); }
  bool spawn_blocking(Task task) override {
    return taken(inner_.spawn_blocking(counted(std::move(task))));
  }
  void start_counting() { counting_ = true; }
  int at_work() const { return at_work_.load(); }

 private:
  Task counted(Task task) {
    if (!counting_) return task;
    ++at_work_;
    return [this, task = std::move(task)] {
      task();
      --at_work_;
    };
  }
  // A refused task never runs: it is not at work.
  bool taken(bool spawned) {
    if (!spawned && counting_) --at_work_;
    return spawned;
  }
  Executor& inner_;
  std::atomic<bool> counting_{false};
  std::atomic<int> at_work_{0};
};

class LinkMainRoad : public InProcessTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wm_.ready()) << "no window manager could be started";
    ASSERT_NO_FATAL_FAILURE(clear_data_folder());
    resolver_.add(FakePageSite::kHost, {FakePageSite::kAddress});
  }

  void TearDown() override {
    // A run task the App does not wait for may still need the main thread (a transcript
    // window to destroy) while the runtime finishes it: the program's end serves it.
    stop();
    transcript_windows_.reset();
  }

  // The program as its entry point starts it, with the fakes' addresses and the test video
  // site's names; returns once the result view listens for runs.
  void start() {
    Config config = loopback_config(service_.base());
    const Config& test = testing::test_config();
    config.video_scheme = test.video_scheme;
    config.video_domain = test.video_domain;
    config.video_music_domain = test.video_music_domain;
    config.video_short_domain = test.video_short_domain;
    config.consent_domain = test.consent_domain;
    config.transcript_report_host = test.transcript_report_host;

    testing::InProcessOptions options{
        .config = config, .settings = onboarded_settings(), .api_key = kApiKey};
    options.hooks.wrap_ports = [this](Platform p, PlatformHost&) {
      // The real transcript windows, reaching the fake video site through its proxy.
      transcript_windows_ = std::make_unique<GtkTranscriptWindows>(
          p.main_loop, GtkTranscriptWindows::Options{video_.proxy()});
      return replace_ports(p, {.transcript_windows = transcript_windows_.get()});
    };
    options.hooks.wrap_executor = [this](Executor& inner) -> Executor& {
      executor_ = std::make_unique<CountingExecutor>(inner);
      return *executor_;
    };
    start_program(std::move(options));
    if (HasFatalFailure()) return;
    reader_ = dynamic_cast<WebKitReadability*>(&program_->platform().readability());
    ASSERT_NE(reader_, nullptr);
    // The program's own link client, with the one allowance tests have: the news site's
    // loopback address counts as public. Every other address still meets the real rules.
    *app_->state().link_client.lock() = std::make_shared<LinkClient>(
        resolver_, *executor_, LinkPolicy{{*parse_ip_address(FakePageSite::kAddress)}});
    record_run_events();
  }

  // The test application with `text` selected, in front; then the summary's hotkey, and the
  // wait until the view shows the run's end.
  void summarise_selection(const std::string& text, std::chrono::milliseconds limit) {
    press_summary_over(text);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(page_until(R"(window.__seen.some(([name]) => name === "run:done" ||
                                                          name === "run:error"))",
                           limit))
        << "events seen: " << page("return window.__seen;").dump();
  }
  void press_summary_over(const std::string& text) {
    open_source(text);
    if (HasFatalFailure()) return;
    executor_->start_counting();
    engine_before_ = engine_processes();
    ASSERT_EQ(std::system("xdotool key ctrl+shift+1"), 0);
  }

  // The names of the events the view received, in order.
  std::vector<std::string> names_seen() {
    std::vector<std::string> names;
    for (const json& e : page("return window.__seen;")) names.push_back(e[0]);
    return names;
  }
  // The user text of the one streaming request.
  std::string requested_text() {
    const auto streams = gemini_streams();
    EXPECT_EQ(streams.size(), 1u);
    if (streams.empty()) return "";
    const json body = json::parse(streams[0].body);
    return body["contents"][0]["parts"][0]["text"];
  }

  // True once the engine runs no more processes than before the hotkey, within `limit`.
  bool engine_back_to_before(std::chrono::milliseconds limit) {
    return pump_until([&] { return engine_processes() <= engine_before_; }, limit);
  }

  // The view's sources line: the label of each source button.
  json sources_shown() {
    return page(R"(return [...document.querySelectorAll(".src button")]
                      .map((b) => b.textContent);)");
  }

  WindowManagerForTest wm_;
  testing::FakeService service_;
  FakePageSite site_;
  FakeVideoSite video_;
  fake::FakeResolver resolver_;
  // The wrappers outlive the program, which holds them: TearDown ends it first.
  std::unique_ptr<GtkTranscriptWindows> transcript_windows_;
  std::unique_ptr<CountingExecutor> executor_;
  WebKitReadability* reader_ = nullptr;
  size_t engine_before_ = 0;  // the engine's processes just before the hotkey
};

TEST_F(LinkMainRoad, ASelectedPageAddressIsSummarisedFromTheArticleOnThePage) {
  start();
  if (HasFatalFailure()) return;
  gemini_.stream().push(testing::gemini_answer_stream(kAnswer, std::chrono::milliseconds(30)));
  const std::string link = site_.article_link();
  summarise_selection(link, std::chrono::seconds(60));
  if (HasFatalFailure()) return;

  EXPECT_THAT(names_seen(),
              ElementsAre("run:start", "run:sources", "run:text", "run:text", "run:done"));
  const json seen = page("return window.__seen;");
  EXPECT_EQ(seen[0][1]["original"], link);
  EXPECT_EQ(seen[1][1]["sources"],
            json::array({{{"title", FakePageSite::kArticleTitle}, {"uri", link}}}));
  EXPECT_EQ(sources_shown(), json::array({FakePageSite::kArticleTitle}));

  // The article as the reader found it, under the title and source lines, in place of the
  // address; the site's menus, side list and footer left out.
  const std::string text = requested_text();
  const std::string head =
      std::string("Text:\nTitle: ") + FakePageSite::kArticleTitle + "\nSource: " + link + "\n\n";
  EXPECT_TRUE(text.starts_with(head + FakePageSite::article_paragraphs()[0])) << text;
  size_t at = 0;
  for (const std::string& paragraph : FakePageSite::article_paragraphs()) {
    const size_t found = text.find(paragraph, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << paragraph;
    if (found != std::string::npos) at = found + paragraph.size();
  }
  for (const char* chrome : {FakePageSite::kSiteChrome, "Most read", "Market hours"})
    EXPECT_EQ(text.find(chrome), std::string::npos) << chrome << " in " << text;
  ASSERT_EQ(site_.requests().size(), 1u);
  EXPECT_EQ(site_.requests()[0].path, "/article");

  // The reader's web process does not outlive its idle time.
  EXPECT_TRUE(pump_until([&] { return !reader_->view_alive(); }, std::chrono::seconds(30)))
      << "the reader view is still alive";
  EXPECT_TRUE(engine_back_to_before(std::chrono::seconds(30)))
      << engine_processes() << " engine processes, " << engine_before_ << " before the run";
}

TEST_F(LinkMainRoad, ASelectedVideoAddressIsSummarisedFromItsTranscript) {
  start();
  if (HasFatalFailure()) return;
  gemini_.stream().push(testing::gemini_answer_stream(kAnswer, std::chrono::milliseconds(30)));
  const std::string link = "http://www.video.test/watch?v=talk";
  summarise_selection(link, std::chrono::seconds(60));
  if (HasFatalFailure()) return;

  EXPECT_THAT(names_seen(),
              ElementsAre("run:start", "run:sources", "run:text", "run:text", "run:done"));
  const std::string title =
      std::string(FakeVideoSite::kTalkTitle) + " (" + FakeVideoSite::kTalkAuthor + ")";
  const json seen = page("return window.__seen;");
  EXPECT_EQ(seen[1][1]["sources"], json::array({{{"title", title}, {"uri", link}}}));
  EXPECT_EQ(sources_shown(), json::array({title}));

  std::string transcript;
  for (const auto& segment : FakeVideoSite::talk_segments())
    transcript += (transcript.empty() ? "" : " ") + segment;
  EXPECT_EQ(requested_text(), "Text:\nTitle: " + title + "\nSource: " + link +
                                  "\n(This is the transcript of a YouTube video.)\n\n" +
                                  transcript);
  // The hidden window read the page and went, and its engine processes with it.
  EXPECT_EQ(transcript_windows_->open_windows(), 0u);
  EXPECT_TRUE(engine_back_to_before(std::chrono::seconds(30)))
      << engine_processes() << " engine processes, " << engine_before_ << " before the run";
  EXPECT_TRUE(site_.requests().empty());
}

// The result window closed (its close button cancels the run) while the link is still being
// read: the page's server holds its answer back, or the video page never reports. The run ends
// without another event, nothing reaches Gemini, and nothing the run started is left at work:
// no task, no page connection, no hidden transcript window, no reader view.
struct CancelCase {
  const char* name;
  bool video;
};

void PrintTo(const CancelCase& c, std::ostream* out) {
  *out << c.name;
}

class LinkMainRoadCancel : public LinkMainRoad, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(LinkMainRoadCancel, ClosingTheWindowWhileTheLinkIsReadEndsTheRunQuietly) {
  const CancelCase& c = GetParam();
  start();
  if (HasFatalFailure()) return;
  // A video the site does not have: its page never brings player data.
  const std::string link = c.video ? "http://www.video.test/watch?v=missing" : site_.held_link();
  press_summary_over(link);
  if (HasFatalFailure()) return;
  const auto reading = [&] {
    if (!c.video) return site_.requests().size() == 1;
    const auto requested = video_.requested();
    return std::find(requested.begin(), requested.end(), link) != requested.end() &&
           transcript_windows_->open_windows() == 1;
  };
  ASSERT_TRUE(pump_until(reading, std::chrono::seconds(30))) << "the link was never read";
  ASSERT_TRUE(page_until("document.querySelector('.x')", std::chrono::seconds(30)))
      << "the result window shows no close button";
  ASSERT_EQ(page(R"(
    document.querySelector(".x").dispatchEvent(
        new PointerEvent("pointerdown", {bubbles: true, cancelable: true}));
    return true;)"),
            true);

  // Well inside the page's 20 s and the transcript reader's 30 s: only the cancel ends it so soon.
  EXPECT_TRUE(pump_until([&] { return executor_->at_work() == 0; }, std::chrono::seconds(10)))
      << executor_->at_work() << " tasks still at work";
  EXPECT_EQ(transcript_windows_->open_windows(), 0u);
  EXPECT_FALSE(reader_->view_alive());
  EXPECT_TRUE(engine_back_to_before(std::chrono::seconds(30)))
      << engine_processes() << " engine processes, " << engine_before_ << " before the run";
  if (!c.video) {
    EXPECT_EQ(site_.server().disconnects(), 1u) << "the page's connection stayed open";
  }
  EXPECT_THAT(names_seen(), ElementsAre("run:start"));
  EXPECT_TRUE(gemini_streams().empty());
  EXPECT_FALSE(*host_->is_visible("result"));
}

INSTANTIATE_TEST_SUITE_P(Links, LinkMainRoadCancel,
                         ::testing::Values(CancelCase{"page", false}, CancelCase{"video", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velorin::e2e
