/*
 * Answers each store request with the same failure and does no work, so callers get an error
 * rather than "no update", and the owner window goes unused.
 */
#include "platform/linux/app_store_none.h"

namespace velorin {
namespace {
constexpr const char* kNoAppStore = "there is no application store on this system";
}

Result<std::optional<AppStoreUpdate>> NoAppStore::check_update() {
  return fail(kNoAppStore);
}

Result<bool> NoAppStore::install_silently() {
  return fail(kNoAppStore);
}

Result<bool> NoAppStore::install_update(NativeWindow) {
  return fail(kNoAppStore);
}

Status<> NoAppStore::request_rating(NativeWindow) {
  return fail(kNoAppStore);
}

}  // namespace velorin
