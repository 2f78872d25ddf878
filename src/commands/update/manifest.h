#pragma once
// The update manifest: {"version", "notes", "pub_date", "platforms": {<platform>: {"url",
// "signature"}}}. This build reads the entry of its own platform, "linux-" followed by the
// processor architecture it was built for; the package there is the new executable itself and
// its signature the Base64 form of a minisign signature file.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velorin {

// "linux-x86_64", "linux-aarch64", ...: the platform entry this build reads.
std::string_view update_platform_key();

struct ManifestUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // the signature file's text, decoded from the manifest's Base64
};

// Nothing when the manifest's version is not newer than `current_version`. Fails when the text
// is no manifest, its version is unreadable, or a newer version lacks this platform's entry.
Result<std::optional<ManifestUpdate>> read_manifest(std::string_view text,
                                                    std::string_view current_version,
                                                    std::string_view platform_key);

}  // namespace velorin
