#include "commands/args.h"

#include <gtest/gtest.h>

#include <string>

namespace velorin {
namespace {

json nested_settings(int levels) {
  // Parsed rather than built, as the bridge hands it over: building it by assignment would copy
  // (and so recurse) once per level.
  return json::parse(R"({"settings": {"unknown": )" + std::string(levels, '[') +
                     std::string(levels, ']') + "}}");
}

// The settings a page saves are written out again to be read, which recurses once per level of
// nesting: a value nested deeper than any message of the program is refused before that.
TEST(CommandArgs, SettingsNestedTooDeeplyAreRefusedBeforeBeingWrittenOut) {
  const json fits = nested_settings(63);  // 64 levels with the settings object
  const CommandInput ok_input{"save_settings", WindowId::Settings, fits};
  EXPECT_TRUE(read_arg(ok_input, {"settings", ArgKind::SettingsRecord}));

  for (int levels : {200000, 64}) {
    const json deep = nested_settings(levels);
    const CommandInput in{"save_settings", WindowId::Settings, deep};
    const Result<ArgValue> read = read_arg(in, {"settings", ArgKind::SettingsRecord});
    ASSERT_FALSE(read) << levels;
    EXPECT_EQ(read.error(),
              "invalid args `settings` for command `save_settings`: JSON nested too deeply");
  }
}

}  // namespace
}  // namespace velorin
