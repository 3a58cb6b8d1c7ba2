/*
 * Reads the command lines of a type body and applies them to a Type in two passes. Declarations
 * first turns the whole text into a list, admitting only the commands and options of an
 * allow-list, and ParseBody then hands each line to the handler its command has in kTypeBody.
 * Handlers whose options hold a nested body, such as columns or settings, call Declarations again
 * with a narrower allow-list. An error in the outer text is thus found before the type is touched.
 */
#include "app/typecontract/body.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/terminal/statement.h"
#include "app/terminal/syntax/option_words.h"
#include "app/typecontract/contract_json.h"
#include "app/typecontract/errors.h"
#include "platform/base/context.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/json/reader.h"

namespace vorn::typecontract {
namespace {

// Whether `name` is one of the space-separated words of `names`.
bool Admits(std::string_view names, std::string_view name) {
  // Whole words are compared, so "value" does not admit "value-property" or the reverse. An empty
  // name is refused up front, whatever pieces the split gives.
  if (name.empty()) return false;
  const std::vector<std::string_view> words = gosem::SplitString(names, " ");
  return std::ranges::find(words, name) != words.end();
}

// Goes by the option's name alone, whatever the command: giving an option one of these names in
// any allow-list makes it boolean. Of the lists built here, only column:add has one, "nullable".
bool IsFlagOption(std::string_view name) {
  return name == "required" || name == "nullable" || name == "sensitive" || name == "override" ||
         name == "back";
}

// One line of a body: a command of the allow-list, named at run time, whose words are read by
// the body's own option rules rather than by the option decoder (every word is an option,
// "--name value" takes any next word not beginning with "--", a bare option means "true", an
// option is given once, flags take only "true" or "false"). Applying it appends the line.
class BodyLine : public terminal::StatementBase<BodyLine, std::vector<Declaration>, Declaration> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "", .short_desc = "", .positional = terminal::PositionalArgs::kAll};

  // The declaration starts out with its command name, which Validate quotes in errors and
  // ParseBody later uses to find the handler.
  BodyLine(std::string command, std::string options)
      : StatementBase(Declaration{.Name = std::move(command)}), options_(std::move(options)) {}

  /// The command and the options it admits.
  std::string Doc() const override {
    return "Command: " + options().Name + "\nOptions: " + options_ + "\n";
  }

  Status Apply(const Context&, std::vector<Declaration>& lines) {
    // Moves the declaration out, so a line can be applied only once.
    lines.push_back(std::move(options()));
    return Ok();
  }

 protected:
  // Fills the declaration's arguments from the words. For column:add, "--suffix _id --nullable"
  // gives suffix = "_id" and nullable = "true".
  Status Validate() override {
    Declaration& line = options();
    const std::string& command = line.Name;
    return terminal::ScanOptionWords(
        args(), terminal::OptionWordRules{.not_a_value_prefix = "--"},
        [&](const terminal::OptionWord& option) -> Status {
          if (!Admits(options_, option.name)) {
            return Fail(UnknownArgument(command, option.word));
          }
          std::string name(option.name);
          // Checked explicitly because emplace would silently keep the first value.
          if (line.Arguments.contains(name)) return Fail(DuplicateArgument(name));
          std::string value(option.value.value_or("true"));
          if (IsFlagOption(name) && value != "true" && value != "false") {
            return Fail(RequiresBoolean(command, name));
          }
          line.Arguments.emplace(std::move(name), std::move(value));
          return Ok();
        },
        [&](std::string_view word) -> Status {
          return Fail(UnknownArgument(command, word));
        });
  }

 private:
  std::string options_;  // the allowed option names, separated by single spaces
};

// The kinds that make no sense without a number; ApplyConstraint lets the others leave the value
// out.
bool TakesBound(std::string_view kind) {
  return kind == kConstraintMinLength || kind == kConstraintMaxLength ||
         kind == kConstraintMinValue || kind == kConstraintMaxValue ||
         kind == kConstraintMinItems || kind == kConstraintMaxItems;
}

// A setting's value: the text read as JSON, as a decoded Go value, or the text itself when it
// is not a JSON document (or holds a number too large for a float64, which Go cannot decode).
json::Value SettingValue(const std::string& text) {
  // For example, 12 becomes a number and true a boolean, while abc is not JSON and stays the text
  // "abc". Text that must stay a string although it looks like a number has to be written with
  // JSON quotes.
  Expected<json::Value> parsed = json::Parse(text);
  if (!parsed) return json::Value(text);
  Expected<json::Value> normal = NormalizeAny(std::move(*parsed));
  if (!normal) return json::Value(text);
  return std::move(*normal);
}

}  // namespace

// The storage is built apart and assigned last, so an error in the columns leaves the type's
// storage as it was. A second storage:set replaces the first one whole and does not add to it.
Status ApplyStorage(const Context& ctx, Type& type, const Declaration& line) {
  typecontract::Storage storage{.Strategy = std::string(line.Arg("strategy"))};
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> columns,
                        Declarations(ctx, line.Arg("columns"), ColumnsBodyAllowList()), "");
  for (const Declaration& column : columns) {
    storage.Columns.push_back(Column{.Suffix = std::string(column.Arg("suffix")),
                                     .Path = std::string(column.Arg("from")),
                                     .SQL = std::string(column.Arg("sql")),
                                     .Nullable = column.Arg("nullable") == "true"});
  }
  // "a,b" gives two paths, stored without trimming here. The check for empty keeps a left-out
  // option from adding an empty path.
  if (const std::string_view paths = line.Arg("search-paths"); !paths.empty()) {
    for (const std::string_view path : gosem::SplitString(paths, ",")) {
      storage.SearchPaths.emplace_back(path);
    }
  }
  type.Storage = std::move(storage);
  return Ok();
}

namespace {

Status ApplyComponent(const Context& ctx, Type& type, const Declaration& line) {
  const std::string_view mode = line.Arg("mode");
  if (mode != kModeEdit && mode != kModeDisplay) return Fail(InvalidComponentMode());
  // The key is the mode alone, or the mode, a slash and the variant: variant "compact" adds
  // "/compact". One mode can thus hold a default presentation beside its variants, but a repeated
  // pair is an error and does not overwrite.
  std::string key(mode);
  if (const std::string_view variant = line.Arg("variant"); !variant.empty()) {
    key.push_back('/');
    key.append(variant);
  }
  if (type.Presentations.contains(key)) return Fail(DuplicatePresentation());
  typecontract::Presentation presentation{.Component = std::string(line.Arg("name")),
                                          .ValueProperty = std::string(line.Arg("value-property"))};
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> settings,
                        Declarations(ctx, line.Arg("settings"), SettingsBodyAllowList()), "");
  for (const Declaration& setting : settings) {
    // A setting named twice takes its last value.
    presentation.Properties.insert_or_assign(std::string(setting.Arg("name")),
                                             SettingValue(std::string(setting.Arg("value"))));
  }
  type.Presentations.emplace(std::move(key), std::move(presentation));
  return Ok();
}

Status ApplyConstraint(const Context& /*ctx*/, Type& type, const Declaration& line) {
  const std::string_view kind = line.Arg("kind");
  const std::string_view value = line.Arg("value");
  // Only the bounded kinds demand a value, but one given to another kind must still parse as a
  // number below: "10" is stored as 10.0 and "ten" fails. The constraint is appended last, so a
  // failure adds nothing.
  if (TakesBound(kind) && value.empty()) {
    return Fail(ConstraintRequiresValue(kind));
  }
  Constraint constraint{.Kind = std::string(kind),
                        .Left = std::string(line.Arg("left")),
                        .Right = std::string(line.Arg("right")),
                        .MessageKey = std::string(line.Arg("message-key"))};
  if (!value.empty()) {
    VORN_ASSIGN_OR_RETURN(constraint.Value, gosem::ParseFloat(value, 64), "");
  }
  type.Constraints.push_back(std::move(constraint));
  return Ok();
}

Status ApplyErrorMap(const Context& /*ctx*/, Type& type, const Declaration& line) {
  // A code mapped again takes the newer message key, with no error.
  type.Errors.insert_or_assign(std::string(line.Arg("code")), std::string(line.Arg("message-key")));
  return Ok();
}

Status ApplyNormalize(const Context& /*ctx*/, Type& type, const Declaration& line) {
  // Steps are kept in the order written, repeats included.
  type.Normalization.emplace_back(line.Arg("kind"));
  return Ok();
}

// The statements of a type body: command, the names of its options, and what a line does to
// the type once the whole body has been read.
struct TypeStatement {
  std::string_view command;
  std::string_view options;
  Status (*apply)(const Context& ctx, Type& type, const Declaration& line);
};

// The one source for both the allow-list and the dispatch in ParseBody, so a new statement needs
// just a row here and its handler. The option names must match those the handler asks for with
// Arg, since others are refused before it runs.
constexpr TypeStatement kTypeBody[] = {
    {"constraint:add", "kind value left right message-key", ApplyConstraint},
    {"component:use", "mode variant name value-property settings", ApplyComponent},
    {"error:map", "code message-key", ApplyErrorMap},
    {"storage:set", "strategy columns search-paths", ApplyStorage},
    {"normalize:add", "kind", ApplyNormalize},
};

}  // namespace

AllowList TypeBodyAllowList() {
  AllowList allow;
  for (const TypeStatement& statement : kTypeBody) {
    allow.emplace(statement.command, statement.options);
  }
  return allow;
}

AllowList ColumnsBodyAllowList() { return {{"column:add", "suffix from sql nullable"}}; }

AllowList SettingsBodyAllowList() { return {{"prop:set", "name value"}}; }

AllowList OptionsBodyAllowList() { return {{"add", "value label-key"}}; }

// The result keeps the order of the lines in the body. If any line fails, the declarations
// gathered so far are dropped and only the error is returned.
Expected<std::vector<Declaration>> Declarations(const Context& ctx, std::string_view body,
                                                const AllowList& allow) {
  terminal::StatementTable<std::vector<Declaration>> table;
  for (const auto& [command, options] : allow) table.Add(command, BodyLine(command, options));
  table.OnUnknown([](std::string_view command) {
    return UnavailableInSubterminal(command);
  });
  std::vector<Declaration> declarations;
  VORN_TRY(table.Run(ctx, declarations, body), "");
  return declarations;
}

Status ParseBody(const Context& ctx, Type& type, std::string_view body) {
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> lines,
                        Declarations(ctx, body, TypeBodyAllowList()), "");
  // Handlers run in body order and the first failure ends the loop, with the changes of earlier
  // lines already made to `type`. Each line finds its handler, because the allow-list was built
  // from the same table.
  for (const Declaration& line : lines) {
    for (const TypeStatement& statement : kTypeBody) {
      if (statement.command == line.Name) VORN_TRY(statement.apply(ctx, type, line), "");
    }
  }
  return Ok();
}

// Options come out in the order written, and a value given on two lines yields two options.
Expected<std::vector<Option>> ParseOptions(const Context& ctx, std::string_view body) {
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> lines,
                        Declarations(ctx, body, OptionsBodyAllowList()), "");
  std::vector<Option> options;
  options.reserve(lines.size());
  for (const Declaration& line : lines) {
    options.push_back(Option{.Value = std::string(line.Arg("value")),
                             .LabelKey = std::string(line.Arg("label-key"))});
  }
  return options;
}

}  // namespace vorn::typecontract
