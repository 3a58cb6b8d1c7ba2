/*
 * Converts JSON values into the values templates work on, and back. TemplateValue walks arrays and
 * objects with a stack of Frames, sending leaves through Scalar and storing each finished child in
 * its parent through Put. FromTemplateValue goes the other way through Encode, which recurses with
 * a depth count and leaves record fields to AppendRecordMembers and map keys to EncodeKey. Both
 * directions share kNumberType, so a number kept as literal text returns as a number and not as a
 * quoted string.
 */
#include "platform/json/template_value.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/number.h"
#include "platform/json/reader.h"

namespace vorn::json {
namespace {

using gotemplate::Kind;

// Encode recognises this type by its address, so all kept numbers must point at this one object; a
// copy with equal fields would be encoded as a plain string.
constexpr gotemplate::Type kNumberType = {gotemplate::Kind::kString, "json.Number", nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr};

gotemplate::Value Scalar(const Value& value, TemplateNumbers numbers) {
  switch (value.kind()) {
    case json::Kind::kBool:
      return gotemplate::Value::Bool(*value.IfBool());
    case json::Kind::kNumber: {
      if (numbers == TemplateNumbers::kLiteral) {
        return gotemplate::Value::NamedString(&kNumberType, std::string(*value.IfNumber()));
      }
      // AsDouble rounds a too small magnitude to zero, so for a number it fails only on overflow
      // and the sign alone picks the result: 1e-400 gives 0 here, while -1e400 falls through to
      // -Inf.
      const Expected<double> number = value.AsDouble();
      if (number) return gotemplate::Value::Float(*number);
      const bool negative = value.IfNumber()->starts_with('-');
      return gotemplate::Value::Float(negative ? -std::numeric_limits<double>::infinity()
                                               : std::numeric_limits<double>::infinity());
    }
    case json::Kind::kString:
      return gotemplate::Value::String(std::string(*value.IfString()));
    case json::Kind::kRaw: {
      // Raw text is one JSON value by construction: it reads as what it holds.
      const Expected<Value> parsed = Parse(*value.IfRaw());
      // Raw text may hold an array or object, so it goes through TemplateValue and not Scalar,
      // with the same number mode.
      if (parsed) return TemplateValue(*parsed, numbers);
      return gotemplate::Value::NilInterface();
    }
    // Null ends here; arrays and objects are kept out by the checks in TemplateValue.
    default:
      return gotemplate::Value::NilInterface();
  }
}

// One array or object whose elements are being converted.
struct Frame {
  const Value* value;
  // Index of the next child to read. It moves on before the current child is converted, so the
  // child in progress is at next - 1.
  std::size_t next = 0;
  gotemplate::ValueList list;
  gotemplate::ValueMap map;
};

// Stores a converted child in its parent's list or map. For an object the key is read at next - 1,
// so the caller must already have advanced next.
void Put(Frame& frame, gotemplate::Value converted) {
  if (frame.value->is_array()) {
    frame.list.push_back(std::move(converted));
  } else {
    // Of repeated keys the last wins, as in Go's decoding.
    const std::string& key = (*frame.value->IfObject())[frame.next - 1].key;
    frame.map.insert_or_assign(key, std::move(converted));
  }
}

// How deep FromTemplateValue follows nested values before it takes them for a cycle, as Go's
// encoder does at the same depth.
constexpr int kMaxEncodeDepth = 1000;

// The value behind interfaces and pointers; nullopt for nil.
std::optional<gotemplate::Value> Indirect(gotemplate::Value v) {
  // Loops because an interface may hold a pointer and a pointer may lead to another interface.
  for (;;) {
    if (v.is_interface()) {
      v = v.Concrete();
      if (!v.IsValid()) return std::nullopt;
      continue;
    }
    if (v.kind() == Kind::kPointer) {
      if (v.IsNil()) return std::nullopt;
      v = v.Elem();
      continue;
    }
    return v;
  }
}

Expected<Value> Encode(const gotemplate::Value& value, int depth);

// The members of a record, the fields of an embedded record written in its place.
Status AppendRecordMembers(const gotemplate::Value& record, int depth, Object& members) {
  for (const gotemplate::FieldInfo& field : record.record()->fields) {
    const gotemplate::Value member = field.get(record.object(), record.owner());
    if (field.embedded) {
      std::optional<gotemplate::Value> inner = Indirect(member);
      // A nil embedded pointer adds no member at all, not even a null.
      if (!inner) continue;
      // Only a record without its own JSON form is flattened; other embedded values are written
      // under the field's name below.
      if (inner->kind() == Kind::kStruct && !inner->record()->json) {
        VORN_TRY(AppendRecordMembers(*inner, depth + 1, members), "");
        continue;
      }
    }
    VORN_ASSIGN_OR_RETURN(Value encoded, Encode(member, depth + 1), "");
    members.push_back({field.name, std::move(encoded)});
  }
  return Ok();
}

// A map key as Go's encoder writes it: a text as it is, an integer in decimal.
Expected<std::string> EncodeKey(const gotemplate::Value& key, const gotemplate::Value& map) {
  const gotemplate::Value k = key.Concrete();
  if (k.kind() == Kind::kString) return std::string(k.AsString());
  if (gotemplate::IsSignedKind(k.kind())) return std::to_string(k.AsInt());
  if (gotemplate::IsUnsignedKind(k.kind())) return std::to_string(k.AsUint());
  // The error names the map's type, not the key's.
  return FailInvalid("json: unsupported type: " + map.TypeName());
}

Expected<Value> Encode(const gotemplate::Value& value, int depth) {
  // The outermost value has depth 0, so depth 1000 is still encoded and 1001 fails.
  if (depth > kMaxEncodeDepth) {
    return FailInvalid("json: unsupported value: encountered a cycle via " + value.TypeName());
  }
  const gotemplate::Value v = value.Concrete();
  const Kind kind = v.kind();
  if (kind == Kind::kInvalid) return Value();
  if (kind == Kind::kBool) return Value(v.AsBool());
  if (gotemplate::IsSignedKind(kind)) return Value(v.AsInt());
  if (gotemplate::IsUnsignedKind(kind)) return Value(v.AsUint());
  if (kind == Kind::kFloat32 || kind == Kind::kFloat64) {
    VORN_ASSIGN_OR_RETURN(const std::string text,
                          kind == Kind::kFloat32 ? FormatFloat32(static_cast<float>(v.AsFloat()))
                                                 : FormatFloat(v.AsFloat()),
                          "");
    return Value::FromNumberLiteral(text);
  }
  // Must come before the kString test: this type is of that kind too, and 1.50 would be written in
  // quotes.
  if (v.type() == &kNumberType) {
    // Go writes a json.Number as its literal, "" as 0, and refuses any other text.
    if (v.AsString().empty()) return Value::FromNumberLiteral("0");
    return Value::FromNumberLiteral(v.AsString());
  }
  if (kind == Kind::kString) return Value(v.AsString());
  // Nil is settled before Elem, Len or MapEntries is used. A nil slice becomes null, while an
  // empty one that is not nil becomes [].
  if (kind == Kind::kSlice || kind == Kind::kMap || kind == Kind::kPointer) {
    if (v.IsNil()) return Value();
  }
  if (kind == Kind::kPointer) return Encode(v.Elem(), depth + 1);
  if (kind == Kind::kSlice) {
    Array items;
    for (std::size_t i = 0; i < v.Len(); ++i) {
      VORN_ASSIGN_OR_RETURN(Value item, Encode(v.Index(i), depth + 1), "");
      items.push_back(std::move(item));
    }
    return Value(std::move(items));
  }
  if (kind == Kind::kMap) {
    // Keys are turned into text before sorting because the order is that of the written text:
    // integer keys 2 and 10 come out as "10", then "2".
    std::vector<std::pair<std::string, gotemplate::Value>> entries;
    for (gotemplate::MapEntry& entry : v.MapEntries()) {
      VORN_ASSIGN_OR_RETURN(std::string key, EncodeKey(entry.key, v), "");
      entries.emplace_back(std::move(key), std::move(entry.value));
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    Object members;
    for (auto& [key, member] : entries) {
      VORN_ASSIGN_OR_RETURN(Value encoded, Encode(member, depth + 1), "");
      members.push_back({std::move(key), std::move(encoded)});
    }
    return Value(std::move(members));
  }
  if (kind == Kind::kStruct) {
    if (v.record()->json) {
      // The record's own text is parsed back into a value, so text that is not valid JSON fails
      // here.
      VORN_ASSIGN_OR_RETURN(const std::string text, v.record()->json(v.object()), "");
      return Parse(text);
    }
    Object members;
    // Depth is passed on unchanged because AppendRecordMembers adds the level itself.
    VORN_TRY(AppendRecordMembers(v, depth, members), "");
    return Value(std::move(members));
  }
  return FailInvalid("json: unsupported type: " + v.TypeName());
}

}  // namespace

const gotemplate::Type* NumberType() { return &kNumberType; }

Expected<Value> FromTemplateValue(const gotemplate::Value& value) { return Encode(value, 0); }

// Walks with a stack of its own, so a deeply nested document cannot exhaust the call stack.
gotemplate::Value TemplateValue(const Value& value, TemplateNumbers numbers) {
  if (!value.is_array() && !value.is_object()) return Scalar(value, numbers);
  std::vector<Frame> stack;
  stack.push_back(Frame{&value});
  while (true) {
    // Fetched anew on each pass, since push_back may move the frames and pop_back destroys the top
    // one. For [1,[2]], 1 is put in the outer frame, [2] gets a frame of its own, and its finished
    // list is then put in the outer one.
    Frame& top = stack.back();
    const std::size_t size =
        top.value->is_array() ? top.value->IfArray()->size() : top.value->IfObject()->size();
    // An empty container is finished on its first pass.
    if (top.next == size) {
      gotemplate::Value done = top.value->is_array() ? gotemplate::Value::List(std::move(top.list))
                                                     : gotemplate::Value::Map(std::move(top.map));
      stack.pop_back();
      if (stack.empty()) return done;
      Put(stack.back(), std::move(done));
      continue;
    }
    const Value& child = top.value->is_array() ? (*top.value->IfArray())[top.next]
                                                     : (*top.value->IfObject())[top.next].value;
    // Advance before Put, which reads next - 1, and before push_back, after which top may dangle.
    ++top.next;
    if (child.is_array() || child.is_object()) {
      // The frame points into the source document, not into the stack, so it stays valid when the
      // stack grows.
      stack.push_back(Frame{&child});
    } else {
      Put(top, Scalar(child, numbers));
    }
  }
}

}  // namespace vorn::json
