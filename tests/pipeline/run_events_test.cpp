#include "pipeline/run_events.h"

#include <gtest/gtest.h>

#include <functional>

#include "pipeline/result_relay.h"
#include "support/app_fixture.h"

namespace velorin {
namespace {

// The result view and the replay read these payloads as written: keys sorted, compact.
TEST(RunEvents, EachEventIsWrittenAsTheResultViewReadsIt) {
  struct Case {
    std::function<void(App&, uint64_t)> send;
    const char* event;
    const char* payload;
  };
  const Case cases[] = {
      {[](App& a, uint64_t id) { send_text(a, id, "Labas \"x\"\n"); }, "run:text",
       R"({"chunk":"Labas \"x\"\n","runId":9})"},
      {[](App& a, uint64_t id) {
         send_sources(a, id, {{"A", "https://a.lt/"}, {"", "u"}});
       },
       "run:sources",
       R"({"runId":9,"sources":[{"title":"A","uri":"https://a.lt/"},{"title":"","uri":"u"}]})"},
      {[](App& a, uint64_t id) { send_sources(a, id, {}); }, "run:sources",
       R"({"runId":9,"sources":[]})"},
      {[](App& a, uint64_t id) { send_note(a, id, "n \u2013 m"); }, "run:note",
       "{\"message\":\"n \u2013 m\",\"runId\":9}"},
      {[](App& a, uint64_t id) {
         send_done(a, id,
                   {.ms = 1234, .coffee = std::nullopt, .saved = {300, true, 150}, .rate = false});
       },
       "run:done",
       R"({"coffee":null,"ms":1234,"rate":false,"runId":9,)"
       R"("saved":{"seconds":300,"words":150,"writing":true}})"},
      {[](App& a, uint64_t id) {
         send_done(a, id, {.ms = 0, .coffee = 2u, .saved = {80, false, 240}, .rate = true});
       },
       "run:done",
       R"({"coffee":2,"ms":0,"rate":true,"runId":9,)"
       R"("saved":{"seconds":80,"words":240,"writing":false}})"},
      {[](App& a, uint64_t id) { send_inline_done(a, id, 77); }, "run:done",
       R"({"ms":77,"runId":9})"},
      {[](App& a, uint64_t id) { send_error(a, id, "network", "No connection", "Check it."); },
       "run:error",
       R"({"kind":"network","message":"Check it.","runId":9,"title":"No connection"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    testing::AppFixture f;
    f.register_state();
    testing::create_window(f.fake.windows, "result");
    emit_run_start(*f.app, 9,
                   RunRequest{.mode = Mode::Summary, .text = "t", .place = Place::Window});
    c.send(*f.app, 9);
    c.send(*f.app, 8);  // an older run's: shown, not kept for the replay

    f.fake.main_loop.run_pending();
    const auto sent = f.fake.pages.events_of("result");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].first, c.event);
    EXPECT_EQ(sent[1].second.dump(), c.payload);
    EXPECT_EQ(sent[2].second["runId"], 8);
    const ResultBuffer replay = f.app->state().result_events.copy();
    ASSERT_EQ(replay.events.size(), 1u);
    EXPECT_EQ(replay.events[0].name, c.event);
    EXPECT_EQ(replay.events[0].payload.dump(), c.payload);
  }
}

}  // namespace
}  // namespace velorin
