#include "scripts/sservices/aiworker/first_error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace vorn::aiworker {
namespace {

using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;

TEST(FirstError, KeepsTheFirstFailureAndCancelsTheGroupOnlyOnFailure) {
  auto [group, cancel] = Context::Background().WithCancel();
  FirstError first(cancel);
  first.Add(Ok());
  EXPECT_FALSE(group.Done());
  EXPECT_THAT(first.Result(), IsOk());
  first.Add(Fail("lane one stopped"));
  EXPECT_TRUE(group.Done());
  first.Add(Fail("lane two stopped"));
  EXPECT_THAT(first.Result(), ErrorContains("lane one stopped"));
}

}  // namespace
}  // namespace vorn::aiworker
