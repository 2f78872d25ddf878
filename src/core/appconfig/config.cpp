/*
 * Builds the program's description of itself from the configuration and fixed names, and answers
 * the shell's questions from it. The builder fills the identity, page policy, updater settings,
 * permissions, version and icon in one pass and returns early on failure. The last two functions
 * only pass the description's pages, policy and grants on to the functions that do the work.
 */
#include "core/appconfig/config.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "base/config.h"
#include "base/embedded.h"
#include "base/image_scale.h"

namespace velorin {
namespace {

constexpr std::string_view kExecutableName = "Velorin";
constexpr std::string_view kAuthors = "Lurvik";
constexpr std::string_view kPackageDescription = "Kestrix";
constexpr std::string_view kInternalName = "kestrix";
constexpr std::string_view kInstallMode = "passive";

Result<uint64_t> parse_component(std::string_view text) {
  // "0" is accepted but "01" is not.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return fail("bad version component");
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "18-beta"; the error code refuses signs and values
  // too large for 64 bits.
  if (ec != std::errc() || end != text.data() + text.size()) return fail("bad version component");
  return value;
}

}  // namespace

// Has no script-src, so page_policy appends one for each page, and that takes the place of
// default-src for scripts.
std::string page_policy_base() {
  // The pages talk to the native side through the web view's script messages and make no
  // connections of their own.
  return "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
         "img-src 'self' data:; connect-src 'none'";
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; ++i) {
    const size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos))
      return fail("not a version: " + std::string(text));
    auto part = parse_component(text.substr(0, dot));
    if (!part) return fail("not a version: " + std::string(text));
    *parts[i] = *part;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return v;
}

ordered_json updater_settings_json(const UpdaterSettings& settings) {
  ordered_json j = ordered_json::object();
  j["endpoints"] = settings.endpoints;
  j["pubkey"] = settings.pubkey;
  j["windows"] = ordered_json{{"installMode", settings.install_mode}};
  return j;
}

std::optional<RgbaImage> load_window_icon(int large_icon_size) {
  const int size = large_icon_size <= 0 ? 32 : large_icon_size;
  // Checked before any decoding or scaling, which bounds the memory an icon can take.
  if (size > kMaxWindowIconSize) return std::nullopt;
  // The exact size when it is compiled in; otherwise the smallest larger one loses the least
  // when scaled down, and the largest is the best start when none is larger.
  const int* source = std::lower_bound(std::begin(kAppIconSizes), std::end(kAppIconSizes), size);
  // Asked for 40, the search has found 48; asked for 300 it ran past the end and steps back to
  // 256, which is then scaled up.
  if (source == std::end(kAppIconSizes)) --source;
  auto png = embedded_file("core/data/app_icon_" + std::to_string(*source) + ".png");
  if (!png) return std::nullopt;
  auto image = decode_png(*png);
  if (!image) return std::nullopt;
  return scale_rgba(*image, static_cast<size_t>(size), static_cast<size_t>(size));
}

Result<GeneratedContext> build_generated_context(const AssetTable& pages, const Config& config,
                                                 int large_icon_size) {
  GeneratedContext ctx;
  ctx.identity = {config.product_name, std::string(kExecutableName), config.version, config.app_id};
  ctx.single_instance = {config.app_id + "-sim", config.app_id + "-sic", config.app_id + "-siw"};
  ctx.page_policy = page_policy_base();
  // Only the address is kept, so the table must live as long as the description.
  ctx.pages = &pages;
  ctx.updater = {config.update_manifests, config.update_public_key, std::string(kInstallMode)};

  // Permissions that do not resolve fail the whole build, as a bad version does below; a missing
  // icon does not.
  auto grants = resolve_capability(builtin_permission_sets(), window_capability());
  if (!grants) return fail("window permissions: " + grants.error());
  ctx.permissions = {builtin_permission_sets(), std::move(grants.value())};

  auto version = parse_semantic_version(config.version);
  if (!version) return fail(version.error());
  ctx.package = {config.product_name, *version, std::string(kAuthors),
                 std::string(kPackageDescription), std::string(kInternalName)};

  // Optional: a window without it shows the desktop's default.
  ctx.default_window_icon = load_window_icon(large_icon_size);
  return ctx;
}

AppResponse serve_app_request(const GeneratedContext& context, const AppRequest& request) {
  // Without pages the empty table matches no key, so the answer is the 500 "asset not found"
  // response.
  if (!context.pages) return serve_app_request(AssetTable{}, context.page_policy, request);
  return serve_app_request(*context.pages, context.page_policy, request);
}

Status<> check_builtin_command(const GeneratedContext& context, std::string_view label,
                               std::string_view origin, std::string_view command) {
  return check_builtin_command(context.permissions.grants, label, origin, command);
}

}  // namespace velorin
