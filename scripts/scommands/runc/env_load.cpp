#include "scripts/scommands/runc/env_load.h"

#include <fmt/format.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/envfiles/envfiles.h"
#include "app/terminal/untrusted.h"
#include "app/terminal/working_dir.h"
#include "platform/base/process_env.h"
#include "platform/dotenv/dotenv.h"
#include "platform/gosem/strconv.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"

namespace vorn::runc {
namespace {

using Variables = std::map<std::string, std::string>;

constexpr envfiles::Kind kDevelopmentFiles[] = {envfiles::Kind::Dev, envfiles::Kind::Private};

// The entries of a JSON environment file: the "values" object when there is one, else the
// whole object; every value a text, every name a variable name, no NUL in a value. Nothing is
// named in the errors: the file may hold secrets.
Expected<Variables> ReadJSONEnvironment(const Context& ctx, const std::string& path) {
  const Expected<std::string> content = terminal::ReadFileWithin(ctx, path, dotenv::kMaxFileBytes);
  if (!content) return FailInvalid("JSON environment file unavailable");
  const Expected<json::Value> document = json::Parse(*content);
  if (!document || !(document->is_object() || document->is_null())) {
    return FailInvalid("invalid JSON environment");
  }
  Variables variables;
  if (document->is_null()) return variables;
  const json::Value* values = document->Find("values");
  if (values == nullptr) values = &*document;
  if (values->is_null()) return variables;
  const json::Object* members = values->IfObject();
  if (members == nullptr) return FailInvalid("JSON environment values must be strings");
  for (const json::Member& member : *members) {
    const std::optional<std::string_view> text = member.value.IfString();
    if (!text) return FailInvalid("JSON environment values must be strings");
    // A name given twice keeps its last value, as JSON decoding does.
    variables[member.key] = std::string(*text);
  }
  for (const auto& [name, value] : variables) {
    if (!dotenv::IsValidName(name) || value.find('\0') != std::string::npos) {
      return FailInvalid("invalid JSON environment entry");
    }
  }
  return variables;
}

Status LoadJSON(const Context& ctx, const std::string& path) {
  VORN_ASSIGN_OR_RETURN(const Variables variables, ReadJSONEnvironment(ctx, path), "");
  if (terminal::SetUntrustedEnv(ctx, variables)) return Ok();
  for (const auto& [name, value] : variables) {
    if (!SetProcessEnvIfUnset(name, value)) return Fail("cannot load JSON environment entry");
  }
  return Ok();
}

Error LoadEnvFileError(std::string_view path, const Error& cause) {
  return Wrapf(cause, "load env file {}", gosem::Quote(path));
}

Status LoadUntrusted(const Context& ctx, const std::string& path) {
  const Expected<std::string> content = terminal::ReadFileWithin(ctx, path, dotenv::kMaxFileBytes);
  if (!content) return Fail(LoadEnvFileError(path, content.error()));
  const Expected<std::vector<dotenv::Entry>> entries = dotenv::Parse(*content, path);
  if (!entries) return Fail(LoadEnvFileError(path, entries.error()));
  Variables variables;
  // The first assignment of a name wins, as between files.
  for (const dotenv::Entry& entry : *entries) variables.try_emplace(entry.key, entry.value);
  terminal::SetUntrustedEnv(ctx, variables);
  return Ok();
}

}  // namespace

terminal::OptionFields<LoadEnvOptions> LoadEnvCommand::DescribeOptions() {
  using O = LoadEnvOptions;
  return terminal::OptionFields<O>()
      .Option("Format", &O::Format, "format",
              "dotenv (default) or json (map of strings or a values object)")
      .Option("Path", &O::Path, "path",
              "path to the env file (default: the project's development env files)");
}

Status LoadEnvCommand::Validate() {
  const LoadEnvOptions& o = options();
  if (o.Format != "dotenv" && o.Format != "json")
    return FailInvalid("format must be dotenv or json");
  if (o.Format == "json" && o.Path.empty()) return FailInvalid("json format requires a path");
  return Ok();
}

Status LoadEnvCommand::Run(const Context& ctx) {
  const LoadEnvOptions& o = options();
  if (o.Format == "json") return LoadJSON(ctx, o.Path);
  const bool untrusted = terminal::IsUntrusted(ctx);
  if (untrusted && !o.Path.empty()) return LoadUntrusted(ctx, o.Path);
  VORN_ASSIGN_OR_RETURN(fs::FileSystem* const disk, terminal::FileSystemOf(ctx), "");
  if (!o.Path.empty()) {
    VORN_ASSIGN_OR_RETURN(const std::string resolved, terminal::ResolvePath(ctx, o.Path), "");
    if (Status loaded = envfiles::LoadFile(*disk, resolved); !loaded) {
      return Fail(LoadEnvFileError(resolved, loaded.error()));
    }
    return Ok();
  }
  VORN_ASSIGN_OR_RETURN(const std::string project, terminal::ResolvePath(ctx, "."), "");
  if (untrusted) {
    Expected<Variables> variables = envfiles::Read(*disk, project, kDevelopmentFiles);
    if (!variables) return Fail(Error::Wrap("load project env files", variables.error()));
    terminal::SetUntrustedEnv(ctx, *variables);
    return Ok();
  }
  if (Status loaded = envfiles::Load(*disk, project, kDevelopmentFiles); !loaded) {
    return Fail(Error::Wrap("load project env files", loaded.error()));
  }
  return Ok();
}

}  // namespace vorn::runc
