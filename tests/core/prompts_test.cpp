#include "core/prompts.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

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
  EXPECT_EQ(overrides.find(Mode::Summary), std::string(20000, 'a'));
  EXPECT_EQ(overrides.find(Mode::Translate), std::nullopt);
  EXPECT_EQ(overrides.find(Mode::Scam), twenty_bytes_of_two);
  EXPECT_EQ(overrides.find(Mode::Proofread), std::nullopt);
  EXPECT_EQ(overrides.find(Mode::Explain), std::nullopt);

  overrides.apply({"v2", {{"SCAM", std::string(40, 's')}}});
  EXPECT_TRUE(overrides.applied());
  EXPECT_EQ(overrides.version(), "v2");
  EXPECT_EQ(overrides.find(Mode::Summary), std::nullopt);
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

// A set may hold any number of keys: the mode ids are all kept in order, and of the other keys
// only the first 32, however many follow.
TEST(PromptSet, ManyKeysThatAreNoModeIdAreIgnoredPastTheFirst) {
  std::string text = R"({"version":"v","prompts":{"scam":"first")";
  for (int i = 0; i < 100000; ++i) text += fmt::format(R"(,"k{}":"x")", i);
  text += R"(,"vertimas":"last","k5":"again"}})";
  EXPECT_FALSE(read_prompt_set(text));  // a repeated key is still refused
  text.erase(text.rfind(R"(,"k5")"), std::string::npos);
  text += "}}";

  auto set = read_prompt_set(text);
  ASSERT_TRUE(set) << set.error();
  ASSERT_EQ(set->prompts.size(), 2u + 32u);
  EXPECT_EQ(set->prompts.front(), (std::pair<std::string, std::string>{"scam", "first"}));
  EXPECT_EQ(set->prompts[1].first, "k0");
  EXPECT_EQ(set->prompts[32].first, "k31");
  EXPECT_EQ(set->prompts.back(), (std::pair<std::string, std::string>{"vertimas", "last"}));
}

// The cache is read at start on the main thread: only a regular file of at most what the
// service may send is read, and a named pipe in its place is not waited on.
TEST(PromptSet, CachedSetThatIsNoRegularFileOrTooLargeIsLeftAlone) {
  testing::TempDir dir;
  const std::string good = R"({"version":"c","prompts":{"scam":")" + std::string(30, 'k') + "\"}}";
  PromptOverrides overrides;
  testing::write_file(dir / "prompts.json", good + std::string((4u << 20) - good.size() + 1, ' '));
  apply_cached_prompt_set(overrides, dir / "prompts.json");
  EXPECT_FALSE(overrides.applied());
  testing::write_file(dir / "prompts.json", good + std::string((4u << 20) - good.size(), ' '));
  apply_cached_prompt_set(overrides, dir / "prompts.json");
  EXPECT_TRUE(overrides.applied());

  const std::filesystem::path fifo = dir / "fifo" / "prompts.json";
  std::filesystem::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  PromptOverrides from_pipe;
  auto read = std::async(std::launch::async, [&] { apply_cached_prompt_set(from_pipe, fifo); });
  const bool returned = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!returned) {
    // Let the blocked open go, so the test can end.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  read.wait();
  EXPECT_TRUE(returned) << "the read waited on the named pipe";
  EXPECT_FALSE(from_pipe.applied());
}

}  // namespace
}  // namespace velorin
