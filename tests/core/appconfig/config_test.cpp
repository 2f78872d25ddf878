#include "core/appconfig/config.h"

#include <gtest/gtest.h>

#include "base/config.h"

namespace velorin {
namespace {

TEST(GeneratedContext, CarriesIdentityPolicyPagesUpdaterAndPermissions) {
  auto built = build_generated_context(compiled_asset_table());
  ASSERT_TRUE(built.ok()) << built.error();
  const GeneratedContext& ctx = *built;

  EXPECT_EQ(ctx.identity.product_name, "Velorin");
  EXPECT_EQ(ctx.identity.executable_name, "Velorin");
  EXPECT_EQ(ctx.identity.version, "0.6.18");
  EXPECT_EQ(ctx.identity.identifier, "com.lurvik.velorin");
  EXPECT_EQ(ctx.single_instance.mutex, "com.lurvik.velorin-sim");
  EXPECT_EQ(ctx.single_instance.window_class, "com.lurvik.velorin-sic");
  EXPECT_EQ(ctx.single_instance.window_name, "com.lurvik.velorin-siw");
  EXPECT_EQ(ctx.package.version, (SemanticVersion{0, 6, 18}));
  EXPECT_EQ(ctx.package.description, "Kestrix");
  EXPECT_EQ(ctx.package.internal_name, "kestrix");
  EXPECT_EQ(ctx.page_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src "
            "'self' data:; connect-src 'none'");
  EXPECT_EQ(ctx.pages, &compiled_asset_table());
  EXPECT_EQ(ctx.permissions.grants.size(), 5u);
  EXPECT_TRUE(
      check_builtin_command(ctx.permissions.grants, "settings", kAppOrigin, kEventListen).ok());

  // The manifests are the service bases, in order, each with the manifest path.
  const Config& config = build_config();
  ASSERT_EQ(ctx.updater.endpoints.size(), config.service_bases.size());
  for (size_t i = 0; i < config.service_bases.size(); ++i)
    EXPECT_EQ(ctx.updater.endpoints[i], config.service_bases[i] + "/updates/latest.json");
  const ordered_json updater = updater_settings_json(ctx.updater);
  EXPECT_EQ(dump_compact(updater.at("windows")), R"({"installMode":"passive"})");
  std::vector<std::string> keys;
  for (const auto& [key, value] : updater.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
}

TEST(GeneratedContext, SemanticVersionsAreThreePlainNumbers) {
  struct Case {
    std::string_view text;
    bool ok;
    SemanticVersion v;
  } cases[] = {
      {"0.6.18", true, {0, 6, 18}}, {"10.0.1", true, {10, 0, 1}}, {"1.2", false, {}},
      {"1.2.3.4", false, {}},       {"01.2.3", false, {}},        {"1..3", false, {}},
      {"-1.2.3", false, {}},        {"1.2.3-rc1", false, {}},     {"", false, {}},
      {"1.2.x", false, {}},
  };
  for (const Case& c : cases) {
    auto v = parse_semantic_version(c.text);
    EXPECT_EQ(v.ok(), c.ok) << c.text;
    if (v.ok() && c.ok) {
      EXPECT_EQ(*v, c.v) << c.text;
    }
  }
}

}  // namespace
}  // namespace velorin
