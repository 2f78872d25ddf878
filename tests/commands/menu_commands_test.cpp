#include "commands/menu_commands.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/app_fixture.h"

namespace velorin {
namespace {

using testing::AppFixture;

// Runs the commands on the fixture's tasks and refuses what a command starts in turn, as a
// runtime that is ending does: a picked run ends at its start, before any request.
class CommandsOnly final : public Executor {
 public:
  bool spawn(Task task) override { return pass(std::move(task)); }
  bool spawn_blocking(Task task) override { return pass(std::move(task)); }
  fake::ManualExecutor* tasks = nullptr;

 private:
  bool pass(Task task) {
    if (in_command_) return false;
    return tasks->spawn([this, task = std::move(task)] {
      in_command_ = true;
      task();
      in_command_ = false;
    });
  }
  bool in_command_ = false;  // the manual tasks all run on the test's thread
};

void create_menu_windows(AppFixture& f) {
  for (const char* label : {"menu", "result", "snip"})
    testing::create_window(f.fake.windows, label);
}

TEST(SnipDone, ASmallRectangleOnlyHidesAndABigOneIsCapturedFromTheWindowsOrigin) {
  AppFixture f;
  f.register_state(Settings{});
  create_menu_windows(f);
  // On the screen, so the capture reads exactly the picked rectangle.
  ASSERT_TRUE(f.fake.windows.set_outer_position("snip", Position{1000, 0}));
  struct Case {
    json args;
    std::optional<Rect> captured;
  };
  const Case cases[] = {
      {{{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}, {"dpr", 1}}, std::nullopt},
      {{{"x", 10}, {"y", 10}, {"width", 3.99}, {"height", 100}}, std::nullopt},
      {{{"x", 10}, {"y", 20}, {"width", 200}, {"height", 100}, {"dpr", 1.5}},
       Rect{1015, 30, 300, 150}},
      {{{"x", 10}, {"y", 20}, {"width", 4}, {"height", 4}, {"dpr", nullptr}}, Rect{1010, 20, 4, 4}},
      // With the rectangle in screen pixels, that is the area, from the screen's corner.
      {{{"x", 200},
        {"y", 160},
        {"width", 281},
        {"height", 200},
        {"dpr", 1},
        {"screenX", 1301},
        {"screenY", 241},
        {"screenWidth", 421},
        {"screenHeight", 300}},
       Rect{1301, 241, 421, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    ASSERT_TRUE(f.fake.windows.show("snip"));
    const size_t before = f.fake.screen.captures().size();
    const CommandReply reply = f.call("snip", "snip_done", c.args);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, nullptr);
    EXPECT_FALSE(f.fake.windows.window("snip")->visible);
    if (!c.captured) {
      EXPECT_EQ(f.fake.screen.captures().size(), before);
      continue;
    }
    // The capture runs on its own thread and asks the main loop for the monitors; the limit
    // only turns a hang into a failure.
    ASSERT_TRUE(f.fake.main_loop.pump_until(
        [&] { return f.fake.screen.captures().size() > before; }, std::chrono::seconds(30)));
    const Rect got = f.fake.screen.captures().back();
    EXPECT_EQ((std::array{got.x, got.y, got.width, got.height}),
              (std::array{c.captured->x, c.captured->y, c.captured->width, c.captured->height}));
    f.app->wait_for_spawned_threads();
  }
}

TEST(MenuPick, ReadsItsArgumentsAndHandsThePickOn) {
  CommandsOnly runtime;
  AppFixture f(testing::AppOptions{.runtime = &runtime});
  f.register_state(Settings{});
  runtime.tasks = &f.executor;
  create_menu_windows(f);
  const std::string parked = "Parked clipboard words";
  const std::pair<json, std::optional<std::tuple<Mode, bool, bool>>> cases[] = {
      {{{"mode", "scam"}}, std::tuple{Mode::Scam, false, false}},
      {{{"mode", "vertimas"}, {"useClipboard", nullptr}, {"stopAsking", true}},
       std::tuple{Mode::Translate, false, true}},
      {{{"mode", "santrauka"}, {"useClipboard", true}, {"stopAsking", false}},
       std::tuple{Mode::Summary, true, false}},
      {{{"mode", "scam"}, {"useClipboard", "yes"}}, std::nullopt},
      {{{"mode", "scam"}, {"stopAsking", 1}}, std::nullopt},
      {{{"mode", "Scam"}}, std::nullopt},
  };
  for (const auto& [args, pick] : cases) {
    SCOPED_TRACE(args.dump());
    f.app->state().menu_session.lock()->pending_clipboard = parked;
    f.app->state().settings.lock()->ask_clipboard = true;
    const size_t before = f.fake.pages.events_of("result").size();
    const CommandReply reply = f.call("menu", "menu_pick", args);
    const auto events = f.fake.pages.events_of("result");
    if (!pick) {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(events.size(), before);
      EXPECT_EQ(f.app->state().menu_session.copy().pending_clipboard, parked);
      continue;
    }
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, nullptr);
    const auto& [mode, use_clipboard, stop_asking] = *pick;
    // The parked clipboard text runs when the page says so; else there is nothing to run.
    ASSERT_GT(events.size(), before);
    EXPECT_EQ(events[before].first, "run:start");
    EXPECT_EQ(events[before].second["mode"], std::string(mode_id(mode)));
    EXPECT_EQ(events[before].second["original"], use_clipboard ? parked : "");
    EXPECT_EQ(settings_snapshot(f.app->state()).ask_clipboard, !stop_asking);
  }
  // As just after a warm-up: the snip window's start sends none (the fixture has no service).
  *f.app->last_warm_up().lock() = f.fake.clock.now();
  const size_t snips = f.fake.pages.events_of("snip").size();
  EXPECT_TRUE(f.call("menu", "start_snip", json::object()).ok);
  const auto snip = f.fake.pages.events_of("snip");
  ASSERT_EQ(snip.size(), snips + 1);
  EXPECT_EQ(snip.back().first, "snip:start");
}

TEST(MenuBlurredEarly, HidesTheMenuOnlyWhenAnotherProgramTookTheFocus) {
  constexpr NativeWindow kPanel = 0x7001, kEditor = 0x7002, kOwn = 0x7003, kUnknown = 0x7004;
  struct Case {
    const char* what;
    NativeWindow front;
    bool hidden;
  };
  const Case cases[] = {
      {"a panel or the desktop", kPanel, false},
      {"no window", 0, false},
      {"one of ours", kOwn, false},
      {"another program", kEditor, true},
      {"a window of no known process", kUnknown, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppFixture f;
    f.register_state(Settings{});
    f.fake.foreground.set_shell_window(kPanel);
    f.fake.foreground.set_process(kPanel, {10, false, false});
    f.fake.foreground.set_process(kEditor, {20, false, false});
    f.fake.foreground.set_process(kOwn, {30, false, true});
    f.fake.foreground.set_current(c.front);
    testing::create_window(f.fake.windows, "menu");
    ASSERT_TRUE(f.fake.windows.show("menu"));

    auto replies = f.send("menu", "menu_blurred_early", json::object());
    ASSERT_EQ(replies->count(), 1u);
    EXPECT_EQ(replies->list[0].value, nullptr);
    // The menu is brought back only after the reply, from the main thread's queue.
    EXPECT_FALSE(f.fake.windows.window("menu")->focused);
    f.fake.main_loop.run_pending();
    const auto menu = f.fake.windows.window("menu");
    EXPECT_EQ(menu->visible, !c.hidden);
    EXPECT_EQ(menu->focused, !c.hidden);
    EXPECT_TRUE(f.violations().empty());
  }
}

TEST(MenuBlurredEarly, AMenuHiddenMeanwhileIsNotBroughtBack) {
  AppFixture f;
  f.register_state(Settings{});
  testing::create_window(f.fake.windows, "menu");
  auto replies = f.send("menu", "menu_blurred_early", json::object());
  ASSERT_EQ(replies->count(), 1u);
  f.fake.main_loop.run_pending();
  EXPECT_FALSE(f.fake.windows.window("menu")->visible);
  EXPECT_FALSE(f.fake.windows.window("menu")->focused);
}

}  // namespace
}  // namespace velorin
