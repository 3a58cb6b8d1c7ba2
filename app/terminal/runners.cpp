/*
 * Defines the virtual destructors of both runner interfaces out of line.
 */
#include "app/terminal/runners.h"

namespace vorn::terminal {

BlockRunner::~BlockRunner() = default;
CommandLineRunner::~CommandLineRunner() = default;

}  // namespace vorn::terminal
