// known_hosts files as a user's machine holds them: any text parses or fails with a message
// naming its line, and every host pattern of it matches without running away.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "platform/ssh/known_hosts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = vorn::fuzz::AsText(data, size);
  const vorn::Expected<vorn::ssh::KnownHosts> parsed =
      vorn::ssh::KnownHosts::Parse(input, "known_hosts");
  if (!parsed) {
    VORN_CHECK(parsed.error().message().starts_with("known_hosts:"), "a failure without its line");
  }
  // The first line as a pattern, the rest as the text it is matched against.
  const std::size_t newline = input.find('\n');
  if (newline != std::string_view::npos) {
    const std::string_view pattern = input.substr(0, newline);
    const std::string_view text = input.substr(newline + 1);
    const bool matched = vorn::ssh::MatchHostPattern(pattern, text);
    if (pattern == "*") VORN_CHECK(matched, "* did not match");
  }
  return 0;
}
