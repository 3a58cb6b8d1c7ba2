#pragma once
// The process's own standard streams, for code that must write to the real standard output
// or error whatever a terminal was configured with. They are constructed when first asked
// for, not at load: a start that writes nothing through them does not pay for them.

#include <iosfwd>
#include <string_view>

namespace vorn {

std::istream& ProcessStdin();
std::ostream& ProcessStdout();
std::ostream& ProcessStderr();

/// The three objects, possibly not constructed yet: references to hold for later, used only
/// after MakeProcessStreams() (the terminal makes them before it runs a command).
struct ProcessStreams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};
ProcessStreams ProcessStreamsMadeOnUse();
void MakeProcessStreams();
/// Whether the streams were made (by any of the functions above).
bool ProcessStreamsMade();

/// `text` written to standard output or error and flushed: through the stream once it is
/// made, straight to the descriptor before (after what C's stdio holds), as one write.
void WriteProcessStdout(std::string_view text);
void WriteProcessStderr(std::string_view text);

}  // namespace vorn
