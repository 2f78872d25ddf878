#pragma once
// The program's own updater: reads the update manifests of the build's configuration, downloads
// a newer package, checks its signature against the build's public key and puts it in place of
// the running program, then starts the new program and ends this one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "commands/update/manifest.h"
#include "commands/update/minisign.h"

namespace velorin {

class App;
class HttpClient;

// What a build without an update-signing key answers to every installation.
inline constexpr std::string_view kNoUpdateKey =
    "this build carries no update-signing key, so it cannot install updates; download the new "
    "version from the maker's page";

// Called once per piece of the package as it arrives: the piece's length and the response's
// announced length (nothing when it announced none or an unreadable one).
using DownloadChunk = std::function<void(size_t length, std::optional<uint64_t> content_length)>;

// The download's progress in whole percent after `received` bytes, or nothing when the length
// is unknown or 0. Not clamped: a body longer than announced goes past 100.
std::optional<uint32_t> progress_percent(uint64_t received, std::optional<uint64_t> length);

// A "Content-Length" value as an unsigned decimal (an optional leading '+'), or nothing when it
// holds anything else or characters outside visible ASCII and tabs.
std::optional<uint64_t> parse_content_length(std::string_view value);

// "404 Not Found"; "<unknown status code>" stands in for a phrase the code has none of.
std::string status_line(int status);

class Updater {
 public:
  // Fails when the build names no manifest, the App has no HTTP client, or the build's key is
  // there but unreadable. A build without a key gets an updater that checks but never installs.
  static Result<Updater> build(App& app);

  // The manifests in the configured order: the first one that answers decides. Nothing when
  // it offers no version newer than this build's.
  Result<std::optional<ManifestUpdate>> check(std::stop_token stop);
  // Fails with kNoUpdateKey when this build cannot install: then nothing is worth downloading.
  Status<> can_install() const;
  Result<std::string> download(const ManifestUpdate& update, const DownloadChunk& on_chunk,
                               std::stop_token stop);
  // The package against the update's signature under the build's key; the signed comment must
  // also name the manifest's version ("version:0.7.0"), so that an old signed package cannot
  // be offered again under a newer version.
  Status<> verify(const ManifestUpdate& update, std::string_view bytes) const;
  // Puts `bytes` in place of the program, then hands over: gives up the hotkeys, the tray icon
  // and the single-instance name, and only when each of them let go starts the new program and
  // asks the main loop to end with code 0. When a release or the start fails, this program
  // takes back what it gave up, records the update's version as stranded (the new build is in
  // place but never took over) and fails with what went wrong.
  Status<> install(const ManifestUpdate& update, std::string_view bytes);

  const std::filesystem::path& target() const { return target_; }

 private:
  Updater() = default;
  Status<> hand_over();
  // What a hand-over had given up besides the hotkeys, which it always gives up first.
  struct GivenUp {
    bool name = false;  // the single-instance name
    bool tray = false;  // the tray icon
  };
  // Takes back the hotkeys and what else was given up; whatever went wrong, or nothing.
  std::string take_back(GivenUp given_up);
  App* app_ = nullptr;
  std::shared_ptr<HttpClient> http_;
  std::vector<std::string> endpoints_;
  std::optional<MinisignPublicKey> key_;
  std::string current_version_;
  std::string user_agent_;
  std::filesystem::path target_;
};

}  // namespace velorin
