/*
 * Checks the context that build_generated_context puts together from an asset table, a
 * configuration and an icon size. The default configuration is compared with fixed values first; a
 * changed copy then shows that identity and updater settings follow the argument. The window icon
 * is tested both through the context and directly through load_window_icon, with expect_card
 * sampling a few pixels of the drawing. Version parsing has a table of its own, because a version
 * it refuses makes the whole build fail.
 */
#include "core/appconfig/config.h"

#include <gtest/gtest.h>

#include "base/config.h"
#include "base/embedded.h"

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
  // Addresses are compared, not contents: the context points at the table it was given, so that
  // table has to outlive it.
  EXPECT_EQ(ctx.pages, &compiled_asset_table());
  EXPECT_EQ(ctx.permissions.grants.size(), 5u);
  EXPECT_TRUE(
      check_builtin_command(ctx.permissions.grants, "settings", kAppOrigin, kBuiltinListen).ok());

  // The manifests are the service bases, in order, each with the manifest path.
  const Config& config = build_config();
  // Has to stop the test on a mismatch, because the loop indexes endpoints by the number of
  // service bases.
  ASSERT_EQ(ctx.updater.endpoints.size(), config.service_bases.size());
  for (size_t i = 0; i < config.service_bases.size(); ++i)
    EXPECT_EQ(ctx.updater.endpoints[i], config.service_bases[i] + "/updates/latest.json");
  const ordered_json updater = updater_settings_json(ctx.updater);
  EXPECT_EQ(dump_compact(updater.at("windows")), R"({"installMode":"passive"})");
  // ordered_json iterates in insertion order, so this comparison fixes the order of the keys as
  // well as their names.
  std::vector<std::string> keys;
  for (const auto& [key, value] : updater.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
}

TEST(GeneratedContext, TheWindowIconHasTheDesktopsLargeIconSize) {
  // Metrics of 0 and -1 name no usable size and fall back to a 32 pixel icon.
  for (const auto& [metric, side] : {std::pair{48, 48}, {0, 32}, {-1, 32}}) {
    auto built = build_generated_context(compiled_asset_table(), build_config(), metric);
    ASSERT_TRUE(built.ok()) << built.error();
    ASSERT_TRUE(built->default_window_icon) << metric;
    EXPECT_EQ(built->default_window_icon->width, static_cast<size_t>(side)) << metric;
    EXPECT_EQ(built->default_window_icon->height, static_cast<size_t>(side)) << metric;
  }
}

// The drawing is a rounded card: its corners are see-through, its middle is solid.
void expect_card(const RgbaImage& icon, int side) {
  // A failed ASSERT leaves only this helper; the calling loop goes on with its next size.
  ASSERT_EQ(icon.width, static_cast<size_t>(side));
  ASSERT_EQ(icon.height, static_cast<size_t>(side));
  ASSERT_TRUE(is_well_formed(icon));
  // Four bytes per pixel, row after row, alpha last: in a 32 pixel icon (31, 31) is byte (31 * 32
  // + 31) * 4 + 3 = 4095, the last of 4096. Nothing here checks bounds, hence the size and form
  // checks before it.
  auto alpha = [&](size_t x, size_t y) { return icon.pixels[(y * icon.width + x) * 4 + 3]; };
  const size_t last = icon.width - 1;
  EXPECT_EQ(alpha(0, 0), 0) << side;
  EXPECT_EQ(alpha(last, last), 0) << side;
  // An eighth in from the middle of the top and left edges, away from the rounded corners: (24, 6)
  // and (6, 24) at 48 pixels.
  EXPECT_EQ(alpha(icon.width / 2, icon.height / 8), 255) << side;
  EXPECT_EQ(alpha(icon.width / 8, icon.height / 2), 255) << side;
}

TEST(GeneratedContext, CompiledIconSizesAreUsedAsTheyAreAndOthersScaled) {
  for (int side : kAppIconSizes) {
    auto icon = load_window_icon(side);
    ASSERT_TRUE(icon) << side;
    expect_card(*icon, side);
    // Exactly the compiled image, not one scaled from a neighbour.
    auto png = embedded_file("core/data/app_icon_" + std::to_string(side) + ".png");
    ASSERT_TRUE(png) << side;
    EXPECT_EQ(icon, decode_png(*png)) << side;
  }
  for (int side : {20, 40, 100, 300, kMaxWindowIconSize}) {
    auto icon = load_window_icon(side);
    ASSERT_TRUE(icon) << side;
    expect_card(*icon, side);
  }
  // The limit itself still gives an icon, as the loop above shows; one pixel more gives none.
  EXPECT_FALSE(load_window_icon(kMaxWindowIconSize + 1));
  // Without an icon the description is still made.
  auto built = build_generated_context(compiled_asset_table(), build_config(), 1 << 20);
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_FALSE(built->default_window_icon);
}

TEST(GeneratedContext, IdentityAndUpdaterComeFromTheGivenConfiguration) {
  Config config = build_config();
  config.version = "1.20.3";
  config.update_manifests = {"http://127.0.0.1:9/a.json", "http://127.0.0.1:10/b.json"};
  config.update_public_key = "a-key";
  auto built = build_generated_context(compiled_asset_table(), config);
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_EQ(built->identity.version, "1.20.3");
  EXPECT_EQ(built->package.version, (SemanticVersion{1, 20, 3}));
  // Given manifest addresses are taken as listed, in order and with no path appended.
  EXPECT_EQ(built->updater.endpoints, config.update_manifests);
  EXPECT_EQ(built->updater.pubkey, "a-key");
  EXPECT_EQ(built->updater.install_mode, "passive");

  // Two numbers are no semantic version, and the error ends the build instead of leaving a default
  // version in the context.
  config.version = "1.2";
  EXPECT_FALSE(build_generated_context(compiled_asset_table(), config).ok());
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
    // A wrong verdict is already reported above. The version is read only after a successful
    // parse, since a failed result holds none.
    if (v.ok() && c.ok) {
      EXPECT_EQ(*v, c.v) << c.text;
    }
  }
}

}  // namespace
}  // namespace velorin
