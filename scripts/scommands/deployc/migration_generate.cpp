#include "scripts/scommands/deployc/migration_generate.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <map>
#include <optional>
#include <utility>

#include "app/terminal/script_scope.h"
#include "app/terminal/working_dir.h"
#include "platform/base/no_destructor.h"
#include "platform/fs/resolve.h"
#include "platform/fs/temp_file.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/url.h"
#include "platform/net/ip_address.h"
#include "scripts/scommands/deployc/local_path.h"
#include "scripts/scommands/runc/docker.h"

namespace vorn::deployc {
namespace {

constexpr std::string_view kPlanFile = "migration-plan.sql";
constexpr std::string_view kFromVariable = "VORN_MIGRATION_FROM_DSN";
constexpr std::string_view kToVariable = "VORN_MIGRATION_TO_DSN";
// A plan is text a person reviews; anything this large is not one.
constexpr std::size_t kMaxPlanBytes = 64 << 20;

bool IsLoopbackHost(std::string_view host) {
  if (gosem::ToLowerString(host) == "localhost") return true;
  const Expected<net::IpAddress> ip = net::IpAddress::Parse(host);
  if (!ip) return false;
  if (ip->is_v4()) return ip->bytes()[0] == 127;
  if (const std::optional<net::IpAddress> v4 = ip->UnmapV4()) return v4->bytes()[0] == 127;
  return *ip == *net::IpAddress::Parse("::1");
}

struct WarningRule {
  WarningRule(std::string_view pattern, std::string_view warning) : test(pattern), text(warning) {}
  RE2 test;
  std::string_view text;
};

const std::vector<std::unique_ptr<WarningRule>>& WarningRules() {
  static const NoDestructor<std::vector<std::unique_ptr<WarningRule>>> rules([] {
    std::vector<std::unique_ptr<WarningRule>> out;
    const auto add = [&](std::string_view pattern, std::string_view text) {
      out.push_back(std::make_unique<WarningRule>(pattern, text));
      VORN_CHECK(out.back()->test.ok(), "warning pattern compiles");
    };
    add(R"(\bDROP\s+(?:TABLE|COLUMN|INDEX|CONSTRAINT|TYPE|SEQUENCE|VIEW|MATERIALIZED\s+VIEW|SCHEMA)\b)",
        "DROP operations may remove schema objects or data; review carefully");
    add(R"(\bALTER\s+TABLE\b[\s\S]{0,300}\bTYPE\b)",
        "column type changes may require a data migration");
    add(R"(\b(?:CREATE|DROP|REINDEX)\s+(?:UNIQUE\s+)?INDEX\b|\bINDEX\b[\s\S]{0,80}\bCONCURRENTLY\b)",
        "index creation or rebuilding may be expensive; review runtime and locks");
    add(R"(ACCESS EXCLUSIVE)", "ACCESS EXCLUSIVE operations can block reads and writes");
    return out;
  }());
  return *rules;
}

}  // namespace

Status ValidateMigrationOutputDirArgument(std::string_view path) {
  if (path.empty() || gosem::IsAbs(path)) {
    return FailInvalid("path must be a non-root path relative to the repository");
  }
  const std::string clean = gosem::Clean(path);
  if (clean == "." || clean == ".." || clean.starts_with("../")) {
    return FailInvalid("path must stay inside the repository and cannot be the repository root");
  }
  return Ok();
}

std::string MigrationContainerDSN(std::string_view dsn) {
  Expected<gosem::Url> url = gosem::ParseUrl(dsn);
  if (!url || (url->scheme != "postgres" && url->scheme != "postgresql")) return std::string(dsn);
  if (!IsLoopbackHost(url->Hostname())) return std::string(dsn);
  const std::string port = url->Port();
  url->host = std::string(runc::kHostGatewayAlias);
  if (!port.empty()) url->host += ":" + port;
  return url->String();
}

std::vector<std::string> MigrationWarnings(std::string_view plan) {
  const std::string upper = gosem::ToUpperString(plan);
  std::vector<std::string> warnings;
  for (const std::unique_ptr<WarningRule>& rule : WarningRules()) {
    if (RE2::PartialMatch(upper, rule->test)) warnings.emplace_back(rule->text);
  }
  return warnings;
}

Expected<std::string> NextMigrationPath(const fs::FileReader& disk, std::string_view dir) {
  static const NoDestructor<RE2> numbered(R"(^(\d{4})(?:_|\.))");
  int highest = 0;
  const Expected<std::vector<fs::DirEntry>> entries = disk.ReadDir(fs::DiskName(dir));
  if (!entries && entries.error().code() != ErrorCode::kNotFound) {
    return Fail(entries.error());
  }
  if (entries) {
    for (const fs::DirEntry& entry : *entries) {
      if (entry.type == fs::FileType::kDirectory || gosem::Ext(entry.name) != ".sql") continue;
      int number = 0;
      if (RE2::PartialMatch(entry.name, *numbered, &number) && number > highest) highest = number;
    }
  }
  for (int number = highest + 1; number <= 9999; ++number) {
    const std::string candidate =
        gosem::Join({dir, fmt::format("{:04d}_{}.sql", number, "model_sync")});
    const Expected<fs::FileInfo> existing = disk.Lstat(fs::DiskName(candidate));
    if (!existing && existing.error().code() == ErrorCode::kNotFound) return candidate;
    if (!existing) return Fail(existing.error());
  }
  return FailInvalid(
      fmt::format("no unused four-digit migration number remains in {}", gosem::Quoted(dir)));
}

std::string FormatGeneratedMigration(const std::vector<std::string>& warnings,
                                     std::string_view plan) {
  std::string out = fmt::format(
      "-- Generated by vorn db:migration:generate.\n-- pg-schema-diff version: {}\n",
      kSchemaDiffVersion);
  for (const std::string& warning : warnings) out += "-- WARNING: " + warning + "\n";
  out += "\n";
  out += gosem::TrimSpace(plan);
  out += "\n";
  return out;
}

Status WriteMigrationFile(fs::FileSystem& disk, std::string_view path, std::string_view content) {
  const std::string dir = fs::DiskName(gosem::Dir(path));
  VORN_TRY(disk.MakeDirs(dir, 0755), "");
  // Removed on every way out; only the linked name stays.
  VORN_ASSIGN_OR_RETURN(fs::TempFile temp,
                        fs::TempFile::Create(disk, dir, ".vorn-migration-", ".tmp", 0600), "");
  VORN_TRY(temp.file().Write(content), "");
  VORN_TRY(temp.file().Sync(), "");
  Status moved = temp.MoveTo(fs::DiskName(path), /*replace=*/false);
  if (!moved && moved.error().code() == ErrorCode::kAlreadyExists) {
    return Fail(fmt::format("migration output {} already exists", gosem::Quoted(path)),
                ErrorCode::kAlreadyExists);
  }
  return moved;
}

terminal::OptionFields<MigrationGenerateOptions> MigrationGenerateCommand::DescribeOptions() {
  using O = MigrationGenerateOptions;
  // The addresses hold passwords: their defaults (from the environment) are never listed.
  return terminal::OptionFields<O>()
      .Option("OutDir", &O::OutDir, "out-dir",
              "repository-relative directory for the generated migration")
      .Required()
      .Option("FromDSN", &O::FromDSN, "from-dsn", "PostgreSQL DSN of the schema before migration")
      .Required()
      .Secret()
      .Option("ToDSN", &O::ToDSN, "to-dsn", "PostgreSQL DSN of the target schema")
      .Required()
      .Secret()
      .Option("DisablePlanValidation", &O::DisablePlanValidation, "disable-plan-validation",
              "skip pg-schema-diff plan validation when it misidentifies equivalent constraints");
}

Status MigrationGenerateCommand::Validate() {
  const MigrationGenerateOptions& o = options();
  VORN_TRY(ValidateMigrationOutputDirArgument(o.OutDir), "--out-dir");
  VORN_TRY(ValidateLocalPath(*disk_, o.OutDir), "--out-dir");
  if (!args().empty()) {
    std::string words;
    for (const std::string& arg : args()) words += (words.empty() ? "" : " ") + arg;
    return FailInvalid("unexpected arguments: " + words);
  }
  return Ok();
}

void MigrationGenerateCommand::Print(std::string_view text) const {
  if (out_ != nullptr) *out_ << text << std::flush;
}

Expected<std::string> MigrationGenerateCommand::resolveOutputDir(std::string_view root) const {
  const MigrationGenerateOptions& o = options();
  VORN_TRY(ValidateMigrationOutputDirArgument(o.OutDir), "--out-dir");
  VORN_ASSIGN_OR_RETURN(const std::string resolved_root,
                        fs::EvalSymlinks(*disk_, root), "");
  const std::string dir = gosem::Join({resolved_root, gosem::Clean(o.OutDir)});
  VORN_ASSIGN_OR_RETURN(const std::string existing, deployc::ResolveExistingPrefix(*disk_, dir), "");
  if (!PathWithin(resolved_root, existing)) {
    return FailInvalid(fmt::format("--out-dir {} escapes the project through a symlink",
                                   gosem::Quoted(o.OutDir)));
  }
  return dir;
}

Status MigrationGenerateCommand::generatePlan(const Context& parent,
                                              const std::string& work_dir) const {
  const MigrationGenerateOptions& o = options();
  const Context ctx = terminal::WithScriptEnvironment(
      parent, {{std::string(kFromVariable), MigrationContainerDSN(o.FromDSN)},
               {std::string(kToVariable), MigrationContainerDSN(o.ToDSN)}});
  Print("Generate migration schema plan...\n");
  std::vector<std::string> words = {
      "run:docker",
      fmt::format("--image={}", kSchemaDiffImage),
      "--interactive=false",
      "--timeout=10m",
      "--mount=" + work_dir,
      fmt::format("--stdout-file={}/{}", work_dir, kPlanFile),
      fmt::format("--env-pass={}", kFromVariable),
      fmt::format("--env-pass={}", kToVariable),
      fmt::format("--body=exec go run {}@{} plan --from-dsn \"${}\" --to-dsn \"${}\" "
                  "--temp-db-dsn \"${}\" --include-schema public --output-format sql \"$@\"",
                  kSchemaDiffModule, kSchemaDiffVersion, kFromVariable, kToVariable,
                  kFromVariable),
  };
  if (o.DisablePlanValidation) words.insert(words.end(), {"--", "--disable-plan-validation"});
  VORN_TRY(run_command_(ctx, words), "generate migration schema plan");
  return Ok();
}

Status MigrationGenerateCommand::Run(const Context& ctx) {
  if (!run_command_) return Fail("migration generator requires the Vorn terminal");
  VORN_ASSIGN_OR_RETURN(const std::string working, terminal::ResolvePath(ctx, "."),
                        "resolve migration generator working directory");
  VORN_ASSIGN_OR_RETURN(const std::string root, fs::EvalSymlinks(*disk_, working),
                        "resolve migration generator project");
  VORN_ASSIGN_OR_RETURN(const std::string out_dir, resolveOutputDir(root), "");
  // Removed with everything in it when the value goes, on every way out.
  VORN_ASSIGN_OR_RETURN(
      fs::TempDir work,
      fs::TempDir::Create(*disk_, fs::DiskName(root), ".vorn-migration-generate-"),
      "create migration generator workspace");
  const std::string work_name = gosem::Base(work.name());
  VORN_TRY(generatePlan(ctx, work_name), "");
  VORN_ASSIGN_OR_RETURN(
      const std::string plan,
      disk_->ReadFile(fs::EntryPath(work.name(), kPlanFile), kMaxPlanBytes),
      "read generated schema plan");
  if (gosem::TrimSpace(plan).empty()) {
    Print("No public schema differences found; migration was not created.\n");
    return work.Remove();
  }
  const std::vector<std::string> warnings = MigrationWarnings(plan);
  for (const std::string& warning : warnings) Print("WARNING: " + warning + "\n");
  VORN_ASSIGN_OR_RETURN(const std::string path, NextMigrationPath(*disk_, out_dir), "");
  VORN_TRY(WriteMigrationFile(*disk_, path, FormatGeneratedMigration(warnings, plan)), "");
  const Expected<std::string> rel = gosem::Rel(root, path);
  Print("Migration written to " + (rel ? *rel : path) + ".\n");
  return work.Remove();
}

}  // namespace vorn::deployc
