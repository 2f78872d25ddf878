/*
 * Takes an update from the manifest to the running program: build gathers the endpoints, key,
 * version and target path, check finds a newer version, download collects the package in memory,
 * verify checks it and install replaces the program and hands over to it. The steps don't call one
 * another, so the caller must keep their order; install in particular writes whatever bytes it is
 * given. The Updater keeps a plain pointer to the App, which must outlive it.
 */
#include "commands/update/updater.h"

#include <fmt/format.h>

#include "commands/update/reason_phrase.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/hotkeys.h"
#include "net/http.h"
#include "platform/platform.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

// 1 MiB, the size limit given to the fetch of a manifest.
constexpr size_t kMaxManifest = 1 << 20;
// Far above any build of the program; a larger body is no package of ours.
constexpr uint64_t kMaxPackage = uint64_t{512} << 20;
// The whole download, however its pieces trickle: an installation holds the install lock
// meanwhile. Ample for a package of ours on a slow line.
constexpr auto kDownloadLimit = std::chrono::minutes(10);

// Compares whole words between blanks, so "version:0.7.0" is not found in "version:0.7.01".
// Trailing blanks leave an empty last word, which never equals `wanted`.
bool names_version(std::string_view comment, std::string_view version) {
  const std::string wanted = fmt::format("version:{}", version);
  size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
    size_t end = i;
    while (end < comment.size() && comment[end] != ' ' && comment[end] != '\t') ++end;
    if (comment.substr(i, end - i) == wanted) return true;
    i = end;
  }
  return false;
}

}  // namespace

std::optional<uint32_t> progress_percent(uint64_t received, std::optional<uint64_t> length) {
  if (!length || *length == 0) return std::nullopt;
  // Rounds down: 1999 of 2000 bytes is 99, and 100 appears only once all announced bytes are in.
  return static_cast<uint32_t>(received * 100 / *length);
}

std::optional<uint64_t> parse_content_length(std::string_view value) {
  for (char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  // Only one sign is dropped; "++5" fails at the digit check and "+" alone at the empty check.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so `n` cannot wrap. With n = 1844674407370955161 a next digit 5
    // gives exactly UINT64_MAX and passes, while a 6 is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::string status_line(int status) {
  return fmt::format("{} {}", status, reason_phrase(status));
}

Result<Updater> Updater::build(App& app) {
  const GeneratedContext& description = app.description();
  const UpdaterSettings& settings = description.updater;
  if (settings.endpoints.empty()) return fail("this build names no update manifest");
  if (!app.has_state() || !app.state().http_client)
    return fail("the program's HTTP client is not set up");
  Updater updater;
  updater.app_ = &app;
  updater.http_ = app.state().http_client;
  updater.endpoints_ = settings.endpoints;
  // An empty key setting is no error: key_ stays empty, check still works, and can_install and
  // verify fail with kNoUpdateKey.
  if (!settings.pubkey.empty()) {
    auto key = read_minisign_public_key(settings.pubkey);
    if (!key) return fail(key.error());
    updater.key_ = *key;
  }
  const SemanticVersion& version = description.package.version;
  updater.current_version_ = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
  updater.user_agent_ = fmt::format("{}/{}", description.package.name, updater.current_version_);
  const Config& config = app.config();
  // A configured update_target replaces the running executable's path, both as the file that is
  // overwritten and as the program started afterwards.
  updater.target_ = config.update_target.empty() ? app.platform().paths.executable()
                                                 : std::filesystem::path(config.update_target);
  return updater;
}

Result<std::optional<ManifestUpdate>> Updater::check(std::stop_token stop) {
  std::string last_error;
  for (const std::string& endpoint : endpoints_) {
    HttpRequest request;
    request.url = endpoint;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", user_agent_}};
    request.follow_redirects = true;
    request.head_timeout = 30s;
    request.total_timeout = 60s;
    auto response = http_->fetch(request, stop, kMaxManifest);
    if (!response) {
      last_error = fmt::format("the update manifest at {} could not be read: {}", endpoint,
                               response.error().message);
      continue;
    }
    const int status = response->head.status;
    // 204 is a full answer, "no update", so later endpoints are not asked.
    if (status == 204) return std::optional<ManifestUpdate>{};
    if (status < 200 || status > 299) {
      last_error = fmt::format("the update manifest at {} answered with status: {}", endpoint,
                               status_line(status));
      continue;
    }
    auto update = read_manifest(response->body, current_version_, update_platform_key());
    // Success includes "nothing newer", which also ends the search. Only an unusable manifest
    // moves on to the next endpoint.
    if (update) return update;
    last_error = update.error();
  }
  // Only the last endpoint's error is reported. build refuses an empty endpoint list, so there is
  // one by now.
  return fail(last_error);
}

Status<> Updater::can_install() const {
  if (!key_) return fail(std::string(kNoUpdateKey));
  return ok();
}

Result<std::string> Updater::download(const ManifestUpdate& update, const DownloadChunk& on_chunk,
                                      std::stop_token stop) {
  HttpRequest request;
  request.url = update.url;
  request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", user_agent_}};
  // The bytes are checked against the signature, wherever they came from.
  request.follow_redirects = true;
  request.head_timeout = 60s;
  request.chunk_timeout = 60s;
  request.total_timeout = kDownloadLimit;

  std::string bytes;
  std::optional<uint64_t> length;
  int bad_status = 0;
  bool too_large = false;
  HttpSink sink;
  sink.on_head = [&](const HttpHead& head) {
    if (head.status < 200 || head.status > 299) {
      // The callback can only say stop or go on, so the reason is kept in a local and turned into
      // an error after the transfer.
      bad_status = head.status;
      return false;
    }
    if (const std::string* value = head.find("content-length"))
      length = parse_content_length(*value);
    // An announced oversize is refused before any of the body is collected.
    if (length && *length > kMaxPackage) {
      too_large = true;
      return false;
    }
    return true;
  };
  sink.on_data = [&](std::string_view piece) {
    // The announced length may be absent or wrong, so the real size is limited too, before the
    // piece is stored.
    if (bytes.size() + piece.size() > kMaxPackage) {
      too_large = true;
      return false;
    }
    if (on_chunk) on_chunk(piece.size(), length);
    bytes.append(piece);
    return true;
  };
  auto head = http_->stream(request, sink, stop);
  if (!head) return fail(head.error().message);
  if (bad_status) return fail("Download request failed with status: " + status_line(bad_status));
  if (too_large) return fail("the package is larger than any build of this program");
  return bytes;
}

Status<> Updater::verify(const ManifestUpdate& update, std::string_view bytes) const {
  // Checked here as well, so that verify does not depend on can_install having been called.
  if (!key_) return fail(std::string(kNoUpdateKey));
  auto comment = verify_minisign(*key_, update.signature, bytes);
  if (!comment) return fail(comment.error());
  if (!names_version(*comment, update.version))
    return fail(fmt::format("the signature is not for version {}", update.version));
  return ok();
}

Status<> Updater::install(const ManifestUpdate& update, std::string_view bytes) {
  Platform& platform = app_->platform();
  // When the replacement fails, nothing has been given up yet and the version is not stranded,
  // because this program still holds everything it needs.
  if (auto replaced = platform.self_install.replace_program(target_, bytes); !replaced)
    return replaced;
  auto handed = hand_over();
  // From here the new build is already in place, so a failed hand-over must be remembered.
  if (!handed) app_->state().updates.stranded.set(update.version);
  return handed;
}

// The new program takes the hotkeys, the tray and the name at its start, and cannot get any
// of them while this one still holds it: a grab it loses stays lost, and a start that finds
// the name taken hands itself to this dying process and ends. So everything is given up first
// and the new program is started only when all of it was.
Status<> Updater::hand_over() {
  Platform& platform = app_->platform();
  MainLoop& loop = platform.main_loop;
  if (auto released = loop.invoke([&] { return platform.hotkeys.release_all(); }); !released)
    return fail("the hotkeys were not given up: " + released.error() + take_back({}));
  // A program without its tray (one still starting) has no icon to give up.
  const bool tray = app_->tray_built();
  // Asked once and kept, so that the failure paths below show the icon again only if there was one
  // to hide.
  if (tray)
    if (auto hidden = loop.invoke([&] { return platform.tray.set_shown(false); }); !hidden)
      return fail("the tray icon was not given up: " + hidden.error() + take_back({.tray = true}));
  // `name` is set even when the release itself failed, so reclaiming is tried in either case.
  if (auto released = platform.single_instance.release(); !released)
    return fail(released.error() + take_back({.name = true, .tray = tray}));
  if (auto started = platform.self_install.start_program(target_); !started)
    return fail(started.error() + take_back({.name = true, .tray = tray}));
  // Reached only after the new program was started; on every earlier failure this one keeps
  // running.
  loop.quit(0);
  return ok();
}

// Tries every step even when one fails, and returns the problems each with a leading "; ", ready
// to append to the caller's message. It is empty when all went well.
std::string Updater::take_back(GivenUp given_up) {
  Platform& platform = app_->platform();
  std::string problems;
  if (given_up.name)
    if (auto reclaimed = platform.single_instance.reclaim(); !reclaimed)
      problems += "; " + reclaimed.error();
  for (const HotkeyFailure& failure : register_hotkeys(*app_))
    problems += "; " + failure.hotkey + ": " + failure.message;
  if (given_up.tray)
    if (auto shown = platform.main_loop.invoke([&] { return platform.tray.set_shown(true); });
        !shown)
      problems += "; the tray icon is not shown again: " + shown.error();
  return problems;
}

}  // namespace velorin
