#include "platform/base/process_streams.h"

#include <iostream>

namespace vorn {

std::istream& ProcessStdin() { return std::cin; }
std::ostream& ProcessStdout() { return std::cout; }
std::ostream& ProcessStderr() { return std::cerr; }

}  // namespace vorn
