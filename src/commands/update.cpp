/*
 * Finds, announces and installs new builds along two routes picked by is_packaged: the app store,
 * or the Updater's check, download, verify and install. The automatic loop and the manual check
 * both use check_and_announce, which records its finding as the pending update. On the updater
 * route both install under the `installing` lock, and the `installed` flag set there keeps a
 * second installation from following a successful one. Window queries and page events go to the
 * main loop, by invoke where the answer is needed and by post where it is not.
 */
#include "commands/update.h"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "commands/update/updater.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/tray_menu.h"
#include "platform/platform.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstCheckDelay = 30s;
constexpr auto kPassPause = 3600s;
constexpr int kIdleAttempts = 360;
constexpr auto kIdleRetry = 60s;
constexpr auto kIdleAfter = std::chrono::milliseconds(120'000);

constexpr std::string_view kStoreNotInstalled =
    "The update was not installed. You can update in the Microsoft Store app.";

std::string could_not_update(const std::string& why) {
  return "Could not update: " + why;
}

void send_progress(App& app, uint32_t percent) {
  // Posted, so the download does not wait for the pages. The percentage is captured by value
  // because this call may have returned before the posted work runs.
  app.platform().main_loop.post(
      [&app, percent] { app.platform().pages.emit_all("update:progress", percent); });
}

Status<> store_install(App& app) {
  const NativeWindow owner = owner_window_handle(app, WindowId::Settings);
  auto installed = app.platform().app_store.install_update(owner);
  if (!installed) return fail(installed.error());
  // The store call can work and still install nothing; that case has no error text of its own and
  // gets the fixed one.
  if (!*installed) return fail(std::string(kStoreNotInstalled));
  return ok();
}

// The updater's sequence of an installation the user asked for, with progress.
Status<> updater_install(App& app, std::stop_token stop) {
  // The caller holds the `installing` lock throughout, which also covers the write to `installed`
  // at the end.
  auto updater = Updater::build(app);
  if (!updater) return fail(updater.error());
  auto update = updater->check(stop);
  if (!update) return fail(update.error());
  // No newer build counts as success, but `installed` stays false, so a later call can still
  // install.
  if (!*update) return ok();
  // Asked before the download, so a program that cannot be replaced does not fetch a package for
  // nothing.
  if (auto can = updater->can_install(); !can) return fail(could_not_update(can.error()));

  uint64_t received = 0;
  auto bytes = updater->download(
      **update,
      [&](size_t length, std::optional<uint64_t> content_length) {
        // The callback gets the size of each piece, while progress_percent wants the running
        // total: pieces of 300 and 200 bytes are passed on as 300, then 500. Without a percentage
        // no event is sent.
        received += length;
        if (auto percent = progress_percent(received, content_length)) send_progress(app, *percent);
      },
      stop);
  if (!bytes) return fail(could_not_update(bytes.error()));
  if (auto verified = updater->verify(**update, *bytes); !verified)
    return fail(could_not_update(verified.error()));
  // The same bytes that were verified, never read or fetched again.
  if (auto installed = updater->install(**update, *bytes); !installed)
    return fail(could_not_update(installed.error()));
  app.state().updates.installed = true;
  return ok();
}

// Continue stands for a pass that found nothing, failed or left the work to the store; Installed
// ends the loop for good.
enum class PassEnd { Continue, Installed };

// One pass of the automatic loop; every failure ends it quietly.
PassEnd update_pass(App& app, std::stop_token stop) {
  // The setting is read afresh in each pass, so a change counts from the next pass on. While it is
  // off the pass does not even check, and nothing is announced.
  if (!settings_snapshot(app.state()).auto_update) return PassEnd::Continue;
  auto found = check_and_announce(app, stop);
  if (!found || !*found) return PassEnd::Continue;

  if (is_packaged(app)) {
    if (wait_for_idle(app, stop)) (void)app.platform().app_store.install_silently();
    return PassEnd::Continue;
  }

  auto updater = Updater::build(app);
  if (!updater || !updater->can_install()) return PassEnd::Continue;
  // The update installed is the one this second check reports.
  auto update = updater->check(stop);
  if (!update || !*update) return PassEnd::Continue;
  // A build that was put in place but could not take over would fail again the same way.
  if (app.state().updates.stranded.copy() == (*update)->version) return PassEnd::Continue;
  // Fetched and verified before the wait for an idle user, so only the installation itself is left
  // for that moment and a bad package ends the pass early. No progress is reported for this
  // download.
  auto bytes = updater->download(**update, nullptr, stop);
  if (!bytes || !updater->verify(**update, *bytes)) return PassEnd::Continue;
  // Waits before taking the lock: the wait can last hours, and an installation the user asks for
  // meanwhile would be blocked by it.
  if (!wait_for_idle(app, stop)) return PassEnd::Continue;

  UpdateState& updates = app.state().updates;
  std::lock_guard installing(updates.installing);
  // The user may have installed an update by hand during the wait.
  if (updates.installed) return PassEnd::Installed;
  // Hours may have passed since the first verification, so the bytes are verified again right
  // before they are used.
  if (!updater->verify(**update, *bytes)) return PassEnd::Continue;
  if (!updater->install(**update, *bytes)) return PassEnd::Continue;
  updates.installed = true;
  return PassEnd::Installed;
}

}  // namespace

bool is_packaged(App& app) {
  return app.platform().autostart.is_packaged();
}

NativeWindow owner_window_handle(App& app, WindowId first) {
  const std::vector<WindowId> owners = dialog_owners(first);
  // invoke hands back the result, so the lambda may refer to the locals here. A window that exists
  // but has no native handle yet is passed over for the next owner.
  return app.platform().main_loop.invoke([&]() -> NativeWindow {
    ProgramWindows windows(app);
    // Asking only windows that exist: asking a missing one would load the web views.
    for (WindowId owner : owners) {
      if (!windows.exists(owner)) continue;
      if (NativeWindow handle = windows.native_handle(owner); handle != 0) return handle;
    }
    return 0;
  });
}

ordered_json update_info_json(const std::optional<UpdateInfo>& info) {
  if (!info) return nullptr;
  ordered_json out = ordered_json::object();
  out["version"] = info->version;
  out["notes"] = info->notes ? ordered_json(*info->notes) : ordered_json(nullptr);
  return out;
}

std::optional<UpdateInfo> read_pending_update(App& app) {
  return app.state().updates.pending.copy();
}

Result<std::optional<UpdateInfo>> check_and_announce(App& app, std::stop_token stop) {
  std::optional<UpdateInfo> found;
  if (is_packaged(app)) {
    // Every store failure counts as no update.
    auto latest = app.platform().app_store.check_update();
    // The store route supplies only a version; the notes stay empty and reach the pages as null.
    if (latest && *latest) found = UpdateInfo{(*latest)->version, std::nullopt};
  } else {
    auto updater = Updater::build(app);
    if (!updater) return fail(updater.error());
    auto update = updater->check(stop);
    if (!update) return fail(update.error());
    if (*update) found = UpdateInfo{(*update)->version, (*update)->notes};
  }

  // An empty finding is stored too, so an update left pending by an earlier check is dropped once
  // a later one reports none.
  app.state().updates.pending.set(found);
  if (found) {
    MainLoop& loop = app.platform().main_loop;
    loop.post([&app, payload = update_info_json(found)] {
      app.platform().pages.emit_all("update", payload);
    });
    rename_tray_item(app, TrayItem::Update, fmt::format("Update to {}", found->version));
  }
  return found;
}

Status<> install_update_now(App& app, std::stop_token stop) {
  if (is_packaged(app)) return store_install(app);
  UpdateState& updates = app.state().updates;
  std::lock_guard installing(updates.installing);
  // An installation that already succeeded is ending the program.
  if (updates.installed) return ok();
  return updater_install(app, stop);
}

bool is_user_idle(App& app) {
  const bool busy = app.platform().main_loop.invoke([&] {
    ProgramWindows windows(app);
    for (const WindowRecord& window : kWindowTable)
      if (window.busy_when_shown && windows.is_shown(window.id)) return true;
    return false;
  });
  if (busy) return false;
  // An idle time that cannot be read counts as activity, so nothing is installed on a guess.
  // Exactly 120,000 ms is already idle.
  auto idle = app.platform().idle.idle_for();
  return idle && *idle >= kIdleAfter;
}

bool wait_for_idle(App& app, std::stop_token stop) {
  // Checks first and sleeps afterwards, so a user who is already away costs no delay. The limit is
  // 360 checks with 60 s after each, about six hours.
  for (int attempt = 0; attempt < kIdleAttempts; ++attempt) {
    if (is_user_idle(app)) return true;
    if (!app.platform().clock.sleep_for(kIdleRetry, stop)) return false;
  }
  return false;
}

void run_update_loop(App& app, std::stop_token stop) {
  Clock& clock = app.platform().clock;
  if (!clock.sleep_for(kFirstCheckDelay, stop)) return;
  for (;;) {
    // A failed pass looks like an uneventful one here and gets the same hour's pause, so there is
    // no quick retry.
    if (update_pass(app, stop) == PassEnd::Installed) return;
    if (!clock.sleep_for(kPassPause, stop)) return;
  }
}

void auto_update_loop(App& app) {
  run_update_loop(app, app.life_token());
}

void manual_update_check(App& app) {
  const std::string& title = app.description().identity.product_name;
  const std::string& current = app.description().identity.version;
  MessageBoxes& boxes = app.platform().message_boxes;

  std::optional<UpdateInfo> update = read_pending_update(app);
  std::string text;
  // A pending update skips the check and goes straight to the question. Otherwise `text` is filled
  // exactly in the branches that leave `update` empty, so the box below has something to say.
  if (!update) {
    auto checked = check_and_announce(app, app.life_token());
    if (!checked) {
      text = "Could not check for updates. Check your internet connection and try again later.";
    } else if (!*checked) {
      text = fmt::format("You have the latest version ({}).", current);
    } else {
      update = *checked;
    }
  }
  if (!update) {
    (void)boxes.show(title, text, MessageButtons::Ok, MessageIcon::Info);
    return;
  }
  text = fmt::format(
      "A new version {} is ready (you have {}).\n\nUpdate now? It takes a few seconds and the "
      "app starts again by itself.",
      update->version, current);
  if (boxes.show(title, text, MessageButtons::YesNo, MessageIcon::Info) != MessageAnswer::Yes)
    return;
  // On the updater route the installation checks again, so the build installed can be newer than
  // the version named in the question.
  if (auto installed = install_update_now(app, app.life_token()); !installed)
    (void)boxes.show(title, installed.error(), MessageButtons::Ok, MessageIcon::Info);
}

}  // namespace velorin
