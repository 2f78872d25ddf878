#pragma once
// The program's build-time description of itself: identity, page policy and pages, the
// updater's settings and the windows' permissions. Built once at start-up and read-only after.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/config.h"
#include "base/image_codec.h"
#include "base/json.h"
#include "base/result.h"
#include "core/appconfig/assets.h"
#include "core/appconfig/permissions.h"
#include "platform/windows.h"

namespace velorin {

// The content security policy of every page, before serving adds its script-src.
std::string page_policy_base();

struct Identity {
  std::string product_name;     // "Velorin"
  std::string executable_name;  // "Velorin"
  std::string version;          // "0.6.18"
  std::string identifier;       // "com.lurvik.velorin"
};

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "major.minor.patch", each a decimal number without sign or leading zero.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;    // "Kestrix", the earlier product name
  std::string internal_name;  // "kestrix"
};

// How a second start finds the running instance.
struct SingleInstanceNames {
  std::string mutex;         // identifier + "-sim"
  std::string window_class;  // identifier + "-sic"
  std::string window_name;   // identifier + "-siw"
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // update manifests, tried in order
  std::string pubkey;                  // minisign public-key file, Base64
  std::string install_mode;            // "passive"
};

// The updater's settings as the one JSON object of the "updater" service.
ordered_json updater_settings_json(const UpdaterSettings& settings);

struct GeneratedContext {
  Identity identity;
  SingleInstanceNames single_instance;
  std::string page_policy;                    // page_policy_base()
  std::string page_build_folder = "../dist";  // where the asset table was made from
  uint16_t dev_server_port = 1420;            // development builds only
  const AssetTable* pages = nullptr;
  UpdaterSettings updater;
  Permissions permissions;
  PackageInfo package;
  std::optional<RgbaImage> default_window_icon;  // none when the icon could not be made
};

// The sizes, in pixels square, at which the application icon is compiled in.
inline constexpr int kAppIconSizes[] = {16, 24, 32, 48, 64, 256};
// The largest window icon made; a desktop asking for more gets none.
inline constexpr int kMaxWindowIconSize = 1024;

// The application icon at `large_icon_size` pixels square (0 or less counts as 32): the compiled
// image of that size, or else the nearest larger one (the largest when none is larger) scaled to
// it. Nothing when no image decodes or the size is beyond kMaxWindowIconSize.
std::optional<RgbaImage> load_window_icon(int large_icon_size);

// Builds the whole description around the page table, which must outlive it. `config` gives
// the identity and the update manifests and key; `large_icon_size` is the desktop's size for a
// large icon, in pixels. Fails only when the version does not parse.
Result<GeneratedContext> build_generated_context(const AssetTable& pages,
                                                 const Config& config = build_config(),
                                                 int large_icon_size = 0);

// The shell's answers, read from the description: a file of its pages under its page policy,
// and whether a page may call a built-in command under its permissions.
AppResponse serve_app_request(const GeneratedContext& context, const AppRequest& request);
Status<> check_builtin_command(const GeneratedContext& context, std::string_view label,
                               std::string_view origin, std::string_view command);

}  // namespace velorin
