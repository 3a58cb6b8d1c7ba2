#pragma once
// JSON text kept as it was written (Go's json.RawMessage): Compact removes the insignificant
// white space of a value and keeps everything else byte for byte, and SplitObject and
// SplitArray give the members or elements of one object or array with the exact text of
// each value, so that a signed payload or a raw record is passed on unchanged.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/writer.h"

namespace vorn::json {

/// Go's json.RawMessage as a record member (json::Fields<T>::Raw): the text of one JSON
/// value; "" is Go's nil message, written as null.
struct RawMessage {
  std::string text;

  friend bool operator==(const RawMessage&, const RawMessage&) = default;
};

/// Go's []byte as a record member (json::Fields<T>::Bytes): written as standard base64 with
/// padding. Empty bytes are Go's nil slice, written as null, unless `nil` is false (an empty
/// slice that is not nil, written as ""); reading sets `nil` as Go leaves the slice.
struct Bytes {
  std::string data;
  bool nil = true;

  friend bool operator==(const Bytes&, const Bytes&) = default;
};

/// Go's json.Compact of `text`, one JSON value with optional white space around it: the
/// white space outside strings is dropped, string escapes ("\u0041", "\/") and number texts
/// ("1.50", "1e3") are kept as written. With HtmlEscaping::kEscape, "<", ">", "&", U+2028 and
/// U+2029 are also written as \u003c, \u003e, \u0026, \u2028 and \u2029, which is what Go's
/// encoder writes for a json.RawMessage. Text that is not one JSON value fails as Parse
/// fails ("<reason> at offset <n>", kInvalidArgument, a SyntaxError detail).
[[nodiscard]] Expected<std::string> Compact(std::string_view text,
                                            HtmlEscaping html = HtmlEscaping::kRaw);

/// One member of an object: its key decoded (escapes resolved as the reader resolves them)
/// and its value's exact text, white space inside it kept and none around it.
struct RawMember {
  std::string key;
  std::string_view value;

  friend bool operator==(const RawMember&, const RawMember&) = default;
};

/// The members of the object `text` (one JSON value, white space around it allowed), in
/// order, a repeated key as often as it appears (Go's map keeps the last). Views point into
/// `text`. "null" has no members, as Go leaves a map nil for it. Fails as Parse fails for
/// text that is not one JSON value, and with "json: cannot unmarshal KIND into Go value of
/// type map[string]json.RawMessage" (kInvalidArgument) for another kind of value.
[[nodiscard]] Expected<std::vector<RawMember>> SplitObject(std::string_view text);

/// The elements of the array `text`, each as its exact text (views into `text`), as Go
/// decodes a []json.RawMessage; "null" has none. Fails as SplitObject does, the type named
/// "[]json.RawMessage".
[[nodiscard]] Expected<std::vector<std::string_view>> SplitArray(std::string_view text);

}  // namespace vorn::json
