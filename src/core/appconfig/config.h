#pragma once
// The program's build-time description of itself: identity, page policy and pages, the
// updater's settings and the windows' permissions. Built once at start-up and read-only after.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/image_codec.h"
#include "base/json.h"
#include "base/result.h"
#include "core/appconfig/assets.h"
#include "core/appconfig/permissions.h"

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
  std::optional<RgbaImage> default_window_icon;  // none: the build has no icon yet
};

// Builds the whole description around the page table, which must outlive it.
Result<GeneratedContext> build_generated_context(const AssetTable& pages);

}  // namespace velorin
