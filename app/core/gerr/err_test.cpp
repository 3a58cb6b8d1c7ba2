#include "app/core/gerr/err.h"

#include <gtest/gtest.h>

namespace vorn::gerr {
namespace {

TEST(Err, RecordsItsCallerAndKeepsTheCause) {
  const Error cause("connection refused", ErrorCode::kUnavailable);
  const int line = __LINE__ + 1;
  const Error wrapped = WrapErr("db", cause);
  EXPECT_EQ(wrapped.message(), "db: connection refused");
  EXPECT_TRUE(wrapped.Is(cause));
  EXPECT_EQ(wrapped.code(), ErrorCode::kUnavailable);
  const Err* err = wrapped.As<Err>();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Key, "db");
  EXPECT_TRUE(std::string_view(err->File).ends_with("err_test.cpp"));
  EXPECT_EQ(err->Line, line);
  EXPECT_NE(err->Func.find("TestBody"), std::string::npos);
  EXPECT_EQ(MarshalJSON(*err), R"({"key":"db"})");

  const Error made = NewError("unique", "");
  EXPECT_EQ(made.message(), "unique");
  ASSERT_NE(made.As<Err>(), nullptr);
  EXPECT_FALSE(made.As<Err>()->Err.has_value());
}

TEST(Err, PackageErrors) {
  struct Case {
    const Error& error;
    std::string key;
    std::string cause;
  };
  const Case cases[] = {{ErrFunctionCall(), "call", "function call"},
                        {ErrGeneral(), "general", "general error"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const Err* err = c.error.As<Err>();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Key, c.key);
    ASSERT_TRUE(err->Err.has_value());
    EXPECT_EQ(err->Err->message(), c.cause);
    EXPECT_EQ(MarshalJSON(*err), "{\"key\":\"" + c.key + "\"}");
  }
  EXPECT_TRUE(ErrGeneral().Is(ErrGeneral()));
}

}  // namespace
}  // namespace vorn::gerr
