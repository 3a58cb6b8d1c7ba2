/*
 * Turns a value tree into the text of one Go expression and collects the imports that its type
 * names need. A writer made for one call opens the top value and then advances the innermost open
 * list, map or record by one child at a time, keeping the open ones on its own stack. Type names
 * are built on demand from the type descriptors, and naming a record is what enters its package
 * into the import table. When a step fails, the stack still holds the open values, and the error's
 * path is read from it. The finished text is given out together with the imports sorted by path.
 */
#include "scripts/scommands/genc/commands/go_literal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/utf8.h"

namespace vorn::commands {

void BindRecord(gotemplate::Binding<GoLiteralImport>& b) {
  b.Name("commands.goLiteralImport")
      .Field("Name", &GoLiteralImport::Name)
      .Field("Path", &GoLiteralImport::Path);
}

void BindRecord(gotemplate::Binding<GoLiteralSource>& b) {
  b.Name("commands.goLiteralSource")
      .Field("Imports", &GoLiteralSource::Imports)
      .Field("Expression", &GoLiteralSource::Expression);
}

namespace {

using gotemplate::FieldInfo;
using gotemplate::Kind;
using gotemplate::MapEntry;
using gotemplate::RecordInfo;
using gotemplate::Type;
using gotemplate::Value;

// RecordTypeName uses the last path element as a qualifier, and a reserved word cannot be one: a
// package path ending in "/type" is refused.
bool IsGoKeyword(std::string_view word) {
  static constexpr std::array<std::string_view, 25> kKeywords = {
      "break",    "case",   "chan",   "const", "continue", "default", "defer",
      "else",     "fallthrough", "for", "func",  "go",       "goto",    "if",
      "import",   "interface", "map",  "package", "range",  "return",  "select",
      "struct",   "switch", "type",   "var"};
  return std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end();
}

// Go's token.IsIdentifier: a letter or "_", then letters, digits and "_", and no keyword.
bool IsGoIdentifier(std::string_view text) {
  if (text.empty() || IsGoKeyword(text)) return false;
  bool first = true;
  while (!text.empty()) {
    const gosem::DecodedRune r = gosem::DecodeRune(text);
    const bool letter = r.rune == U'_' || gosem::IsLetter(r.rune);
    // A digit is refused only in first place: "v2" passes, "2v" does not.
    if (!letter && (first || !gosem::IsDigit(r.rune))) return false;
    first = false;
    text.remove_prefix(r.size);
  }
  return true;
}

// Go's token.IsExported: the first rune is an upper-case letter.
bool IsExported(std::string_view name) {
  return !name.empty() && gosem::IsUpper(gosem::DecodeRune(name).rune);
}

Error CannotWrite(std::string_view type) {
  return InvalidArgument("cannot write Go literal of type " + std::string(type));
}

// Go's reflect.Value.IsZero, for the values a record's fields hold.
bool IsZero(const Value& v) {
  // An interface is zero only when it holds nothing. One that holds 0 or "" counts as set, so such
  // a field is still written.
  if (v.is_interface() || v.kind() == Kind::kInvalid) return v.kind() == Kind::kInvalid;
  const Kind kind = v.kind();
  if (kind == Kind::kBool) return !v.AsBool();
  if (gotemplate::IsSignedKind(kind)) return v.AsInt() == 0;
  if (gotemplate::IsUnsignedKind(kind)) return v.AsUint() == 0;
  // -0.0 == 0 holds, so only the sign bit tells a negative zero from a zero field that may be left
  // out.
  if (gotemplate::IsFloatKind(kind)) return v.AsFloat() == 0 && !std::signbit(v.AsFloat());
  if (kind == Kind::kString) return v.AsString().empty();
  if (kind == Kind::kStruct) {
    // The descent follows only records held by value; a pointer ends at IsNil, so the depth is
    // bounded by the record types and not by the data.
    for (const FieldInfo& field : v.record()->fields) {
      if (!IsZero(field.get(v.object(), v.owner()))) return false;
    }
    return true;
  }
  // Lists, maps and pointers: a present but empty list is not nil, so it is not zero either.
  return v.IsNil();
}

// One call's state: the text, the import table (package name to path), the type names made so
// far, and the lists, maps and records being written, outermost first.
class LiteralWriter {
 public:
  // Keeps a reference to `import_path`, which must outlive the writer.
  explicit LiteralWriter(const GoImportPathFn& import_path) : import_path_(import_path) {}
  [[nodiscard]] Expected<GoLiteralSource> Write(const Value& value);
  [[nodiscard]] Expected<GoLiteralSource> Name(const Type& type);

 private:
  // One open list, map or record. `next` runs up to `size`, and the closing brace is written when
  // they meet; `entries` is filled for maps only.
  struct Frame {
    Value value;
    Kind kind;
    std::size_t size = 0;
    std::size_t next = 0;
    std::vector<MapEntry> entries;
    // The element, entry or field being written, for the error path.
    std::optional<std::size_t> writing;
  };

  [[nodiscard]] GoLiteralSource Source();
  [[nodiscard]] Expected<const std::string*> TypeName(const Type* type);
  [[nodiscard]] Expected<std::string> RecordTypeName(const RecordInfo& record);
  [[nodiscard]] Status Begin(Value value);
  [[nodiscard]] Status WriteScalar(const Value& value);
  [[nodiscard]] Status Step();
  Error Nest(Error cause) const;

  const GoImportPathFn& import_path_;
  std::string out_;
  std::map<std::string, std::string, std::less<>> imports_;
  // Keyed by descriptor address. TypeName returns pointers to the strings in here, which stay
  // valid while the table grows because an unordered_map does not move its elements.
  std::unordered_map<const Type*, std::string> names_;
  std::vector<Frame> stack_;
};

// Begin writes the top value or opens it, then each Step handles one child or one closing brace
// until no value is open. Data depth thus costs heap memory in `stack_` and not call stack.
Expected<GoLiteralSource> LiteralWriter::Write(const Value& value) {
  if (Status begun = Begin(value); !begun) return Fail(Nest(begun.error()));
  while (!stack_.empty()) {
    if (Status stepped = Step(); !stepped) return Fail(Nest(stepped.error()));
  }
  return Source();
}

Expected<GoLiteralSource> LiteralWriter::Name(const Type& type) {
  VORN_ASSIGN_OR_RETURN(const std::string* name, TypeName(&type), "");
  out_ = *name;
  return Source();
}

GoLiteralSource LiteralWriter::Source() {
  GoLiteralSource source;
  for (auto& [name, path] : imports_) source.Imports.push_back(GoLiteralImport{name, path});
  // `imports_` runs by package name, which can differ from path order: "alpha" comes before
  // "shapes", but "example.test/z/alpha" after "example.test/lib/shapes".
  std::sort(source.Imports.begin(), source.Imports.end(),
            [](const GoLiteralImport& a, const GoLiteralImport& b) { return a.Path < b.Path; });
  // Moves the text out, so a writer serves one call only.
  source.Expression = std::move(out_);
  return source;
}

// Builds a composite name from the names of its parts, "[]" + "map[string]float64" for a list of
// maps, and keeps it for the next use. The recursion follows the type, not the value. A name found
// in the table needs no new import, since making it the first time entered its packages.
Expected<const std::string*> LiteralWriter::TypeName(const Type* type) {
  if (const auto it = names_.find(type); it != names_.end()) return &it->second;
  std::string name;
  switch (type->kind) {
    case Kind::kInvalid:
    case Kind::kUintptr:
    case Kind::kFunc:
      return Fail(CannotWrite(type->Name()));
    case Kind::kInterface:
      name = "any";
      break;
    case Kind::kSlice: {
      VORN_ASSIGN_OR_RETURN(const std::string* elem, TypeName(type->elem()), "");
      name = "[]" + *elem;
      break;
    }
    case Kind::kPointer: {
      VORN_ASSIGN_OR_RETURN(const std::string* elem, TypeName(type->elem()), "");
      name = "*" + *elem;
      break;
    }
    case Kind::kMap: {
      // `key` is still valid after the next call, although that call may add names to the table.
      VORN_ASSIGN_OR_RETURN(const std::string* key, TypeName(type->key()), "");
      VORN_ASSIGN_OR_RETURN(const std::string* elem, TypeName(type->elem()), "");
      name = "map[" + *key + "]" + *elem;
      break;
    }
    case Kind::kStruct: {
      VORN_ASSIGN_OR_RETURN(name, RecordTypeName(*type->record()), "");
      break;
    }
    default:
      name = type->name;
      break;
  }
  return &names_.emplace(type, std::move(name)).first->second;
}

Expected<std::string> LiteralWriter::RecordTypeName(const RecordInfo& record) {
  const std::size_t dot = record.name.rfind('.');
  // Only the part after the last dot is used, "Leaf" of "shapes.Leaf". The qualifier comes from
  // the import path, which may end in another word than the binding's name begins with.
  const std::string_view own =
      dot == std::string::npos ? std::string_view(record.name) : std::string_view(record.name).substr(dot + 1);
  if (record.package.empty()) return Fail(CannotWrite(record.name));
  const std::string path = import_path_ ? import_path_(record.package) : record.package;
  const std::string package = gosem::Base(path);
  if (!IsGoIdentifier(package) || !IsExported(own)) return Fail(CannotWrite(record.name));
  // The first path to claim a package name keeps it. A further record from the same path is fine;
  // a different path with the same last element fails, since one qualifier cannot stand for two
  // packages in a file.
  const auto [it, added] = imports_.emplace(package, path);
  if (!added && it->second != path) {
    return FailInvalid("Go literal imports {} and {} as {}", it->second, path, package);
  }
  return package + "." + std::string(own);
}

Status LiteralWriter::WriteScalar(const Value& value) {
  VORN_ASSIGN_OR_RETURN(const std::string* name, TypeName(value.type()), "");
  const Kind kind = value.kind();
  // Go has no literal for NaN or the infinities, and 'g' formatting would give words that are not
  // Go constants.
  if (gotemplate::IsFloatKind(kind) && !std::isfinite(value.AsFloat())) {
    return FailInvalid("cannot write non-finite Go literal for {}", *name);
  }
  // Go gives the bare constants true, "x" and 2 the types bool, string and int when they land in
  // an `any`. Any other type would be lost there, so the float 2 becomes float64(2).
  const bool convert = *name != "bool" && *name != "string" && *name != "int";
  if (convert) out_.append(*name).push_back('(');
  if (kind == Kind::kBool) {
    out_ += value.AsBool() ? "true" : "false";
  } else if (gotemplate::IsSignedKind(kind)) {
    gosem::AppendInt(out_, value.AsInt());
  } else if (gotemplate::IsUnsignedKind(kind)) {
    gosem::AppendUint(out_, value.AsUint());
  } else if (gotemplate::IsFloatKind(kind)) {
    // The bit size decides what counts as shortest: 0.1f gives "0.1" at 32 bits, but
    // 0.10000000149011612 if taken as a 64-bit value.
    gosem::AppendFloat(out_, value.AsFloat(), 'g', -1, kind == Kind::kFloat32 ? 32 : 64);
  } else {
    gosem::AppendQuote(out_, value.AsString());
  }
  if (convert) out_.push_back(')');
  return Ok();
}

// Writes `value` whole when it holds no elements; otherwise writes its opening and pushes it.
Status LiteralWriter::Begin(Value value) {
  // From here on an interface is treated as the value it holds; an empty one ends up as kInvalid
  // and is written "nil".
  if (value.is_interface()) value = value.Concrete();
  const Kind kind = value.kind();
  switch (kind) {
    case Kind::kInvalid:
      out_ += "nil";
      return Ok();
    case Kind::kBool:
    case Kind::kInt:
    case Kind::kInt8:
    case Kind::kInt16:
    case Kind::kInt32:
    case Kind::kInt64:
    case Kind::kUint:
    case Kind::kUint8:
    case Kind::kUint16:
    case Kind::kUint32:
    case Kind::kUint64:
    case Kind::kFloat32:
    case Kind::kFloat64:
    case Kind::kString:
      return WriteScalar(value);
    case Kind::kPointer: {
      if (value.IsNil()) {
        out_ += "nil";
        return Ok();
      }
      const Type* target = value.type()->elem();
      // In Go, "&" can stand before a composite literal but not before a constant or a conversion,
      // so only records are accepted as targets.
      if (target->kind != Kind::kStruct) {
        return FailInvalid("cannot write Go literal of pointer to {}", target->Name());
      }
      out_.push_back('&');
      // This call goes one level deep: the target is a record, whose fields are left to later
      // steps.
      return Begin(value.Elem());
    }
    case Kind::kSlice:
    case Kind::kMap:
    case Kind::kStruct:
      break;
    default:
      return Fail(CannotWrite(value.type()->Name()));
  }
  // Comes before the key check, so a nil map with integer keys is written "nil" while a present
  // one fails, even when empty.
  if (kind != Kind::kStruct && value.IsNil()) {
    out_ += "nil";
    return Ok();
  }
  if (kind == Kind::kMap && value.type()->key()->kind != Kind::kString) {
    return FailInvalid("Go literal map needs string keys, got {}", value.type()->Name());
  }
  VORN_ASSIGN_OR_RETURN(const std::string* name, TypeName(value.type()), "");
  out_.append(*name).push_back('{');
  Frame frame{.value = value, .kind = kind};
  if (kind == Kind::kMap) {
    frame.entries = value.MapEntries();
    frame.size = frame.entries.size();
  } else if (kind == Kind::kSlice) {
    frame.size = value.Len();
  } else {
    frame.size = value.record()->fields.size();
  }
  stack_.push_back(std::move(frame));
  return Ok();
}

// Writes the next element, entry or field of the innermost open value, or closes it.
Status LiteralWriter::Step() {
  Frame& top = stack_.back();
  top.writing.reset();
  if (top.next == top.size) {
    out_ += "\n}";
    stack_.pop_back();
    // The value just closed was a child of the frame below, which owes it a comma. The outermost
    // value gets none, as the result must be a single expression.
    if (!stack_.empty()) {
      out_.push_back(',');
      stack_.back().writing.reset();
    }
    return Ok();
  }
  const std::size_t i = top.next++;
  Value child;
  switch (top.kind) {
    case Kind::kSlice:
      child = top.value.Index(i);
      out_.push_back('\n');
      break;
    case Kind::kMap:
      child = top.entries[i].value;
      out_.push_back('\n');
      gosem::AppendQuote(out_, top.entries[i].key.AsString());
      out_ += ": ";
      break;
    default: {
      const RecordInfo& record = *top.value.record();
      const FieldInfo& field = record.fields[i];
      child = field.get(top.value.object(), top.value.owner());
      // The zero test comes before the name test, so an unexported field is an error only when it
      // holds something. `writing` is not yet set at that point: the message names the field
      // itself, and Nest does not add it again.
      if (IsZero(child)) return Ok();
      if (!IsExported(field.name)) {
        return FailInvalid("cannot write unexported field {}.{}", record.name, field.name);
      }
      out_.push_back('\n');
      out_.append(field.name).append(": ");
      break;
    }
  }
  // Set before Begin so that an error inside the child finds its place in the path. Begin may push
  // a frame and move the others, which leaves `top` dangling; the code after it goes through
  // `stack_` instead.
  top.writing = i;
  const std::size_t depth = stack_.size();
  VORN_TRY(Begin(std::move(child)), "");
  // A value written whole takes its comma now; an opened one when it closes.
  if (stack_.size() == depth) {
    out_.push_back(',');
    stack_.back().writing.reset();
  }
  return Ok();
}

// `cause` under the path of the values being written, innermost first.
Error LiteralWriter::Nest(Error cause) const {
  // Each pass puts one more name in front, so the outermost ends up first: "k", then "Values",
  // "index 1" and "Branches" give "Branches: index 1: Values: k: ...".
  for (auto frame = stack_.rbegin(); frame != stack_.rend(); ++frame) {
    if (!frame->writing) continue;
    const std::size_t i = *frame->writing;
    switch (frame->kind) {
      case Kind::kSlice:
        cause = Wrapf(cause, "index {}", i);
        break;
      case Kind::kMap:
        cause = Error::Wrap(frame->entries[i].key.AsString(), cause);
        break;
      default:
        cause = Error::Wrap(frame->value.record()->fields[i].name, cause);
        break;
    }
  }
  return cause;
}

}  // namespace

Expected<GoLiteralSource> GoLiteral(const gotemplate::Value& value,
                                    const GoImportPathFn& import_path) {
  LiteralWriter writer(import_path);
  return writer.Write(value);
}

Expected<GoLiteralSource> GoTypeName(const gotemplate::Type& type,
                                     const GoImportPathFn& import_path) {
  LiteralWriter writer(import_path);
  return writer.Name(type);
}

}  // namespace vorn::commands

VORN_GOTEMPLATE_RECORD(vorn::commands::GoLiteralImport);
VORN_GOTEMPLATE_RECORD(vorn::commands::GoLiteralSource);
