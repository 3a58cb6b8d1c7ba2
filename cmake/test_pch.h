// The headers nearly every test includes, precompiled once for all test executables of the
// sanitized tree (see VORN_TEST_PCH in cmake/vorn.cmake).
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"
