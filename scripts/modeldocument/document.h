#pragma once
// Model documents: a model file read as data instead of being run. Every declaration with its
// command, options, byte span and whether a source editor may rewrite it in place; entity and
// object-type declarations also carry their member lists with the options that apply to each
// member after defaults. Nothing here runs a command or checks the model's meaning.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/gotemplate/binding.h"
#include "platform/json/value.h"
#include "scripts/gencommon/gencode/gentypes/value_definition.h"

namespace vorn::modeldocument {

/// The longest model file, in bytes (512 KiB).
inline constexpr std::size_t kMaxModelFileBytes = 524288;
/// The most lines one declaration may take.
inline constexpr std::size_t kMaxDeclarationLines = 4000;
/// How deep member documents may nest below the file.
inline constexpr int kMaxMemberNesting = 30;

/// Option name (without the two hyphens) to value, in byte order of the names.
using OptionMap = std::map<std::string, std::string, std::less<>>;

/// One declaration of a model file, or one member of an entity or object type.
struct Declaration {
  /// Position in its list, from 0.
  int Index = 0;
  /// The first word: "entity:add", or for members "add".
  std::string Command;
  /// Never absent as JSON, possibly empty.
  OptionMap Options;
  /// A source editor may rewrite this declaration.
  bool Editable = false;
  /// Why it is not editable: "dynamic_declaration", "unsupported_declaration",
  /// "unsupported_fields", "unsupported_members" or "module_build_declaration".
  std::string Reason;
  /// The parsed members of each member option ("properties", "relations", "fields").
  std::map<std::string, std::vector<Declaration>, std::less<>> Members;
  /// The fields of a type:object:add declaration.
  std::vector<gentypes::ValueField> ValueFields;
  /// Members only: the options after defaults.
  OptionMap EffectiveOptions;
  /// The defaults in force after the last member of each member option.
  std::map<std::string, OptionMap, std::less<>> MemberDefaults;
  /// Members only, never written: the defaults in force when the member was read (the
  /// catalogue projects property groups with them).
  OptionMap inheritedOptions;
  /// Byte offsets of the first line and just past the last line (line feed included) in the
  /// text the declaration was read from: the file, or for members the member option's value.
  std::size_t Start = 0;
  std::size_t End = 0;

  friend bool operator==(const Declaration&, const Declaration&) = default;
};

/// One parsed model file.
struct Document {
  /// Parse leaves it empty; the caller sets it.
  std::string Path;
  std::string Source;
  /// Hash of Source.
  std::string SHA256;
  /// In source order.
  std::vector<Declaration> Declarations;

  friend bool operator==(const Document&, const Document&) = default;
};

/// Templates see modeldocument.Declaration and modeldocument.Document, members under the names
/// above in record order; Index, Start and End are Go ints. The internal inheritedOptions is not
/// seen.
void BindRecord(gotemplate::Binding<Declaration>& b);
void BindRecord(gotemplate::Binding<Document>& b);

/// Reads one model file (`Path` left empty). Errors (kInvalidArgument), the first ending the
/// read with nothing returned:
/// - "model file exceeds 512 KiB" for a source over kMaxModelFileBytes;
/// - "ambiguous declaration at line N" when the lines gathered for one declaration parse as
///   two commands or more;
/// - "model declaration exceeds 4000 lines" when a declaration needs more lines;
/// - "cannot parse model at line N: <the script syntax error>" when the source ends first;
/// N is the declaration's first line, from 1. Problems inside a declaration that leave it
/// readable (placeholders, a command outside the editable table, positional words, repeated
/// options, unreadable fields or members) only clear Editable and set Reason. The field bodies
/// are read under `ctx`, the caller's; once it is cancelled the read fails with its error.
[[nodiscard]] Expected<Document> Parse(const Context& ctx, std::string_view source);

/// The SHA-256 digest of `text` as 64 lower-case hexadecimal digits.
std::string Hash(std::string_view text);

/// True exactly for the 11 commands a source editor may rewrite in place: "entity:add",
/// "entity:base:add", "entity:extended", "entity:base:extended", "entity:overwrite",
/// "entity:base:overwrite", "type:object:add", "type:list:add", "type:simple:add",
/// "type:enum:add" and "type:implemented:add".
bool IsEditableCommand(std::string_view command);

/// True exactly for "files:copy", "module:generate" and "module:translations": the build steps
/// of a module's model script, which readers of module scripts mark with the reason
/// "module_build_declaration".
bool IsModuleBuildDeclaration(std::string_view command);

/// `options` with "read-for" and "write-for" read as aliases of "read" and "write": both
/// dropped, each giving its value to the other name when that is absent (an explicit "read"
/// or "write" wins).
OptionMap CanonicalMemberOptions(const OptionMap& options);

/// Members with their defaults applied, and the defaults after the last member.
struct ResolvedMembers {
  std::vector<Declaration> Members;
  OptionMap Defaults;
};

/// Applies the defaults of "def" members: the defaults start as the canonical `inherited`; a
/// "def" replaces them with its own canonical options (earlier ones dropped, not merged); each
/// member's inheritedOptions are the defaults then in force, and its EffectiveOptions those
/// defaults with (but for a "def") its own canonical options laid over them.
ResolvedMembers ResolveMemberOptions(std::vector<Declaration> members, const OptionMap& inherited);

/// The JSON records: snake-case keys in record order; "reason", "members", "value_fields",
/// "effective_options", "member_defaults" and "path" only when not empty; "options" always;
/// inheritedOptions never.
json::Value ToJson(const Declaration& declaration);
json::Value ToJson(const Document& document);

}  // namespace vorn::modeldocument

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::modeldocument::Declaration);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::modeldocument::Document);
