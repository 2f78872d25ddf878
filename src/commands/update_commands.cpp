/*
 * Turns the pages' update commands into calls of the update code and the results into JSON,
 * passing a failure's error on.
 */
#include "commands/update_commands.h"

#include "commands/update.h"
#include "core/app.h"

namespace velorin {

Result<ordered_json> update_state(App& app, const CommandInput&) {
  ordered_json out = ordered_json::object();
  out["store"] = is_packaged(app);
  out["pending"] = update_info_json(read_pending_update(app));
  return out;
}

Result<ordered_json> check_update(App& app, const CommandInput&) {
  auto found = check_and_announce(app, app.life_token());
  if (!found) return fail(found.error());
  // Finding no update is a success too and becomes null; only a failed check returns above.
  return update_info_json(*found);
}

Result<ordered_json> install_update(App& app, const CommandInput&) {
  auto installed = install_update_now(app, app.life_token());
  if (!installed) return fail(installed.error());
  return ordered_json(nullptr);
}

}  // namespace velorin
