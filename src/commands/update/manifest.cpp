/*
 * Reads an update manifest and picks out the package for one platform, with its version, notes,
 * address and signature. The version is settled first: unless it is newer than the current one,
 * the result is an empty optional and the platform entries are not looked at. The signature is
 * only decoded from Base64 here, not checked against any package.
 */
#include "commands/update/manifest.h"

#include <fmt/format.h>

#include "base/json.h"
#include "commands/update/minisign.h"
#include "commands/update/version.h"

namespace velorin {

// Chosen when the program is built, so the key names the architecture it was compiled for and not
// the machine's: a 32-bit x86 build on a 64-bit processor still gives "linux-i686". An
// architecture without a name stops the build.
std::string_view update_platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "linux-riscv64";
#else
#error "no update platform name for this processor architecture"
#endif
}

Result<std::optional<ManifestUpdate>> read_manifest(std::string_view text,
                                                    std::string_view current_version,
                                                    std::string_view platform_key) {
  auto parsed = parse_json_bounded(text);
  // Text that does not parse becomes a null value, which the object test below refuses with the
  // same message.
  const json manifest = parsed ? std::move(parsed).value() : json();
  if (!manifest.is_object()) return fail("the update manifest is not a JSON object");
  const auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string())
    return fail("the update manifest has no version");
  const std::string version_text = version->get<std::string>();
  if (!parse_version(version_text))
    return fail(fmt::format("the update manifest's version {} is not a version", version_text));
  // With 1.4.0 running, a manifest for 1.4.0 succeeds with nothing, even if it has no package for
  // this platform.
  if (!is_newer_version(version_text, current_version)) return std::optional<ManifestUpdate>{};

  ManifestUpdate update;
  update.version = version_text;
  // Notes are optional: missing ones, or ones that are not a string, stay unset and do not fail
  // the manifest.
  if (const auto notes = manifest.find("notes"); notes != manifest.end() && notes->is_string())
    update.notes = notes->get<std::string>();

  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object())
    return fail("the update manifest has no platforms");
  const auto entry = platforms->find(std::string(platform_key));
  if (entry == platforms->end() || !entry->is_object())
    return fail(fmt::format("the update manifest has no package for {}", platform_key));
  const auto url = entry->find("url");
  if (url == entry->end() || !url->is_string())
    return fail("the `url` field was not set on the updater response");
  const auto signature = entry->find("signature");
  if (signature == entry->end() || !signature->is_string())
    return fail("the `signature` field was not set on the updater response");
  update.url = url->get<std::string>();
  auto decoded = decode_base64(signature->get<std::string>());
  if (!decoded) return fail("the update's signature is not Base64");
  update.signature = std::move(*decoded);
  return std::optional<ManifestUpdate>(std::move(update));
}

}  // namespace velorin
