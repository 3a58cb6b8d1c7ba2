#include "platform/crypto/secret_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vorn::crypto {
namespace {

TEST(SecretBytes, HoldsWhatWasAppendedAcrossGrowth) {
  SecretBytes secret("correct-horse");
  const std::string tail(200, 'x');
  secret.Append(tail);
  EXPECT_EQ(secret.view(), "correct-horse" + tail);
  secret.PopBack();
  EXPECT_EQ(secret.size(), 13 + 199u);
  secret.Clear();
  EXPECT_TRUE(secret.empty());
  secret.PopBack();  // nothing to remove
  EXPECT_TRUE(secret.empty());
}

TEST(SecretBytes, MovingLeavesTheSourceEmpty) {
  SecretBytes from("battery-staple");
  SecretBytes to(std::move(from));
  EXPECT_TRUE(from.empty());  // NOLINT(bugprone-use-after-move): the state after a move is part of the contract
  EXPECT_EQ(to.view(), "battery-staple");
  SecretBytes other("old");
  other = std::move(to);
  EXPECT_EQ(other.view(), "battery-staple");
  EXPECT_TRUE(to.empty());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace vorn::crypto
