#pragma once
// The process's own standard streams, for code that must write to the real standard output
// or error whatever a terminal was configured with.

#include <iosfwd>

namespace vorn {

std::istream& ProcessStdin();
std::ostream& ProcessStdout();
std::ostream& ProcessStderr();

}  // namespace vorn
