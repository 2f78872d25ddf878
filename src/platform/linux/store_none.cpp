#include "platform/linux/store_none.h"

namespace velorin {
namespace {
constexpr const char* kNoStore = "there is no application store on this system";
}

Result<std::optional<StoreUpdate>> NoStore::check_update() {
  return fail(kNoStore);
}

Status<> NoStore::install_update(bool) {
  return fail(kNoStore);
}

Status<> NoStore::request_rating() {
  return fail(kNoStore);
}

}  // namespace velorin
