/*
 * Reads one project file and turns it into variables of the running script. Validate settles the
 * prefix and the format while the line is parsed, so Run can rely on both. Run then goes from
 * scope to path to content to variables, and writes to the scope only after every step that can
 * return an error.
 */
#include "app/terminal/data_load.h"

#include <fmt/format.h>

#include <string_view>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/syntax/builtin_text.h"
#include "app/terminal/errors.h"
#include "app/terminal/flatten_json.h"
#include "app/terminal/script_scope.h"
#include "app/terminal/syntax/builtin_text.h"
#include "app/terminal/working_dir.h"
#include "platform/base/ascii.h"
#include "platform/gosem/strings.h"

namespace vorn::terminal {
namespace {

// Compares exact, case-sensitive names; "Host" is not reserved.
bool IsReservedName(std::string_view name) {
  return name == "host" || name == "env" || name == "arg" || name == "args";
}

// The length test comes first because substr would otherwise get a wrapped, huge offset for a path
// shorter than five characters.
bool HasJSONSuffix(std::string_view path) {
  constexpr std::string_view kSuffix = ".json";
  return path.size() >= kSuffix.size() &&
         AsciiLower(path.substr(path.size() - kSuffix.size())) == kSuffix;
}

}  // namespace

OptionFields<DataLoadOptions> DataLoadCommand::DescribeOptions() {
  using O = DataLoadOptions;
  return OptionFields<O>()
      .Option("File", &O::file, "file", "project-relative data file, may use @module/")
      .Required()
      .Option("As", &O::as, "as", "variable name prefix")
      .Option("Format", &O::format, "format", "json or text");
}

// The text is appended as it stands rather than formatted with fmt, which would reduce each
// doubled brace to a single one.
std::string DataLoadCommand::Doc() const {
  std::string doc = "Command: data:load\nDescription: ";
  doc.append(kInfo.short_desc);
  doc.append(
      "\nUsage: data:load --file=PATH --as=NAME [--format=json|text]\n"
      "JSON is flattened into dotted variables: {{NAME.key.nested}} and {{NAME.list.0}}. Objects "
      "and arrays\n"
      "also expand to their compact JSON, so {{NAME.list}} can feed flow:for --items. Strings "
      "expand to\n"
      "their value, numbers and booleans to their JSON text, null to an empty value. "
      "--format=text stores\n"
      "the trimmed file content as {{NAME}}. The format defaults to json for .json files and "
      "text otherwise.\n"
      "Values belong to the current script and the blocks and scripts it runs afterwards.\n");
  return doc;
}

Status DataLoadCommand::Validate() {
  DataLoadOptions& o = options();
  if (!IsIdentifier(o.as) || IsReservedName(o.as)) {
    return FailInvalid("--as must be a non-reserved identifier");
  }
  // The default is filled in before the format is checked and stored in the options, where Run
  // reads it. A given `JSON` is not lowered and fails below.
  if (o.format.empty()) o.format = HasJSONSuffix(o.file) ? "json" : "text";
  if (o.format != "json" && o.format != "text") return FailInvalid("--format must be json or text");
  return Ok();
}

Status DataLoadCommand::Run(const Context& ctx) {
  ScopeWriter* const scope = ScopeWriterOf(ctx);
  // Checked before the file is touched, so a command without a script reads nothing.
  if (scope == nullptr) {
    return Fail("data:load must run inside a script", ErrorCode::kFailedPrecondition);
  }
  const DataLoadOptions& o = options();
  const auto expanded = ExpandModuleAlias(o.file);
  // Passed on without the "--file" prefix that read errors get below.
  if (!expanded) return std::unexpected(expanded.error());
  std::string path = *expanded;
  // The alias is expanded here; a path that still begins with "@" (from "@/@x") names a file
  // and must not be taken for an alias a second time.
  if (path.starts_with('@')) path.insert(0, "./");
  auto content = ReadFileWithin(ctx, path, kMaxDataFileBytes);
  if (!content) return Fail(Error::Wrap("--file", content.error()));
  if (o.format == "text") {
    scope->SetValue(o.as, std::string(gosem::TrimSpace(*content)));
    return Ok();
  }
  // The whole file is flattened before the first SetValue, so an error halfway through the JSON
  // leaves earlier variables as they were.
  auto variables = FlattenJSON(o.as, *content);
  if (!variables) return Fail(Error::Wrap(o.file, variables.error()));
  for (auto& [name, value] : *variables) scope->SetValue(name, std::move(value));
  return Ok();
}

}  // namespace vorn::terminal
