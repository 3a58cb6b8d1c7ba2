/*
 * Judges option texts for the view languages: one parses a JSON literal, two check paths by their
 * text alone, without touching a disk.
 */
#include "scripts/viewdocument/syntax.h"

#include "platform/gosem/path.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/utf8.h"
#include "platform/json/unmarshal.h"

namespace vorn::viewdocument {

Expected<json::Value> Literal(std::string_view text) {
  Expected<json::Value> value = json::UnmarshalAny(text);
  if (!value) return Fail(Error::Wrap("invalid JSON value", value.error()));
  return value;
}

bool ValidTreePath(std::string_view path) {
  if (!gosem::ValidString(path)) return false;
  if (path == ".") return true;
  // An empty path, a leading slash and a trailing slash each yield an empty part, refused below.
  for (std::string_view part : gosem::SplitString(path, "/")) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

bool SamplePath(std::string_view path) {
  if (path == "." || path == ".." || gosem::Clean(path) != path) return false;
  // Needed besides Clean, which leaves "/a.json" and "../a.json" unchanged.
  if (path.starts_with('/') || path.starts_with("../")) return false;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
    return false;
  }
  return path.ends_with(".json");
}

}  // namespace vorn::viewdocument
