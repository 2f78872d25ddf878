// How a run reads its link, through the whole run on loopback servers: a page's article, a
// video's transcript, what fails and what a stop ends.
#include "pipeline/link/fetch_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <thread>

#include "core/credentials.h"
#include "core/runner.h"
#include "net/curl_client.h"
#include "pipeline/capture.h"
#include "pipeline/link/transcript.h"
#include "pipeline/run_task.h"
#include "support/app_fixture.h"
#include "support/fake_gemini.h"
#include "support/fake_page_site.h"
#include "support/fake_service.h"
#include "support/raw_listener.h"
#include "support/stream_fixture.h"
#include "support/transcript_nonce.h"
#include "support/wait.h"

namespace velorin {
namespace {

using testing::AppFixture;
using testing::FakeGemini;
using testing::FakePageSite;
using testing::FakeService;
using testing::names_of;
using testing::nonce_of;
using testing::RawListener;
using testing::RawRequest;
using testing::ScriptedResponse;
using testing::text_event;
using testing::WindowEvents;

// 127.0.0.2 plays the public host of the pages.
constexpr const char* kPageAddress = "127.0.0.2";

bool holds_text(const json& value, const std::string& needle) {
  if (value.is_string()) return value.get<std::string>().find(needle) != std::string::npos;
  if (value.is_structured())
    for (const auto& item : value)
      if (holds_text(item, needle)) return true;
  return false;
}

class LinkRun : public ::testing::Test {
 protected:
  void SetUp() override {
    f = std::make_unique<AppFixture>(testing::test_config_with(gemini.base(), {service.base()}),
                                     curl);
    f->register_state();
    testing::create_window(f->fake.windows, "result");
    f->fake.credentials.put(std::string(kApiKeyTarget), "AIza-test-key");
    f->fake.resolver.add("news.example", {kPageAddress});
    // Lookups and extraction need a pool that runs by itself: the run task waits for them.
    *f->app->state().link_client.lock() = std::make_shared<LinkClient>(
        f->fake.resolver, pool, LinkPolicy{{*parse_ip_address(kPageAddress)}});
    page.respond([](const RawRequest&) {
      return RawListener::response(200, {"Content-Type: text/html"}, "<article>...</article>");
    });
    gemini.stream().set_fallback(ScriptedResponse::event_stream({text_event("Answer.")}));
  }
  std::string link(const std::string& path = "/story") const {
    return "http://news.example:" + std::to_string(page.port()) + path;
  }
  WindowEvents run(Mode mode, std::string text) {
    start_run(*f->app, RunRequest{.mode = mode, .text = std::move(text), .place = Place::Window});
    f->executor.run_all();
    return testing::result_events(f->fake);
  }
  json gemini_body(size_t i = 0) { return json::parse(gemini.requests().at(i).body); }

  FakeGemini gemini;
  FakeService service;
  std::shared_ptr<HttpClient> curl = make_curl_client();
  RawListener page{kPageAddress};
  ThreadExecutor pool;
  std::unique_ptr<AppFixture> f;
};

TEST_F(LinkRun, SummaryOfALinkAnswersAboutThePageText) {
  const std::string article(500, 'w');
  f->fake.readability.set_article(Article{" Big news ", article});
  const WindowEvents events = run(Mode::Summary, "  " + link() + "  ");
  ASSERT_EQ(names_of(events),
            (std::vector<std::string>{"run:start", "run:sources", "run:text", "run:done"}));
  EXPECT_EQ(events[1].second["sources"],
            ordered_json::parse(R"([{"title":"Big news","uri":")" + link() + R"("}])"));
  ASSERT_EQ(gemini.requests().size(), 1u);
  const std::string composed = "Title: Big news\nSource: " + link() + "\n\n" + article;
  EXPECT_TRUE(holds_text(gemini_body(), composed)) << gemini_body().dump();
  EXPECT_FALSE(holds_text(gemini_body(), "  " + link()));
  EXPECT_EQ(page.requests().size(), 1u);
  // The saved time counts the page's words, not the address.
  EXPECT_EQ(events[3].second["saved"]["writing"], false);
}

TEST_F(LinkRun, UntitledPageShowsItsAddressAsTheSource) {
  f->fake.readability.set_article(Article{"", std::string(300, 'x')});
  const WindowEvents events = run(Mode::Explain, link("/plain"));
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[1].first, "run:sources");
  EXPECT_EQ(events[1].second["sources"][0]["title"], link("/plain"));
  EXPECT_TRUE(holds_text(gemini_body(), "Title: \nSource: " + link("/plain") + "\n\nxxx"));
}

TEST_F(LinkRun, FailedLinkEndsWithItsErrorAndSendsNothing) {
  page.respond([](const RawRequest&) { return RawListener::response(404, {}, "gone"); });
  f->fake.readability.set_article(Article{"T", std::string(400, 'x')});
  const WindowEvents events = run(Mode::FactCheck, link());
  ASSERT_EQ(names_of(events), (std::vector<std::string>{"run:start", "run:error"}));
  EXPECT_EQ(events[1].second["kind"], "link_failed");
  EXPECT_EQ(events[1].second["title"], "Could not read the page");
  EXPECT_EQ(events[1].second["message"],
            "The page did not let us in: it may need a sign-in, be paywalled or block apps.");
  EXPECT_TRUE(gemini.requests().empty());
}

// The head says it is no page: the run tells so even when the body then breaks off.
TEST_F(LinkRun, PictureWhoseBodyBreaksOffIsNotAPage) {
  page.respond([](const RawRequest&) {
    return std::string(
        "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 500000\r\n"
        "Connection: close\r\n\r\n\xFF\xD8\xFF\xE0");
  });
  f->fake.readability.set_article(Article{"T", std::string(400, 'x')});
  const WindowEvents events = run(Mode::Summary, link("/photo.jpg"));
  ASSERT_EQ(names_of(events), (std::vector<std::string>{"run:start", "run:error"}));
  EXPECT_EQ(events[1].second["kind"], "link_failed");
  EXPECT_EQ(events[1].second["title"], "Could not read the page");
  EXPECT_EQ(events[1].second["message"],
            "The link does not lead to a web page (it may be a PDF or a picture).");
  EXPECT_TRUE(gemini.requests().empty());
}

TEST_F(LinkRun, CutTextCarriesTheLongTextNote) {
  f->fake.readability.set_article(Article{"Long", std::string(400000, 'y')});
  const WindowEvents events = run(Mode::Gist, link());
  ASSERT_EQ(names_of(events), (std::vector<std::string>{"run:start", "run:sources", "run:text",
                                                        "run:note", "run:done"}));
  EXPECT_EQ(events[3].second["message"],
            "A very long text \u2013 the answer is based on its first 50 %.");
}

TEST_F(LinkRun, OnlyReadingModesOutsideInlineRunsReadLinks) {
  f->fake.readability.set_article(Article{"T", std::string(400, 'x')});
  for (Mode mode : {Mode::Proofread, Mode::Rewrite, Mode::Scam, Mode::EmailAnalysis}) {
    const auto names = names_of(run(mode, link()));
    EXPECT_EQ(std::count(names.begin(), names.end(), "run:sources"), 0) << mode_id(mode);
  }
  EXPECT_TRUE(page.requests().empty());
  ASSERT_FALSE(gemini.requests().empty());
  EXPECT_TRUE(holds_text(gemini_body(), link()));
}

// The address a window's script reports to, with the report's JSON in "d" (the script encodes
// it with encodeURIComponent; percent-encoding every byte but letters and digits reads the same).
std::string report_address(const std::string& report_host, const std::string& json_text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string address = "https://" + report_host + "/?d=";
  for (unsigned char c : json_text) {
    if (std::isalnum(c)) {
      address.push_back(static_cast<char>(c));
    } else {
      address += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return address;
}

TEST_F(LinkRun, AVideoLinkIsAnsweredAboutItsTranscript) {
  const std::string transcript = "Welcome back to the workshop. Today we sharpen a chisel by hand.";
  const std::string video = "http://www.video.test/watch?v=chisel";
  f->fake.transcript_windows.on_create([&](const TranscriptWindowSpec& spec) {
    const json report = {{"title", "Sharp tools"},
                         {"author", "Bench Notes"},
                         {"text",
                          "  Welcome back to the workshop.\n Today we sharpen   a chisel by "
                          "hand. "},
                         {"nonce", nonce_of(spec)}};
    (void)f->fake.transcript_windows.navigate(
        spec.label, report_address(f->config.transcript_report_host, report.dump()));
  });
  const WindowEvents events = run(Mode::Summary, video);
  ASSERT_EQ(names_of(events),
            (std::vector<std::string>{"run:start", "run:sources", "run:text", "run:done"}));
  EXPECT_EQ(events[1].second["sources"],
            ordered_json::parse(R"~([{"title":"Sharp tools (Bench Notes)","uri":")~" + video +
                                R"~("}])~"));
  // The transcript line stands between the source line and the empty line before the text.
  const std::string composed = "Title: Sharp tools (Bench Notes)\nSource: " + video +
                               "\n(This is the transcript of a YouTube video.)\n\n" + transcript;
  ASSERT_EQ(gemini.requests().size(), 1u);
  EXPECT_TRUE(holds_text(gemini_body(), composed)) << gemini_body().dump();
  ASSERT_EQ(f->fake.transcript_windows.created().size(), 1u);
  EXPECT_FALSE(f->fake.transcript_windows.exists(f->fake.transcript_windows.created()[0].label));
  EXPECT_TRUE(page.requests().empty()) << "a video link was fetched as a page";
}

// A run stopped while its page is still coming (the server holds the answer back): the fetch
// gives up at once, the run ends without another event and nothing reaches Gemini.
TEST_F(LinkRun, AStoppedRunWhosePageIsStillComingEndsQuietly) {
  FakePageSite site;
  f->fake.resolver.add(FakePageSite::kHost, {FakePageSite::kAddress});
  *f->app->state().link_client.lock() = std::make_shared<LinkClient>(
      f->fake.resolver, pool, LinkPolicy{{*parse_ip_address(FakePageSite::kAddress)}});
  struct Case {
    const char* name;
    std::function<void(uint64_t run_id)> stop;
  };
  const Case cases[] = {
      // What closing the result window does.
      {"cancelled", [&](uint64_t run_id) { cancel_run(f->app->state().runner, run_id); }},
      // What the hotkey pressed again does before its own run starts.
      {"superseded", [&](uint64_t) { (void)begin_run(f->app->state().runner); }},
  };
  size_t seen = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    start_run(*f->app,
              RunRequest{.mode = Mode::Summary, .text = site.held_link(), .place = Place::Window});
    const uint64_t run_id = f->app->state().runner.lock()->counter;
    std::atomic<bool> ended{false};
    std::thread task([&] {
      f->executor.run_all();
      ended = true;
    });
    const bool asked = site.server().wait_for_requests(i + 1);
    cases[i].stop(run_id);
    // Well inside the page's own time limit of 20 s: only the stop can end the fetch so soon.
    const bool quick = testing::wait_until([&] { return ended.load(); }, std::chrono::seconds(10));
    task.join();
    ASSERT_TRUE(asked) << "the page was never asked for";
    EXPECT_TRUE(quick) << "the fetch did not stop with its run";
    EXPECT_TRUE(site.server().wait_for_disconnects(i + 1)) << "the page's connection stayed open";

    const WindowEvents events = testing::result_events(f->fake);
    const std::vector<std::string> names = names_of(events);
    EXPECT_EQ(std::vector<std::string>(names.begin() + static_cast<ptrdiff_t>(seen), names.end()),
              std::vector<std::string>{"run:start"});
    seen = names.size();
    EXPECT_TRUE(gemini.requests().empty());
  }
}

// A video run stopped while its hidden window still reads the page: the window goes at once,
// not when the reader's time runs out, and the run ends without another event.
TEST_F(LinkRun, AStoppedVideoRunClosesItsWindowAtOnce) {
  f->fake.transcript_windows.on_create([&](const TranscriptWindowSpec&) {
    const uint64_t run_id = f->app->state().runner.lock()->counter;
    cancel_run(f->app->state().runner, run_id);
  });
  const auto before = f->fake.clock.elapsed();
  const WindowEvents events = run(Mode::Summary, "http://www.video.test/watch?v=slow");
  EXPECT_EQ(names_of(events), std::vector<std::string>{"run:start"});
  ASSERT_EQ(f->fake.transcript_windows.created().size(), 1u);
  EXPECT_FALSE(f->fake.transcript_windows.exists(f->fake.transcript_windows.created()[0].label));
  EXPECT_LT(f->fake.clock.elapsed() - before, kTranscriptTimeLimit)
      << "the window was kept for the reader's whole time";
  EXPECT_TRUE(gemini.requests().empty());
}

}  // namespace
}  // namespace velorin
