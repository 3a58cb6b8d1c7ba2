#include "platform/process/look_path.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/base/errno_error.h"

namespace vorn::process {

std::string QuoteGo(std::string_view s) {
  // Characters with a one-letter escape, and their letters.
  static constexpr std::pair<char, char> kEscapes[] = {
      {'"', '"'}, {'\\', '\\'}, {'\a', 'a'}, {'\b', 'b'}, {'\f', 'f'},
      {'\n', 'n'}, {'\r', 'r'},   {'\t', 't'}, {'\v', 'v'},
  };
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (const char c : s) {
    const auto* escape = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                      [c](const auto& e) { return e.first == c; });
    const auto byte = static_cast<unsigned char>(c);
    if (escape != std::end(kEscapes)) {
      out.push_back('\\');
      out.push_back(escape->second);
    } else if (byte < 0x20 || byte == 0x7f) {
      out.append(fmt::format("\\x{:02x}", byte));
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out.empty() ? "." : out;
}

// Why `file` cannot be run, or 0 when it can: the stat error, or EACCES for a directory or a
// file without any execute bit.
static int ExecutableProblem(const std::string& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode) || (st.st_mode & 0111) == 0) return EACCES;
  return 0;
}

static Error LookupError(std::string_view file, std::string_view reason, ErrorCode code) {
  return Error("exec: " + QuoteGo(file) + ": " + std::string(reason), code);
}

Expected<std::string> LookPath(std::string_view file, std::string_view path_list) {
  if (file.find('/') != std::string_view::npos) {
    const std::string name(file);
    const int problem = ExecutableProblem(name);
    if (problem == 0) return name;
    if (problem == EACCES) {
      return Fail(LookupError(file, ErrnoText(EACCES), ErrorCode::kPermissionDenied));
    }
    return Fail(LookupError(file, ErrnoError("stat", name, problem).message(), ErrnoCode(problem)));
  }
  std::size_t pos = 0;
  while (!path_list.empty() && pos <= path_list.size()) {
    std::size_t colon = path_list.find(':', pos);
    if (colon == std::string_view::npos) colon = path_list.size();
    std::string_view dir = path_list.substr(pos, colon - pos);
    pos = colon + 1;
    if (dir.empty()) dir = ".";
    std::string candidate = CleanPath(std::string(dir) + "/" + std::string(file));
    if (ExecutableProblem(candidate) != 0) continue;
    if (candidate.front() != '/') {
      return Fail(LookupError(file, "cannot run executable found relative to current directory",
                              ErrorCode::kPermissionDenied));
    }
    return candidate;
  }
  return Fail(LookupError(file, "executable file not found in $PATH", ErrorCode::kNotFound));
}

}  // namespace vorn::process
