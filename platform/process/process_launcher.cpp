/*
 * Defines both interfaces' virtual destructors out of line, anchoring their vtables here.
 */
#include "platform/process/process_launcher.h"

namespace vorn::process {

Child::~Child() = default;

ProcessLauncher::~ProcessLauncher() = default;

}  // namespace vorn::process
