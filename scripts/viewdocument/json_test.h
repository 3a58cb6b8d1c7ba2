#pragma once
// JSON helpers of the record writer tests: a JSON text decoded to compare against, and the bytes
// of a written record as they are hashed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.h"
#include "platform/json/unmarshal.h"
#include "platform/json/value.h"
#include "scripts/viewdocument/portable_components.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument::testing {

/// `text` decoded as Go decodes it; a text that does not decode fails the test and gives null.
inline json::Value Decoded(std::string_view text) {
  Expected<json::Value> value = json::Unmarshal(text);
  EXPECT_THAT(value, ::vorn::testing::IsOk()) << text;
  return value ? std::move(*value) : json::Value();
}

/// The digest bytes of a written record; a record that did not write fails the test.
inline std::string Text(const Expected<json::Value>& written) {
  EXPECT_THAT(written, ::vorn::testing::IsOk());
  return written ? DigestText(*written) : std::string();
}

}  // namespace vorn::viewdocument::testing
