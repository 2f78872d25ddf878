/*
 * Answers each store request defined here with the same failure, touching neither the window nor
 * any state, so callers need no special case.
 */
#include "platform/linux/store_none.h"

namespace velorin {
namespace {
constexpr const char* kNoStore = "there is no application store on this system";
}

Result<std::optional<StoreUpdate>> NoStore::check_update() {
  return fail(kNoStore);
}

Result<bool> NoStore::install_silently() {
  return fail(kNoStore);
}

Result<bool> NoStore::install_update(NativeWindow) {
  return fail(kNoStore);
}

Status<> NoStore::request_rating(NativeWindow) {
  return fail(kNoStore);
}

}  // namespace velorin
