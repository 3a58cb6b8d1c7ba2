/*
 * Reads model source as data by one recursive path that serves both files and member bodies. Parse
 * hashes the text and hands it to ParseAt, which walks the lines, gathers the lines of one command
 * and turns its words into a Declaration; member options go back through ParseAt one level deeper.
 * A syntax or limit error ends the reading of the text it occurs in, but when that text is a
 * member body it only marks the declaration holding it. Defaults are laid over members once their
 * whole list is read. The results can then be written as JSON or handed to templates.
 */
#include "scripts/modeldocument/document.h"

#include <array>
#include <span>
#include <utility>

#include "app/terminal/syntax/option_words.h"
#include "app/terminal/syntax/script_parser.h"
#include "app/typecontract/digest.h"
#include "platform/gosem/strings.h"
#include "scripts/gencommon/gencode/gentypes/value_fields.h"

namespace vorn::modeldocument {
namespace {

// The size is spelled out: a twelfth entry does not compile until it is raised, while dropping an
// entry without lowering it leaves an empty view at the end, and IsEditableCommand would then
// accept an empty command.
constexpr std::array<std::string_view, 11> kEditableCommands = {
    "entity:add",       "entity:base:add",       "entity:extended",      "entity:base:extended",
    "entity:overwrite", "entity:base:overwrite", "type:object:add",      "type:list:add",
    "type:simple:add",  "type:enum:add",         "type:implemented:add",
};

constexpr std::string_view kDynamicDeclaration = "dynamic_declaration";
constexpr std::string_view kUnsupportedDeclaration = "unsupported_declaration";
constexpr std::string_view kUnsupportedFields = "unsupported_fields";
constexpr std::string_view kUnsupportedMembers = "unsupported_members";

// The member options of a declaration, in the order they are read.
std::span<const std::string_view> MemberOptionsOf(std::string_view command) {
  // Both tables are static because the returned span only points at them; as plain locals they
  // would be gone when the caller reads it.
  static constexpr std::array<std::string_view, 2> kEntity = {"properties", "relations"};
  static constexpr std::array<std::string_view, 1> kObject = {"fields"};
  // The prefix also takes in entity commands outside the editable table, so their members are read
  // even though the declaration itself is not editable.
  if (command.starts_with("entity:")) return kEntity;
  if (command == "type:object:add") return kObject;
  return {};
}

// The lines of `source`, each up to and including its line feed (the last may have none).
std::vector<std::string_view> SplitAfterLineFeeds(std::string_view source) {
  // The pieces are views into `source` and together cover it without a gap, which lets ParseAt
  // derive byte offsets by adding up sizes. "a\nb" gives "a\n" and "b"; a final line feed adds no
  // empty line after it.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < source.size()) {
    const std::size_t feed = source.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? source.size() : feed + 1;
    lines.push_back(source.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Asked only about lines between declarations; a blank or '#' line inside a heredoc is taken by
// GatherDeclaration and stays in the body. The empty test must come first, as front() needs at
// least one character.
bool StartsNoDeclaration(std::string_view line) {
  const std::string_view trimmed = gosem::TrimSpace(line);
  return trimmed.empty() || trimmed.front() == '#';
}

struct Gathered {
  std::vector<std::string> words;
  std::size_t lines = 0;  // how many lines the declaration takes
};

// Gathers lines from `first` on until they parse as exactly one command, as a parse of the
// gathered text after every line would tell; the collector saves the parses whose outcome is
// already known, so that a long heredoc costs one parse, not one per line.
Expected<Gathered> GatherDeclaration(std::string_view source,
                                     std::span<const std::string_view> lines, std::size_t first,
                                     std::size_t start) {
  terminal::CommandCollector collector;
  // After each addition below, [start, end) covers exactly the lines from `first` to `j`, line
  // feeds included.
  std::size_t end = start;
  for (std::size_t j = first; j < lines.size(); ++j) {
    // Tested before line `j` is added, so 4000 lines pass and needing a 4001st fails.
    if (j - first + 1 > kMaxDeclarationLines) {
      return FailInvalid("model declaration exceeds {} lines", kMaxDeclarationLines);
    }
    std::string_view line = lines[j];
    end += line.size();
    // The collector gets the line without its feed, while the parse below gets the raw text with
    // the feeds kept.
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (collector.Add(line) != terminal::CommandCollector::Next::kParse) continue;
    auto parsed = terminal::ParseCommandsString(source.substr(start, end - start));
    collector.Parsed(parsed ? Ok() : Status(Fail(parsed.error())));
    // A failed parse is not final here: a heredoc whose terminator is still to come fails now and
    // succeeds some lines later. The error is reported only when the lines run out.
    if (!parsed || parsed->empty()) continue;
    // `first` counts from 0 and messages count from 1. Being a position in this text, the number
    // in a member body counts from the start of that body.
    if (parsed->size() > 1) return FailInvalid("ambiguous declaration at line {}", first + 1);
    return Gathered{std::move(parsed->front()), j - first + 1};
  }
  // The last attempt parsed every gathered line; a parse that was skipped would have failed as
  // this one does.
  const auto last = terminal::ParseCommandsString(source.substr(start, end - start));
  // A last parse that succeeded without finding a command has no message, so "<nil>" stands in its
  // place.
  return FailInvalid("cannot parse model at line {}: {}", first + 1,
                     last ? std::string("<nil>") : last.error().message());
}

// Reads the words after the command as options; clears Editable for a word that is not an
// option and for an option given again (whose later value wins).
void ReadOptions(std::span<const std::string> words, Declaration& declaration) {
  // Since a word starting with "--" is not taken as a value, `--flag --other` gives two options
  // and not one with the value "--other". A bare `--` is an option with an empty name and does not
  // end the options.
  const terminal::OptionWordRules rules{.not_a_value_prefix = "--",
                                        .bare_dashes_name_an_option = true};
  const Status scanned = terminal::ScanOptionWords(
      words, rules,
      [&](const terminal::OptionWord& option) -> Status {
        // An option without a value reads as "true", whereas `--values=` has a value, the empty
        // string.
        const std::string_view value = option.value.value_or("true");
        // try_emplace leaves an existing entry alone, so a repeat is noticed through `added` and
        // its value has to be assigned by hand. `--name=a --name=b` ends as "b" with Editable
        // cleared; ReadDeclaration supplies the reason afterwards.
        auto [at, added] = declaration.Options.try_emplace(std::string(option.name), value);
        if (!added) {
          declaration.Editable = false;
          at->second = value;
        }
        return Ok();
      },
      [&](std::string_view) -> Status {
        declaration.Editable = false;
        return Ok();
      });
  IgnoreError(scanned, "the callbacks never fail");
}

// An absent option and an empty one both give an empty view. The view points into
// declaration.Options, so that entry must stay unchanged while it is in use.
std::string_view OptionOf(const Declaration& declaration, std::string_view name) {
  const auto found = declaration.Options.find(name);
  return found == declaration.Options.end() ? std::string_view() : std::string_view(found->second);
}

Expected<std::vector<Declaration>> ParseAt(const Context& ctx, std::string_view source, int depth);

// Reads the member options of `declaration` as nested documents one level deeper.
void ReadMembers(const Context& ctx, Declaration& declaration, int depth) {
  const std::span<const std::string_view> member_options = MemberOptionsOf(declaration.Command);
  for (const std::string_view option : member_options) {
    const std::string_view value = OptionOf(declaration, option);
    if (value.empty()) continue;
    auto nested = ParseAt(ctx, value, depth + 1);
    // Any error of the nested read ends up here, nesting beyond the limit included. The reason
    // replaces one set earlier, such as the one for unreadable fields, and the remaining member
    // options are still read.
    if (!nested) {
      declaration.Editable = false;
      declaration.Reason = kUnsupportedMembers;
      continue;
    }
    // ReadDeclaration judged the members by the table of file-level commands, which holds neither
    // "add" nor "def". The verdict is replaced here by the command alone; Reason is left as it
    // was.
    for (Declaration& member : *nested) {
      member.Editable = member.Command == "add" || member.Command == "def";
    }
    // Each body starts with no defaults, so a "def" among the properties does not reach the
    // relations or a nested document.
    ResolvedMembers resolved = ResolveMemberOptions(std::move(*nested), {});
    declaration.Members.insert_or_assign(std::string(option), std::move(resolved.Members));
    declaration.MemberDefaults.insert_or_assign(std::string(option), std::move(resolved.Defaults));
  }
}

// Needs at least one word, the command. The order of steps decides the outcome: Editable is set
// from the command first and later steps only clear it, while a later reason replaces an earlier
// one.
Declaration ReadDeclaration(const Context& ctx, std::string_view text,
                            std::vector<std::string> words, int index, std::size_t start,
                            int depth) {
  Declaration declaration;
  declaration.Index = index;
  declaration.Command = words.front();
  declaration.Start = start;
  declaration.End = start + text.size();
  declaration.Editable = IsEditableCommand(declaration.Command);
  ReadOptions(std::span<const std::string>(words).subspan(1), declaration);

  // Searches the raw text, so a placeholder inside a heredoc body marks the enclosing declaration
  // as well.
  const bool dynamic = text.find("{{") != std::string_view::npos;
  if (dynamic) {
    declaration.Editable = false;
    declaration.Reason = kDynamicDeclaration;
  } else if (!declaration.Editable) {
    // Covers both a command outside the table and an editable one that ReadOptions rejected for a
    // stray word or a repeated option.
    declaration.Reason = kUnsupportedDeclaration;
  }
  if (declaration.Command == "type:object:add" && !dynamic) {
    // With a placeholder in the text this step is skipped, which keeps the dynamic reason from
    // being replaced by a field error. A missing "fields" option is read as empty text.
    auto fields = gentypes::ParseValueFields(ctx, OptionOf(declaration, "fields"));
    if (fields) {
      declaration.ValueFields = std::move(*fields);
    } else {
      declaration.Editable = false;
      declaration.Reason = kUnsupportedFields;
    }
  }
  // Runs for dynamic declarations too. The body of an object type's "fields" is thus read twice,
  // once as value fields and once as members.
  if (!MemberOptionsOf(declaration.Command).empty()) ReadMembers(ctx, declaration, depth);
  return declaration;
}

// The declarations of a document at nesting `depth`; only a file's document keeps its source
// and digest, members need neither.
Expected<std::vector<Declaration>> ParseAt(const Context& ctx, std::string_view source, int depth) {
  std::vector<Declaration> declarations;
  // The file is depth 0, so 30 levels of member documents below it pass and the 31st fails.
  if (depth > kMaxMemberNesting) return FailInvalid("model nesting exceeds {}", kMaxMemberNesting);
  // The message spells out the size and has to change together with kMaxModelFileBytes.
  if (source.size() > kMaxModelFileBytes) return FailInvalid("model file exceeds 512 KiB");

  const std::vector<std::string_view> lines = SplitAfterLineFeeds(source);
  // Equals the summed sizes of the lines before `i` at the top of each round, and so becomes the
  // Start of the next declaration.
  std::size_t offset = 0;
  for (std::size_t i = 0; i < lines.size();) {
    if (StartsNoDeclaration(lines[i])) {
      offset += lines[i].size();
      ++i;
      continue;
    }
    VORN_ASSIGN_OR_RETURN(Gathered gathered, GatherDeclaration(source, lines, i, offset), "");
    std::size_t size = 0;
    for (std::size_t j = i; j < i + gathered.lines; ++j) size += lines[j].size();
    const int index = static_cast<int>(declarations.size());
    declarations.push_back(ReadDeclaration(ctx, source.substr(offset, size),
                                           std::move(gathered.words), index, offset, depth));
    offset += size;
    i += gathered.lines;
  }
  return declarations;
}

json::Value ToJson(const OptionMap& options) {
  json::Object out;
  for (const auto& [name, value] : options) out.push_back({name, json::Value(value)});
  return json::Value(std::move(out));
}

// The call inside the loop finds the overload for one Declaration through its argument's
// namespace, since the overloads in this unnamed namespace hide it from ordinary lookup. That
// overload calls back here for member lists.
json::Value ToJson(const std::vector<Declaration>& declarations) {
  json::Array out;
  for (const Declaration& declaration : declarations) out.push_back(ToJson(declaration));
  return json::Value(std::move(out));
}

}  // namespace

Expected<Document> Parse(const Context& ctx, std::string_view source) {
  Document document;
  document.SHA256 = Hash(source);
  VORN_ASSIGN_OR_RETURN(document.Declarations, ParseAt(ctx, source, 0), "");
  // A field body cut short by the context reads as unsupported fields: no document then.
  VORN_TRY(ctx.Check(), "");
  document.Source = std::string(source);
  return document;
}

bool IsEditableCommand(std::string_view command) {
  for (const std::string_view editable : kEditableCommands) {
    if (command == editable) return true;
  }
  return false;
}

std::string Hash(std::string_view text) { return typecontract::Sha256Hex(text); }

// Parse does not consult this: it gives these commands "unsupported_declaration", like others
// outside the editable table.
bool IsModuleBuildDeclaration(std::string_view command) {
  return command == "files:copy" || command == "module:generate" ||
         command == "module:translations";
}

// Explicit names are copied first, so that try_emplace in the second pass finds them and leaves
// them alone, even when their value is empty. {read-for: a, read: b} gives {read: b}; {read-for:
// a} gives {read: a}.
OptionMap CanonicalMemberOptions(const OptionMap& options) {
  OptionMap canonical;
  for (const auto& [name, value] : options) {
    if (name != "read-for" && name != "write-for") canonical.emplace(name, value);
  }
  for (const auto& [alias, name] :
       {std::pair<std::string_view, std::string_view>{"read-for", "read"},
        {"write-for", "write"}}) {
    const auto found = options.find(alias);
    if (found != options.end()) canonical.try_emplace(std::string(name), found->second);
  }
  return canonical;
}

ResolvedMembers ResolveMemberOptions(std::vector<Declaration> members, const OptionMap& inherited) {
  OptionMap defaults = CanonicalMemberOptions(inherited);
  for (Declaration& member : members) {
    const bool is_def = member.Command == "def";
    // Must come before the two assignments below, so that a "def" is recorded with its own options
    // and not with the defaults it replaces.
    if (is_def) defaults = CanonicalMemberOptions(member.Options);
    member.inheritedOptions = defaults;
    member.EffectiveOptions = defaults;
    if (is_def) continue;
    // Both sides are in canonical form, so a member's `--read-for=x` overrides a default `read`;
    // with raw names both would remain. The values can be moved out because the map is a
    // temporary.
    for (auto& [name, value] : CanonicalMemberOptions(member.Options)) {
      member.EffectiveOptions.insert_or_assign(name, std::move(value));
    }
  }
  return {std::move(members), std::move(defaults)};
}

json::Value ToJson(const Declaration& declaration) {
  json::Object out;
  out.push_back({"index", json::Value(declaration.Index)});
  out.push_back({"command", json::Value(declaration.Command)});
  out.push_back({"options", ToJson(declaration.Options)});
  out.push_back({"editable", json::Value(declaration.Editable)});
  if (!declaration.Reason.empty()) out.push_back({"reason", json::Value(declaration.Reason)});
  if (!declaration.Members.empty()) {
    json::Object members;
    for (const auto& [option, list] : declaration.Members)
      members.push_back({option, ToJson(list)});
    out.push_back({"members", json::Value(std::move(members))});
  }
  if (!declaration.ValueFields.empty()) {
    json::Array fields;
    for (const gentypes::ValueField& field : declaration.ValueFields) {
      fields.push_back(gentypes::ToJson(field));
    }
    out.push_back({"value_fields", json::Value(std::move(fields))});
  }
  if (!declaration.EffectiveOptions.empty()) {
    out.push_back({"effective_options", ToJson(declaration.EffectiveOptions)});
  }
  // ReadMembers stores an entry for each body it could read, even without a "def", so this can
  // write an empty object under an option's name.
  if (!declaration.MemberDefaults.empty()) {
    json::Object defaults;
    for (const auto& [option, map] : declaration.MemberDefaults) {
      defaults.push_back({option, ToJson(map)});
    }
    out.push_back({"member_defaults", json::Value(std::move(defaults))});
  }
  out.push_back({"start", json::Value(declaration.Start)});
  out.push_back({"end", json::Value(declaration.End)});
  return json::Value(std::move(out));
}

json::Value ToJson(const Document& document) {
  json::Object out;
  if (!document.Path.empty()) out.push_back({"path", json::Value(document.Path)});
  out.push_back({"source", json::Value(document.Source)});
  out.push_back({"sha256", json::Value(document.SHA256)});
  out.push_back({"declarations", ToJson(document.Declarations)});
  return json::Value(std::move(out));
}

// Index, Start and End go through accessors because they are converted to the template integer by
// hand; the two offsets are unsigned and need the cast.
void BindRecord(gotemplate::Binding<Declaration>& b) {
  using D = Declaration;
  b.Name("modeldocument.Declaration")
      .Accessor("Index", [](const D& d) { return gotemplate::Value::Int(d.Index); })
      .Field("Command", &D::Command)
      .Field("Options", &D::Options)
      .Field("Editable", &D::Editable)
      .Field("Reason", &D::Reason)
      .Field("Members", &D::Members)
      .Field("ValueFields", &D::ValueFields)
      .Field("EffectiveOptions", &D::EffectiveOptions)
      .Field("MemberDefaults", &D::MemberDefaults)
      .Accessor("Start",
                [](const D& d) { return gotemplate::Value::Int(static_cast<std::int64_t>(d.Start)); })
      .Accessor("End",
                [](const D& d) { return gotemplate::Value::Int(static_cast<std::int64_t>(d.End)); });
}

void BindRecord(gotemplate::Binding<Document>& b) {
  b.Name("modeldocument.Document")
      .Field("Path", &Document::Path)
      .Field("Source", &Document::Source)
      .Field("SHA256", &Document::SHA256)
      .Field("Declarations", &Document::Declarations);
}

}  // namespace vorn::modeldocument

VORN_GOTEMPLATE_RECORD(vorn::modeldocument::Declaration);
VORN_GOTEMPLATE_RECORD(vorn::modeldocument::Document);
