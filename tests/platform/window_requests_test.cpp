/*
 * Replays short scripts against WindowRequests<int> and compares pending() with the expected
 * answer after every step. Each case starts with a fresh object, so the scripts are independent,
 * while the steps inside one build on each other. They mix requests, values reported back and a
 * reset, and so pin down which report settles which request.
 */
#include "platform/window_requests.h"

#include <gtest/gtest.h>

#include <optional>

namespace velorin {
namespace {

// One step: a request (with what the window has when it is made) or a value seen, and what a
// read answers afterwards.
struct Step {
  enum { Ask, Seen, Forget } kind;
  int value;
  std::optional<int> pending;
};

TEST(WindowRequests, AnswersWithTheLastRequestUntilTheWindowIsSeenToHaveIt) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // Every ask passes this same value, even after another one was seen. In the case ending with 180
  // pending, ask(180, 100) follows a seen 170, so the second 170 is old news only if seen() itself
  // remembered it.
  const int now = 100;  // what the window has before the first request
  // Asking for 100 waits for nothing as a first step, yet is pending after an unconfirmed 150,
  // because the window is still expected to move to 150 first.
  const Case cases[] = {
      {"a request is pending until seen carried out",
       {{Step::Ask, 150, 150}, {Step::Seen, 150, std::nullopt}}},
      {"asking for what the window has waits for nothing", {{Step::Ask, now, std::nullopt}}},
      {"a value seen that matches a later request confirms the earlier ones too",
       {{Step::Ask, 150, 150}, {Step::Ask, 200, 200}, {Step::Seen, 200, std::nullopt}}},
      {"the earlier request seen leaves the later one pending",
       {{Step::Ask, 150, 150}, {Step::Ask, 200, 200}, {Step::Seen, 150, 200}}},
      {"the value seen before, told again, changes nothing",
       {{Step::Ask, 150, 150}, {Step::Seen, now, 150}}},
      {"a value nobody asked for means the window manager decided",
       {{Step::Ask, 150, 150}, {Step::Ask, 200, 200}, {Step::Seen, 170, std::nullopt}}},
      {"after that, the window's own value again is no news",
       {{Step::Ask, 150, 150},
        {Step::Seen, 170, std::nullopt},
        {Step::Ask, 180, 180},
        {Step::Seen, 170, 180}}},
      {"a request repeated is carried out once",
       {{Step::Ask, 150, 150},
        {Step::Ask, 100, 100},
        {Step::Seen, 150, 100},
        {Step::Seen, 100, std::nullopt}}},
      {"forgotten when the user takes over",
       {{Step::Ask, 150, 150}, {Step::Forget, 0, std::nullopt}}},
  };
  for (const Case& c : cases) {
    WindowRequests<int> requests;
    int step = 0;
    for (const Step& s : c.steps) {
      if (s.kind == Step::Ask) requests.ask(s.value, now);
      if (s.kind == Step::Seen) requests.seen(s.value);
      if (s.kind == Step::Forget) requests.forget();
      EXPECT_EQ(requests.pending(), s.pending) << c.what << ", step " << step;
      ++step;
    }
  }
}

}  // namespace
}  // namespace velorin
