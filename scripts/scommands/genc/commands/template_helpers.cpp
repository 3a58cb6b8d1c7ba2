/*
 * Builds the function table that generator templates call, and the template sets and values they
 * run over. NewFuncMap joins the helpers defined here with the Go function table, and FuncMapEnv
 * decides where readFile and unmodified get their data. NewTemplateBase registers that table and
 * then parses the helper templates of a directory under normalized names, while
 * RenderInlineTemplate uses the same table for one short text without a generator. ResolvePath and
 * IterableValues walk template values from C++ code, following pointers and interfaces as they go.
 */
#include "scripts/scommands/genc/commands/template_helpers.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "app/terminal/errors.h"
#include "app/terminal/working_dir.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/duration.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/utf8.h"
#include "platform/gotemplate/gofmt_printf.h"
#include "platform/json/number.h"
#include "platform/json/reader.h"
#include "platform/json/template_value.h"
#include "platform/json/writer.h"
#include "scripts/gencommon/gencode/gentypes/structure.h"
#include "scripts/gencommon/ignore_rules.h"
#include "scripts/scommands/genc/commands/go_template_funcs.h"
#include "scripts/scommands/genc/commands/views.h"
#include "scripts/viewdocument/document.h"

namespace vorn::commands {

namespace {

using gotemplate::FuncMap;
using gotemplate::Function;
using gotemplate::Kind;
using gotemplate::KindName;
using gotemplate::Template;
using gotemplate::Value;
using gotemplate::Variadic;

// Number of names that NewFuncMap enters itself, from Data to unmodified, before the Go function
// table is merged in.
constexpr std::size_t kBaseFuncCount = 27;

// fmt.Errorf's verbs for Sprintf: %w formats its operand as %v does.
std::string ErrorfFormat(std::string_view format) {
  std::string out(format);
  // Finds each verb by skipping the flags, width and precision after '%'. In "%-5w" the scan
  // passes '-' and '5', reaches 'w' and leaves "%-5v".
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] != '%') continue;
    std::size_t j = i + 1;
    if (j < out.size() && out[j] == '%') {
      // "%%" is stepped over as a pair. Otherwise its second '%' would start a verb, and the 'w'
      // of "100%%w" would be changed.
      i = j;
      continue;
    }
    while (j < out.size() && std::string_view("+-# 0123456789.[]*").find(out[j]) !=
                                 std::string_view::npos) {
      ++j;
    }
    if (j < out.size() && out[j] == 'w') out[j] = 'v';
    i = j;
  }
  return out;
}

// A reference (pointer or interface value) followed to what it holds; nullopt for a nil one.
std::optional<Value> Indirect(Value v) {
  // Loops because a pointer may hold an interface that holds another pointer. A nil at any depth
  // ends it with nullopt.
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

// A generator takes precedence over the read_file callback, and having neither is a failed
// precondition. The size limit is applied here for a generator only; a callback has to set its
// own, as the one in RenderInlineTemplate does.
Expected<std::string> ReadFileFor(const FuncMapEnv& env, std::string_view path) {
  if (env.gen != nullptr) {
    // The confined path has its links evaluated: it is opened with none followed again.
    VORN_ASSIGN_OR_RETURN(const std::string confined, env.gen->ConfinedPath(path), "");
    return fs::ReadFileNoLinksAt(env.gen->disk(), confined, kMaxTemplateReadFileBytes);
  }
  if (!env.read_file) return Fail("readFile has no file access", ErrorCode::kFailedPrecondition);
  return env.read_file(gosem::Clean(path));
}

// Splits `text` at every '.'.
std::vector<std::string_view> DottedParts(std::string_view text) {
  return gosem::SplitString(text, ".");
}

// In JavaScript these names reach an object's prototype chain, and ViewReference writes field
// names straight into expressions.
bool ReservedField(std::string_view name) {
  return name == "__proto__" || name == "prototype" || name == "constructor";
}

}  // namespace

// Goes through JSON, whose text also serves as a TypeScript literal: strings come out quoted and
// escaped. A value that cannot be turned into JSON is an error.
Expected<std::string> TemplateLiteral(const Value& value) {
  VORN_ASSIGN_OR_RETURN(const json::Value encoded, json::FromTemplateValue(value), "");
  return json::WriteCompact(encoded);
}

// Escapes the JSON text for use inside markup, so the string a<b becomes &#34;a&lt;b&#34;. Each
// input character is looked at once, which keeps the '&' of an entity just written from being
// escaped again.
Expected<std::string> TemplateNgLiteral(const Value& value) {
  VORN_ASSIGN_OR_RETURN(const std::string text, TemplateLiteral(value), "");
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

// Makes an identifier from an id by joining its pieces with their first letters raised:
// "user-list_item" gives "UserListItem". A result that is empty or starts with a digit gets "View"
// in front, so "2fa" gives "View2fa" and "--" gives "View".
std::string ViewName(std::string_view id) {
  std::string out;
  std::size_t start = 0;
  while (start <= id.size()) {
    std::size_t end = id.find_first_of("-_", start);
    if (end == std::string_view::npos) end = id.size();
    const std::string_view piece = id.substr(start, end - start);
    if (!piece.empty()) {
      // Decodes a whole rune, since raising only the first byte would break a letter that takes
      // several bytes in UTF-8.
      const gosem::DecodedRune first = gosem::DecodeRune(piece);
      gosem::EncodeRune(out, gosem::ToUpper(first.rune));
      out.append(piece.substr(first.size));
    }
    start = end + 1;
  }
  if (out.empty() || (out[0] >= '0' && out[0] <= '9')) out.insert(0, "View");
  return out;
}

// Turns a dotted reference into an expression. "state.user.name" becomes "this.user()?.name" in
// TypeScript and "user()?.name" in Angular; "route.id" stays as it is in TypeScript and becomes
// "query().id" in Angular. Other roots are refused, and so is "state" without a field.
Expected<std::string> ViewReference(std::string_view reference, ViewCode code) {
  // Without a dot, find gives npos and the substr below takes the whole reference as the root.
  const std::size_t dot = reference.find('.');
  const std::string_view root = reference.substr(0, dot);
  const std::string_view rest =
      dot == std::string_view::npos ? std::string_view() : reference.substr(dot + 1);
  std::vector<std::string_view> fields;
  if (!rest.empty()) fields = DottedParts(rest);
  // Fields are checked before the root is looked at, because every branch below writes them into
  // the output unquoted.
  for (const std::string_view field : fields) {
    if (!UsableExportedName(field) || ReservedField(field)) {
      return FailInvalid(
          fmt::format("unsupported field in reference {}", gosem::Quote(reference)));
    }
  }
  const std::string joined = gosem::JoinStrings(fields, ".");
  if (root == "state" && !fields.empty()) {
    std::string out = code == ViewCode::kTypeScript ? "this." : "";
    out.append(fields[0]).append("()");
    // Fields after the first are joined with "?.", so a null on the way gives undefined at run
    // time and does not throw.
    for (std::size_t i = 1; i < fields.size(); ++i) out.append("?.").append(fields[i]);
    return out;
  }
  if (code == ViewCode::kTypeScript && (root == "event" || root == "route" || root == "result")) {
    return fields.empty() ? std::string(root) : std::string(root) + "." + joined;
  }
  if (code == ViewCode::kAngular && root == "route" && !fields.empty()) {
    return "query()." + joined;
  }
  return FailInvalid(fmt::format("unsupported view reference {}", gosem::Quote(reference)));
}

gotemplate::Value ViewEvent(const Value& behavior, std::string_view node, std::string_view event) {
  // A nil pointer of the event type and not an error, so that a template can test the result with
  // `if` or `with`, as in Go templates.
  const Value none = Value::Pointer(std::shared_ptr<const viewdocument::Event>());
  const std::optional<Value> held = Indirect(behavior);
  if (!held) return none;
  const viewdocument::Behavior* found = held->As<viewdocument::Behavior>();
  if (found == nullptr) return none;
  for (const viewdocument::Event& candidate : found->Events) {
    if (candidate.Node == node && candidate.EventName == event) {
      // Returns its own copy, so the result does not point into the behavior's event list. If
      // several events match the node and name, the first one wins.
      return Value::Pointer(std::make_shared<const viewdocument::Event>(candidate));
    }
  }
  return none;
}

// Gives a template one name however its path is written: "a\b\..\c.tmpl" becomes "a/c".
// Backslashes are replaced before cleaning, which would otherwise not see them as separators. One
// ".tmpl" ending is cut, not several.
std::string NormalizeTemplateName(std::string_view name) {
  std::string text(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string cleaned = gosem::Clean(text);
  if (cleaned.starts_with("./")) cleaned.erase(0, 2);
  if (cleaned.ends_with(".tmpl")) cleaned.erase(cleaned.size() - 5);
  return cleaned;
}

// Rewrites the short form, so "${ .Name }" becomes "{{ .Name }}". The pattern admits no braces
// inside, so "${}" and "${a{b}}" are left as text.
std::string ExpandInlineActions(std::string_view text) {
  static const re2::RE2 kInline(R"(\$\{([^{}]+)\})");
  std::string out(text);
  re2::RE2::GlobalReplace(&out, kInline, R"({{\1}})");
  return out;
}

// "open_ORDERS" gives "Open orders": the first word keeps its remaining letters as they are, the
// later ones are lowered throughout. Runs of underscores count as one space, and a text of
// underscores alone gives an empty result.
std::string Humanize(std::string_view text) {
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  const std::vector<std::string_view> words = gosem::Fields(spaced);
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i == 0) {
      // The first rune in upper case, the rest as it is.
      std::size_t first = 1;
      // Bytes of the form 10xxxxxx continue a UTF-8 rune, so `first` ends up as the byte length of
      // the word's first rune.
      while (first < words[i].size() && (static_cast<unsigned char>(words[i][first]) & 0xC0) == 0x80) {
        ++first;
      }
      out += gosem::ToUpperString(words[i].substr(0, first));
      out += words[i].substr(first);
    } else {
      out += ' ';
      out += gosem::ToLowerString(words[i]);
    }
  }
  return out;
}

// Reads the arguments in pairs, key first; no arguments give an empty map. A repeated key is
// refused, where a plain insertion would silently keep one of the two values.
Expected<Value> TemplateDict(std::span<const Value> args) {
  if (args.size() % 2 != 0) return FailInvalid("dict requires key/value pairs");
  gotemplate::ValueMap map;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const Value key = args[i].Concrete();
    if (key.kind() != Kind::kString) {
      return FailInvalid(fmt::format("dict key must be a string, got {}", args[i].Concrete().TypeName()));
    }
    std::string name(key.AsString());
    if (map.contains(name)) return FailInvalid(fmt::format("duplicate dict key {}", gosem::Quote(name)));
    map.emplace(std::move(name), args[i + 1]);
  }
  return Value::Map(std::move(map));
}

// Changes the given dictionary in place, so every holder of that map sees the new entry, and an
// existing key is overwritten. The empty string it returns lets a template call it without
// printing anything.
Expected<std::string> TemplateSetKey(const Value& dict, std::string_view key, const Value& value) {
  gotemplate::ValueMap* map = dict.Concrete().MutableMap();
  if (map == nullptr) return FailInvalid("setKey requires a non-nil dictionary");
  (*map)[std::string(key)] = value;
  return std::string();
}

// Guards against surplus or misspelt keys and does not ask for missing ones: with "a" and "b"
// allowed, {a} passes and {a, c} does not. An empty map passes.
Expected<bool> TemplateOnlyKeys(const Value& map, std::span<const std::string> keys) {
  const Value m = map.Concrete();
  // The kind is tested first, because the key type is only there to be read on a map.
  if (m.kind() != Kind::kMap || m.type()->key()->kind != Kind::kString) {
    return FailInvalid(fmt::format("onlyKeys requires a map with string keys, got {}", m.TypeName()));
  }
  const std::set<std::string_view> allowed(keys.begin(), keys.end());
  for (const gotemplate::MapEntry& entry : m.MapEntries()) {
    if (!allowed.contains(entry.key.AsString())) return false;
  }
  return true;
}

Expected<std::int64_t> DurationMilliseconds(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(const std::chrono::nanoseconds d, gosem::ParseDuration(text), "");
  // Refuses a remainder and does not round: "1.5s" gives 1500, while "1500us" is 1500000 ns,
  // leaves 500000 and fails.
  if (d.count() % 1000000 != 0) {
    return FailInvalid(
        fmt::format("duration {} is not a whole number of milliseconds", gosem::Quote(text)));
  }
  return static_cast<std::int64_t>(d.count() / 1000000);
}

// Without a generator, as for inline texts, the list is empty and the call succeeds. The paths are
// sorted before filtering, and with no ignore files the rules are not loaded at all.
Expected<std::vector<std::string>> UnmodifiedPaths(gencommon::AppGen* gen,
                                                   std::span<const std::string> ignore_files) {
  if (gen == nullptr) return std::vector<std::string>();
  std::vector<std::string> paths = gen->Unmodified();
  std::sort(paths.begin(), paths.end());
  if (ignore_files.empty()) return paths;
  VORN_ASSIGN_OR_RETURN(gencommon::IgnoreRules rules, gencommon::LoadIgnoreRules(*gen, ignore_files),
                        "");
  VORN_ASSIGN_OR_RETURN(gencommon::FilterResult filtered, gencommon::FilterIgnored(rules, paths), "");
  for (const std::string& warning : filtered.warnings) gen->Warn(warning);
  return std::move(filtered.kept);
}

// Data and Model answer from one copy of `data` taken here, so assigning to the caller's object
// later does not change what templates see. The functions share ownership of that copy and may
// outlive this call.
gotemplate::FuncMap NewFuncMap(const FuncMapEnv& env, const TemplateData& data) {
  auto snapshot = std::make_shared<const TemplateData>(data);
  FuncMap map;
  map.emplace("Data", Function::Of([snapshot]() -> Value { return snapshot->Data; }));
  map.emplace("Model", Function::Of([snapshot]() -> Value {
                // This pointer aims at the model but shares ownership of the snapshot, which keeps
                // the data alive for as long as the Value is in use.
                return Value::Ref(std::shared_ptr<const appdef::Model>(
                    snapshot, &TemplateDataModel(*snapshot)));
              }));
  // Returning an error is what stops the template; the formatted text becomes its message.
  map.emplace("fail", Function::Of([](std::string_view format,
                                      std::span<const Value> args) -> Expected<std::string> {
                return Fail(Error(gotemplate::Sprintf(ErrorfFormat(format), args)));
              }));
  map.emplace("pathJoin", Function::Of([](Variadic<std::string> parts) {
                return gosem::Join(parts.ToVector());
              }));
  map.emplace("dict", Function::Of([](std::span<const Value> args) { return TemplateDict(args); }));
  // The signature is written out so that the first parameter is typed as a dictionary while the
  // function still gets the Value itself, through which the caller's map is changed.
  map.emplace("setKey",
              Function(gotemplate::Signature{.params = {gotemplate::TypeOf<gotemplate::ValueMap>(),
                                                        gotemplate::BasicType(Kind::kString),
                                                        gotemplate::InterfaceType()},
                                             .result = gotemplate::BasicType(Kind::kString),
                                             .returns_error = true},
                       [](std::span<const Value> args) -> Expected<Value> {
                         VORN_ASSIGN_OR_RETURN(std::string out,
                                               TemplateSetKey(args[0], args[1].AsString(), args[2]),
                                               "");
                         return Value::String(std::move(out));
                       }));
  map.emplace("onlyKeys", Function::Of([](Value m, std::vector<std::string> keys) {
                return TemplateOnlyKeys(m, keys);
              }));
  map.emplace("fields", Function::Of([](std::string_view text) {
                const std::vector<std::string_view> parts = gosem::Fields(text);
                return std::vector<std::string>(parts.begin(), parts.end());
              }));
  // The separator comes first so that the text can be piped in, since a pipeline supplies the last
  // argument: {{ .List | split "," }}. The functions join, trimPrefix and hasPrefix follow the
  // same order.
  map.emplace("split", Function::Of([](std::string_view sep, std::string_view text) {
                const std::vector<std::string_view> parts = gosem::SplitString(text, sep);
                return std::vector<std::string>(parts.begin(), parts.end());
              }));
  map.emplace("join", Function::Of([](std::string_view sep, std::vector<std::string> items) {
                return gosem::JoinStrings(items, sep);
              }));
  map.emplace("matches", Function::Of([](std::string_view pattern,
                                         std::string_view text) -> Expected<bool> {
                // Quiet keeps RE2 from logging a bad pattern, which is reported as a template
                // error below. The match is partial, so "b" matches "abc" unless the pattern is
                // anchored.
                const re2::RE2 re(pattern, re2::RE2::Quiet);
                if (!re.ok()) {
                  return FailInvalid(fmt::format("error parsing regexp: {}", re.error()));
                }
                return re2::RE2::PartialMatch(text, re);
              }));
  map.emplace("durationMilliseconds",
              Function::Of([](std::string_view text) { return DurationMilliseconds(text); }));
  map.emplace("tsExpr", Function::Of([](std::string_view reference) {
                return ViewReference(reference, ViewCode::kTypeScript);
              }));
  map.emplace("ngExpr", Function::Of([](std::string_view reference) {
                return ViewReference(reference, ViewCode::kAngular);
              }));
  map.emplace("ngLiteral", Function::Of([](Value value) { return TemplateNgLiteral(value); }));
  map.emplace("literal", Function::Of([](Value value) { return TemplateLiteral(value); }));
  map.emplace("trimPrefix", Function::Of([](std::string_view prefix, std::string_view text) {
                return std::string(text.starts_with(prefix) ? text.substr(prefix.size()) : text);
              }));
  map.emplace("hasPrefix", Function::Of([](std::string_view prefix, std::string_view text) {
                return text.starts_with(prefix);
              }));
  map.emplace("effectContext",
              Function::Of([](const viewdocument::Effect& effect, std::string_view file,
                              std::string_view node, std::string_view failure) {
                // Packs four values into one map, because a template can be given only a single
                // dot.
                return Value::Map({{"effect", Value::Own(effect)},
                                   {"file", Value::String(std::string(file))},
                                   {"node", Value::String(std::string(node))},
                                   {"failure", Value::String(std::string(failure))}});
              }));
  map.emplace("viewName", Function::Of([](std::string_view id) { return ViewName(id); }));
  map.emplace("viewEvent",
              Function::Of([](Value behavior, std::string_view node, std::string_view event) {
                return ViewEvent(behavior, node, event);
              }));
  map.emplace("humanize", Function::Of([](std::string_view text) { return Humanize(text); }));
  map.emplace("lower",
              Function::Of([](std::string_view text) { return gosem::ToLowerString(text); }));
  map.emplace("simpleGroups", Function::Of([](const gentypes::PropertyMap& properties) {
                return gentypes::SimpleGroups(properties);
              }));
  map.emplace("simpleRelationGroups", Function::Of([](const gentypes::RelationMap& relations) {
                return gentypes::SimpleRelationGroups(relations);
              }));
  map.emplace("readFile", Function::Of([env](std::string_view path) { return ReadFileFor(env, path); }));
  map.emplace("unmodified", UnmodifiedFunction(env.gen, nullptr));
  static_assert(kBaseFuncCount == 27);

  // Merged last and with assignment, so where both tables have a name, the Go function table's
  // version replaces the one entered above.
  for (auto& [name, fn] : NewGoTemplateFuncs(data.Model)) map.insert_or_assign(name, fn);
  return map;
}

// `note`, when set, runs at every call before the paths are gathered, even if gathering then
// fails. `gen` is held as a plain pointer and has to outlive the function.
gotemplate::Function UnmodifiedFunction(gencommon::AppGen* gen, std::function<void()> note) {
  return Function::Of(
      [gen, note = std::move(note)](Variadic<std::string> files) -> Expected<std::vector<std::string>> {
        if (note) note();
        const std::vector<std::string> list = files.ToVector();
        return UnmodifiedPaths(gen, list);
      });
}

Expected<std::string> ReadTemplateFile(const fs::FileReader& disk, const fs::ConfinedRoot& root,
                                       std::string_view file, std::string_view shown) {
  Expected<std::string> text = fs::ReadConfined(disk, root, file, kMaxTemplateFileBytes);
  if (text) return text;
  const fs::ConfineDetail* refused = text.error().As<fs::ConfineDetail>();
  // Only a refusal by confinement is reworded, to name the path as the caller wants it shown.
  // Ordinary read errors and an excess of links keep their own message.
  if (refused == nullptr || refused->cause == fs::ConfineCause::kTooManyLinks) return text;
  return FailInvalid(
      fmt::format("template path {} escapes the templates directory", gosem::Quote(shown)));
}

// A missing helpers directory is allowed and gives a set with the functions alone; a path that is
// not a directory, or a failed look-up of another kind, is an error. One template that cannot be
// read or parsed fails the whole set.
Expected<Template> NewTemplateBase(std::string_view helpers_dir, gencommon::AppGen& gen,
                                   const TemplateData& data, const fs::ConfinedRoot* root) {
  Template base = Template::New("base");
  // Registered before any helper is parsed, so that the helpers may call these functions.
  base.Funcs(NewFuncMap(FuncMapEnv{.gen = &gen}, data));
  const std::string dir(helpers_dir);
  const Expected<fs::FileInfo> info = fs::StatAt(gen.disk(), dir);
  if (!info) {
    if (info.error().code() == ErrorCode::kNotFound) return base;
    return Fail(info.error());
  }
  if (info->type != fs::FileType::kDirectory) {
    return FailInvalid(fmt::format("helpers path {} is not a directory", gosem::Quote(dir)));
  }
  // Declared outside the block below because `root` may point into it for the whole walk.
  std::optional<fs::ConfinedRoot> writer_root;
  if (root == nullptr) {
    VORN_ASSIGN_OR_RETURN(writer_root, gen.Root(), "");
    root = &*writer_root;
  }
  // Walked in name order, each directory's entries before the next sibling's.
  std::function<Status(const std::string&)> walk = [&](const std::string& path) -> Status {
    VORN_ASSIGN_OR_RETURN(const std::vector<fs::DirEntry> entries, fs::ReadDirAt(gen.disk(), path),
                          "");
    for (const fs::DirEntry& entry : entries) {
      const std::string child = gosem::Join({path, entry.name});
      if (entry.type == fs::FileType::kDirectory) {
        VORN_TRY(walk(child), "");
        continue;
      }
      if (!entry.name.ends_with(".tmpl")) continue;
      VORN_ASSIGN_OR_RETURN(const std::string text, ReadTemplateFile(gen.disk(), *root, child, child),
                            "");
      VORN_ASSIGN_OR_RETURN(const std::string rel, gosem::Rel(gosem::Clean(dir), child), "");
      // The name is relative to the helpers directory and without its ending, so
      // "helpers/ui/button.tmpl" is called as "ui/button" when the directory is "helpers".
      VORN_TRY(base.NewAssociated(NormalizeTemplateName(rel)).Parse(text), "");
    }
    return Ok();
  };
  VORN_TRY(walk(gosem::Clean(dir)), "");
  return base;
}

Expected<std::string> RenderInlineTemplate(const Context& ctx, std::string_view text,
                                           const TemplateData& data) {
  // Expanded before the test for "{{", so a text written only with the "${...}" form still counts
  // as having an action.
  std::string expanded = ExpandInlineActions(text);
  // A text without an action is its own rendering: no function table is built for it.
  if (expanded.find("{{") == std::string::npos) return expanded;
  Template inline_template = Template::New("inline");
  // No generator is given, so unmodified returns an empty list here, and readFile goes through the
  // terminal's reader with its own size limit.
  inline_template.Funcs(NewFuncMap(
      FuncMapEnv{.read_file = [ctx](std::string_view path) {
        return terminal::ReadFileWithin(ctx, path, kMaxTemplateReadFileBytes);
      }},
      data));
  VORN_TRY(inline_template.Parse(expanded), "");
  std::string out;
  VORN_TRY(inline_template.Execute(out, Value::Borrow(data)), "");
  return out;
}

// Path segments are text, so only maps with string keys can be entered. A missing key type is
// reported as the invalid kind.
Expected<Value> MapKeyValue(const gotemplate::Type* key_type, std::string_view text) {
  if (key_type != nullptr && key_type->kind == Kind::kString) return Value::String(std::string(text));
  return FailInvalid(fmt::format("unsupported map key kind {}",
                                 KindName(key_type == nullptr ? Kind::kInvalid : key_type->kind)));
}

// Walks from `start` one segment at a time, through map keys and struct fields, following
// references before each step. The last value is returned as found, so a nil there is no error; it
// becomes one only when another segment follows.
Expected<Value> ResolvePath(const Value& start, std::string_view path) {
  const std::string trimmed(gosem::TrimSpace(path));
  if (trimmed.empty() || trimmed == ".") return start;
  const std::string quoted_path = gosem::Quote(trimmed);
  Value current = start;
  bool walked = false;
  for (std::string_view segment : gosem::SplitString(trimmed, ".")) {
    // Empty segments are skipped, so ".a" and "a..b" mean the same as "a" and "a.b".
    if (segment.empty()) continue;
    const std::string quoted_segment = gosem::Quote(segment);
    if (!current.IsValid()) {
      return FailInvalid(fmt::format("path {} is invalid at {}", quoted_path, quoted_segment));
    }
    const std::optional<Value> target = Indirect(current);
    if (!target) {
      return FailInvalid(fmt::format("path {} resolved to nil before {}", quoted_path, quoted_segment));
    }
    const Value& v = *target;
    walked = true;
    switch (v.kind()) {
      case Kind::kMap: {
        Expected<Value> key = MapKeyValue(v.type()->key(), segment);
        if (!key) {
          // Adds the segment and the whole path to the message and keeps the original error as the
          // cause.
          return Fail(Error::WithCause(fmt::format("map key {} in path {}: {}", quoted_segment,
                                                   quoted_path, key.error().message()),
                                       key.error(), ErrorCode::kInvalidArgument));
        }
        const std::optional<Value> entry = v.MapFind(*key);
        if (!entry) {
          return FailInvalid(fmt::format("map key {} not found in path {}", quoted_segment, quoted_path));
        }
        current = *entry;
        break;
      }
      case Kind::kStruct: {
        const gotemplate::FieldInfo* field = v.record()->FindField(segment);
        if (field == nullptr) {
          return FailInvalid(fmt::format("field {} not found in path {}", quoted_segment, quoted_path));
        }
        current = field->get(v.object(), v.owner());
        break;
      }
      // Slices end up here too: a segment such as "0" is not taken as an index.
      default:
        return FailInvalid(
            fmt::format("path {} can not continue through {}", quoted_path, KindName(v.kind())));
    }
  }
  // Reached without a step when the path consists of dots alone, such as "..". A valid start is
  // then returned unchanged.
  if (!walked && !start.IsValid()) {
    return FailInvalid(fmt::format("path {} resolved to invalid value", quoted_path));
  }
  return current;
}

// Lists the elements of a slice in order, or the values of a map without their keys. Empty ones
// give an empty list, while a nil or another kind, such as a string, is an error.
Expected<std::vector<Value>> IterableValues(const Value& value) {
  const std::optional<Value> target = Indirect(value);
  if (!target) return FailInvalid("iterable value is nil");
  const Value& v = *target;
  std::vector<Value> items;
  if (v.kind() == Kind::kSlice) {
    for (std::size_t i = 0; i < v.Len(); ++i) items.push_back(v.Index(i));
    return items;
  }
  if (v.kind() == Kind::kMap) {
    std::vector<std::pair<std::string, Value>> entries;
    for (const gotemplate::MapEntry& entry : v.MapEntries()) {
      const Value key[] = {entry.key};
      // Keys are compared in printed form, which gives maps with any key type a repeatable order.
      // Numbers therefore sort as text, with 10 before 2.
      entries.emplace_back(gotemplate::Sprint(key), entry.value);
    }
    // Stable, so keys that print alike keep the order in which the map listed them.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& entry : entries) items.push_back(std::move(entry.second));
    return items;
  }
  return FailInvalid(fmt::format("value of kind {} is not iterable", KindName(v.kind())));
}

}  // namespace vorn::commands
