#include "app/typecontract/body.h"

#include <algorithm>
#include <string>
#include <utility>

#include "app/terminal/syntax/script_parser.h"
#include "app/typecontract/contract_json.h"
#include "platform/gosem/strconv.h"
#include "platform/json/reader.h"

namespace vorn::typecontract {
namespace {

std::unexpected<vorn::Error> Invalid(std::string message) {
  return Fail(std::move(message), ErrorCode::kInvalidArgument);
}

// Whether `name` is one of the space-separated words of `names`.
bool Admits(std::string_view names, std::string_view name) {
  while (!names.empty()) {
    const std::size_t space = names.find(' ');
    const std::string_view word = names.substr(0, space);
    if (!word.empty() && word == name) return true;
    if (space == std::string_view::npos) break;
    names.remove_prefix(space + 1);
  }
  return false;
}

bool IsFlagOption(std::string_view name) {
  return name == "required" || name == "nullable" || name == "sensitive" || name == "override" ||
         name == "back";
}

bool TakesBound(std::string_view kind) {
  return kind == kConstraintMinLength || kind == kConstraintMaxLength ||
         kind == kConstraintMinValue || kind == kConstraintMaxValue ||
         kind == kConstraintMinItems || kind == kConstraintMaxItems;
}

std::vector<std::string> SplitAtCommas(std::string_view text) {
  std::vector<std::string> pieces;
  while (true) {
    const std::size_t comma = text.find(',');
    pieces.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return pieces;
    text.remove_prefix(comma + 1);
  }
}

// A setting's value: the text read as JSON, as a decoded Go value, or the text itself when it
// is not a JSON document (or holds a number too large for a float64, which Go cannot decode).
json::Value SettingValue(const std::string& text) {
  Expected<json::Value> parsed = json::Parse(text);
  if (!parsed) return json::Value(text);
  Expected<json::Value> normal = NormalizeAny(std::move(*parsed));
  if (!normal) return json::Value(text);
  return std::move(*normal);
}

Status ApplyStorage(Type& type, const Declaration& line) {
  typecontract::Storage storage{.Strategy = std::string(line.Arg("strategy"))};
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> columns,
                        Declarations(line.Arg("columns"), ColumnsBodyAllowList()), "");
  for (const Declaration& column : columns) {
    storage.Columns.push_back(Column{.Suffix = std::string(column.Arg("suffix")),
                                     .Path = std::string(column.Arg("from")),
                                     .SQL = std::string(column.Arg("sql")),
                                     .Nullable = column.Arg("nullable") == "true"});
  }
  if (const std::string_view paths = line.Arg("search-paths"); !paths.empty()) {
    storage.SearchPaths = SplitAtCommas(paths);
  }
  type.Storage = std::move(storage);
  return Ok();
}

Status ApplyComponent(Type& type, const Declaration& line) {
  const std::string_view mode = line.Arg("mode");
  if (mode != kModeEdit && mode != kModeDisplay) return Invalid("invalid component mode");
  std::string key(mode);
  if (const std::string_view variant = line.Arg("variant"); !variant.empty()) {
    key.push_back('/');
    key.append(variant);
  }
  if (type.Presentations.contains(key)) return Invalid("duplicate presentation");
  typecontract::Presentation presentation{.Component = std::string(line.Arg("name")),
                                          .ValueProperty = std::string(line.Arg("value-property"))};
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> settings,
                        Declarations(line.Arg("settings"), SettingsBodyAllowList()), "");
  for (const Declaration& setting : settings) {
    presentation.Properties.insert_or_assign(std::string(setting.Arg("name")),
                                             SettingValue(std::string(setting.Arg("value"))));
  }
  type.Presentations.emplace(std::move(key), std::move(presentation));
  return Ok();
}

Status ApplyConstraint(Type& type, const Declaration& line) {
  const std::string_view kind = line.Arg("kind");
  const std::string_view value = line.Arg("value");
  if (TakesBound(kind) && value.empty()) {
    return Invalid("constraint " + std::string(kind) + " requires --value");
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

}  // namespace

AllowList TypeBodyAllowList() {
  return {{"constraint:add", "kind value left right message-key"},
          {"component:use", "mode variant name value-property settings"},
          {"error:map", "code message-key"},
          {"storage:set", "strategy columns search-paths"},
          {"normalize:add", "kind"}};
}

AllowList ColumnsBodyAllowList() { return {{"column:add", "suffix from sql nullable"}}; }

AllowList SettingsBodyAllowList() { return {{"prop:set", "name value"}}; }

AllowList OptionsBodyAllowList() { return {{"add", "value label-key"}}; }

Expected<std::vector<Declaration>> Declarations(std::string_view body, const AllowList& allow) {
  VORN_ASSIGN_OR_RETURN(const std::vector<std::vector<std::string>> lines,
                        terminal::ParseCommandsString(body), "");
  std::vector<Declaration> declarations;
  declarations.reserve(lines.size());
  for (const std::vector<std::string>& words : lines) {
    if (words.empty()) continue;
    const std::string& command = words.front();
    const auto allowed = allow.find(command);
    if (allowed == allow.end()) {
      return Invalid("command " + command + " is unavailable in this subterminal");
    }
    Declaration declaration{.Name = command};
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string& word = words[i];
      const std::string_view option = std::string_view(word).substr(0, word.find('='));
      if (!option.starts_with("--") || !Admits(allowed->second, option.substr(2))) {
        return Invalid(command + ": unknown argument " + word);
      }
      const std::string name(option.substr(2));
      if (declaration.Arguments.contains(name)) return Invalid("duplicate --" + name);
      std::string value;
      if (option.size() < word.size()) {
        value = word.substr(option.size() + 1);
      } else if (i + 1 < words.size() && !words[i + 1].starts_with("--")) {
        value = words[++i];
      } else {
        value = "true";
      }
      if (IsFlagOption(name) && value != "true" && value != "false") {
        return Invalid(command + ": --" + name + " requires a boolean");
      }
      declaration.Arguments.emplace(name, std::move(value));
    }
    declarations.push_back(std::move(declaration));
  }
  return declarations;
}

Status ParseBody(Type& type, std::string_view body) {
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> lines,
                        Declarations(body, TypeBodyAllowList()), "");
  for (const Declaration& line : lines) {
    if (line.Name == "error:map") {
      type.Errors.insert_or_assign(std::string(line.Arg("code")),
                                   std::string(line.Arg("message-key")));
    } else if (line.Name == "storage:set") {
      VORN_TRY(ApplyStorage(type, line), "");
    } else if (line.Name == "component:use") {
      VORN_TRY(ApplyComponent(type, line), "");
    } else if (line.Name == "normalize:add") {
      type.Normalization.emplace_back(line.Arg("kind"));
    } else if (line.Name == "constraint:add") {
      VORN_TRY(ApplyConstraint(type, line), "");
    }
  }
  return Ok();
}

Expected<std::vector<Option>> ParseOptions(std::string_view body) {
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> lines,
                        Declarations(body, OptionsBodyAllowList()), "");
  std::vector<Option> options;
  options.reserve(lines.size());
  for (const Declaration& line : lines) {
    options.push_back(Option{.Value = std::string(line.Arg("value")),
                             .LabelKey = std::string(line.Arg("label-key"))});
  }
  return options;
}

}  // namespace vorn::typecontract
