/*
 * These tests follow a run's events on their way to the result page and into the buffer kept for a
 * page that loads late. emit_run_start makes a run the current one and empties the buffer;
 * emit_to_result then sends what it is given, but buffers it only if it belongs to that run. A
 * page asks for the buffer with result_ready. The tests call sent() before they look at the buffer
 * or the page, since events are handed on by the main loop and not by the emitting call itself.
 */
#include "pipeline/result_relay.h"

#include <gtest/gtest.h>

#include "support/app_fixture.h"
#include "support/stream_fixture.h"

namespace velorin {
namespace {

class ResultRelay : public testing::ResultPageFixture {};

// The whole payload is compared as one string, so a change in the order of the fields fails here
// too. Options that were not set are written as null, not left out.
TEST_F(ResultRelay, RunStartIsWrittenFieldByFieldInDeclaredOrder) {
  RunOptions options;
  options.tone = "oficialus";
  RunStart run = emit_run_start(*f.app, 7,
                                RunRequest{.mode = Mode::Reply,
                                           .text = "Labas \"x\"",
                                           .options = options,
                                           .place = Place::Window,
                                           .image = std::string("png")});
  EXPECT_EQ(run.name, "Reply to e-mail");
  auto events = sent();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "run:start");
  EXPECT_EQ(events[0].second.dump(),
            R"({"runId":7,"mode":"atsakymas","name":"Reply to e-mail","hotkey":null,)"
            R"("original":"Labas \"x\"","output":"plain","options":{"tone":"oficialus",)"
            R"("style":null,"direction":null,"context":null,"previous":null,"shorter":null},)"
            R"("place":"window"})");
  // The image is not part of what the page is sent; it stays with the request in current_run.
  EXPECT_EQ(f.app->state().current_run.copy()->asked.image, "png");
}

TEST_F(ResultRelay, AnnouncementCarriesTheModesHotkeyFromTheSettings) {
  emit_run_start(*f.app, 1,
                 RunRequest{.mode = Mode::Summary, .text = "t", .place = Place::Browser});
  auto events = sent();
  EXPECT_EQ(events.at(0).second["hotkey"], "Ctrl+Shift+1");
  EXPECT_EQ(events.at(0).second["place"], "browser");
}

// Five events go out, yet two are buffered: run 3's text and its end. The announcement itself is
// held in current_run, not in the buffer, and neither run 2's text nor the note under id 0 matches
// the current run.
TEST_F(ResultRelay, OnlyTheCurrentRunsEventsAreBufferedButAllAreSent) {
  emit_run_start(*f.app, 3, RunRequest{.mode = Mode::Summary, .text = "t", .place = Place::Window});
  emit_to_result(*f.app, 3, "run:text", json{{"chunk", "a"}, {"runId", 3}});
  emit_to_result(*f.app, 2, "run:text", json{{"chunk", "old"}, {"runId", 2}});
  emit_to_result(*f.app, 0, "run:note", json{{"message", "no run"}});
  emit_to_result(*f.app, 3, "run:done", json{{"ms", 5}, {"runId", 3}});

  EXPECT_EQ(sent().size(), 5u);
  const ResultBuffer buffer = f.app->state().result_events.copy();
  ASSERT_EQ(buffer.events.size(), 2u);
  EXPECT_EQ(buffer.events[0].name, "run:text");
  EXPECT_EQ(buffer.events[0].payload["chunk"], "a");
  EXPECT_EQ(buffer.events[1].name, "run:done");

  // A new announcement empties the buffer even while the old run still streams.
  emit_run_start(*f.app, 4, RunRequest{.mode = Mode::Summary, .text = "t", .place = Place::Window});
  emit_to_result(*f.app, 3, "run:text", json{{"chunk", "late"}, {"runId", 3}});
  (void)sent();
  EXPECT_TRUE(f.app->state().result_events.copy().events.empty());
}

// A page that loads while the run streams is handed the replay, then gets the run's later events
// live. The run's thread may have given an event that the main loop has not sent yet when the
// replay is handed out: the page shows it once, whichever way it comes.
TEST_F(ResultRelay, AnEventOnItsWayWhileTheReplayIsHandedOutReachesThePageOnce) {
  emit_run_start(*f.app, 6, RunRequest{.mode = Mode::Summary, .text = "t", .place = Place::Window});
  emit_to_result(*f.app, 6, "run:text", json{{"chunk", "a "}, {"runId", 6}});
  (void)sent();
  // The run's thread gives two more pieces; before the main loop comes to them, the new page
  // asks for its run.
  emit_to_result(*f.app, 6, "run:text", json{{"chunk", "b "}, {"runId", 6}});
  emit_to_result(*f.app, 6, "run:done", json{{"ms", 5}, {"runId", 6}});
  // Counted straight from the fake page: sent() here would let the main loop deliver the two
  // waiting events, and the overlap under test would be gone.
  const size_t sent_before = f.fake.pages.events_of("result").size();
  const auto replies = f.send("result", "result_ready", json::object());
  ASSERT_EQ(replies->count(), 1u) << "the replay is handed out at once, on the main thread";
  const ordered_json reply = replies->list.front().value;
  // The reply is const, and operator[] on a const JSON object must not be given a missing key, so
  // the test has to stop here if there is none.
  ASSERT_TRUE(reply.contains("events")) << reply.dump();

  // The page: the replay, then every event that reaches it after the replay.
  std::vector<std::string> shown;
  auto show = [&](const std::string& name, const ordered_json& payload) {
    shown.push_back(name + (payload.contains("chunk") ? " " + payload["chunk"].get<std::string>()
                                                      : std::string()));
  };
  // Each replayed item is a pair: the event's name, then its payload.
  for (const ordered_json& item : reply["events"]) show(item.at(0).get<std::string>(), item.at(1));
  const auto events = sent();
  // sent() returns everything since the start, so the first sent_before events, which went out
  // before the replay, are skipped. An event that came both ways would appear twice in shown.
  for (size_t i = sent_before; i < events.size(); ++i) show(events[i].first, events[i].second);
  EXPECT_EQ(shown, (std::vector<std::string>{"run:text a ", "run:text b ", "run:done"}));
}

TEST_F(ResultRelay, TheReplayStaysBoundedAndStillKeepsTheRunsEnd) {
  // The replay counts the answer's text alone, as the answer cap does: pieces that fill it exactly
  // are all kept, whatever their keys and run ids add.
  emit_run_start(*f.app, 4, RunRequest{.mode = Mode::Summary, .text = "t", .place = Place::Window});
  const std::string piece(size_t{4} << 20, 'y');
  // Three pieces more than fit. With a cap of 16 MiB, say, that would be 4 + 3 = 7 pieces of 4
  // MiB, the last three sent but not kept.
  const size_t pieces = kMaxReplayTextBytes / piece.size() + 3;
  for (size_t i = 0; i < pieces; ++i)
    emit_to_result(*f.app, 4, "run:text", json{{"chunk", piece}, {"runId", 4}});
  // Comes when the buffer already holds all the text it may, so it is kept only because the limit
  // does not apply to events other than text.
  emit_to_result(*f.app, 4, "run:error",
                 json{{"kind", "too_long"}, {"message", "m"}, {"runId", 4}, {"title", "t"}});

  EXPECT_EQ(sent().size(), 1 + pieces + 1) << "the window still gets every event";
  const ResultBuffer buffer = f.app->state().result_events.copy();
  size_t text = 0;
  // get_ref reads the size in place, without copying a string of 4 MiB for each event.
  for (const BufferedEvent& event : buffer.events)
    if (event.name == "run:text")
      text += event.payload["chunk"].get_ref<const std::string&>().size();
  EXPECT_EQ(text, kMaxReplayTextBytes) << "the pieces fill the replay to the byte";
  ASSERT_FALSE(buffer.events.empty());
  EXPECT_EQ(buffer.events.back().name, "run:error") << "a full replay still keeps how it ended";
}

TEST_F(ResultRelay, ClearedRunBuffersNothingUntilTheNextAnnouncement) {
  emit_run_start(*f.app, 5, RunRequest{.mode = Mode::Summary, .text = "t", .place = Place::Window});
  // The result tells whether there was a run to clear: true the first time, false once none is
  // left.
  EXPECT_TRUE(clear_current_run(*f.app));
  EXPECT_FALSE(clear_current_run(*f.app));
  emit_to_result(*f.app, 5, "run:text", json{{"chunk", "a"}, {"runId", 5}});
  (void)sent();
  EXPECT_TRUE(f.app->state().result_events.copy().events.empty());
  EXPECT_FALSE(f.app->state().current_run.copy().has_value());
}

TEST_F(ResultRelay, NoTextIsAnErrorRunOfItsOwnShownAtThePointer) {
  // Takes run id 1, so the report below has to begin a run of its own, with id 2, and that stops
  // this one.
  const RunTicket earlier = begin_run(f.app->state().runner);
  f.fake.desktop.set_pointer(Point{100, 200});
  report_no_text(*f.app, Mode::Scam, "No text selected", "Select some text.");
  EXPECT_TRUE(earlier.token.stop_requested());

  auto events = sent();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "run:start");
  EXPECT_EQ(events[0].second["runId"], 2);
  EXPECT_EQ(events[0].second["original"], "");
  EXPECT_EQ(events[0].second["place"], "window");
  EXPECT_EQ(events[0].second["options"]["tone"], nullptr);
  EXPECT_EQ(events[1].first, "run:error");
  // The keys are in alphabetical order because json sorts them, unlike the announcement, which
  // keeps the declared order.
  EXPECT_EQ(events[1].second.dump(),
            R"({"kind":"nothing_selected","message":"Select some text.","runId":2,)"
            R"("title":"No text selected"})");
  auto window = f.fake.windows.window("result");
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->visible);
  // The window opens 16 to the right of the pointer and 16 below it: 100 + 16 and 200 + 16.
  EXPECT_EQ(window->position.x, 116);
  EXPECT_EQ(window->position.y, 216);
  // Just the error is buffered, so a page that loads now still learns how the run ended.
  ASSERT_EQ(f.app->state().result_events.copy().events.size(), 1u);
}

TEST_F(ResultRelay, VisibleResultWindowIsNotMoved) {
  (void)f.fake.windows.show("result");
  (void)f.fake.windows.set_outer_position("result", {500, 500});
  // The window was hidden in the test above and was placed by the pointer; here it is already
  // visible, so the call succeeds and leaves its position alone.
  EXPECT_TRUE(show_result_window(*f.app));
  EXPECT_EQ(f.fake.windows.window("result")->position.x, 500);
}

}  // namespace
}  // namespace velorin
