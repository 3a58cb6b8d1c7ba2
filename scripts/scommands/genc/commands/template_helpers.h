#pragma once
// The template base of the recipe runtimes: the function map every generator template sees
// (the 27 base functions, then the model template functions), the template set built from a
// helpers directory, inline templates ("${ expr }"), value paths over template values and the
// iteration of lists and maps for recipe commands.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/confine.h"
#include "platform/gotemplate/template.h"
#include "scripts/gencommon/app_gen.h"
#include "scripts/scommands/genc/commands/data.h"

namespace vorn::commands {

/// The largest file the templates' readFile reads, as data:load's bound.
inline constexpr std::size_t kMaxTemplateReadFileBytes = 64 * 1024 * 1024;
/// The largest template or helper file a recipe parses.
inline constexpr std::size_t kMaxTemplateFileBytes = 16 * 1024 * 1024;

/// Reads a file for `readFile` when no file writer is given.
using TemplateFileReader = std::function<Expected<std::string>(std::string_view path)>;

/// What the base functions reach besides the template data.
struct FuncMapEnv {
  /// The writer of the run; null for inline templates (`readFile` then uses `read_file`,
  /// `unmodified` gives an empty list).
  gencommon::AppGen* gen = nullptr;
  /// `readFile` without a writer; null reads nothing ("readFile has no file access").
  TemplateFileReader read_file;
};

/// The 27 base functions (Data and Model answer from a copy of `data` taken now), then the
/// model template functions over data.Model, a name of both replacing the base one.
gotemplate::FuncMap NewFuncMap(const FuncMapEnv& env, const TemplateData& data);

/// The set rooted at "base" with NewFuncMap and one template per ".tmpl" file below
/// `helpers_dir` (walked in name order, named by NormalizeTemplateName of the path relative
/// to it without ".tmpl"), with their define blocks. A missing directory gives the bare set;
/// a plain file fails with "helpers path %q is not a directory". Files are read through the
/// writer's file system with ReadTemplateFile inside `root` (the writer's root when null).
[[nodiscard]] Expected<gotemplate::Template> NewTemplateBase(
    std::string_view helpers_dir, gencommon::AppGen& gen, const TemplateData& data,
    const fs::ConfinedRoot* root = nullptr);

/// The template or helper `file` read inside `root` (fs::ReadConfined: opened as it resolved,
/// no link followed again). A file that leads out of the root, lexically or through a link,
/// fails with "template path %q escapes the templates directory" (`shown`: the path as the
/// recipe or the walk named it); a read's error is returned as it is.
[[nodiscard]] Expected<std::string> ReadTemplateFile(const fs::FileReader& disk,
                                                     const fs::ConfinedRoot& root,
                                                     std::string_view file,
                                                     std::string_view shown);

/// Cleaned as a path, backslashes made forward slashes, one leading "./" and one trailing
/// ".tmpl" dropped.
std::string NormalizeTemplateName(std::string_view name);

/// Every "${expr}" (an expression without braces) replaced by "{{expr}}".
std::string ExpandInlineActions(std::string_view text);

/// Renders `text` as the template "inline" (ExpandInlineActions first) with the base and
/// model functions over `data`, no helper templates and no writer; `readFile` reads through
/// the working directory of `ctx`, confined to it.
[[nodiscard]] Expected<std::string> RenderInlineTemplate(const Context& ctx, std::string_view text,
                                                         const TemplateData& data);

/// The value a dotted path names from `start`: fields of records, entries of maps by text
/// key, references followed; "" and "." give `start`.
[[nodiscard]] Expected<gotemplate::Value> ResolvePath(const gotemplate::Value& start,
                                                      std::string_view path);
/// `text` as a key of a map whose key type is `key_type`; only text keys are supported.
[[nodiscard]] Expected<gotemplate::Value> MapKeyValue(const gotemplate::Type* key_type,
                                                      std::string_view text);
/// The items of a list, or the values of a map ordered by the printed form of their keys.
[[nodiscard]] Expected<std::vector<gotemplate::Value>> IterableValues(const gotemplate::Value& value);

/// The function `unmodified` over `gen` (null: an empty list); `note`, when given, runs at
/// every call first.
gotemplate::Function UnmodifiedFunction(gencommon::AppGen* gen, std::function<void()> note);

/// The generated files still unmodified, sorted, without those the ignore files ignore.
[[nodiscard]] Expected<std::vector<std::string>> UnmodifiedPaths(
    gencommon::AppGen* gen, std::span<const std::string> ignore_files);

/// "created_at" -> "Created at": underscores as blanks, first word capitalised, the others in
/// lower case, single blanks between.
std::string Humanize(std::string_view text);
/// A new map[string]interface{} of the key/value pairs.
[[nodiscard]] Expected<gotemplate::Value> TemplateDict(std::span<const gotemplate::Value> args);
/// Sets the entry of a map made by TemplateDict; "" so that the call prints nothing.
[[nodiscard]] Expected<std::string> TemplateSetKey(const gotemplate::Value& dict,
                                                   std::string_view key,
                                                   const gotemplate::Value& value);
/// Whether every key of the text-keyed map is one of `keys`.
[[nodiscard]] Expected<bool> TemplateOnlyKeys(const gotemplate::Value& map,
                                              std::span<const std::string> keys);
/// The duration text in whole milliseconds.
[[nodiscard]] Expected<std::int64_t> DurationMilliseconds(std::string_view text);

/// `literal`: the compact JSON of a template value as Go's encoder writes it (map keys in
/// byte order, "<", ">", "&" escaped; a bound record with its own JSON form written in it,
/// any other record by its field names, an embedded record's fields in its place); values
/// nested deeper than 1000 levels fail as a cycle.
[[nodiscard]] Expected<std::string> TemplateLiteral(const gotemplate::Value& value);
/// `ngLiteral`: TemplateLiteral with "&", "'", "<", ">" and "\"" written as "&amp;", "&#39;",
/// "&lt;", "&gt;" and "&#34;", for a double-quoted Angular template attribute.
[[nodiscard]] Expected<std::string> TemplateNgLiteral(const gotemplate::Value& value);
/// `viewName`: the view ID split at "-" and "_" into pieces, each with its first letter upper
/// case, joined; "View" in front of an empty name or one that begins with a digit.
std::string ViewName(std::string_view id);

/// The code a view reference is translated into.
enum class ViewCode { kTypeScript, kAngular };
/// `tsExpr` and `ngExpr`: a state, event, route or result reference of a view document as an
/// expression of component code or of an Angular template. Errors: "unsupported field in
/// reference %q" (a field that is no identifier, is empty or names __proto__, prototype or
/// constructor), "unsupported view reference %q" (a root the code has no expression for).
[[nodiscard]] Expected<std::string> ViewReference(std::string_view reference, ViewCode code);
/// `viewEvent`: the first event of the behaviour (a viewdocument.Behavior or a pointer to
/// one) on `node` named `event`, as a *viewdocument.Event; nil without a behaviour or a match.
gotemplate::Value ViewEvent(const gotemplate::Value& behavior, std::string_view node,
                            std::string_view event);

}  // namespace vorn::commands
