/*
 * Checks how a video's transcript is read through a window: which links belong to the site, how a
 * report is parsed and what fetch_transcript makes of the window's navigations. A report is a
 * navigation to the report host, with percent-encoded JSON in the d parameter and the window's
 * nonce among the members. The tests play the page by calling navigate on the fake windows, either
 * from the creation callback or from the test thread during the wait. A fake clock supplies the
 * time, so the limit is tested without real waiting.
 */
#include "pipeline/link/transcript.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/json.h"
#include "platform/fake/clock.h"
#include "platform/fake/random.h"
#include "platform/fake/transcript_window.h"
#include "support/transcript_nonce.h"

namespace velorin {
namespace {

using testing::nonce_of;
// The report host ends in .invalid, a top-level name reserved so that it never resolves, so a
// report address needs no server behind it.
const VideoSite kSite{"https",    "youtube.com", "music.youtube.com",
                      "youtu.be", "google.com",  "transcript.kestrix.invalid"};

TEST(IsYoutubeUrl, MainMusicAndShortDomainsWithTheirPrefixes) {
  struct Row {
    const char* link;
    bool video;
  };
  const Row rows[] = {
      {"https://youtube.com/watch?v=a", true},
      {"https://www.youtube.com/watch?v=a", true},
      {"https://m.youtube.com/watch?v=a", true},
      {"https://www.m.youtube.com/watch?v=a", true},
      {"https://www.www.m.m.youtube.com/watch?v=a", true},
      {"https://music.youtube.com/watch?v=a", true},
      {"https://gaming.youtube.com/x", true},
      {"http://WWW.YouTube.COM/watch?v=a", true},
      {"https://youtu.be/abc", true},
      {"https://www.youtu.be/abc", true},
      {"https://m.youtu.be/abc", true},
      {"https://foo.youtu.be/abc", false},
      {"https://notyoutube.com/watch?v=a", false},
      {"https://youtube.com.evil.example/watch", false},
      {"https://example.com/?u=https://youtube.com/", false},
      {"not a link", false},
      {"https://", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.link);
    EXPECT_EQ(is_youtube_url(kSite, row.link), row.video);
  }
}

// A missing title or text reads as empty, a null error as no error, and unknown members are
// skipped. A known member of the wrong type, a key given twice, a top level that is no object or a
// text cut short rejects the whole report.
TEST(TranscriptReport, ReaderTakesOnlyWellFormedReports) {
  struct Row {
    const char* json;
    bool valid;
    const char* title;
    const char* text;
    const char* error;  // null: none
  };
  const Row rows[] = {
      {R"({"title":"T","author":"A","text":"x"})", true, "T", "x", nullptr},
      {R"({"error":"none","title":"T"})", true, "T", "", "none"},
      {R"({"error":null,"text":"x","nonce":"n","other":[1,{"title":2}]})", true, "", "x", nullptr},
      {R"({})", true, "", "", nullptr},
      {R"({"title":5})", false, "", "", nullptr},
      {R"({"text":null})", false, "", "", nullptr},
      {R"({"error":1})", false, "", "", nullptr},
      {R"({"text":"a","text":"b"})", false, "", "", nullptr},
      {R"(["text"])", false, "", "", nullptr},
      {R"({"text":"a")", false, "", "", nullptr},
      {"", false, "", "", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    const auto report = read_transcript_report(row.json);
    ASSERT_EQ(report.has_value(), row.valid);
    if (!report) continue;
    EXPECT_EQ(report->title, row.title);
    EXPECT_EQ(report->text, row.text);
    EXPECT_EQ(report->error.has_value(), row.error != nullptr);
    if (row.error) {
      EXPECT_EQ(*report->error, row.error);
    }
  }
  // Nesting is limited as in all text from outside, also inside a member nothing reads.
  const auto nested = [](int levels) {
    // The outer object is a level of its own. With a limit of 4, three arrays inside it make four
    // levels and pass, while four arrays make five and are refused.
    return R"({"text":"x","other":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  EXPECT_TRUE(read_transcript_report(nested(kMaxJsonDepth - 1)));
  EXPECT_FALSE(read_transcript_report(nested(kMaxJsonDepth)));
}

// Keeps the same characters as JavaScript's encodeURIComponent and writes every other byte as a
// percent sign and two hex digits. A quote, 0x22, becomes %22, and the two UTF-8 bytes of ž become
// %C5%BE.
std::string encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: isalnum is undefined for negative values other than EOF, and a byte
  // such as 0xC5 in a signed char would make c >> 4 a negative index.
  for (unsigned char c : text) {
    if (isalnum(c) ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string report_address(json report) {
  return "https://" + kSite.report_host + "/?d=" + encode_component(dump_compact(report));
}

// Takes the report by value, so the caller's copy stays unsigned. The nonce comes from a window's
// spec, which is why the rows below hold functions of the spec and not finished addresses.
json signed_report(const TranscriptWindowSpec& spec, json report) {
  report["nonce"] = nonce_of(spec);
  return report;
}

const std::string kForty = "one two three four five six seven eight";  // 39 characters

struct TranscriptFixture {
  fake::FakeClock clock;
  fake::FakeRandom random;
  fake::FakeTranscriptWindows windows;
  Result<LinkContent, LinkError> fetch(std::string link = "https://youtu.be/abc") {
    return fetch_transcript(TranscriptDeps{windows, clock, random, kSite}, std::move(link));
  }
};

// The reports are sent from inside the creation callback, on the thread that runs the fetch, so
// one that comes before the wait begins must count as well.
TEST(FetchTranscript, OutcomesOfWhatThePageReports) {
  using Navigations = std::vector<std::function<std::string(const TranscriptWindowSpec&)>>;
  const auto signed_nav = [](json report) {
    return [report](const TranscriptWindowSpec& spec) {
      return report_address(signed_report(spec, report));
    };
  };
  const auto raw_nav = [](std::string address) {
    return [address](const TranscriptWindowSpec&) { return address; };
  };
  const json good = {{"title", "Talk"}, {"author", "Ann"}, {"text", "  " + kForty + "s \n"}};
  json too_deep = json::array();
  // Starts at one array and wraps it kMaxJsonDepth - 1 times, which gives kMaxJsonDepth arrays;
  // the report object around them is the one level too many.
  for (int level = 1; level < kMaxJsonDepth; ++level) too_deep = json::array({too_deep});
  struct Row {
    const char* name;
    Navigations navigations;
    std::optional<LinkError> error;
    const char* title;
  };
  // The error "none" and a text under 40 characters mean that there is no transcript; the errors
  // "consent" and "page", a malformed report and silence mean that the video failed. A report
  // without the right nonce is passed over and does not end the fetch, as the row with a later
  // signed report shows.
  const Row rows[] = {
      {"never reports", {}, LinkError::VideoFailed, ""},
      {"transcript with author", {signed_nav(good)}, std::nullopt, "Talk (Ann)"},
      {"transcript without author",
       {signed_nav({{"title", "Talk"}, {"text", kForty + "s"}})},
       std::nullopt,
       "Talk"},
      {"39 characters",
       {signed_nav({{"title", "Talk"}, {"text", kForty}})},
       LinkError::NoTranscript,
       ""},
      {"no captions",
       {signed_nav({{"error", "none"}, {"title", "Talk"}})},
       LinkError::NoTranscript,
       ""},
      {"consent not declined", {signed_nav({{"error", "consent"}})}, LinkError::VideoFailed, ""},
      {"no player data",
       {signed_nav({{"error", "page"}, {"title", "Talk"}})},
       LinkError::VideoFailed,
       ""},
      {"malformed: title not a text",
       {signed_nav({{"title", 7}, {"text", kForty + "s"}})},
       LinkError::VideoFailed,
       ""},
      {"malformed: nested too deeply",
       {signed_nav({{"title", "Talk"}, {"text", kForty + "s"}, {"other", too_deep}})},
       LinkError::VideoFailed,
       ""},
      {"malformed: a key twice",
       {raw_nav("")},  // replaced below: needs the nonce
       LinkError::VideoFailed,
       ""},
      {"forged without nonce", {raw_nav(report_address(good))}, LinkError::VideoFailed, ""},
      {"forged with another nonce",
       {raw_nav(report_address(json{{"title", "F"}, {"text", kForty + "s"}, {"nonce", "00"}}))},
       LinkError::VideoFailed,
       ""},
      {"forged, then the script's own",
       {raw_nav(report_address(json{{"title", "Forged"}, {"text", kForty + "s"}})),
        signed_nav(good)},
       std::nullopt,
       "Talk (Ann)"},
      {"reports twice: the first counts",
       {signed_nav(good), signed_nav({{"title", "Second"}, {"text", kForty + "s"}})},
       std::nullopt,
       "Talk (Ann)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TranscriptFixture f;
    std::vector<bool> allowed;
    // A json object cannot hold a key twice, so this report is written out as text. It carries the
    // window's real nonce, which leaves the repeated key as the reason for the refusal.
    const bool duplicate_key = std::string_view(row.name) == "malformed: a key twice";
    f.windows.on_create([&](const TranscriptWindowSpec& spec) {
      if (duplicate_key) {
        const std::string text =
            R"({"text":")" + kForty + R"(s","text":"x","nonce":")" + nonce_of(spec) + "\"}";
        allowed.push_back(*f.windows.navigate(
            spec.label, "https://" + kSite.report_host + "/?d=" + encode_component(text)));
        return;
      }
      for (const auto& navigation : row.navigations)
        allowed.push_back(*f.windows.navigate(spec.label, navigation(spec)));
    });
    const auto result = f.fetch();
    // No report address ever loads, and the window is gone at the end.
    for (bool a : allowed) EXPECT_FALSE(a);
    ASSERT_EQ(f.windows.created().size(), 1u);
    EXPECT_FALSE(f.windows.exists(f.windows.created()[0].label));
    if (row.error) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), *row.error);
      continue;
    }
    ASSERT_TRUE(result.ok());
    // The forged and the second report carry the same text as the right one, so the title is what
    // tells which report was taken.
    EXPECT_EQ(result->title, row.title);
    EXPECT_EQ(result->url, "https://youtu.be/abc");
    EXPECT_EQ(result->text, kForty + "s");
    EXPECT_EQ(result->total, 40u);
  }
}

TEST(FetchTranscript, AWindowThatNeverReportsIsGivenThirtySeconds) {
  TranscriptFixture f;
  const auto result = f.fetch();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), LinkError::VideoFailed);
  EXPECT_EQ(f.clock.elapsed(), kTranscriptTimeLimit);
  EXPECT_EQ(f.windows.destroyed().size(), 1u);
}

TEST(FetchTranscript, TheWindowIsMadeAsTheReaderNeedsIt) {
  TranscriptFixture f;
  (void)f.fetch("https://www.youtube.com/watch?v=x");
  (void)f.fetch("https://www.youtube.com/watch?v=y");
  const auto created = f.windows.created();
  ASSERT_EQ(created.size(), 2u);
  const auto number = [](const std::string& label) {
    EXPECT_EQ(label.rfind("yt-", 0), 0u) << label;
    return std::stoull(label.substr(3));
  };
  // Compares the two numbers with each other, so the test does not depend on how many windows were
  // made before it in the process.
  EXPECT_EQ(number(created[1].label), number(created[0].label) + 1);
  EXPECT_EQ(created[0].title, "Kestrix YouTube");
  EXPECT_EQ(created[0].url, "https://www.youtube.com/watch?v=x");
  EXPECT_EQ(created[0].width, 1280);
  EXPECT_EQ(created[0].height, 900);
  // A fresh nonce per window, known to its script.
  EXPECT_EQ(nonce_of(created[0]).size(), 32u);
  EXPECT_NE(nonce_of(created[0]), nonce_of(created[1]));
  EXPECT_NE(created[0].script.find("\"transcript.kestrix.invalid\""), std::string::npos);
}

TEST(FetchTranscript, AWindowThatCannotBeMadeFailsAtOnce) {
  TranscriptFixture f;
  f.windows.fail_creates(true);
  const auto result = f.fetch();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), LinkError::VideoFailed);
  EXPECT_EQ(f.clock.elapsed(), Duration::zero());
}

// Stricter than the link check: the window needs https even for the site's own pages, with
// about:blank as the exception. Subdomains of the main domains load, such as the consent pages,
// but a name that merely contains a domain does not. The report host does not load under http or
// ftp either.
TEST(FetchTranscript, OnlyTheSitesOwnHttpsPagesLoad) {
  struct Row {
    const char* address;
    bool loads;
  };
  const Row rows[] = {
      {"about:blank", true},
      {"https://www.youtube.com/watch?v=a", true},
      {"https://youtube.com/", true},
      {"https://consent.youtube.com/m", true},
      {"https://consent.google.com/save", true},
      {"https://google.com/", true},
      {"https://youtu.be/x", true},
      {"http://www.youtube.com/watch?v=a", false},
      {"http://consent.google.com/", false},
      {"https://notyoutube.com/", false},
      {"https://youtube.com.evil.example/", false},
      {"https://google.co.uk/", false},
      {"https://example.com/", false},
      {"javascript:alert(1)", false},
      {"data:text/html,x", false},
      {"http://transcript.kestrix.invalid/?d=x", false},
      {"ftp://transcript.kestrix.invalid/?d=x", false},
  };
  TranscriptFixture f;
  // The expectations sit in the callback and would check nothing if it were not called, so its
  // calls are counted.
  size_t windows = 0;
  f.windows.on_create([&](const TranscriptWindowSpec& spec) {
    ++windows;
    for (const auto& row : rows) {
      SCOPED_TRACE(row.address);
      EXPECT_EQ(f.windows.navigate(spec.label, row.address), row.loads);
    }
  });
  (void)f.fetch();
  EXPECT_EQ(windows, 1u) << "no window was made, so no address was tried";
}

// The manual clock moves when a test advances it, and this test does not. Zero elapsed time thus
// shows that the report ended the wait and not the limit.
TEST(FetchTranscript, AReportWhileWaitingEndsTheWaitAtOnce) {
  fake::FakeClock clock(fake::FakeClock::Mode::Manual);
  fake::FakeRandom random;
  fake::FakeTranscriptWindows windows;
  auto result = std::async(std::launch::async, [&] {
    return fetch_transcript(TranscriptDeps{windows, clock, random, kSite}, "https://youtu.be/a");
  });
  // Once a sleeper is on the clock the window has been created, so its spec can be read and the
  // report arrives during the wait.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  const auto spec = windows.created().at(0);
  EXPECT_EQ(
      windows.navigate(spec.label, report_address(signed_report(spec, {{"text", kForty + "s"}}))),
      false);
  const auto content = result.get();
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(content->text, kForty + "s");
  EXPECT_EQ(clock.elapsed(), Duration::zero());
}

// A destroyed window can no longer report, so the fetch gives up with VideoFailed at once instead
// of holding out for the limit.
TEST(FetchTranscript, AWindowThatGoesAwayUnsentEndsTheWait) {
  fake::FakeClock clock(fake::FakeClock::Mode::Manual);
  fake::FakeRandom random;
  fake::FakeTranscriptWindows windows;
  auto result = std::async(std::launch::async, [&] {
    return fetch_transcript(TranscriptDeps{windows, clock, random, kSite}, "https://youtu.be/a");
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  ASSERT_TRUE(windows.destroy(windows.created().at(0).label).ok());
  const auto content = result.get();
  ASSERT_FALSE(content.ok());
  EXPECT_EQ(content.error(), LinkError::VideoFailed);
  EXPECT_EQ(clock.elapsed(), Duration::zero());
}

}  // namespace
}  // namespace velorin
