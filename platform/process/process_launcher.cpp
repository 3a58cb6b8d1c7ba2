#include "platform/process/process_launcher.h"

namespace vorn::process {

ProcessLauncher::~ProcessLauncher() = default;

}  // namespace vorn::process
