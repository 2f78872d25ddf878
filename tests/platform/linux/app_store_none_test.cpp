#include "platform/linux/app_store_none.h"

#include <gtest/gtest.h>

namespace velorin {
namespace {

TEST(NoAppStore, IsNotThereAndEveryCallSaysSo) {
  NoAppStore store;
  EXPECT_FALSE(store.available());
  auto update = store.check_update();
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error(), "there is no application store on this system");
  EXPECT_FALSE(store.install_silently());
  EXPECT_FALSE(store.install_update(0));
  EXPECT_FALSE(store.request_rating(0));
}

}  // namespace
}  // namespace velorin
