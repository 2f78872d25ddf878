/*
 * Checks which built-in commands a window may call. A capability lists windows, one origin and
 * permission names; resolve_capability turns it into grants, and check_builtin_command accepts a
 * call only if label, origin and command all fit. The first two tests ask through the program's
 * whole generated context, while the last two resolve capabilities themselves and look at the
 * grants or the error.
 */
#include "core/appconfig/permissions.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "core/appconfig/config.h"
#include "platform/windows.h"

namespace velorin {
namespace {

// The check as the shell makes it, against the program's own description.
Status<> check_in_program(std::string_view label, std::string_view origin,
                          std::string_view command) {
  // Built on the first call and reused by the later ones, so the loops below do not assemble a
  // context for each check.
  static const GeneratedContext context = build_generated_context(compiled_asset_table()).value();
  return check_builtin_command(context, label, origin, command);
}

// Serves two tests: each of these must be allowed, and the resolved capability must contain
// exactly these. A command added to the capability therefore has to be added here too.
const std::array<std::string_view, 5> kViewCommands{
    kBuiltinListen, kBuiltinUnlisten, kBuiltinStartDragging, kBuiltinStartResizeDragging,
    kBuiltinToggleMaximize};

TEST(WindowPermissions, TheFiveAppWindowsMayCallWhatTheViewsUse) {
  for (std::string_view label : {"menu", "onboarding", "result", "settings", "snip"})
    for (std::string_view command : kViewCommands)
      EXPECT_TRUE(check_in_program(label, "velorin://localhost", command).ok())
          << label << " " << command;
}

TEST(WindowPermissions, RefusesOtherWindowsOriginsAndCommandsWithTheAclText) {
  struct Case {
    std::string_view label, origin, command;
  } cases[] = {
      {"youtube", "velorin://localhost", kBuiltinListen},  // the hidden transcript reader
      {"", "velorin://localhost", kBuiltinStartDragging},
      {"Settings", "velorin://localhost", kBuiltinListen},
      {"settings", "https://example.com", kBuiltinListen},
      {"settings", "http://localhost", kBuiltinListen},
      {"settings", "velorin://localhost/", kBuiltinListen},
      {"settings", "velorin://localhost.example", kBuiltinListen},
      {"settings", "VELORIN://LOCALHOST", kBuiltinListen},
      {"settings", "", kBuiltinListen},
      {"settings", "velorin://localhost", "opener:open_url"},
      {"result", "velorin://localhost", "window:set_position"},
      {"result", "velorin://localhost", "window:set_size"},
      {"result", "velorin://localhost", "window:close"},
      {"result", "velorin://localhost", "event:emit"},
      {"result", "velorin://localhost", "EVENT:LISTEN"},
      {"result", "velorin://localhost", "event:default"},  // a set is no command
  };
  for (const Case& c : cases) {
    const Status<> s = check_in_program(c.label, c.origin, c.command);
    ASSERT_FALSE(s.ok()) << c.label << " " << c.origin << " " << c.command;
    // The text names the command even when the label or the origin was the reason, so the caller
    // does not learn which part failed.
    EXPECT_EQ(s.error(), "Command " + std::string(c.command) + " not allowed by ACL");
  }
}

TEST(WindowPermissions, CapabilityResolvesToOneEntryPerCommand) {
  auto grants = resolve_capability(builtin_permission_sets(), window_capability());
  ASSERT_TRUE(grants.ok()) << grants.error();
  std::set<std::string> commands;
  for (const Grant& g : *grants) {
    // insert gives false in second when the command is already in the set, which is how a repeated
    // grant shows up.
    EXPECT_TRUE(commands.insert(g.command).second) << "twice: " << g.command;
    EXPECT_EQ(g.windows,
              (std::vector<std::string>{"menu", "onboarding", "result", "settings", "snip"}));
    EXPECT_EQ(g.origin, "velorin://localhost");
  }
  EXPECT_EQ(commands, std::set<std::string>(kViewCommands.begin(), kViewCommands.end()));
}

TEST(WindowPermissions, UnknownPermissionFailsTheResolution) {
  const std::array<std::string_view, 1> windows{"result"};
  const std::array<std::string_view, 2> permissions{"event:default", "opener:default"};
  const Capability capability{windows, "velorin://localhost", permissions};
  // The known set stands first in the list, yet the result is an error and not a partial list of
  // grants.
  auto grants = resolve_capability(builtin_permission_sets(), capability);
  ASSERT_FALSE(grants.ok());
  EXPECT_EQ(grants.error(), "unknown permission opener:default");

  // A single command named directly is granted alone.
  const std::array<std::string_view, 1> single{kBuiltinStartDragging};
  // The origin of a grant comes from the capability, so a made-up one works here just as the app's
  // own does.
  auto one = resolve_capability(builtin_permission_sets(), Capability{windows, "x://y", single});
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_TRUE(check_builtin_command(*one, "result", "x://y", kBuiltinStartDragging).ok());
  EXPECT_FALSE(check_builtin_command(*one, "result", "x://y", kBuiltinListen).ok());
}

}  // namespace
}  // namespace velorin
