#include "platform/json/unmarshal.h"

#include <string>
#include <vector>

#include "platform/gosem/strconv.h"
#include "platform/gosem/utf8.h"
#include "platform/json/reader.h"

namespace vorn::json {
namespace {

// Go's scanner names an offending byte as a character in single quotes (quoteChar of
// encoding/json): a byte past ASCII as the code point of its value.
std::string GoQuoteChar(unsigned char c) {
  if (c == '\'') return R"('\'')";
  if (c == '"') return R"('"')";
  std::string one;
  gosem::EncodeRune(one, c);
  const std::string quoted = gosem::Quote(one);
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

// Every number of `root` as the float64 Go decodes it to, visited in text order so that the
// error names the first number out of range.
Status NumbersAsDoubles(Value& root) {
  std::vector<Value*> pending{&root};
  while (!pending.empty()) {
    Value* value = pending.back();
    pending.pop_back();
    if (const std::optional<std::string_view> literal = value->IfNumber()) {
      const Expected<double> parsed = gosem::ParseFloat(*literal, 64);
      if (!parsed) {
        return FailInvalid("json: cannot unmarshal number {} into Go value of type float64",
                           *literal);
      }
      VORN_ASSIGN_OR_RETURN(*value, Value::FromDouble(*parsed), "");
    } else if (Array* elements = value->IfArray()) {
      for (auto it = elements->rbegin(); it != elements->rend(); ++it) pending.push_back(&*it);
    } else if (Object* members = value->IfObject()) {
      for (auto it = members->rbegin(); it != members->rend(); ++it) {
        pending.push_back(&it->value);
      }
    }
  }
  return Ok();
}

}  // namespace

Expected<Value> Unmarshal(std::string_view text) {
  Expected<Value> value = Parse(text);
  if (value) return value;
  // Go's SyntaxError prints its reason only; the offset is a field of the error.
  const SyntaxError* syntax = value.error().As<SyntaxError>();
  if (syntax == nullptr) return value;
  if (syntax->kind() == SyntaxError::Kind::kTrailingData && syntax->offset() < text.size()) {
    return FailInvalid("invalid character {} after top-level value",
                       GoQuoteChar(static_cast<unsigned char>(text[syntax->offset()])));
  }
  if (syntax->kind() == SyntaxError::Kind::kSyntax && syntax->offset() == text.size()) {
    // At the end of the text Go's check feeds its scanner one blank, so a text that stops
    // inside a literal, a number or an escape is refused at that blank ("invalid character ' '
    // in literal true (expecting 'e')"); where a blank is allowed the end stays unexpected.
    const std::string padded = std::string(text) + " ";
    const Expected<Value> again = Parse(padded);
    const SyntaxError* at_blank = again ? nullptr : again.error().As<SyntaxError>();
    if (at_blank != nullptr && at_blank->kind() == SyntaxError::Kind::kSyntax &&
        at_blank->offset() == text.size()) {
      return Fail(InvalidArgument(at_blank->reason()));
    }
  }
  return Fail(InvalidArgument(syntax->reason()));
}

Expected<Value> UnmarshalAny(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(Value value, Unmarshal(text), "");
  VORN_TRY(NumbersAsDoubles(value), "");
  value.SortKeysDeep();
  return value;
}

}  // namespace vorn::json
