/*
 * Runs a Go program as the reference for tests and converts between raw bytes and the escaped text
 * used in its tables and output. A test builds the program with BuildOracle, reads the cases with
 * ReadTable and hands the returned binary path to RunOracle, whose lines it compares with its own
 * escaped results. Building and running both go through one popen helper, so each path and
 * argument is shell-quoted first. Failures come back as errors that carry the command's output or
 * status.
 */
#include "platform/gosem/testing/oracle.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vorn::gosem::oracle {
namespace {

namespace fs = std::filesystem;

// Inside single quotes the shell treats no character specially except the closing quote. A quote
// in the text therefore closes the run, adds an escaped quote and opens a new run: it's becomes
// 'it'\''s'.
std::string ShellQuote(std::string_view s) {
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

struct CommandResult {
  int status = 0;
  std::string output;
};

// The status is what pclose returns, a wait status and not a plain exit code: on Linux an exit
// with 1 shows up as 256. Callers therefore compare it with 0 only.
CommandResult RunShell(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  char buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) result.output.append(buf, n);
  result.status = ::pclose(pipe);
  return result;
}

// The go program: the first `go` on PATH, else Debian's.
std::string FindGo() {
  const CommandResult which = RunShell("command -v go 2>/dev/null");
  std::string path = which.output;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  if (which.status == 0 && !path.empty()) return path;
  // The error_code overload makes a failed lookup count as "not there" instead of throwing.
  std::error_code ec;
  if (fs::exists("/usr/bin/go", ec)) return "/usr/bin/go";
  return "";
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A backslash before a character without a meaning of its own yields that character, which is how
// a doubled backslash becomes one. A lone backslash at the end of the field is kept.
std::string Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c != '\\' || i + 1 >= field.size()) {
      out.push_back(c);
      continue;
    }
    const char e = field[++i];
    switch (e) {
      case 't': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 'x':
        // `i` stands on the 'x', so both digits must lie at i + 1 and i + 2. \x41 gives 4 * 16 + 1
        // = 65, "A"; a malformed \x4 stays in the output as written, because its digit is then
        // copied as ordinary text.
        if (i + 2 < field.size() && HexValue(field[i + 1]) >= 0 && HexValue(field[i + 2]) >= 0) {
          out.push_back(static_cast<char>(HexValue(field[i + 1]) * 16 + HexValue(field[i + 2])));
          i += 2;
        } else {
          out += "\\x";
        }
        break;
      default: out.push_back(e); break;
    }
  }
  return out;
}

std::string Escape(std::string_view text) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative, pass the `< 0x20` test and
    // index kHex out of range. As unsigned it is copied unchanged.
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (b < 0x20 || b == 0x7F) {
          out += "\\x";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

Expected<std::vector<TableCase>> ReadTable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("cannot read case table " + path, ErrorCode::kNotFound);
  std::vector<TableCase> cases;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counted before the skip below, so that comments and blank lines do not shift the number
    // reported for a case.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    TableCase c;
    c.line = number;
    c.text = line;
    std::size_t start = 0;
    // Fields are split at real tabs before they are unescaped, so a written \t never splits a
    // field. Two tabs in a row give an empty field, and a line without tabs gives one field.
    while (true) {
      const std::size_t tab = line.find('\t', start);
      c.fields.push_back(Unescape(std::string_view(line).substr(
          start, tab == std::string::npos ? std::string::npos : tab - start)));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

Expected<std::string> BuildOracle(const std::string& main_go, const std::string& work_dir,
                                  const std::string& binary_name) {
  const std::string go = FindGo();
  if (go.empty()) {
    return Fail("the Go oracle needs the go program (Debian package golang-go, Go 1.19); none "
                "is on PATH or at /usr/bin/go",
                ErrorCode::kFailedPrecondition);
  }
  std::error_code ec;
  const fs::path dir = fs::path(work_dir);
  fs::create_directories(dir / "gocache", ec);
  fs::create_directories(dir / "gopath", ec);
  const fs::path binary = dir / binary_name;
  const auto source_time = fs::last_write_time(main_go, ec);
  if (ec) return Fail("cannot read " + main_go + ": " + ec.message(), ErrorCode::kNotFound);
  // A binary that does not exist yet sets `ec`, which leads to the build below just as an outdated
  // one does.
  const auto binary_time = fs::last_write_time(binary, ec);
  if (!ec && binary_time >= source_time) return binary.string();

  // The process id keeps test processes that build at the same time off each other's file. The
  // name lies in the binary's own directory, so the rename stays within one file system and
  // replaces the old binary in one step.
  const fs::path temp = dir / (binary_name + ".tmp" + std::to_string(::getpid()));
  // The final 2>&1 matters because popen captures standard output only: it brings the compiler's
  // messages into the error text below.
  const std::string command =
      "cd " + ShellQuote(dir.string()) + " && env GOCACHE=" + ShellQuote((dir / "gocache").string()) +
      " GOPATH=" + ShellQuote((dir / "gopath").string()) + " HOME=" + ShellQuote(dir.string()) +
      " GO111MODULE=off GOFLAGS= GOPROXY=off GOTOOLCHAIN=local CGO_ENABLED=0 " + ShellQuote(go) +
      " build -o " + ShellQuote(temp.string()) + " " + ShellQuote(main_go) + " 2>&1";
  const CommandResult built = RunShell(command);
  if (built.status != 0) {
    return Fail("building the Go oracle " + main_go + " failed:\n" + built.output,
                ErrorCode::kInternal);
  }
  fs::rename(temp, binary, ec);
  if (ec) return Fail("installing the Go oracle failed: " + ec.message(), ErrorCode::kInternal);
  return binary.string();
}

Expected<std::string> RunOracleOutput(const std::string& binary,
                                      const std::vector<std::string>& args) {
  std::string command = ShellQuote(binary);
  for (const std::string& a : args) {
    command.push_back(' ');
    command += ShellQuote(a);
  }
  // stderr stays on the test's stderr, where a failing oracle explains itself.
  const CommandResult run = RunShell(command);
  if (run.status != 0) {
    return Fail("the Go oracle " + command + " failed with status " + std::to_string(run.status),
                ErrorCode::kInternal);
  }
  return run.output;
}

// The lines are split while still escaped, so a newline inside an answer cannot break it in two.
// Empty lines are kept as empty answers, which preserves the pairing with the cases.
Expected<std::vector<std::string>> RunOracle(const std::string& binary,
                                             const std::vector<std::string>& args) {
  VORN_ASSIGN_OR_RETURN(const std::string output, RunOracleOutput(binary, args), "");
  std::vector<std::string> lines;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace vorn::gosem::oracle
