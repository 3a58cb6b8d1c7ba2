/*
 * Supplies the functions a template can call by name; RenderFuncs builds the table, with one-line
 * functions inline and longer ones in the helpers above it. Functions with a subject take it last,
 * so it can arrive through a pipe, as in .x | default "a". Arguments may come wrapped in an
 * interface, so helpers unwrap them with Concrete before looking at the kind, and pass what they
 * store through Slot so that an absent value becomes nil. A returned error ends the render. Only
 * env, readFile and fileExists look outside their arguments, through the context of the run.
 */
#include "scripts/scommands/filec/render_funcs.h"

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/terminal/script_scope.h"
#include "app/terminal/working_dir.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/gotemplate/binding.h"
#include "platform/gotemplate/gofmt_printf.h"
#include "platform/json/reader.h"
#include "platform/json/template_value.h"
#include "platform/json/writer.h"

namespace vorn::filec {
namespace {

using gotemplate::Function;
using gotemplate::Kind;
using gotemplate::Value;
using gotemplate::ValueList;
using gotemplate::ValueMap;

// The value as a slot of a []interface{} holds it: an absent argument becomes a nil interface.
Value Slot(const Value& value) {
  return value.IsValid() ? value : Value::NilInterface();
}

// Go's %T of a function argument (its dynamic type; "<nil>" for nil).
std::string TypeName(const Value& value) { return value.Concrete().TypeName(); }

// The default format of one item of a list given to join.
std::string Printed(const Value& item) {
  const Value v = item.Concrete();
  // The test is on the kind, so it also takes a json.Number: a number kept as 1.50 joins as 1.50.
  if (v.kind() == Kind::kString) return std::string(v.AsString());
  const Value args[] = {v};
  return gotemplate::Sprintf("%v", args);
}

// Lenient about what is no list yet: nil gives an empty text and a plain string comes back
// unchanged, without the separator. Anything else that is not a slice is an error naming its type.
Expected<std::string> Join(std::string_view separator, const Value& list) {
  const Value v = list.Concrete();
  if (!v.IsValid()) return std::string();
  // Compares the type, not the kind, so a json.Number does not count as text here and fails below
  // as not being a list.
  if (v.type() == gotemplate::BasicType(Kind::kString)) return std::string(v.AsString());
  if (v.kind() != Kind::kSlice) return Fail("join needs a list, got " + TypeName(v));
  std::string out;
  for (std::size_t i = 0; i < v.Len(); ++i) {
    // The separator goes before each item but the first, so an empty list gives "" and a single
    // item stands alone.
    if (i > 0) out.append(separator);
    out += Printed(v.Index(i));
  }
  return out;
}

// Copies each piece into a string of its own, so the list does not depend on `text` outliving the
// call.
std::vector<std::string> Split(std::string_view separator, std::string_view text) {
  std::vector<std::string> out;
  for (const std::string_view piece : gosem::SplitString(text, separator)) out.emplace_back(piece);
  return out;
}

std::string PowerShellQuote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

Expected<std::string> Json(const Value& value) {
  VORN_ASSIGN_OR_RETURN(const json::Value encoded, json::FromTemplateValue(value), "");
  return json::WriteCompact(encoded);
}

// Reads the first JSON value of the text and keeps numbers as written, the same treatment a --data
// file gets.
Expected<Value> FromJson(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(const json::ParsedPrefix parsed, json::ParseFirst(text), "");
  return json::TemplateValue(parsed.value, json::TemplateNumbers::kLiteral);
}

// Builds a map from alternating keys and values; no arguments give an empty map. A repeated key
// keeps its last value: dict "a" 1 "a" 2 holds 2 under "a".
Expected<Value> Dict(std::span<const Value> args) {
  // This check is what makes args[i + 1] valid in the loop.
  if (args.size() % 2 != 0) return Fail("dict needs key and value pairs");
  ValueMap entries;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const Value key = args[i].Concrete();
    // A text exactly: a json.Number is a string kind of another type, as in Go's assertion.
    if (key.type() != gotemplate::BasicType(Kind::kString)) {
      return Fail("dict keys must be strings");
    }
    entries.insert_or_assign(std::string(key.AsString()), Slot(args[i + 1]));
  }
  return Value::Map(std::move(entries));
}

// Collects the value under `key` from each item. The result is as long as the list, since an item
// without the key adds nil instead of being skipped: pluck "n" over [{"n":1},{}] gives 1 and nil.
// A nil list gives an empty one.
Expected<Value> Pluck(std::string_view key, const Value& list) {
  const Value v = list.Concrete();
  if (!v.IsValid()) return Value::List({});
  if (v.kind() != Kind::kSlice) return Fail("pluck needs a list of objects, got " + TypeName(v));
  ValueList out;
  out.reserve(v.Len());
  const Value wanted = Value::String(std::string(key));
  for (std::size_t i = 0; i < v.Len(); ++i) {
    const Value item = v.Index(i).Concrete();
    // The kind is tested first because only a map type has a key type to ask for. Maps with other
    // keys are refused, as the lookup below uses a string.
    if (item.kind() != Kind::kMap || item.type()->key()->kind != Kind::kString) {
      return Fail("pluck needs a list of objects, got an item of " + TypeName(item));
    }
    const std::optional<Value> found = item.MapFind(wanted);
    // A stored null and a missing key both end up as nil, so the caller cannot tell them apart.
    out.push_back(found ? Slot(found->Concrete()) : Value::NilInterface());
  }
  return Value::List(std::move(out));
}

}  // namespace

// The test behind default and required. False, "", nil and an empty list or map are empty, but a
// number is not, even zero: default 5 0 gives 0, while default true false gives true. Go's own
// template truth differs, as it takes 0 for false.
bool IsEmptyValue(const Value& value) {
  const Value v = value.Concrete();
  switch (v.kind()) {
    case Kind::kInvalid:
      return true;
    case Kind::kBool:
      return !v.AsBool();
    case Kind::kString:
      return v.Len() == 0;
    case Kind::kSlice:
    case Kind::kMap:
      return v.IsNil() || v.Len() == 0;
    case Kind::kPointer:
    case Kind::kFunc:
      return v.IsNil();
    default:
      return false;  // numbers and records are set
  }
}

// The functions that need the context capture a copy of it, so they do not rely on the caller's
// reference but stay tied to that run; build a new table for each render.
gotemplate::FuncMap RenderFuncs(const Context& ctx) {
  gotemplate::FuncMap funcs;
  funcs.emplace("join", Function::Of([](std::string_view separator, Value list) {
                  return Join(separator, list);
                }));
  funcs.emplace("split", Function::Of([](std::string_view separator, std::string_view text) {
                  return Split(separator, text);
                }));
  funcs.emplace("lower",
                Function::Of([](std::string_view text) { return gosem::ToLowerString(text); }));
  funcs.emplace("upper",
                Function::Of([](std::string_view text) { return gosem::ToUpperString(text); }));
  funcs.emplace("trim", Function::Of([](std::string_view text) {
                  return std::string(gosem::TrimSpace(text));
                }));
  // Takes the prefix off once and leaves other text alone: with "v", "v1.2" becomes "1.2", "vv1"
  // becomes "v1" and "1.2" stays.
  funcs.emplace("trimPrefix", Function::Of([](std::string_view prefix, std::string_view text) {
                  return std::string(text.starts_with(prefix) ? text.substr(prefix.size()) : text);
                }));
  funcs.emplace("trimSuffix", Function::Of([](std::string_view suffix, std::string_view text) {
                  return std::string(text.ends_with(suffix)
                                         ? text.substr(0, text.size() - suffix.size())
                                         : text);
                }));
  // The template gives old, new, text, while ReplaceAll wants the text first; swapping them here
  // keeps the text last for pipes.
  funcs.emplace("replace", Function::Of([](std::string_view old, std::string_view replacement,
                                           std::string_view text) {
                  return gosem::ReplaceAll(text, old, replacement);
                }));
  // An empty part is found in every text, so the answer is then true.
  funcs.emplace("contains", Function::Of([](std::string_view part, std::string_view text) {
                  return text.find(part) != std::string_view::npos;
                }));
  funcs.emplace("hasPrefix", Function::Of([](std::string_view prefix, std::string_view text) {
                  return text.starts_with(prefix);
                }));
  funcs.emplace("hasSuffix", Function::Of([](std::string_view suffix, std::string_view text) {
                  return text.ends_with(suffix);
                }));
  // Escapes as a Go string literal, which a shell reads differently; text meant for a shell
  // command goes through shellQuote.
  funcs.emplace("quote", Function::Of([](std::string_view text) { return gosem::Quote(text); }));
  funcs.emplace("shellQuote",
                Function::Of([](std::string_view text) { return gosem::ShellQuote(text); }));
  funcs.emplace("psQuote", Function::Of([](std::string_view text) { return PowerShellQuote(text); }));
  funcs.emplace("json", Function::Of([](Value value) { return Json(value); }));
  funcs.emplace("fromJSON", Function::Of([](std::string_view text) { return FromJson(text); }));
  // The fallback is not tested itself, so an empty one is returned as it is.
  funcs.emplace("default", Function::Of([](Value fallback, Value value) {
                  return Slot(IsEmptyValue(value) ? fallback : value);
                }));
  // Shares the emptiness test with default, so a value of false fails as missing while 0 passes.
  // The return type is spelled out because the two returns differ in type and the lambda could not
  // deduce one.
  funcs.emplace("required",
                Function::Of([](std::string_view name, Value value) -> Expected<Value> {
                  if (IsEmptyValue(value)) return Fail(std::string(name) + " is required");
                  return Slot(value);
                }));
  // An unset variable reads as "", the same as one set to nothing, so a template can pipe it into
  // default or required.
  funcs.emplace("env", Function::Of([ctx](std::string_view name) {
                  return terminal::LookupEnv(ctx, name).value_or("");
                }));
  // Returns the content untrimmed, unlike --var-file; a file that cannot be read or exceeds the
  // bound fails the render.
  funcs.emplace("readFile", Function::Of([ctx](std::string_view path) {
                  return terminal::ReadFileWithin(ctx, path, kMaxRenderFileBytes);
                }));
  // Turns a failed read into false instead of ending the render, so a template can test for a file
  // before calling readFile.
  funcs.emplace("fileExists", Function::Of([ctx](std::string_view path) {
                  // A bound of 0 asks without reading: an empty file reads, any other regular
                  // file fails as too large before a byte is read, everything else otherwise.
                  const Expected<std::string> read = terminal::ReadFileWithin(ctx, path, 0);
                  return read.has_value() || read.error().code() == ErrorCode::kResourceExhausted;
                }));
  // Each argument keeps its place, nil ones included, so the length equals the number of
  // arguments.
  funcs.emplace("list", Function::Of([](std::span<const Value> values) {
                  ValueList items;
                  items.reserve(values.size());
                  for (const Value& value : values) items.push_back(Slot(value));
                  return Value::List(std::move(items));
                }));
  funcs.emplace("dict", Function::Of([](std::span<const Value> args) { return Dict(args); }));
  funcs.emplace("pluck", Function::Of([](std::string_view key, Value list) {
                  return Pluck(key, list);
                }));
  return funcs;
}

}  // namespace vorn::filec
