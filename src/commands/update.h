#pragma once
// Self-update: the check and its announcement, the installation, the automatic loop and the
// tray's manual check. A packaged install goes through its store; any other through the
// program's own updater (commands/update/updater.h).
#include <optional>
#include <stop_token>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "core/update_state.h"
#include "core/windows.h"
#include "platform/windows.h"

namespace velorin {

class App;

// Whether this is a packaged install, updated and rated through its store. Asked at every use.
bool is_packaged(App& app);

// The native handle of the first of dialog_owners(first) whose window exists and has one; 0 for
// none.
NativeWindow owner_window_handle(App& app, WindowId first);

// {"version": ..., "notes": ... or null}; null for no update.
ordered_json update_info_json(const std::optional<UpdateInfo>& info);

std::optional<UpdateInfo> read_pending_update(App& app);

// Looks for an update and records the finding as the pending update. When there is one, the
// windows get "update" and the tray's "update" item reads "Update to <version>". A failed check
// changes nothing and fails with the updater's text; the store route never fails.
Result<std::optional<UpdateInfo>> check_and_announce(App& app, std::stop_token stop = {});

// Installs the newest update now, sending "update:progress" while the package downloads. On the
// updater route success ends the program (it restarts as the new build); with no update it
// succeeds at once. Only one installation runs at a time: a second waits for the first, and
// does nothing after one succeeded.
Status<> install_update_now(App& app, std::stop_token stop = {});

// True as soon as the user is idle, checking once a minute; false after 360 checks or when
// `stop` fires.
bool wait_for_idle(App& app, std::stop_token stop);
// No pop-up of the program showing and two minutes without input.
bool is_user_idle(App& app);

// Runs for the life of the program: first check 30 s after start, then an hour after each
// pass ends; with `auto_update` on, an update is installed while the user is away.
void auto_update_loop(App& app);
// The same, ending when `stop` fires.
void run_update_loop(App& app, std::stop_token stop);

// The tray's "Check for updates": checks (or takes the pending update), tells the user in a
// message box and installs when asked to.
void manual_update_check(App& app);

}  // namespace velorin
