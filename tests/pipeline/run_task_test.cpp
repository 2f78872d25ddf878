#include "pipeline/run_task.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/credentials.h"
#include "net/curl_client.h"
#include "pipeline/capture.h"
#include "support/app_fixture.h"
#include "support/dead_ports.h"
#include "support/fake_gemini.h"
#include "support/fake_service.h"
#include "support/scripted_http.h"
#include "support/stream_fixture.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using fake::FakeSourceApp;
using testing::AppFixture;
using testing::FakeGemini;
using testing::FakeService;
using testing::names_of;
using testing::ScriptedHttp;
using testing::ScriptedReply;
using testing::ScriptedResponse;
using testing::text_event;
using testing::WindowEvents;

constexpr NativeWindow kRunSource = 0x5150;
const char* const kSearchNote =
    "Checked without a web search (the free key does not allow search) \u2013 it may be "
    "inaccurate.";
const char* const kCutOffNote =
    "The answer was too long and got cut off \u2013 select a shorter excerpt.";

// ---------------------------------------------------------------------------------------------
// The note on a text cut to its first part.

TEST(LongTextNote, Percentages) {
  struct Case {
    uint64_t total;
    int percent;
  } cases[] = {{400000, 50}, {250000, 80}, {200001, 99}, {200000, 100}, {0, 100}, {10, 100}};
  for (const auto& c : cases)
    EXPECT_EQ(long_text_note(c.total), "A very long text \u2013 the answer is based on its first " +
                                           std::to_string(c.percent) + " %.")
        << c.total;
}

// ---------------------------------------------------------------------------------------------
// The saved-time estimate.

TEST(SavedEstimate, WordsAreRunsOfAnythingButUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    uint64_t words;
    uint64_t chars;
  };
  const Case cases[] = {
      {"", 0, 0},
      {" \t\n\v\f\r", 0, 6},
      {"one", 1, 3},
      {"  one  two ", 2, 11},
      {"a\xC2\xA0"
       "b\xE3\x80\x80"
       "c\xE2\x80\xA8"
       "d\xC2\x85"
       "e",
       5, 9},
      {"a\xE2\x80\x80"
       "b\xE2\x80\x8A"
       "c\xE2\x80\xAF"
       "d\xE2\x81\x9F"
       "e\xE1\x9A\x80"
       "f",
       6, 11},
      // A zero-width space and a word joiner are not white space.
      {"a\xE2\x80\x8B"
       "b\xE2\x81\xA0"
       "c",
       1, 5},
      {"\xC4\x85\xC4\x8D\xC4\x99 \xF0\x9F\x98\x80", 2, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(count_words(c.text), c.words) << c.text;
    EXPECT_EQ(count_code_points(c.text), c.chars) << c.text;
  }
}

std::string answer_words(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? " w" : "w";
  return out;
}

TEST(SavedEstimate, WritingModesCountTheAnswerOthersTheWordsNotRead) {
  struct Case {
    Mode mode;
    std::string input;
    std::string answer;
    SavedEstimate expected;
  };
  const std::string thousand_chars(1000, 'x');
  const std::string thousand_letters = [] {
    std::string s;
    for (int i = 0; i < 500; ++i) s += "\xC4\x85 ";  // 1,000 characters, 1,500 bytes
    return s;
  }();
  const Case cases[] = {
      {Mode::Proofread, "whatever", thousand_chars, {300, true, 1}},
      {Mode::Translate, "", thousand_letters, {300, true, 500}},
      {Mode::Reply, answer_words(10), "", {0, true, 0}},
      {Mode::Rewrite, "x", std::string(199, 'y'), {59, true, 1}},
      {Mode::Summary, answer_words(300), answer_words(60), {80, false, 240}},
      {Mode::Summary, answer_words(60), answer_words(300), {0, false, 0}},
      {Mode::Scam, "", "Looks like a scam.", {0, false, 0}},
      {Mode::Explain, answer_words(182), answer_words(1), {60, false, 181}},
  };
  for (const Case& c : cases) {
    const SavedEstimate got = estimate_saved(c.mode, c.input, c.answer);
    EXPECT_EQ(got.seconds, c.expected.seconds) << mode_id(c.mode);
    EXPECT_EQ(got.writing, c.expected.writing) << mode_id(c.mode);
    EXPECT_EQ(got.words, c.expected.words) << mode_id(c.mode);
  }
}

// ---------------------------------------------------------------------------------------------
// Whole runs on the loopback fakes of the Gemini API and the service.

class RunOnLoopback : public ::testing::Test {
 protected:
  // A fresh program pointed at the fakes; `key` stored when not empty.
  AppFixture& program(const std::string& key = "") {
    source.reset();
    f = std::make_unique<AppFixture>(testing::test_config_with(gemini.base(), {service.base()}),
                                     curl);
    f->register_state();
    testing::create_window(f->fake.windows, "result");
    if (!key.empty()) f->fake.credentials.put(std::string(kApiKeyTarget), key);
    return *f;
  }
  // A source window that takes pastes.
  void remember_source() {
    f->fake.foreground.set_process(kRunSource, {77, false, false});
    f->app->state().target_window = kRunSource;
    source = std::make_unique<FakeSourceApp>(f->fake.keyboard, f->fake.clipboard, f->fake.clock,
                                             FakeSourceApp::Script{.window = kRunSource});
  }
  WindowEvents run(Mode mode, std::string text, RunOptions options = {},
                   Place place = Place::Window) {
    start_run(
        *f->app,
        RunRequest{
            .mode = mode, .text = std::move(text), .options = std::move(options), .place = place});
    f->executor.run_all();
    return testing::result_events(f->fake);
  }
  Settings settings() { return settings_snapshot(f->app->state()); }
  // The streaming requests the fake Gemini API got, from the `from`-th on.
  std::vector<json> gemini_bodies(size_t from = 0) {
    std::vector<json> out;
    auto requests = gemini.requests();
    for (size_t i = from; i < requests.size(); ++i) out.push_back(json::parse(requests[i].body));
    return out;
  }

  FakeGemini gemini;
  FakeService service;
  std::shared_ptr<HttpClient> curl = make_curl_client();  // goes before the servers
  std::unique_ptr<FakeSourceApp> source;                  // goes before the program
  std::unique_ptr<AppFixture> f;
};

std::string chunks_of(const WindowEvents& events) {
  std::string text;
  for (const auto& [name, payload] : events)
    if (name == "run:text") text += payload["chunk"].get<std::string>();
  return text;
}

enum class Ending {
  Done,           // a full "run:done" with the counters
  PasteFallback,  // the answer whole, the note, and {runId, ms}
  Pasted,         // nothing sent at all
};

struct RunCase {
  const char* name;
  Mode mode;
  Place place;
  RunOptions options;
  bool key;
  std::vector<std::string> stream;
  std::vector<std::string> events;  // the names the result window receives
  const char* place_announced;      // of "run:start"; nullptr when none is expected
  Ending ending = Ending::Done;
  std::string user = {};  // the user text of a Gemini request
};

TEST_F(RunOnLoopback, RunsOverModePlaceOptionsAndKey) {
  RunOptions formal;
  formal.style = "formal";
  RunOptions friendly;
  friendly.tone = "friendly";
  const std::string input = "Labas, \xC5\xA1iandien lyja.";
  const std::vector<std::string> two_pieces = {text_event("Sveiki"), text_event(", pasauli.")};
  const std::vector<std::string> window_run = {"run:start", "run:text", "run:text", "run:done"};
  const RunCase cases[] = {
      {"summary through the service",
       Mode::Summary,
       Place::Window,
       {},
       false,
       two_pieces,
       window_run,
       "window"},
      {"summary with the key",
       Mode::Summary,
       Place::Window,
       {},
       true,
       two_pieces,
       window_run,
       "window",
       Ending::Done,
       "Text:\n" + input},
      {"rewrite with a style", Mode::Rewrite, Place::Window, formal, true, two_pieces, window_run,
       "window", Ending::Done, "Style: formal\nText:\n" + input},
      {"reply with a tone through the service", Mode::Reply, Place::Window, friendly, false,
       two_pieces, window_run, "window"},
      {"summary to the browser",
       Mode::Summary,
       Place::Browser,
       {},
       false,
       two_pieces,
       window_run,
       "browser"},
      {"scam check asks for JSON",
       Mode::Scam,
       Place::Window,
       {},
       true,
       {text_event("{\"verdict\":\"safe\"}")},
       {"run:start", "run:text", "run:done"},
       "window",
       Ending::Done,
       "Text:\n" + input},
      {"fact check searches",
       Mode::FactCheck,
       Place::Window,
       {},
       true,
       {text_event("Tiesa.", nullptr,
                   {{"\xC5\xA0"
                     "altinis",
                     "https://a.example/1"}})},
       {"run:start", "run:text", "run:sources", "run:done"},
       "window",
       Ending::Done,
       "Text:\n" + input},
      {"inline translation pasted",
       Mode::Translate,
       Place::Inline,
       {},
       true,
       {text_event("\nHello, "), text_event("it rains.\n")},
       {},
       nullptr,
       Ending::Pasted,
       "Direction: en\nOtherwise: same\nText:\n" + input},
      {"inline translation without a source window",
       Mode::Translate,
       Place::Inline,
       {},
       false,
       two_pieces,
       {"run:start", "run:text", "run:note", "run:done"},
       "window",
       Ending::PasteFallback},
      {"inline summary goes to the window",
       Mode::Summary,
       Place::Inline,
       {},
       false,
       two_pieces,
       window_run,
       "window"},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    program(c.key ? "AIza-test-key" : "");
    if (c.ending == Ending::Pasted) remember_source();
    const size_t gemini_before = gemini.requests().size();
    const size_t service_before = service.requests_to("/v1/generate").size();
    if (c.key)
      gemini.stream().push(ScriptedResponse::event_stream(c.stream));
    else
      service.generate().push(ScriptedResponse::event_stream(c.stream));

    const WindowEvents events = run(c.mode, input, c.options, c.place);
    EXPECT_EQ(names_of(events), c.events);
    std::string answer;
    for (const std::string& piece : c.stream) {
      const json event = json::parse(piece.substr(6));
      answer += event["candidates"][0]["content"]["parts"][0]["text"].get<std::string>();
    }

    // What went over the wire, and where.
    if (c.key) {
      auto requests = gemini.requests();
      ASSERT_EQ(requests.size(), gemini_before + 1);
      EXPECT_EQ(service.requests_to("/v1/generate").size(), service_before);
      const auto& request = requests.back();
      ASSERT_NE(request.header("x-goog-api-key"), nullptr);
      EXPECT_EQ(*request.header("x-goog-api-key"), "AIza-test-key");
      EXPECT_EQ(FakeGemini::model_of(request), "gemini-3.5-flash-lite");
      const json body = json::parse(request.body);
      EXPECT_EQ(body["contents"][0]["parts"][0]["text"], c.user);
      EXPECT_EQ(body["systemInstruction"]["parts"][0]["text"],
                build_system_text(c.mode, std::string(run_prompt(mode_info(c.mode))),
                                  AnswerLanguage::AsText, f->fake.clock.wall_now()));
      EXPECT_EQ(body.contains("tools"), c.mode == Mode::FactCheck);
      EXPECT_EQ(body["generationConfig"].contains("responseMimeType"), c.mode == Mode::Scam);
      EXPECT_TRUE(body["generationConfig"].contains("thinkingConfig"));
    } else {
      EXPECT_EQ(gemini.requests().size(), gemini_before);
      auto requests = service.requests_to("/v1/generate");
      ASSERT_EQ(requests.size(), service_before + 1);
      const json body = json::parse(requests.back().body);
      EXPECT_EQ(body["mode"], mode_id(c.mode));
      EXPECT_EQ(body["text"], input);
      EXPECT_EQ(body["installId"], "00000000-0000-4000-8000-000000000000");
      EXPECT_EQ(body["options"]["tone"], c.options.tone ? json(*c.options.tone) : json(nullptr));
      EXPECT_EQ(body["options"]["direction"],
                c.mode == Mode::Translate ? json("en") : json(nullptr));
      EXPECT_EQ(body["lang"], "as_text");
      EXPECT_EQ(body["saved"], 0);
    }

    // What the window received.
    const bool shown = f->fake.windows.window("result")->visible;
    EXPECT_EQ(shown, c.place_announced && std::string(c.place_announced) == "window");
    if (c.ending == Ending::Pasted) {
      EXPECT_EQ(source->pasted(), (std::vector<std::optional<std::string>>{"Hello, it rains."}));
      EXPECT_EQ(settings().generations, 0u) << "a pasted answer is counted";
      continue;
    }
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].second["place"], c.place_announced);
    EXPECT_EQ(events[0].second["original"], input);
    EXPECT_EQ(events[0].second["mode"], mode_id(c.mode));
    EXPECT_EQ(chunks_of(events), answer);
    for (const auto& [name, payload] : events)
      EXPECT_EQ(payload["runId"], events[0].second["runId"]) << name;
    const ordered_json& done = events.back().second;
    if (c.ending == Ending::PasteFallback) {
      EXPECT_EQ(events[2].second["message"], "Could not paste \u2013 the result is in the window.");
      EXPECT_EQ(done.size(), 2u);
      EXPECT_TRUE(done.contains("ms"));
      EXPECT_EQ(settings().generations, 0u);
      continue;
    }
    const SavedEstimate saved = estimate_saved(c.mode, input, answer);
    EXPECT_EQ(done["saved"],
              (ordered_json{
                  {"seconds", saved.seconds}, {"words", saved.words}, {"writing", saved.writing}}));
    EXPECT_EQ(done["rate"], false);
    EXPECT_TRUE(done["coffee"].is_null());
    EXPECT_EQ(settings().generations, 1u);
    EXPECT_EQ(settings().saved_seconds, saved.seconds);
  }
}

TEST_F(RunOnLoopback, SourcesAndCutOffReachTheWindow) {
  program("AIza-test-key");
  remember_source();
  gemini.stream().push(ScriptedResponse::event_stream(
      {text_event("Labas, "), text_event("\xC5\xA1iandien", "MAX_TOKENS")}));
  const WindowEvents events = run(Mode::Proofread, "Labas, siandien lyja.", {}, Place::Inline);
  ASSERT_EQ(names_of(events),
            (std::vector<std::string>{"run:start", "run:text", "run:note", "run:done"}));
  EXPECT_EQ(events[1].second["chunk"], "Labas, \xC5\xA1iandien") << "the whole answer, once";
  EXPECT_EQ(events[2].second["message"], kCutOffNote);
  // A writing mode counts the answer: 15 characters at 200 a minute, and its 2 words.
  EXPECT_EQ(events[3].second["saved"],
            ordered_json::parse(R"({"seconds":4,"words":2,"writing":true})"));
  EXPECT_TRUE(source->pasted().empty()) << "a cut-off answer was pasted";
  EXPECT_TRUE(f->fake.windows.window("result")->visible);
  EXPECT_EQ(settings().generations, 1u);

  program("AIza-test-key");
  gemini.stream().push(ScriptedResponse::event_stream(
      {text_event("Tiesa.", nullptr, {{"Pirmas", "https://a.example/1"}}),
       text_event(" Dar.", nullptr,
                  {{"Pirmas", "https://a.example/1"}, {"Antras", "https://b.example/2"}})}));
  const WindowEvents checked = run(Mode::FactCheck, "Teiginys.");
  ASSERT_EQ(names_of(checked), (std::vector<std::string>{"run:start", "run:text", "run:sources",
                                                         "run:text", "run:sources", "run:done"}));
  EXPECT_EQ(checked[2].second["sources"],
            ordered_json::parse(R"([{"title":"Pirmas","uri":"https://a.example/1"}])"));
  EXPECT_EQ(checked[4].second["sources"].size(), 2u) << "sources are relayed as received";
}

TEST_F(RunOnLoopback, AdaptationsBecomeNotesAndTheThinkingRefusalIsLearned) {
  program("AIza-test-key");
  gemini.stream().push(ScriptedResponse::json(
      429,
      R"({"error":{"code":429,"message":"Quota exceeded for metric GenerateRequestsPerDay"}})"));
  gemini.stream().push(ScriptedResponse::event_stream({text_event("Tiesa.")}));
  const WindowEvents checked = run(Mode::FactCheck, "Teiginys.");
  ASSERT_EQ(names_of(checked),
            (std::vector<std::string>{"run:start", "run:text", "run:note", "run:done"}));
  EXPECT_EQ(checked[2].second["message"], kSearchNote);
  auto bodies = gemini_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_TRUE(bodies[0].contains("tools"));
  EXPECT_FALSE(bodies[1].contains("tools"));
  EXPECT_TRUE(f->app->state().no_thinking_models.copy().empty());

  gemini.stream().push(ScriptedResponse::json(
      400,
      R"({"error":{"code":400,"message":"Thinking level is not supported for this model."}})"));
  gemini.stream().push(ScriptedResponse::event_stream({text_event("Santrauka.")}));
  const size_t before = checked.size();
  const WindowEvents summary = run(Mode::Summary, "Ilgas tekstas.");
  EXPECT_EQ(names_of(WindowEvents(summary.begin() + before, summary.end())),
            (std::vector<std::string>{"run:start", "run:text", "run:done"}))
      << "dropping the thinking setting adds no note";
  EXPECT_EQ(f->app->state().no_thinking_models.copy(),
            (std::set<std::string>{"gemini-3.5-flash-lite"}));

  gemini.stream().push(ScriptedResponse::event_stream({text_event("Dar viena.")}));
  run(Mode::Summary, "Kitas tekstas.");
  bodies = gemini_bodies(2);
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_TRUE(bodies[0]["generationConfig"].contains("thinkingConfig"));
  EXPECT_FALSE(bodies[1]["generationConfig"].contains("thinkingConfig"));
  EXPECT_FALSE(bodies[2]["generationConfig"].contains("thinkingConfig"))
      << "the next run asked for thinking again";
}

TEST_F(RunOnLoopback, ErrorKindsReachTheWindowWithTitleAndHint) {
  struct Case {
    const char* name;
    Place place;
    Mode mode;
    ScriptedResponse answer;
    ApiError error;
    std::vector<std::string> events;
  };
  const std::vector<std::string> window_error = {"run:start", "run:error"};
  const Case cases[] = {
      {"key refused",
       Place::Window,
       Mode::Summary,
       ScriptedResponse::json(400, R"({"error":{"code":400,"message":"API key not valid."}})"),
       {ApiErrorKind::BadKey, ""},
       window_error},
      {"per-minute limit",
       Place::Window,
       Mode::Summary,
       ScriptedResponse::json(429, R"({"error":{"code":429,"message":"Resource exhausted"}})"),
       {ApiErrorKind::RateLimited, ""},
       window_error},
      {"overloaded",
       Place::Browser,
       Mode::Summary,
       ScriptedResponse::json(503, R"({"error":{"code":503,"message":"overloaded"}})"),
       {ApiErrorKind::Overloaded, ""},
       window_error},
      {"blocked",
       Place::Window,
       Mode::Explain,
       ScriptedResponse::event_stream({R"(data: {"promptFeedback":{"blockReason":"SAFETY"}})"
                                       "\r\n\r\n"}),
       {ApiErrorKind::Blocked, "SAFETY"},
       window_error},
      {"blank answer",
       Place::Window,
       Mode::Summary,
       ScriptedResponse::event_stream({text_event(" \n"), text_event("\xE3\x80\x80\t")}),
       {ApiErrorKind::Empty, ""},
       {"run:start", "run:text", "run:text", "run:error"}},
      {"inline run that fails",
       Place::Inline,
       Mode::Translate,
       ScriptedResponse::json(503, R"({"error":{"code":503,"message":"overloaded"}})"),
       {ApiErrorKind::Overloaded, ""},
       window_error},
      {"inline run with a blank answer",
       Place::Inline,
       Mode::Translate,
       ScriptedResponse::event_stream({text_event("  ")}),
       {ApiErrorKind::Empty, ""},
       window_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    program("AIza-test-key");
    gemini.stream().push(c.answer);
    const WindowEvents events = run(c.mode, "Tekstas.", {}, c.place);
    ASSERT_EQ(names_of(events), c.events);
    const ordered_json& error = events.back().second;
    EXPECT_EQ(error, (ordered_json{{"kind", api_error_code(c.error.kind)},
                                   {"message", error_hint(c.error)},
                                   {"runId", events[0].second["runId"]},
                                   {"title", api_error_title(c.error.kind)}}));
    EXPECT_EQ(events[0].second["place"], c.place == Place::Browser ? "browser" : "window");
    EXPECT_TRUE(f->fake.windows.window("result")->visible) << "the error is not visible";
    EXPECT_EQ(settings().generations, 0u);
  }
}

TEST_F(RunOnLoopback, ServiceFailuresReachTheWindow) {
  testing::RefusingPort first;
  testing::RefusingPort second;
  f = std::make_unique<AppFixture>(
      testing::test_config_with(gemini.base(),
                                {first.origin() + "/velorin", second.origin() + "/velorin"}),
      curl);
  f->register_state();
  testing::create_window(f->fake.windows, "result");
  const WindowEvents events = run(Mode::Summary, "Tekstas.");
  ASSERT_EQ(names_of(events), (std::vector<std::string>{"run:start", "run:error"}));
  EXPECT_EQ(events[1].second["kind"], "network");
  EXPECT_EQ(events[1].second["title"], "No connection");
}

TEST_F(RunOnLoopback, ASupersededRunSendsNothingMore) {
  auto gate = std::make_shared<testing::Gate>();
  ScriptedResponse answer = ScriptedResponse::event_stream({});
  answer.chunks = {{0ms, text_event("Pirma."), nullptr}, {0ms, text_event(" Antra."), gate}};
  service.generate().push(answer);
  // Between the two pieces the user presses a hotkey again.
  AppFixture* program_ptr = nullptr;
  auto hooked = std::make_shared<testing::HookedHttp>(curl, [&](size_t pieces) {
    if (pieces != 1) return;
    (void)begin_run(program_ptr->app->state().runner);
    gate->open();
  });
  f = std::make_unique<AppFixture>(testing::test_config_with(gemini.base(), {service.base()}),
                                   hooked);
  program_ptr = f.get();
  f->register_state();
  testing::create_window(f->fake.windows, "result");
  const WindowEvents events = run(Mode::Summary, "Tekstas.");
  EXPECT_EQ(names_of(events), (std::vector<std::string>{"run:start", "run:text"}));
  EXPECT_EQ(chunks_of(events), "Pirma.");
  EXPECT_EQ(settings().generations, 0u);
}

// Answers 200, then one event after another until the reader takes no more or `limit` went out
// (so that, without a limit of its own, the run still ends).
class EndlessAnswer final : public HttpClient {
 public:
  EndlessAnswer(std::string event, size_t limit) : event_(std::move(event)), limit_(limit) {}
  Result<HttpHead, HttpError> stream(const HttpRequest&, const HttpSink& sink,
                                     std::stop_token stop) override {
    HttpHead head;
    head.status = 200;
    if (!sink.on_head(head)) return head;
    while (sent < limit_ && !stop.stop_requested() && sink.on_data(event_)) ++sent;
    return head;
  }
  size_t sent = 0;

 private:
  std::string event_;
  size_t limit_;
};

TEST(RunLimits, AnAnswerThatNeverEndsIsCutAndTheRunFails) {
  const std::string piece(size_t{1} << 20, 'x');
  const size_t limit = kMaxAnswerBytes / piece.size() + 8;
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "Gemini API" : "service");
    auto http = std::make_shared<EndlessAnswer>(text_event(piece), limit);
    AppFixture f(http);
    f.register_state();
    testing::create_window(f.fake.windows, "result");
    if (direct)
      f.fake.credentials.put(std::string(kApiKeyTarget), "AIzaSyA1b2C3d4E5f6G7h8I9j0K_L-mNoPqRsTu");
    start_run(*f.app,
              RunRequest{.mode = Mode::Summary, .text = "Tekstas.", .place = Place::Window});
    f.executor.run_all();

    EXPECT_LT(http->sent, limit) << "the stream was read to its end";
    const WindowEvents events = testing::result_events(f.fake);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(chunks_of(events).size(), kMaxAnswerBytes);
    EXPECT_EQ(events.back().first, "run:error");
    EXPECT_EQ(events.back().second["kind"], "too_long");
    EXPECT_EQ(events.back().second["message"], kCutOffNote);
    const ResultBuffer replay = f.app->state().result_events.copy();
    ASSERT_FALSE(replay.events.empty());
    EXPECT_EQ(replay.events.back().name, "run:error");
    EXPECT_EQ(settings_snapshot(f.app->state()).generations, 0u);
  }
}

// ---------------------------------------------------------------------------------------------
// The counters at the end of a run, on scripted exchanges.

struct CounterCase {
  const char* name;
  uint64_t generations = 0;  // before the run
  uint32_t coffee_shown = 0;
  uint32_t rate_asked = 0;
  bool rated = false;
  bool packaged = false;
  uint64_t saved_seconds = 0;
  uint64_t reported = 80;  // saved_anon_synced: by default all the run saves is reported
  // After the run.
  std::optional<uint32_t> coffee = {};
  bool rate = false;
  std::optional<uint64_t> report = {};  // the seconds of the time-saved report, when one starts
};

TEST(RunCounters, CoffeeRateAndTheTimeSavedReport) {
  // Every run: a 300-word summary answered in 60 words saves 80 s.
  const CounterCase cases[] = {
      {.name = "third run", .generations = 2, .coffee = 0},
      {.name = "thirteenth run", .generations = 12, .coffee_shown = 1, .coffee = 1},
      {.name = "twenty-third run", .generations = 22, .coffee_shown = 2, .coffee = 2},
      {.name = "fourth run", .generations = 3, .coffee_shown = 1},
      {.name = "tenth run, packaged", .generations = 9, .packaged = true, .rate = true},
      {.name = "tenth run, not packaged", .generations = 9},
      {.name = "tenth run, already rated", .generations = 9, .rated = true, .packaged = true},
      {.name = "thirteenth, asked once",
       .generations = 12,
       .coffee_shown = 1,
       .rate_asked = 1,
       .packaged = true,
       .coffee = 1},
      {.name = "thirteenth, never asked: the rate prompt wins",
       .generations = 12,
       .coffee_shown = 1,
       .packaged = true,
       .rate = true},
      {.name = "fortieth, asked once",
       .generations = 39,
       .rate_asked = 1,
       .packaged = true,
       .rate = true},
      {.name = "fortieth, asked twice", .generations = 39, .rate_asked = 2, .packaged = true},
      {.name = "59 s unreported", .saved_seconds = 1000, .reported = 1021},
      {.name = "60 s unreported", .saved_seconds = 1000, .reported = 1020, .report = 60},
      {.name = "5,000 s unreported", .saved_seconds = 4920, .reported = 0, .report = 3600},
      {.name = "more reported than saved", .saved_seconds = 0, .reported = 9000},
  };
  for (const CounterCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto http = std::make_shared<ScriptedHttp>();
    http->push(ScriptedReply::ok({text_event(answer_words(60))}));
    http->push(ScriptedReply::ok({}, 204));
    AppFixture f(http);
    Settings s = default_settings();
    s.generations = c.generations;
    s.coffee_shown = c.coffee_shown;
    s.rate_asked = c.rate_asked;
    s.rated = c.rated;
    s.saved_seconds = c.saved_seconds;
    s.saved_synced = c.saved_seconds;  // the generation route reports nothing here
    s.saved_anon_synced = c.reported;
    f.register_state(s);
    f.fake.autostart.set_packaged(c.packaged);
    testing::create_window(f.fake.windows, "result");

    start_run(*f.app,
              RunRequest{.mode = Mode::Summary, .text = answer_words(300), .place = Place::Window});
    f.executor.run_all();
    const WindowEvents events = testing::result_events(f.fake);
    ASSERT_EQ(names_of(events), (std::vector<std::string>{"run:start", "run:text", "run:done"}));
    const ordered_json& done = events.back().second;
    EXPECT_EQ(done["coffee"], c.coffee ? ordered_json(*c.coffee) : ordered_json(nullptr));
    EXPECT_EQ(done["rate"], c.rate);
    EXPECT_EQ(done["saved"], ordered_json::parse(R"({"seconds":80,"words":240,"writing":false})"));

    const Settings after = settings_snapshot(f.app->state());
    EXPECT_EQ(after.generations, c.generations + 1);
    EXPECT_EQ(after.coffee_shown, c.coffee_shown + (c.coffee ? 1 : 0));
    EXPECT_EQ(after.rate_asked, c.rate_asked + (c.rate ? 1 : 0));
    EXPECT_EQ(after.saved_seconds, c.saved_seconds + 80);
    auto file = read_settings_json(testing::read_file(f.app->state().settings_path));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->generations, c.generations + 1);

    auto sent = http->requests();
    ASSERT_EQ(sent.size(), c.report ? 2u : 1u);
    if (c.report) {
      EXPECT_EQ(sent[1].url, "http://127.0.0.1:9/velorin/v1/saved");
      EXPECT_EQ(sent[1].body, fmt::format(R"({{"seconds":{}}})", *c.report));
      EXPECT_EQ(after.saved_anon_synced, c.reported + *c.report);
    } else {
      EXPECT_EQ(after.saved_anon_synced, c.reported);
    }
  }
}

TEST(RunCounters, OverlappingServiceRunsNeverCountMoreThanWasSaved) {
  auto scripted = std::make_shared<ScriptedHttp>();
  scripted->push(ScriptedReply::ok({text_event("Pirma"), text_event(" dalis")}));
  scripted->push(ScriptedReply::ok({text_event(answer_words(5))}));
  App* app = nullptr;
  // While the first run streams, the user asks again: the second run is prepared before the
  // first has counted its seconds, so both report the same 300 s.
  auto http = std::make_shared<testing::HookedHttp>(scripted, [&](size_t pieces) {
    if (pieces == 1 && scripted->requests().size() == 1)
      start_run(*app, RunRequest{.mode = Mode::Summary, .text = "short", .place = Place::Window});
  });
  AppFixture f(http);
  app = f.app.get();
  Settings s = default_settings();
  s.saved_seconds = 300;
  s.saved_anon_synced = 300;
  f.register_state(s);
  testing::create_window(f.fake.windows, "result");
  start_run(*f.app, RunRequest{.mode = Mode::Summary, .text = "short", .place = Place::Window});
  f.executor.run_all();

  auto sent = scripted->requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(json::parse(sent[0].body)["saved"], 300);
  EXPECT_EQ(json::parse(sent[1].body)["saved"], 300);
  // The second answer is longer than its input: it saved nothing of its own.
  const Settings after = settings_snapshot(f.app->state());
  EXPECT_EQ(after.saved_seconds, 300u);
  EXPECT_EQ(after.saved_synced, 300u);
  EXPECT_EQ(after.generations, 1u) << "the superseded run was counted";
}

// The result window's page lost with its web process while the answer streams (the window
// handler counts each loss): the user never saw the run in the page it streamed into, so it
// saves nothing; a run before which the page was lost and loaded again counts as always.
TEST(RunCounters, ARunWhoseResultPageWasLostMeanwhileSavesNoTime) {
  for (const bool lost_while_streaming : {true, false}) {
    SCOPED_TRACE(lost_while_streaming ? "lost while streaming" : "lost before the run");
    auto scripted = std::make_shared<ScriptedHttp>();
    scripted->push(ScriptedReply::ok({text_event(answer_words(30)), text_event(" w w w")}));
    App* app = nullptr;
    auto http = std::make_shared<testing::HookedHttp>(scripted, [&](size_t pieces) {
      if (lost_while_streaming && pieces == 1) app->state().result_page_losses.fetch_add(1);
    });
    AppFixture f(http);
    app = f.app.get();
    Settings s = default_settings();
    s.saved_anon_synced = 1000;  // no time-saved report in the way
    f.register_state(s);
    testing::create_window(f.fake.windows, "result");
    if (!lost_while_streaming) app->state().result_page_losses.fetch_add(1);

    start_run(*f.app, RunRequest{.mode = Mode::Summary, .text = answer_words(300)});
    f.executor.run_all();
    const WindowEvents events = testing::result_events(f.fake);
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().first, "run:done");
    const uint64_t saved = lost_while_streaming ? 0 : 89;  // (300 - 33) words at 180 a minute
    EXPECT_EQ(events.back().second["saved"]["seconds"], saved);
    const Settings after = settings_snapshot(f.app->state());
    EXPECT_EQ(after.saved_seconds, saved);
    EXPECT_EQ(after.generations, 1u) << "the run itself is counted either way";
  }
}

}  // namespace
}  // namespace velorin
