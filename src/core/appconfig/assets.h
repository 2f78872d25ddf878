#pragma once
// The program's web pages, compiled in: every file of the page build as one Brotli stream,
// served from memory on the app origin.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/windows.h"

namespace velorin {

struct AssetEntry {
  std::string_view path;  // "/assets/index-B-udYWHs.js": the exact lookup key
  std::string_view data;  // Brotli stream
};

// The hashes ("'sha256-…'") of one page's inline scripts.
struct PageScriptHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

struct AssetTable {
  std::span<const AssetEntry> entries;
  std::span<const std::string_view> script_hashes;  // one per module script
  std::span<const PageScriptHashes> inline_script_hashes;
};

// The table generated from web/ by the build.
const AssetTable& compiled_asset_table();

// The decompressed bytes of the entry at exactly `key`, or nothing when there is none or its
// stream does not decompress. Each call decompresses afresh.
std::optional<std::string> find_asset(const AssetTable& table, std::string_view key);

// The page policy of the page at `page_key`: `policy_base` with a `script-src` of 'self', every
// module script hash and the page's own inline-script hashes.
std::string page_policy(const AssetTable& table, std::string_view policy_base,
                        std::string_view page_key);

// Answers a request for a file on the app origin from `table`, pages under `policy_base`.
AppResponse serve_app_request(const AssetTable& table, std::string_view policy_base,
                              const AppRequest& request);

}  // namespace velorin
