#include "commands/menu_commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>

#include "support/app_fixture.h"

namespace velorin {
namespace {

using testing::AppFixture;

struct Recorded {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::tuple<Mode, bool, bool>> picks;
  std::vector<Rect> captures;
  int snips = 0;
};

void record_road(App& app, const std::shared_ptr<Recorded>& r) {
  app.set_menu_road(MenuRoad{[r](App&, Mode m, bool clip, bool stop) {
                               std::lock_guard lock(r->mutex);
                               r->picks.emplace_back(m, clip, stop);
                             },
                             [r](App&) {
                               std::lock_guard lock(r->mutex);
                               ++r->snips;
                             },
                             [r](App&, Rect area) {
                               std::lock_guard lock(r->mutex);
                               r->captures.push_back(area);
                               r->changed.notify_all();
                             }});
}

TEST(SnipRect, ScalesRoundsHalfAwayFromZeroSaturatesAndMovesByTheOrigin) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  struct Case {
    double x, y, w, h, scale;
    Position origin;
    Rect want;
  };
  const Case cases[] = {
      {10, 20, 200, 100, 1.5, {0, 0}, {15, 30, 300, 150}},
      {10, 20, 200, 100, 1.0, {1920, -40}, {1930, -20, 200, 100}},
      {0.5, 1.5, 2.5, 4.4, 1.0, {0, 0}, {1, 2, 3, 4}},
      {-0.5, -1.5, 4, 4, 1.0, {0, 0}, {-1, -2, 4, 4}},
      {3e9, -3e9, 3e9, 4, 1.0, {0, 0}, {kMax, kMin, kMax, 4}},
      {2147483647, 0, 4, 4, 1.0, {100, 0}, {kMax, 0, 4, 4}},
      {5, 5, 6, 6, 0.5, {0, 0}, {3, 3, 3, 3}},
  };
  for (const Case& c : cases) {
    const Rect got = snip_capture_rect(c.x, c.y, c.w, c.h, c.scale, c.origin);
    EXPECT_EQ((std::array{got.x, got.y, got.width, got.height}),
              (std::array{c.want.x, c.want.y, c.want.width, c.want.height}))
        << c.x << " " << c.y << " " << c.w << " " << c.h << " x" << c.scale;
  }
}

TEST(SnipRect, TheScaleIsThePagesRatioThenTheWindowsThenOne) {
  const std::tuple<std::optional<double>, std::optional<double>, double> cases[] = {
      {1.5, 2.0, 1.5},
      {std::nullopt, 2.0, 2.0},
      {0.0, 2.0, 2.0},
      {-1.0, std::nullopt, 1.0},
      {std::nullopt, std::nullopt, 1.0},
      {std::numeric_limits<double>::quiet_NaN(), 1.25, 1.25},
  };
  for (const auto& [dpr, window, want] : cases) EXPECT_EQ(snip_scale(dpr, window), want);
}

TEST(SnipDone, ASmallRectangleOnlyHidesAndABigOneIsCapturedFromTheWindowsOrigin) {
  AppFixture f;
  f.register_state(Settings{});
  auto r = std::make_shared<Recorded>();
  record_road(*f.app, r);
  testing::create_window(f.fake.windows, "snip");
  ASSERT_TRUE(f.fake.windows.set_outer_position("snip", Position{1920, 0}));
  struct Case {
    json args;
    std::optional<Rect> captured;
  };
  const Case cases[] = {
      {{{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}, {"dpr", 1}}, std::nullopt},
      {{{"x", 10}, {"y", 10}, {"width", 3.99}, {"height", 100}}, std::nullopt},
      {{{"x", 10}, {"y", 20}, {"width", 200}, {"height", 100}, {"dpr", 1.5}},
       Rect{1935, 30, 300, 150}},
      {{{"x", 10}, {"y", 20}, {"width", 4}, {"height", 4}, {"dpr", nullptr}}, Rect{1930, 20, 4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    ASSERT_TRUE(f.fake.windows.show("snip"));
    const CommandReply reply = f.call("snip", "snip_done", c.args);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, nullptr);
    EXPECT_FALSE(f.fake.windows.window("snip")->visible);
    std::unique_lock lock(r->mutex);
    if (!c.captured) {
      EXPECT_TRUE(r->captures.empty());
      continue;
    }
    // The capture runs on its own thread; the limit only turns a hang into a failure.
    ASSERT_TRUE(
        r->changed.wait_for(lock, std::chrono::seconds(30), [&] { return !r->captures.empty(); }));
    const Rect got = r->captures.back();
    EXPECT_EQ((std::array{got.x, got.y, got.width, got.height}),
              (std::array{c.captured->x, c.captured->y, c.captured->width, c.captured->height}));
    r->captures.clear();
  }
}

TEST(MenuPick, ReadsItsArgumentsAndHandsThePickOn) {
  AppFixture f;
  f.register_state(Settings{});
  auto r = std::make_shared<Recorded>();
  record_road(*f.app, r);
  const std::pair<json, std::optional<std::tuple<Mode, bool, bool>>> cases[] = {
      {{{"mode", "scam"}}, std::tuple{Mode::Scam, false, false}},
      {{{"mode", "vertimas"}, {"useClipboard", nullptr}, {"stopAsking", true}},
       std::tuple{Mode::Vertimas, false, true}},
      {{{"mode", "santrauka"}, {"useClipboard", true}, {"stopAsking", false}},
       std::tuple{Mode::Santrauka, true, false}},
      {{{"mode", "scam"}, {"useClipboard", "yes"}}, std::nullopt},
      {{{"mode", "scam"}, {"stopAsking", 1}}, std::nullopt},
      {{{"mode", "Scam"}}, std::nullopt},
  };
  for (const auto& [args, pick] : cases) {
    SCOPED_TRACE(args.dump());
    const CommandReply reply = f.call("menu", "menu_pick", args);
    std::lock_guard lock(r->mutex);
    if (!pick) {
      EXPECT_FALSE(reply.ok);
      EXPECT_TRUE(r->picks.empty());
      continue;
    }
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, nullptr);
    ASSERT_EQ(r->picks.size(), 1u);
    EXPECT_EQ(r->picks[0], *pick);
    r->picks.clear();
  }
  EXPECT_TRUE(f.call("menu", "start_snip", json::object()).ok);
  std::lock_guard lock(r->mutex);
  EXPECT_EQ(r->snips, 1);
}

}  // namespace
}  // namespace velorin
