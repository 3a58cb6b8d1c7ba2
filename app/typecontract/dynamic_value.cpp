/*
 * Converts between Dynamic and platform/json's Value, and prints values for test messages. Reading
 * walks the JSON tree recursively and passes the current depth down, so that too deep a document
 * fails instead of recursing on. Writing visits the variant and recurses through ToJson; Encode
 * builds on ToJson and PrintTo on Encode, so an error met deep inside a value ends the whole
 * conversion and reaches the outermost caller.
 */
#include "app/typecontract/dynamic_value.h"

#include <ostream>
#include <string>
#include <type_traits>

#include "platform/json/number.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace vorn::typecontract {

std::string_view KindName(Dynamic::Kind kind) {
  switch (kind) {
    case Dynamic::Kind::kNull: return "null";
    case Dynamic::Kind::kBool: return "bool";
    case Dynamic::Kind::kText: return "text";
    case Dynamic::Kind::kList: return "list";
    case Dynamic::Kind::kMap: return "map";
    case Dynamic::Kind::kInt16: return "int16";
    case Dynamic::Kind::kInt32: return "int32";
    case Dynamic::Kind::kInt64: return "int64";
    case Dynamic::Kind::kFloat32: return "float32";
    case Dynamic::Kind::kFloat64: return "float64";
    case Dynamic::Kind::kNumberText: return "number text";
    case Dynamic::Kind::kInt8: return "int8";
    case Dynamic::Kind::kUint8: return "uint8";
    case Dynamic::Kind::kUint16: return "uint16";
    case Dynamic::Kind::kUint32: return "uint32";
    case Dynamic::Kind::kUint64: return "uint64";
  }
  // Reached only by a value outside the enumerators, such as one cast from an arbitrary integer.
  return "unknown";
}

void PrintTo(const Dynamic& value, std::ostream* os) {
  // Encoding can fail, and a test message must still show something: a float64 NaN prints as
  // "float64 (json: unsupported value: NaN)".
  const Expected<std::string> text = value.Encode();
  *os << KindName(value.kind()) << ' ' << (text ? *text : "(" + text.error().message() + ")");
}

vorn::Error DynamicTooDeep() {
  return InvalidArgument("value nesting too deep (over {} levels)", Dynamic::kMaxDepth);
}

const Dynamic* Dynamic::Find(std::string_view key) const {
  const Map* members = IfMap();
  if (members == nullptr) return nullptr;
  // The map's std::less<> comparator lets find take the string_view without building a
  // std::string. A member that holds null still yields a pointer, which tells it apart from an
  // absent key.
  const auto it = members->find(key);
  return it == members->end() ? nullptr : &it->second;
}

static Expected<Dynamic> FromJsonAt(const json::Value& value, Dynamic::JsonNumbers numbers,
                                    std::size_t depth) {
  // The check comes before the kind is looked at, so it counts scalars too: level 1000 passes, and
  // a number inside a list at level 1000 is at level 1001 and fails.
  if (depth > Dynamic::kMaxDepth) return Fail(DynamicTooDeep());
  switch (value.kind()) {
    case json::Kind::kNull: return Dynamic();
    case json::Kind::kBool: return Dynamic(*value.IfBool());
    case json::Kind::kNumber: {
      if (numbers == Dynamic::JsonNumbers::kText) {
        // Keeping the text preserves the spelling: 1.50 stays "1.50" here, while the float64 path
        // would later encode it as 1.5.
        return Dynamic::Number(std::string(*value.IfNumber()));
      }
      VORN_ASSIGN_OR_RETURN(const double number, value.AsDouble(), "");
      return Dynamic(number);
    }
    case json::Kind::kString: return Dynamic(*value.IfString());
    case json::Kind::kArray: {
      Dynamic::List items;
      items.reserve(value.IfArray()->size());
      for (const json::Value& element : *value.IfArray()) {
        VORN_ASSIGN_OR_RETURN(Dynamic item, FromJsonAt(element, numbers, depth + 1), "");
        items.push_back(std::move(item));
      }
      return Dynamic(std::move(items));
    }
    case json::Kind::kObject: {
      Dynamic::Map members;
      for (const json::Member& member : *value.IfObject()) {
        VORN_ASSIGN_OR_RETURN(Dynamic item, FromJsonAt(member.value, numbers, depth + 1), "");
        // Go's decoding keeps the last of duplicate keys.
        members.insert_or_assign(member.key, std::move(item));
      }
      return Dynamic(std::move(members));
    }
    case json::Kind::kRaw: {
      // Raw text is parsed first and then read at the same depth, because the wrapper is no
      // nesting level of its own: raw "[1]" at level 3 gives a list at level 3 and its item at
      // level 4.
      VORN_ASSIGN_OR_RETURN(const json::Value parsed, json::Parse(*value.IfRaw()), "");
      return FromJsonAt(parsed, numbers, depth);
    }
  }
  // A kind without a case above reads as null.
  return Dynamic();
}

Expected<Dynamic> Dynamic::FromJson(const json::Value& value, JsonNumbers numbers) {
  return FromJsonAt(value, numbers, 0);
}

Expected<json::Value> Dynamic::ToJson() const {
  // The branches are chosen at compile time by the type held, so each alternative of the variant
  // must compile in the branch it falls into.
  return std::visit(
      [](const auto& v) -> Expected<json::Value> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return json::Value();
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
          return json::Value(v);
        } else if constexpr (std::is_same_v<T, List>) {
          json::Array elements;
          elements.reserve(v.size());
          for (const Dynamic& item : v) {
            VORN_ASSIGN_OR_RETURN(json::Value element, item.ToJson(), "");
            elements.push_back(std::move(element));
          }
          return json::Value(std::move(elements));
        } else if constexpr (std::is_same_v<T, Map>) {
          // The map already holds its keys in byte order.
          json::Object members;
          members.reserve(v.size());
          for (const auto& [key, item] : v) {
            VORN_ASSIGN_OR_RETURN(json::Value element, item.ToJson(), "");
            members.push_back(json::Member{key, std::move(element)});
          }
          return json::Value(std::move(members));
        } else if constexpr (std::is_same_v<T, float>) {
          // Formatted at its own width: widened to double first, 0.1F would come out as
          // 0.10000000149011612 instead of 0.1.
          VORN_ASSIGN_OR_RETURN(const std::string text, json::FormatFloat32(v), "");
          return json::Value::FromNumberLiteral(text);
        } else if constexpr (std::is_same_v<T, double>) {
          return json::Value::FromDouble(v);
        } else if constexpr (std::is_same_v<T, NumberText>) {
          // Go's encoder writes an empty json.Number as 0.
          return json::Value::FromNumberLiteral(v.text.empty() ? std::string_view("0") : v.text);
        } else {
          // What remains are the eight integer types, signed and unsigned, from 8 to 64 bits.
          return json::Value(v);
        }
      },
      data_);
}

Expected<std::string> Dynamic::Encode() const {
  VORN_ASSIGN_OR_RETURN(const json::Value value, ToJson(), "");
  return json::WriteCompact(value);
}

}  // namespace vorn::typecontract
