#include "platform/base/process_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {
namespace {

std::optional<std::string> Getenv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

TEST(ProcessEnv, LookupAgreesWithGetenv) {
  ASSERT_EQ(::setenv("VORN_ENV_TEST_A", "one", 1), 0);
  ASSERT_EQ(::setenv("VORN_ENV_TEST_AB", "two=2", 1), 0);
  ASSERT_EQ(::setenv("VORN_ENV_TEST_EMPTY", "", 1), 0);
  ASSERT_EQ(::setenv("Q", "single", 1), 0);
  ::unsetenv("VORN_ENV_TEST_MISSING");
  // A name is read as a C string: up to its first NUL. "=" inside a name is matched as getenv
  // matches it, against the entry's bytes.
  for (const std::string_view name :
       {std::string_view("VORN_ENV_TEST_A"), std::string_view("VORN_ENV_TEST_AB"),
        std::string_view("VORN_ENV_TEST_"), std::string_view("VORN_ENV_TEST_EMPTY"),
        std::string_view("VORN_ENV_TEST_MISSING"), std::string_view("Q"), std::string_view(""),
        std::string_view("VORN_ENV_TEST_A\0B", 17), std::string_view("VORN_ENV_TEST_AB=two"),
        std::string_view("\0VORN_ENV_TEST_A", 16)}) {
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ(LookupProcessEnv(name), Getenv(name));
  }
  EXPECT_EQ(LookupProcessEnv("VORN_ENV_TEST_AB"), "two=2");
  EXPECT_EQ(LookupProcessEnv("VORN_ENV_TEST_EMPTY"), "");
}

TEST(ProcessEnv, ConsultedNamesAreSortedAndDistinct) {
  for (const char* name : {"VORN_ENV_USE_B", "VORN_ENV_USE_A", "VORN_ENV_USE_B"}) {
    (void)LookupProcessEnv(name);
  }
  const ProcessEnvUse use = ProcessEnvConsulted();
  for (size_t i = 1; i < use.names.size(); ++i) EXPECT_LT(use.names[i - 1], use.names[i]);
  int seen = 0;
  for (const std::string& name : use.names) seen += name.starts_with("VORN_ENV_USE_");
  EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace vorn
