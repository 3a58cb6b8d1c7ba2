/*
 * Opens the C library, which is there on any glibc system, and a library that does not exist, to
 * check that a bound function can be called and that both kinds of failure give their full
 * message.
 */
#include "platform/base/shared_library.h"

#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace vorn {
namespace {

using testing::ErrorIs;
using testing::HasError;
using testing::IsOk;

TEST(SharedLibrary, BindsAFunctionOfAnOpenedLibrary) {
  auto libc = SharedLibrary::Open({"libc.so.6", "the test", "libc6"});
  ASSERT_THAT(libc, IsOk());
  // Bind deduces the function type from this pointer and casts the address to it unchecked, so the
  // declaration must match the real signature of strlen.
  size_t (*length)(const char*) = nullptr;
  ASSERT_THAT(libc->Bind("strlen", length), IsOk());
  EXPECT_EQ(length("four"), 4u);
}

TEST(SharedLibrary, MissingLibraryNamesWhatNeedsItAndItsPackage) {
  const auto missing = SharedLibrary::Open({"libvorn-missing.so.7", "the test client", "vorn-x"});
  EXPECT_THAT(missing, HasError(ErrorCode::kFailedPrecondition));
  // The text after "(Debian package vorn-x): " is the dynamic loader's own, so this expectation
  // follows glibc's wording.
  EXPECT_THAT(missing, ErrorIs("the test client needs libvorn-missing.so.7 (Debian package "
                               "vorn-x): libvorn-missing.so.7: cannot open shared object file: "
                               "No such file or directory"));
}

TEST(SharedLibrary, MissingFunctionNamesTheLibrary) {
  auto libc = SharedLibrary::Open({"libc.so.6", "the test", "libc6"});
  ASSERT_THAT(libc, IsOk());
  void (*function)() = nullptr;
  const Status bound = libc->Bind("vorn_no_such_function", function);
  EXPECT_THAT(bound, ErrorIs("libc.so.6 has no function vorn_no_such_function (is the installed "
                             "version too old?)"));
  // Bind returns before it assigns when the symbol is not found, so the caller's pointer keeps its
  // earlier value.
  EXPECT_EQ(function, nullptr);
}

}  // namespace
}  // namespace vorn
