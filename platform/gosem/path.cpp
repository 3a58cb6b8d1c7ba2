#include "platform/gosem/path.h"

#include "platform/gosem/strings.h"

#include <vector>

namespace vorn::gosem {
namespace {

// The elements of a path between slashes, empty ones skipped.
std::vector<std::string_view> Elements(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

template <class Strings>
std::string JoinElements(const Strings& elements) {
  std::string joined;
  bool any = false;
  for (const auto& e : elements) {
    if (std::string_view(e).empty()) continue;
    if (any) joined.push_back('/');
    joined += e;
    any = true;
  }
  return any ? Clean(joined) : std::string();
}

std::unexpected<Error> RelError(std::string_view base, std::string_view target) {
  return FailInvalid("Rel: can't make {} relative to {}", target, base);
}

}  // namespace

std::string Clean(std::string_view path) {
  const bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> kept;
  for (const std::string_view e : Elements(path)) {
    if (e == ".") continue;
    if (e == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(e);  // a relative path may climb above its start; "/.." is "/"
      }
      continue;
    }
    kept.push_back(e);
  }
  std::string out = (rooted ? "/" : "") + JoinStrings(kept, "/");
  if (out.empty()) return ".";
  return out;
}

std::string Join(std::span<const std::string_view> elements) { return JoinElements(elements); }

std::string Join(std::span<const std::string> elements) { return JoinElements(elements); }

Expected<std::string> Rel(std::string_view base, std::string_view target) {
  std::string clean_base = Clean(base);
  const std::string clean_target = Clean(target);
  if (clean_base == clean_target) return std::string(".");
  if (clean_base == ".") clean_base.clear();
  const bool base_rooted = !clean_base.empty() && clean_base[0] == '/';
  const bool target_rooted = !clean_target.empty() && clean_target[0] == '/';
  if (base_rooted != target_rooted) return RelError(base, target);

  // Elements() drops the empty element before a leading slash; both are rooted or neither.
  // A target of "." stays an element, so base "a" and target "." give "../.".
  const std::vector<std::string_view> from = Elements(clean_base);
  const std::vector<std::string_view> to = Elements(clean_target);
  std::size_t common = 0;
  while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
  // Climbing out of a ".." of the base would need the name of the directory it leads to.
  if (common < from.size() && from[common] == "..") return RelError(base, target);

  std::string out;
  for (std::size_t i = common; i < from.size(); ++i) {
    if (!out.empty()) out.push_back('/');
    out += "..";
  }
  for (std::size_t i = common; i < to.size(); ++i) {
    if (!out.empty()) out.push_back('/');
    out += to[i];
  }
  return out;
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string Dir(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return Clean(path.substr(0, slash + 1));
}

std::string Ext(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

bool IsAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

SplitPath Split(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {"", std::string(path)};
  return {std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
}

}  // namespace vorn::gosem
