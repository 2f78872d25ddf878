// The update manifest: this platform's entry, and what is missing named.
#include "commands/update/manifest.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace velorin {
namespace {

TEST(ManifestReading, TakesThisPlatformsEntryAndNamesWhatIsMissing) {
  const std::string key(update_platform_key());
  EXPECT_TRUE(key.starts_with("linux-")) << key;
#if defined(__x86_64__)
  EXPECT_EQ(key, "linux-x86_64");
#endif
  // Builds a complete, newer manifest and removes one field, so that field is the only reason for
  // a refusal.
  auto without = [&](const char* field) {
    json m = {{"version", "0.7.0"}, {"platforms", {{key, {{"url", "u"}, {"signature", "c2ln"}}}}}};
    m["platforms"][key].erase(field);
    return read_manifest(m.dump(), "0.6.18", key);
  };
  auto no_url = without("url");
  ASSERT_FALSE(no_url);
  EXPECT_EQ(no_url.error(), "the `url` field was not set on the updater response");
  auto no_signature = without("signature");
  ASSERT_FALSE(no_signature);
  EXPECT_EQ(no_signature.error(), "the `signature` field was not set on the updater response");

  // Newer, but with an entry for another platform only: this is an error, not "no update".
  auto other_platform = read_manifest(
      R"({"version":"0.7.0","platforms":{"windows-x86_64":{"url":"u","signature":"c2ln"}}})",
      "0.6.18", key);
  ASSERT_FALSE(other_platform);
  EXPECT_EQ(other_platform.error(), "the update manifest has no package for " + key);
  // An older manifest needs no entry at all: it offers nothing.
  auto older = read_manifest(R"({"version":"0.6.1"})", "0.6.18", key);
  // Two layers: the reading succeeded, and the offer inside it is empty.
  ASSERT_TRUE(older);
  EXPECT_FALSE(*older);
  // A manifest that is not an object, or whose version is not a version number, is an error and
  // not an empty offer.
  EXPECT_FALSE(read_manifest("[1]", "0.6.18", key));
  EXPECT_FALSE(read_manifest(R"({"version":"soon"})", "0.6.18", key));
}

}  // namespace
}  // namespace velorin
