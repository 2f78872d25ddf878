#include "commands/update.h"

#include "core/app.h"

namespace velorin {

// Updates arrive with signed manifests and their installer; until then the program never
// looks for one.
void auto_update_loop(App&) {}
void manual_update_check(App&) {}
void check_and_announce(App&) {}

}  // namespace velorin
