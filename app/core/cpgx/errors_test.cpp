/*
 * Checks that the three keyed errors carry their key, no cause and the right source file, and that
 * their JSON holds the key alone.
 */
#include "app/core/cpgx/errors.h"

#include <gtest/gtest.h>

#include "app/core/gerr/err.h"

namespace vorn::cpgx {
namespace {

TEST(Cpgx, KeyedErrorsWithoutCause) {
  const std::pair<const Error*, std::string> cases[] = {
      {&ErrUnique(), "unique"}, {&ErrNotNull(), "not_null"}, {&ErrDB(), "db"}};
  for (const auto& [error, key] : cases) {
    SCOPED_TRACE(key);
    const gerr::Err* err = error->As<gerr::Err>();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->Key, key);
    EXPECT_FALSE(err->Err.has_value());
    // The recorded file is the one calling `NewError`, not err.cpp.
    EXPECT_TRUE(std::string_view(err->File).ends_with("errors.cpp"));
    EXPECT_EQ(gerr::MarshalJSON(*err), "{\"key\":\"" + key + "\"}");
  }
}

}  // namespace
}  // namespace vorn::cpgx
