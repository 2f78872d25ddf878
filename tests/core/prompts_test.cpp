#include "core/prompts.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace velorin {
namespace {

TEST(PromptSet, ReadAcceptsTheSetAndKeepsUnknownKeys) {
  auto set = read_prompt_set(
      R"(  {"version":"v7","extra":[1],"prompts":{"santrauka":"S","SANTRAUKA":"x"}} )");
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->version, "v7");
  ASSERT_EQ(set->prompts.size(), 2u);
  EXPECT_EQ(set->prompts[1].first, "SANTRAUKA");
}

TEST(PromptSet, ReadRejectsEveryMalformedText) {
  const char* cases[] = {
      "",
      "null",
      "[]",
      R"({"prompts":{}})",
      R"({"version":"v"})",
      R"({"version":1,"prompts":{}})",
      R"({"version":"v","prompts":[]})",
      R"({"version":"v","prompts":{"santrauka":7}})",
      R"({"version":"v","prompts":{"santrauka":null}})",
      R"({"version":"v","version":"w","prompts":{}})",
      R"({"version":"v","prompts":{"santrauka":"a","santrauka":"b"}})",
      R"({"version":"v","prompts":{}} x)",
  };
  for (const char* text : cases) EXPECT_FALSE(read_prompt_set(text)) << text;
}

TEST(PromptSet, ApplyKeepsOnlyUsableTextsAndReplacesTheWholeSet) {
  const std::string twenty_bytes_of_two = "ąčęėįšųūžąčęėįšųūžąč";  // 20 letters, 2 bytes each
  const std::string nineteen = "  " + std::string(19, 'x') + " \n";
  PromptOverrides overrides;
  EXPECT_FALSE(overrides.applied());
  overrides.apply({"v1",
                   {{"santrauka", std::string(20000, 'a')},
                    {"vertimas", std::string(20001, 'a')},
                    {"scam", twenty_bytes_of_two},
                    {"istaisyti", nineteen},
                    {"Paaiskink", std::string(40, 'p')}}});
  EXPECT_TRUE(overrides.applied());
  EXPECT_EQ(overrides.version(), "v1");
  EXPECT_EQ(overrides.find(Mode::Santrauka), std::string(20000, 'a'));
  EXPECT_EQ(overrides.find(Mode::Vertimas), std::nullopt);
  EXPECT_EQ(overrides.find(Mode::Scam), twenty_bytes_of_two);
  EXPECT_EQ(overrides.find(Mode::Istaisyti), std::nullopt);
  EXPECT_EQ(overrides.find(Mode::Paaiskink), std::nullopt);

  overrides.apply({"v2", {{"SCAM", std::string(40, 's')}}});
  EXPECT_TRUE(overrides.applied());
  EXPECT_EQ(overrides.version(), "v2");
  EXPECT_EQ(overrides.find(Mode::Santrauka), std::nullopt);
  EXPECT_EQ(overrides.find(Mode::Scam), std::nullopt);
}

TEST(PromptSet, WrittenFormReadsBackAndPutsVersionFirst) {
  const PromptSet set{"v\"1", {{"santrauka", "line\none"}, {"zz", "kept"}}};
  const std::string text = write_prompt_set(set);
  EXPECT_EQ(text.rfind("{\"version\":", 0), 0u) << text;
  EXPECT_EQ(text.find(' '), std::string::npos);
  auto back = read_prompt_set(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->version, set.version);
  EXPECT_EQ(back->prompts, set.prompts);
}

TEST(PromptSet, CachedSetIsAppliedAndABrokenOneLeavesBuiltInPrompts) {
  testing::TempDir dir;
  PromptOverrides overrides;
  apply_cached_prompt_set(overrides, dir / "prompts.json");  // missing
  EXPECT_FALSE(overrides.applied());

  testing::write_file(dir / "prompts.json", R"({"version":"c","prompts":{"scam":"broken")");
  apply_cached_prompt_set(overrides, dir / "prompts.json");
  EXPECT_FALSE(overrides.applied());

  const std::string text(30, 'k');
  testing::write_file(dir / "prompts.json",
                      R"({"version":"c","prompts":{"scam":")" + text + R"("}})");
  apply_cached_prompt_set(overrides, dir / "prompts.json");
  EXPECT_EQ(overrides.version(), "c");
  EXPECT_EQ(overrides.find(Mode::Scam), text);
}

}  // namespace
}  // namespace velorin
