#include "platform/console/console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <string>
#include <cerrno>
#include <utility>

#include "platform/base/errno_error.h"
#include "platform/base/fd_reader.h"

namespace vorn::console {

Session::~Session() = default;
Console::~Console() = default;

namespace {

// What a line read that ended before its first byte gives, as Go's io.EOF reads.
Error EndOfInput() { return Error("EOF", ErrorCode::kOutOfRange); }

// Clears ECHO on `fd` while it lives and puts the settings it found back when it goes, on
// every way out of the read. A descriptor that is no terminal is read as it is.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // The line stays canonical (the terminal's own editing) and Ctrl-C still interrupts.
    quiet.c_lflag |= ICANON | ISIG;
    quiet.c_iflag |= ICRNL;
    active_ = ::tcsetattr(fd_, TCSANOW, &quiet) == 0;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() {
    // A failure to restore has nobody to report to; the next prompt sets the flag again.
    if (active_ && ::tcsetattr(fd_, TCSANOW, &saved_) != 0) active_ = false;
  }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

class TtySession final : public Session {
 public:
  TtySession(std::string device, int in, int out)
      : device_(std::move(device)), in_(in), out_(out) {}
  ~TtySession() override { IgnoreError(Close(), "a session closed as it goes reports to nobody"); }

  Status Write(std::string_view text) override {
    while (!text.empty()) {
      const ssize_t n = ::write(out_, text.data(), text.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(ErrnoError("write", device_, errno));
      }
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return Ok();
  }

  Expected<crypto::SecretBytes> ReadSecretLine(const Context& ctx,
                                               std::string_view prompt) override {
    VORN_ASSIGN_OR_RETURN(FdReader reader, FdReader::Create(ctx, in_), "");
    const EchoOff quiet(in_);
    VORN_TRY(Write(prompt), "");
    crypto::SecretBytes line;
    char byte = 0;
    for (;;) {
      VORN_ASSIGN_OR_RETURN(std::size_t n, reader.Read(std::span<char>(&byte, 1)), "");
      if (n == 0) {
        if (line.empty()) return Fail(EndOfInput());
        return line;
      }
      if (byte == '\n') break;
      if (byte == '\b') {
        line.PopBack();
      } else {
        line.Append(std::string_view(&byte, 1));
      }
    }
    byte = 0;
    return line;
  }

  Expected<std::string> ReadLine(const Context& ctx) override {
    VORN_ASSIGN_OR_RETURN(FdReader reader, FdReader::Create(ctx, in_), "");
    std::string line;
    std::array<char, 4096> buffer{};
    for (;;) {
      VORN_ASSIGN_OR_RETURN(std::size_t n, reader.Read(buffer), "");
      if (n == 0) return line;
      const std::string_view piece(buffer.data(), n);
      if (const std::size_t end = piece.find('\n'); end != std::string_view::npos) {
        line.append(piece.substr(0, end + 1));
        return line;
      }
      line.append(piece);
    }
  }

  Status Close() override {
    Status first = Ok();
    for (int* fd : {&in_, &out_}) {
      if (*fd < 0) continue;
      if (::close(std::exchange(*fd, -1)) != 0 && first) {
        first = Fail(ErrnoError("close", device_, errno));
      }
    }
    return first;
  }

 private:
  std::string device_;
  int in_;
  int out_;
};

}  // namespace

TtyConsole::TtyConsole(std::string device) : device_(std::move(device)) {}

Expected<std::unique_ptr<Session>> TtyConsole::Open() {
  const int in = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (in < 0) return Fail(ErrnoError("open", device_, errno));
  const int out = ::open(device_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (out < 0) {
    const int saved = errno;
    ::close(in);
    return Fail(ErrnoError("open", device_, saved));
  }
  return std::make_unique<TtySession>(device_, in, out);
}

}  // namespace vorn::console
