/*
 * Turns a template and its named inputs into one output file. Validate checks the flags and keeps
 * the parsed mode for Run, which gathers the entries into one table, parses the template, renders
 * into memory and writes as its last step, so an earlier failure leaves the output file untouched.
 * The three kinds of entries share one set of names, and a later one replaces an earlier one.
 * SplitEntry serves both phases, so they agree on what an entry is.
 */
#include "scripts/scommands/filec/render.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/terminal/working_dir.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/gotemplate/template.h"
#include "platform/json/reader.h"
#include "platform/json/template_value.h"
#include "scripts/scommands/filec/render_funcs.h"

namespace vorn::filec {
namespace {

// The function names are listed by hand: a function added to or removed from RenderFuncs needs the
// same change here.
constexpr std::string_view kHelpParagraph =
    "The template is written in Go's text/template language and sees each --data, --var and\n"
    "--var-file entry as .NAME. A missing key is empty in conditions and in default; printing\n"
    "one fails the render. Functions: join, split, lower, upper, trim, trimPrefix, trimSuffix,\n"
    "replace, contains, hasPrefix, hasSuffix, quote, shellQuote, psQuote, json, fromJSON,\n"
    "default, required, env, readFile, fileExists, list, dict, pluck.\n";

// Keeps to names a template can write as .NAME: "_x1" passes, while "1st", "a-b" and the empty
// name do not.
bool IsIdentifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_';
    if (!ok) return false;
  }
  return true;
}

// The output path must name a file inside the project, "/" taken as the separator.
Status ProjectRelative(std::string_view path) {
  // Cleaning first exposes a path that climbs out midway: "a/../../b" becomes "../b" and is
  // refused, "a/../b" becomes "b" and passes. An empty path becomes ".", which names no file.
  const std::string cleaned = gosem::Clean(path);
  if (gosem::IsAbs(cleaned) || cleaned == "." || cleaned == ".." || cleaned.starts_with("../")) {
    return Fail(InvalidArgument("{} must be a path inside the project", gosem::Quote(path)));
  }
  return Ok();
}

}  // namespace

Expected<Entry> SplitEntry(std::string_view entry) {
  const std::size_t eq = entry.find('=');
  // The test for npos must come first: without it "abc" would pass as a name, and eq + 1 would
  // wrap to 0 and make the whole entry its value.
  if (eq == std::string_view::npos || !IsIdentifier(entry.substr(0, eq))) {
    return FailInvalid("{} must be NAME=VALUE with an identifier name", gosem::Quote(entry));
  }
  // Only the first "=" cuts, so "A=b=c" gives A the value "b=c", and "A=" gives it an empty one.
  return Entry{std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1))};
}

terminal::OptionFields<RenderOptions> RenderCommand::DescribeOptions() {
  using O = RenderOptions;
  return terminal::OptionFields<O>()
      .Option("Template", &O::Template, "template",
              "template file; module-alias (@module/...) and project-root (@/...) paths are "
              "allowed (required)")
      .Option("Out", &O::Out, "out", "project-relative output file (required)")
      .Option("Data", &O::Data, "data", "repeatable NAME=FILE JSON data, available as .NAME",
              terminal::ListMode::kRepeatable)
      .Option("Vars", &O::Vars, "var", "repeatable NAME=VALUE string, available as .NAME",
              terminal::ListMode::kRepeatable)
      .Option("VarFiles", &O::VarFiles, "var-file",
              "repeatable NAME=FILE whose trimmed content is available as .NAME",
              terminal::ListMode::kRepeatable)
      .Option("Mode", &O::Mode, "mode", "octal file mode of the output (default 0644)");
}

std::string RenderCommand::Doc() const {
  return CommandBase::Doc() + "\n" + std::string(kHelpParagraph);
}

Status RenderCommand::Validate() {
  const RenderOptions& o = options();
  if (o.Template.empty() || o.Out.empty()) {
    return FailInvalid("file:render requires --template and --out");
  }
  VORN_TRY(ProjectRelative(o.Out), "--out");
  // Base 8 with or without the leading zero: "0644" and "644" both give 420. A value above 0777
  // passes here and is masked when the file is written.
  const Expected<std::uint64_t> mode = gosem::ParseUint(o.Mode, 8, 32);
  if (!mode) return FailInvalid("--mode must be an octal file mode");
  mode_ = static_cast<unsigned>(*mode);
  for (const auto* entries : {&o.Data, &o.Vars, &o.VarFiles}) {
    // The pieces are dropped; splitting here reports a malformed entry before Run reads any file.
    for (const std::string& entry : *entries) VORN_TRY(SplitEntry(entry), "");
  }
  return Ok();
}

Status RenderCommand::Run(const Context& ctx) {
  const RenderOptions& o = options();
  // The resolved path is not used; a working directory that cannot be resolved ends the run here,
  // before any input is read.
  VORN_TRY(terminal::ResolvePath(ctx, "."), "");
  gotemplate::ValueMap data;
  for (const std::string& raw : o.Data) {
    VORN_ASSIGN_OR_RETURN(const Entry entry, SplitEntry(raw), "");
    VORN_ASSIGN_OR_RETURN(const std::string content,
                          terminal::ReadFileWithin(ctx, entry.value, kMaxRenderFileBytes),
                          fmt::format("--data {}", entry.name));
    VORN_ASSIGN_OR_RETURN(const json::ParsedPrefix parsed, json::ParseFirst(content),
                          fmt::format("--data {}: invalid JSON", entry.name));
    // A repeated name overwrites, and the loops run --data, --var-file, --var, so with "--data
    // x=a.json --var x=1" the template sees the text "1" as .x. Reordering the loops would change
    // which flag wins.
    data.insert_or_assign(entry.name,
                          json::TemplateValue(parsed.value, json::TemplateNumbers::kLiteral));
  }
  for (const std::string& raw : o.VarFiles) {
    VORN_ASSIGN_OR_RETURN(const Entry entry, SplitEntry(raw), "");
    VORN_ASSIGN_OR_RETURN(const std::string content,
                          terminal::ReadFileWithin(ctx, entry.value, kMaxRenderFileBytes),
                          fmt::format("--var-file {}", entry.name));
    // Trimming drops the newline that usually ends a file; a --var value below is taken exactly as
    // given.
    data.insert_or_assign(entry.name, gotemplate::Value::String(std::string(gosem::TrimSpace(content))));
  }
  for (const std::string& raw : o.Vars) {
    VORN_ASSIGN_OR_RETURN(Entry entry, SplitEntry(raw), "");
    data.insert_or_assign(entry.name, gotemplate::Value::String(std::move(entry.value)));
  }

  VORN_ASSIGN_OR_RETURN(const std::string text,
                        terminal::ReadFileWithin(ctx, o.Template, kMaxRenderFileBytes),
                        "read template");
  gotemplate::Template tmpl = gotemplate::Template::New(gosem::Base(o.Template));
  VORN_TRY(tmpl.Option("missingkey=zero"), "");
  // Must precede Parse, which, as in Go, rejects a call to a function it does not know.
  tmpl.Funcs(RenderFuncs(ctx));
  tmpl.Limits({.max_steps = kMaxRenderSteps, .max_output_bytes = kMaxRenderOutputBytes});
  VORN_TRY(tmpl.Parse(text), fmt::format("parse template {}", o.Template));
  std::string output;
  VORN_TRY(tmpl.Execute(ctx, output, gotemplate::Value::Map(std::move(data))),
           fmt::format("render {}", o.Template));
  // missingkey=zero does not stop a missing key from printing as "<no value>" here, as in Go for
  // maps of interface values, so the finished text is searched. The search cannot tell where the
  // text came from: the same words in the template or in a value are refused too.
  if (output.find("<no value>") != std::string::npos) {
    return FailInvalid("render {}: the template printed a missing value; use default or required",
                       o.Template);
  }
  // Keeps the nine permission bits: 04755 is written as 0755.
  return terminal::WriteFileWithin(ctx, o.Out, output, static_cast<mode_t>(mode_ & 0777));
}

}  // namespace vorn::filec
