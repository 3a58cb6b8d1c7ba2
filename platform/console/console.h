#pragma once
// Console: the terminal a person sits at, opened directly rather than through the standard
// streams, so that prompts work while those are redirected or piped. One Open gives the pair
// of handles of one prompt; TtyConsole is the process's controlling terminal (/dev/tty), the
// fake (testing/) answers from a script.

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/crypto/secret_bytes.h"

namespace vorn::console {

/// The two handles of one opened console: input (opened for reading and writing) and output
/// (opened for writing). Not thread-safe.
class Session {
 public:
  virtual ~Session();
  /// Writes `text` to the output.
  [[nodiscard]] virtual Status Write(std::string_view text) = 0;
  /// Switches echo off, writes `prompt` and reads one line (echo is switched back on every way
  /// out, so nothing typed after the prompt appeared is echoed); the line end is not part of
  /// it. A backspace removes the byte before it. End of
  /// input after some bytes gives those bytes; before any byte, "EOF" (ErrUnexpectedEof is not
  /// used: the Go text is "EOF"). The context's error when it ends while waiting.
  [[nodiscard]] virtual Expected<crypto::SecretBytes> ReadSecretLine(const Context& ctx,
                                                                 std::string_view prompt) = 0;
  /// Reads one line with echo on, up to and including its line break, in pieces of up to
  /// 4096 bytes; at the end of the input, what was read so far (possibly nothing). The
  /// context's error when it ends while waiting.
  [[nodiscard]] virtual Expected<std::string> ReadLine(const Context& ctx) = 0;
  /// Closes both handles (the first error is returned); a second call does nothing.
  [[nodiscard]] virtual Status Close() = 0;
};

class Console {
 public:
  virtual ~Console();
  /// Opens the input, then the output; when the second open fails, the first is closed and
  /// that failure returned.
  [[nodiscard]] virtual Expected<std::unique_ptr<Session>> Open() = 0;
};

/// The process's controlling terminal: `device` ("/dev/tty" unless a test names a terminal)
/// opened twice. Without one the open fails as the system says ("open /dev/tty: no such
/// device or address").
class TtyConsole final : public Console {
 public:
  explicit TtyConsole(std::string device = "/dev/tty");
  [[nodiscard]] Expected<std::unique_ptr<Session>> Open() override;

 private:
  std::string device_;
};

}  // namespace vorn::console
