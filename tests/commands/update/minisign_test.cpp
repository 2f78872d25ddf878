// The update's public key as a minisign key file.
#include "commands/update/minisign.h"

#include <gtest/gtest.h>

#include "support/minisign_signer.h"

namespace velorin {
namespace {

using testing::SigningKey;

TEST(UpdateKey, OnlyAMinisignPublicKeyFileIsAKey) {
  SigningKey key;
  auto good = read_minisign_public_key(key.public_key());
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->key_id, key.key_id);
  EXPECT_FALSE(read_minisign_public_key("not base64!"));
  // The bare key line without its file.
  const std::string file = *decode_base64(key.public_key());
  EXPECT_FALSE(read_minisign_public_key(testing::base64(file.substr(file.find('\n') + 1))));
  EXPECT_FALSE(read_minisign_public_key(testing::base64("untrusted comment: x\nRWQ=\n")));
}

}  // namespace
}  // namespace velorin
