#include "scripts/scommands/modulesc/options.h"

#include <string_view>

#include "platform/gosem/path.h"

namespace vorn::modulesc {
namespace {

const ContextKey<Options> kModuleOptions{"module options"};
const ContextKey<std::string> kWorkspace{"workspace"};

constexpr std::string_view kWorkspacePrefix = "--workspace=";
constexpr std::string_view kModuleDirPrefix = "--module-dir=";

}  // namespace

Expected<WorkspaceOption> ParseWorkspaceOption(std::span<const std::string> args) {
  WorkspaceOption out;
  if (args.empty() || !args.front().starts_with(kWorkspacePrefix)) {
    out.rest.assign(args.begin(), args.end());
    return out;
  }
  const std::string path = args.front().substr(kWorkspacePrefix.size());
  if (path.empty() || !gosem::IsAbs(path)) {
    return FailInvalid("--workspace must name an absolute workspace file");
  }
  out.workspace = path;
  out.rest.assign(args.begin() + 1, args.end());
  return out;
}

Expected<ModuleOptions> ParseModuleOptions(std::span<const std::string> args) {
  ModuleOptions out;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--frozen-modules") {
      out.options.Frozen = true;
      continue;
    }
    if (!arg.starts_with(kModuleDirPrefix)) break;
    const std::string dir = arg.substr(kModuleDirPrefix.size());
    if (dir.empty() || !gosem::IsAbs(dir)) {
      return FailInvalid("--module-dir must name an absolute directory");
    }
    out.options.Dir = gosem::Clean(dir);
  }
  out.rest.assign(args.begin() + i, args.end());
  return out;
}

Context WithOptions(const Context& ctx, Options options) {
  return ctx.WithValue(kModuleOptions, std::move(options));
}

Options OptionsFrom(const Context& ctx) {
  const Options* options = ctx.Value(kModuleOptions);
  return options ? *options : Options{};
}

Context WithWorkspace(const Context& ctx, std::string path) {
  return ctx.WithValue(kWorkspace, std::move(path));
}

std::string WorkspaceFrom(const Context& ctx) {
  const std::string* path = ctx.Value(kWorkspace);
  return path ? *path : std::string();
}

}  // namespace vorn::modulesc
