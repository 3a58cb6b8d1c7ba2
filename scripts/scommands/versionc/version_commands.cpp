/*
 * Checks the arguments of the four version commands and runs them. Showing the version and the
 * build record takes it from appdef::Version, while setting and bumping work on the version file
 * through Read, Bump and Write. For those two, Validate must come before Run, because it copies
 * the positional argument into the options that Run uses.
 */
#include "scripts/scommands/versionc/version_commands.h"

#include <ostream>

#include "app/terminal/option_fields.h"
#include "app/terminal/working_dir.h"
#include "platform/gosem/strconv.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "scripts/appdef/app_def.h"
#include "scripts/appdef/build_settings.h"
#include "scripts/scommands/versionc/version.h"

namespace vorn::versionc {

namespace {

// Flushing before the stream is tested brings a failure of buffered output to light here instead
// of losing it.
Status Print(std::ostream& out, std::string_view text) {
  out << text;
  out.flush();
  if (!out) return Fail("write output: stream failed", ErrorCode::kUnavailable);
  return Ok();
}

}  // namespace

Status ShowCommand::Validate() {
  if (!args().empty()) return FailInvalid("version accepts no arguments");
  return Ok();
}

Status ShowCommand::Run(const Context&) {
  return Print(world_->out, appdef::Version(world_->disk) + "\n");
}

terminal::OptionFields<BuildInfoOptions> BuildInfoCommand::DescribeOptions() {
  return terminal::OptionFields<BuildInfoOptions>().Option(
      "Output", &BuildInfoOptions::Output, "output", "optional project-relative JSON output file");
}

Status BuildInfoCommand::Validate() {
  if (!args().empty()) return FailInvalid("invalid argument");
  return Ok();
}

Status BuildInfoCommand::Run(const Context& ctx) {
  json::Value record(json::Object{});
  record.Add("version", appdef::Version(world_->disk));
  record.Add("mode", std::string(appdef::kBuildMode));
  const std::string text = json::WriteCompact(record) + "\n";
  // An empty --output counts as none given, so the record goes to the output stream.
  if (options().Output.empty()) return Print(world_->out, text);
  return terminal::WriteFileWithin(ctx, options().Output, text, 0644);
}

std::string SetCommand::Doc() const {
  return "\nCommand: version:set <semver>\nDescription: " + std::string(kInfo.short_desc) + "\n";
}

Status SetCommand::Validate() {
  if (args().size() != 1) return FailInvalid("usage: vorn version:set <semver>");
  if (!Valid(args()[0])) return FailInvalid("invalid semantic version " + gosem::Quote(args()[0]));
  options().Value = args()[0];
  return Ok();
}

Status SetCommand::Run(const Context&) {
  // The version is printed only once the file is replaced; if printing then fails, the command
  // reports an error although the new version is already stored.
  VORN_TRY(Write(world_->disk, world_->random, options().Value), "");
  return Print(world_->out, options().Value + "\n");
}

std::string BumpCommand::Doc() const {
  return "\nCommand: version:bump <major|minor|patch>\nDescription: " +
         std::string(kInfo.short_desc) + "\n";
}

Status BumpCommand::Validate() {
  // The count is tested first, so args()[0] is not reached on an empty list.
  if (args().size() != 1 || (args()[0] != "major" && args()[0] != "minor" && args()[0] != "patch")) {
    return FailInvalid("usage: vorn version:bump <major|minor|patch>");
  }
  options().Part = args()[0];
  return Ok();
}

Status BumpCommand::Run(const Context&) {
  VORN_ASSIGN_OR_RETURN(const std::string current, Read(world_->disk), "");
  // With 1.4.0 in the file and "minor" as the part, next is 1.5.0, which is both written and
  // printed.
  VORN_ASSIGN_OR_RETURN(const std::string next, Bump(current, options().Part), "");
  VORN_TRY(Write(world_->disk, world_->random, next), "");
  return Print(world_->out, next + "\n");
}

}  // namespace vorn::versionc
