#include "pipeline/run_start.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/credentials.h"
#include "support/app_fixture.h"

namespace velorin {
namespace {

struct UserTextCase {
  Mode mode;
  std::string text;
  RunOptions options;
  std::string expected;
};

TEST(RunStart, UserTextTable) {
  RunOptions de;
  de.direction = "de";
  RunOptions en;
  en.direction = "en";
  RunOptions everything;
  everything.tone = "ignored";
  everything.previous = "P";
  everything.shorter = "S";
  everything.context = "C";
  const UserTextCase cases[] = {
      {Mode::Summary, " a b ", {}, "Text:\n a b "},
      {Mode::Reply, "x", {}, "Tone: mandagus\nText:\nx"},
      {Mode::Rewrite, "x", {}, "Style: aiskiau\nText:\nx"},
      {Mode::Translate, "x", {}, "Direction: auto\nText:\nx"},
      {Mode::Translate, "x", de, "Direction: de\nOtherwise: en\nText:\nx"},
      {Mode::Translate, "x", en, "Direction: en\nOtherwise: same\nText:\nx"},
      {Mode::Explain, "x", everything,
       "The reader did not understand this previous explanation. Explain it again even more "
       "simply, in shorter sentences, with a different everyday example:\nP\n"
       "Make this previous answer even shorter: about half as long, only the most important "
       "points, same format and language:\nS\nAnalysis of the e-mail:\nC\nText:\nx"},
      {Mode::Scam,
       "",
       {},
       "Text: in the attached image (a screenshot). Read it from the image first."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build_user_text(c.mode, c.text, c.options), c.expected) << c.expected;
}

TEST(RunStart, SystemTextFillsPlaceholdersAndAppendsTheRules) {
  // 2026-03-05 12:00 UTC is a Thursday in every time zone within ±11 h.
  const WallTime now = WallTime{} + std::chrono::seconds(1772712000);
  const std::string text =
      build_system_text(Mode::Reply, "A {{LANG}} B {{TODAY}} {{LANG}}\n", AnswerLanguage::En, now);
  const std::string lang(lang_sentence(AnswerLanguage::En));
  EXPECT_EQ(text, "A " + lang + " B 2026-03-05 (Thursday) " + lang + "\n\n" +
                      std::string(suggest_rule()) + "\n" + std::string(reply_notes_rule()));
  EXPECT_EQ(build_system_text(Mode::Summary, "X\n", AnswerLanguage::Lt, now),
            "X\n\n" + std::string(suggest_rule()));
}

class StartRun : public ::testing::Test {
 protected:
  StartRun() {
    f.register_state();
    testing::create_window(f.fake.windows, "result");
  }
  std::vector<std::pair<std::string, ordered_json>> sent() {
    f.fake.main_loop.run_pending();
    return f.fake.pages.events_of("result");
  }
  testing::AppFixture f;
};

TEST_F(StartRun, PlaceRulesFollowTheModesAnswerFormat) {
  struct Case {
    Mode mode;
    Place asked;
    const char* announced;  // nullptr: not announced
    bool shown;
  };
  const Case cases[] = {
      {Mode::Summary, Place::Inline, "window", true},
      {Mode::Translate, Place::Inline, nullptr, false},
      {Mode::Summary, Place::Browser, "browser", false},
      {Mode::Translate, Place::Browser, "window", true},
      {Mode::Scam, Place::Window, "window", true},
  };
  for (const auto& c : cases) {
    (void)f.fake.windows.hide("result");
    const size_t before = sent().size();
    start_run(*f.app, RunRequest{.mode = c.mode, .text = "text", .place = c.asked});
    auto events = sent();
    if (c.announced) {
      ASSERT_EQ(events.size(), before + 1) << mode_id(c.mode);
      EXPECT_EQ(events.back().second["place"], c.announced);
      EXPECT_TRUE(f.app->state().current_run.copy().has_value());
    } else {
      EXPECT_EQ(events.size(), before);
      EXPECT_FALSE(f.app->state().current_run.copy().has_value());
    }
    EXPECT_EQ(f.fake.windows.window("result")->visible, c.shown) << mode_id(c.mode);
  }
}

TEST_F(StartRun, InlineRunHidesAVisibleResultWindow) {
  start_run(*f.app, RunRequest{.mode = Mode::Scam, .text = "text", .place = Place::Window});
  sent();
  ASSERT_TRUE(f.fake.windows.window("result")->visible);
  start_run(*f.app, RunRequest{.mode = Mode::Proofread, .text = "text", .place = Place::Inline});
  sent();
  EXPECT_FALSE(f.fake.windows.window("result")->visible);
}

TEST_F(StartRun, TranslationDirectionIsRememberedOnlyForKnownTargets) {
  RunOptions de;
  de.direction = "de";
  start_run(
      *f.app,
      RunRequest{.mode = Mode::Translate, .text = "x", .options = de, .place = Place::Window});
  EXPECT_EQ(settings_snapshot(f.app->state()).translate_to, "de");
  auto saved = read_settings_json(testing::read_file(f.app->state().settings_path));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->translate_to, "de");

  RunOptions ru;
  ru.direction = "ru";
  start_run(
      *f.app,
      RunRequest{.mode = Mode::Translate, .text = "x", .options = ru, .place = Place::Window});
  EXPECT_EQ(settings_snapshot(f.app->state()).translate_to, "de");
  auto events = sent();
  EXPECT_EQ(events.back().second["options"]["direction"], "de");
}

TEST_F(StartRun, JobCarriesTheRequestAndTheServiceBody) {
  {
    auto settings = f.app->state().settings.lock();
    settings->saved_seconds = 100000;
    settings->saved_synced = 10;
    settings->answer_language = AnswerLanguage::Lt;
  }
  f.app->state().no_thinking_models.lock()->insert(kRunModel);
  auto job = prepare_run(
      *f.app,
      RunRequest{.mode = Mode::FactCheck, .text = "claim", .place = Place::Window, .image = "IMG"});
  ASSERT_TRUE(job);
  EXPECT_EQ(job->route, Route::Service);
  EXPECT_EQ(job->saved, 86400u);
  EXPECT_EQ(job->request.model, "gemini-3.5-flash-lite");
  EXPECT_FALSE(job->request.thinking);
  EXPECT_TRUE(job->request.search);
  EXPECT_FALSE(job->request.json);
  EXPECT_EQ(job->request.image, "IMG");
  EXPECT_EQ(job->request.user, "Text:\nclaim");
  const json& body = job->proxy_body;
  EXPECT_EQ(body["installId"], "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(body["mode"], "faktu_patikra");
  EXPECT_EQ(body["text"], "claim");
  EXPECT_EQ(body["lang"], "lt");
  EXPECT_EQ(body["image"], "IMG");
  EXPECT_EQ(body["saved"], 86400);
  EXPECT_EQ(body["suggest"], true);
  EXPECT_EQ(body["replyNotes"], true);
  EXPECT_EQ(body["today"], "2026-03-10");
  EXPECT_TRUE(body["options"]["tone"].is_null());
  EXPECT_EQ(body.size(), 10u);
}

TEST_F(StartRun, StoredKeyTakesTheDirectRouteAndOverridesReplaceThePrompt) {
  f.fake.credentials.put(std::string(kApiKeyTarget), "AIza-key");
  f.app->prompt_overrides().apply({"v", {{"istaisyti", "Override {{LANG}} prompt text here.\n"}}});
  auto job = prepare_run(
      *f.app, RunRequest{.mode = Mode::Proofread, .text = "teksts", .place = Place::Window});
  ASSERT_TRUE(job);
  EXPECT_EQ(job->route, Route::Direct);
  EXPECT_EQ(job->request.api_key, "AIza-key");
  EXPECT_TRUE(job->request.thinking);
  EXPECT_EQ(job->request.system.rfind(
                "Override " + std::string(lang_sentence(AnswerLanguage::AsText)), 0),
            0u);
  EXPECT_EQ(job->proxy_body["saved"], 0);
}

TEST_F(StartRun, AKeyringThatDoesNotAnswerEndsTheRunWithAClearError) {
  f.fake.credentials.set_silent(true);
  std::optional<RunJob> job;
  std::thread preparing([&] {
    job = prepare_run(*f.app,
                      RunRequest{.mode = Mode::Summary, .text = "text", .place = Place::Window});
  });
  ASSERT_TRUE(f.fake.main_loop.pump_until([&] { return f.fake.credentials.waiting() == 1; },
                                          std::chrono::seconds(60)));
  f.fake.credentials.set_silent(false);  // the store's time limit ran out
  preparing.join();
  EXPECT_FALSE(job) << "the run went on without the key";
  const auto events = sent();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "run:error");
  EXPECT_EQ(events.back().second["kind"], "keyring");
  EXPECT_EQ(events.back().second["title"], kKeyringSilentTitle);
  EXPECT_TRUE(f.fake.windows.window("result")->visible);
}

// No task can take the run (the runtime is ending, or the system gave no thread): the run
// that was announced ends with an error, and an inline one shows the window for it.
TEST_F(StartRun, ARunNoTaskCanTakeEndsWithAnError) {
  f.executor.set_refusing(true);
  for (const Place place : {Place::Window, Place::Inline}) {
    SCOPED_TRACE(place == Place::Inline ? "inline" : "window");
    (void)f.fake.windows.hide("result");
    const size_t before = sent().size();
    start_run(*f.app, RunRequest{.mode = Mode::Proofread, .text = "text", .place = place});
    const auto events = sent();
    ASSERT_EQ(events.size(), before + 2);
    EXPECT_EQ(events[before].first, "run:start");
    EXPECT_EQ(events[before + 1].first, "run:error");
    EXPECT_EQ(events[before + 1].second["kind"], "other");
    EXPECT_EQ(events[before + 1].second["runId"], events[before].second["runId"]);
    EXPECT_TRUE(f.fake.windows.window("result")->visible);
  }
}

TEST_F(StartRun, AKeyringThatAnswersWithAFailureStillRunsWithoutAKey) {
  f.fake.credentials.fail_reads(std::string(kApiKeyTarget));
  auto job = prepare_run(*f.app,
                         RunRequest{.mode = Mode::Summary, .text = "text", .place = Place::Window});
  ASSERT_TRUE(job);
  EXPECT_EQ(job->route, Route::Service);
}

TEST_F(StartRun, ServiceBodyBytesKeysAscendingAtEveryLevel) {
  {
    auto settings = f.app->state().settings.lock();
    settings->saved_seconds = 100;
    settings->saved_synced = 500;  // more than was saved: nothing to report
  }
  RunOptions options;
  options.style = "formal";
  auto job = prepare_run(*f.app, RunRequest{.mode = Mode::Rewrite,
                                            .text = "Tekstas \"q\"\n",
                                            .options = options,
                                            .place = Place::Window});
  ASSERT_TRUE(job);
  EXPECT_EQ(job->saved, 0u);
  EXPECT_EQ(dump_compact(job->proxy_body),
            R"({"image":null,"installId":"00000000-0000-4000-8000-000000000000","lang":"as_text",)"
            R"("mode":"perrasyti","options":{"context":null,"direction":null,"previous":null,)"
            R"("shorter":null,"style":"formal","tone":null},"replyNotes":true,"saved":0,)"
            R"("suggest":true,"text":"Tekstas \"q\"\n","today":"2026-03-10"})");
}

}  // namespace
}  // namespace velorin
