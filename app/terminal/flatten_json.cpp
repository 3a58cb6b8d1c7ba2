#include "app/terminal/flatten_json.h"

#include <cstddef>
#include <vector>

#include "app/terminal/syntax/builtin_text.h"
#include "app/terminal/errors.h"
#include "platform/gosem/strconv.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"

namespace vorn::terminal {
namespace {

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string ScalarText(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::kString:
      return std::string(*value.IfString());
    case json::Kind::kNumber:
      return std::string(*value.IfNumber());
    case json::Kind::kBool:
      return *value.IfBool() ? "true" : "false";
    default:
      return "";
  }
}

}  // namespace

Expected<FlatVariables> FlattenJSONValue(std::string_view prefix, json::Value value) {
  value.SortKeysDeep();
  FlatVariables out;
  // Depth first with an explicit stack, so values nested as deeply as the reader allows do
  // not exhaust the call stack. Members are visited in key order and each child is finished
  // before its next sibling, so the first bad member name found is the first in that order.
  struct Frame {
    const json::Value* value;
    std::string name;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  // Every name is emitted exactly once, so it is counted as soon as it is made: the names on
  // the stack of a deeply nested value are bounded too, not only what was emitted.
  std::size_t total_bytes = 0;
  const auto over_bound = [&](std::size_t bytes) {
    total_bytes += bytes;
    return total_bytes > kMaxFlattenedBytes;
  };
  const auto too_large = [] { return Fail(FlattenedJSONTooLarge()); };
  if (over_bound(prefix.size())) return too_large();
  stack.push_back(Frame{&value, std::string(prefix)});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (const json::Object* members = top.value->IfObject()) {
      if (top.next < members->size()) {
        const json::Member& member = (*members)[top.next++];
        if (!IsIdentifier(member.key)) {
          return FailInvalid("key {} in {} is not an identifier", gosem::Quote(member.key),
                             top.name);
        }
        if (over_bound(top.name.size() + 1 + member.key.size())) return too_large();
        std::string child = top.name + "." + member.key;
        stack.push_back(Frame{&member.value, std::move(child)});
        continue;
      }
    } else if (const json::Array* elements = top.value->IfArray()) {
      if (top.next < elements->size()) {
        const std::size_t index = top.next++;
        std::string child = top.name + "." + std::to_string(index);
        if (over_bound(child.size())) return too_large();
        stack.push_back(Frame{&(*elements)[index], std::move(child)});
        continue;
      }
    }
    const bool container = top.value->is_object() || top.value->is_array();
    std::string text = container ? json::WriteCompact(*top.value) : ScalarText(*top.value);
    if (over_bound(text.size())) return too_large();
    out.insert_or_assign(std::move(top.name), std::move(text));
    stack.pop_back();
  }
  return out;
}

Expected<FlatVariables> FlattenJSON(std::string_view prefix, std::string_view data) {
  auto parsed = json::ParseFirst(data);
  if (!parsed) return Fail(Error::Wrap("invalid JSON", parsed.error()));
  for (const char c : data.substr(parsed->end)) {
    if (!IsJSONSpace(c)) return FailInvalid("invalid JSON: trailing data");
  }
  return FlattenJSONValue(prefix, std::move(parsed->value));
}

}  // namespace vorn::terminal
