// One instance per session: real processes on a private session bus. The instances are this
// test binary started again in a child role.
#include "platform/linux/single_instance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/linux/main_loop.h"
#include "support/gtk_test_support.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"

namespace velorin::linux_desktop {
namespace {

using test_support::Child;

constexpr const char* kRole = "VELORIN_TEST_INSTANCE_ROLE";

// What a child instance does. It reports on standard output, one line per fact.
TEST(SingleInstanceChild, DISABLED_Role) {
  const char* role = std::getenv(kRole);
  if (!role) GTEST_SKIP() << "only run as a child of the single-instance tests";
  const std::string what = role;
  if (what == "primary" || what == "alone") {
    GtkMainLoop loop;
    GtkSingleInstance instance;
    const bool first = instance.acquire([&](std::vector<std::string> args, std::string cwd) {
      std::printf(
          "second %s\n",
          json{{"args", args}, {"cwd", cwd}, {"main", loop.on_main_thread()}}.dump().c_str());
      std::fflush(stdout);
      loop.quit(0);
    });
    std::printf("acquired %d\n", first);
    std::fflush(stdout);
    if (what == "alone") _exit(first ? 0 : 2);
    const int code = first ? loop.run() : 2;
    // Let the answer to the second start leave before the process does.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    _exit(code);
  }
  if (what == "releasing" || what == "reclaiming") {
    GtkMainLoop loop;
    GtkSingleInstance instance;
    const bool first = instance.acquire([&](std::vector<std::string>, std::string) {
      std::printf("second reached me\n");
      std::fflush(stdout);
    });
    const bool released = instance.release().ok();
    std::printf("released %d\n", first && released);
    std::fflush(stdout);
    if (what == "reclaiming") {
      // The new build could not be started: this one takes its name back.
      std::printf("reclaimed %d\n", instance.reclaim().ok());
      std::fflush(stdout);
    }
    // Stays on the bus, as a program that is about to end does, until the test ends it.
    g_timeout_add_seconds(
        60,
        [](gpointer l) -> gboolean {
          static_cast<GtkMainLoop*>(l)->quit(0);
          return G_SOURCE_REMOVE;
        },
        &loop);
    _exit(loop.run());
  }
  if (what == "second") {
    GtkSingleInstance instance({"velorin", "--help", "--gapplication-service", "\xc4\x85 b"});
    const bool first = instance.acquire([](std::vector<std::string>, std::string) {});
    std::printf("acquired %d\n", first);
    std::fflush(stdout);
    _exit(first ? 0 : 3);
  }
  _exit(100);
}

std::vector<std::string> child_argv() {
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  std::string exe = self ? self : "/proc/self/exe";
  g_free(self);
  return {exe, "--gtest_filter=SingleInstanceChild.DISABLED_Role",
          "--gtest_also_run_disabled_tests", "--gtest_brief=1"};
}

// Skips gtest's own chatter to the child's first report.
std::optional<std::string> report(Child& child, const std::string& prefix) {
  for (;;) {
    auto line = child.line();
    if (!line) return std::nullopt;
    if (line->rfind(prefix, 0) == 0) return line->substr(prefix.size());
  }
}

// A session bus of the test's own, and instances started on it in a child role.
class PrivateBus {
 public:
  bool up() const { return bus_.up(); }

  // An instance in `role`, working in `cwd` (this process's folder when empty).
  Child start(const std::string& role, const std::string& cwd = "") const {
    return Child(child_argv(),
                 {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}, {"DISPLAY", ""}, {kRole, role}},
                 cwd);
  }

 private:
  testing::PrivateBus bus_;
};

TEST(GtkSingleInstance, ASecondStartHandsItsArgumentsToTheFirstAndEnds) {
  PrivateBus bus;
  ASSERT_TRUE(bus.up());
  Child primary = bus.start("primary");
  ASSERT_EQ(report(primary, "acquired "), "1");

  velorin::testing::TempDir cwd;
  Child second = bus.start("second", cwd.path().string());
  EXPECT_EQ(report(second, "acquired "), "0");
  EXPECT_EQ(second.wait(), 3);

  const auto got = report(primary, "second ");
  ASSERT_TRUE(got);
  const json call = json::parse(*got);
  EXPECT_EQ(call["args"], (json{"velorin", "--help", "--gapplication-service", "\xc4\x85 b"}));
  EXPECT_EQ(call["cwd"], cwd.path().string());
  EXPECT_EQ(call["main"], true);
  EXPECT_EQ(primary.wait(), 0);
}

// An old instance that released its name (and perhaps took it back) meets the next start on the
// bus: the next start is then the first instance, or a second one that the old instance hears of.
struct HandOver {
  const char* old_role;
  std::vector<const char*> old_reports;  // each reported as "1"
  const char* next_role;
  const char* next_acquired;
  int next_exit;
  bool old_hears_next = false;
};

void expect_hand_over(const HandOver& c) {
  PrivateBus bus;
  ASSERT_TRUE(bus.up());
  Child old_instance = bus.start(c.old_role);
  for (const char* fact : c.old_reports) ASSERT_EQ(report(old_instance, fact), "1") << fact;

  Child next = bus.start(c.next_role);
  EXPECT_EQ(report(next, "acquired "), c.next_acquired);
  EXPECT_EQ(next.wait(), c.next_exit);
  if (c.old_hears_next) {
    EXPECT_TRUE(report(old_instance, "second reached me"));
  }
}

TEST(GtkSingleInstance, AfterReleasingItsNameTheNextStartIsTheFirst) {
  expect_hand_over({.old_role = "releasing",
                    .old_reports = {"released "},
                    .next_role = "alone",
                    .next_acquired = "1",
                    .next_exit = 0});
}

TEST(GtkSingleInstance, ANameTakenBackReachesTheNextStartAgain) {
  // The new build could not start: the old instance took its name back and serves again.
  expect_hand_over({.old_role = "reclaiming",
                    .old_reports = {"released ", "reclaimed "},
                    .next_role = "second",
                    .next_acquired = "0",
                    .next_exit = 3,
                    .old_hears_next = true});
}

TEST(GtkSingleInstance, WithoutASessionBusThisIsTheOnlyInstance) {
  Child alone(child_argv(), {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velorin-bus"},
                             {"DISPLAY", ""},
                             {kRole, "alone"}});
  EXPECT_EQ(report(alone, "acquired "), "1");
  EXPECT_EQ(alone.wait(), 0);
}

}  // namespace
}  // namespace velorin::linux_desktop
