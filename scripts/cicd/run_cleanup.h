#pragma once
// What a CI run leaves behind and its removal: the run label its containers carry (runLabel),
// the removal of labelled containers (removeRunContainers) and the throw-away container that
// deletes files a run's containers left in its directory (cleanupWithDocker).

#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::outside {
struct Outside;
}

namespace vorn::cicd {

/// "vorn.ci.run=" and the first 16 bytes of the SHA-256 digest of `dir` as 32 lower-case hex
/// digits. Callers pass the run directory with its links resolved.
std::string runLabel(std::string_view dir);

/// Deletes everything inside `dir` (not `dir` itself) with `image` run by the docker program
/// at `docker`: as root without network, every capability dropped but DAC_OVERRIDE and
/// FOWNER, no new privileges, a read-only root, the run's label, `dir` mounted at
/// /vorn-ci-run, for at most 10 minutes. Fails with "unsupported run directory path %q"
/// (kInvalidArgument) for a relative `dir` or one holding ",", ":", '"', NUL, CR or LF; a
/// failed run fails with "%w: %s" (its failure and its output, redacted and trimmed) after
/// one pass of cleanupContainers.
[[nodiscard]] Status cleanupWithDocker(const outside::Outside& outside, std::string_view docker,
                                       std::string_view image, std::string_view dir);

/// cleanupContainers up to 4 times in a row without a pause, up to the first success; the
/// last pass's outcome.
[[nodiscard]] Status removeRunContainers(const outside::Outside& outside, std::string_view docker,
                                         std::string_view label);

}  // namespace vorn::cicd
