#include "platform/base/process_streams.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <istream>
#include <ostream>

#include "platform/base/byte_stream.h"
#include "platform/base/error.h"

// The standard stream objects themselves, named without <iostream>: including it would make
// every start construct them (and the global locale) before main, whether or not the command
// reads or writes a byte through them. std::ios_base::Init constructs them when first wanted.
extern std::istream vorn_process_cin __asm__("_ZSt3cin");
extern std::ostream vorn_process_cout __asm__("_ZSt4cout");
extern std::ostream vorn_process_cerr __asm__("_ZSt4cerr");

namespace vorn {
namespace {

std::atomic<bool> made{false};

void MakeStreams() {
  static const std::ios_base::Init init;
  made.store(true, std::memory_order_release);
}

void Write(std::ostream& (*stream)(), int fd, const char* name, FILE* file,
           std::string_view text) {
  if (made.load(std::memory_order_acquire)) {
    std::ostream& out = stream();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    return;
  }
  // Nothing was written through the streams yet; what C's stdio holds goes first.
  std::fflush(file);
  IgnoreError(DescriptorWriter(fd, name).Write(text),
              "as through the stream, a failed write is not reported");
}

}  // namespace

std::istream& ProcessStdin() {
  MakeStreams();
  return vorn_process_cin;
}
std::ostream& ProcessStdout() {
  MakeStreams();
  return vorn_process_cout;
}
std::ostream& ProcessStderr() {
  MakeStreams();
  return vorn_process_cerr;
}

ProcessStreams ProcessStreamsMadeOnUse() {
  return ProcessStreams{.in = vorn_process_cin, .out = vorn_process_cout, .err = vorn_process_cerr};
}

void MakeProcessStreams() { MakeStreams(); }

bool ProcessStreamsMade() { return made.load(std::memory_order_acquire); }

void WriteProcessStdout(std::string_view text) {
  Write(ProcessStdout, STDOUT_FILENO, "standard output", stdout, text);
}
void WriteProcessStderr(std::string_view text) {
  Write(ProcessStderr, STDERR_FILENO, "standard error", stderr, text);
}

}  // namespace vorn
