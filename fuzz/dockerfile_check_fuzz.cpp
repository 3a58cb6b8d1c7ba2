// The Dockerfile policy of sandboxed builds: any text is checked in bounded time, giving a
// list of images or a refusal with a message.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/base/error.h"
#include "scripts/sservices/aiworker/dockerfilter/build_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = vorn::fuzz::AsText(data, size);
  const vorn::dockerfilter::BuildVariables variables{{"BASE", "alpine"}};
  const auto checked = vorn::dockerfilter::CheckDockerfile(input, &variables);
  if (!checked) {
    VORN_CHECK(checked.error().message().starts_with("vorn sandbox: "), "a failure that is no refusal");
  }
  return 0;
}
