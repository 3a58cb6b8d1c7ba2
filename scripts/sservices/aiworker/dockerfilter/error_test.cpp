/*
 * Checks that a refusal's status and text can be read back from the vorn::Error carrying it, both
 * directly and after the error has been wrapped with more context.
 */
#include "scripts/sservices/aiworker/dockerfilter/error.h"

#include <string>

#include <gtest/gtest.h>

namespace vorn::dockerfilter {
namespace {

TEST(DockerfilterError, CarriesStatusAndMessage) {
  struct Case {
    vorn::Error error;
    int status;
    std::string message;
    ErrorCode code;
  };
  const Case cases[] = {
      {NewError(403, "vorn sandbox: denied"), 403, "vorn sandbox: denied",
       ErrorCode::kPermissionDenied},
      {NewError(500, "engine failed"), 500, "engine failed", ErrorCode::kInvalidArgument},
      {NewError(404, ""), 404, "", ErrorCode::kInvalidArgument},
      {Refusal("invalid stage"), 403, "vorn sandbox: invalid stage", ErrorCode::kPermissionDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // As gives null when no such detail is attached, so the assertion below must come before the
    // fields are read.
    const Error* detail = c.error.As<Error>();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->Status, c.status);
    EXPECT_EQ(detail->Message, c.message);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.code(), c.code);
  }
}

TEST(DockerfilterError, IsFoundThroughWrapping) {
  // Wrapping adds context to the outer error only; the detail keeps its own message, without
  // "starting execution".
  const vorn::Error wrapped = vorn::Error::Wrap("starting execution", Refusal("invalid stage"));
  const Error* detail = wrapped.As<Error>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Status, 403);
  EXPECT_EQ(detail->Message, "vorn sandbox: invalid stage");
}

}  // namespace
}  // namespace vorn::dockerfilter
