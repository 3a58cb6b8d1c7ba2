/*
 * Parses the module flags at the front of a command line and carries fetch settings through a
 * Context. Each parser takes its own leading flags and returns the remaining arguments in `rest`
 * for the next one. The context keys are private to this file, so values go in and out through the
 * With and From functions, and a new value is seen through the context a With function returns.
 * GitOutput reads the credentials, target and home this way.
 */
#include "scripts/scommands/modulesc/options.h"

#include <memory>
#include <string_view>

#include "platform/gosem/path.h"

namespace vorn::modulesc {
namespace {

const ContextKey<Options> kModuleOptions{"module options"};
const ContextKey<std::string> kWorkspace{"workspace"};
const ContextKey<bool> kFetchOnly{"module fetch only"};
const ContextKey<std::string> kSyncTarget{"module fetch target"};
const ContextKey<std::string> kSyncHome{"module fetch home"};
// Held as a shared_ptr, so a context that stores the credentials also keeps them alive.
const ContextKey<std::shared_ptr<const gitauth::Auth>> kSyncAuth{"module fetch credentials"};

// A key that was never set reads as T{}, such as false or an empty string, so callers can't tell
// it from one set to that value.
template <class T>
T ValueOr(const Context& ctx, const ContextKey<T>& key) {
  const T* value = ctx.Value(key);
  return value ? *value : T{};
}

constexpr std::string_view kWorkspacePrefix = "--workspace=";
constexpr std::string_view kModuleDirPrefix = "--module-dir=";

}  // namespace

// The flag counts only as the first argument; anywhere else it stays in `rest` and isn't checked.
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

// The flags may come in either order and repeat, the last --module-dir winning. "--module-dir=/m
// --frozen-modules build --frozen-modules" gives Dir "/m", Frozen true and the rest "build
// --frozen-modules".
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
  // `i` is the first argument not consumed, or args.size() when all were flags, which leaves
  // `rest` empty.
  out.rest.assign(args.begin() + i, args.end());
  return out;
}

Context WithOptions(const Context& ctx, Options options) {
  return ctx.WithValue(kModuleOptions, std::move(options));
}

Options OptionsFrom(const Context& ctx) { return ValueOr(ctx, kModuleOptions); }

Context WithWorkspace(const Context& ctx, std::string path) {
  return ctx.WithValue(kWorkspace, std::move(path));
}

std::string WorkspaceFrom(const Context& ctx) { return ValueOr(ctx, kWorkspace); }

Context WithFetchOnly(const Context& ctx, bool fetch_only) {
  return ctx.WithValue(kFetchOnly, fetch_only);
}

bool FetchOnlyFrom(const Context& ctx) { return ValueOr(ctx, kFetchOnly); }

Context WithSyncTarget(const Context& ctx, std::string url) {
  return ctx.WithValue(kSyncTarget, std::move(url));
}

std::string SyncTargetFrom(const Context& ctx) { return ValueOr(ctx, kSyncTarget); }

Context WithSyncHome(const Context& ctx, std::string dir) {
  return ctx.WithValue(kSyncHome, std::move(dir));
}

std::string SyncHomeFrom(const Context& ctx) { return ValueOr(ctx, kSyncHome); }

Context WithSyncAuth(const Context& ctx, std::shared_ptr<const gitauth::Auth> auth) {
  return ctx.WithValue(kSyncAuth, std::move(auth));
}

// The pointer is borrowed: it's valid as long as a context or another owner holds the shared_ptr.
// Null results both from a missing value and from a stored null pointer, and GitOutput then runs
// without credentials.
const gitauth::Auth* SyncAuthFrom(const Context& ctx) {
  const auto* auth = ctx.Value(kSyncAuth);
  return auth ? auth->get() : nullptr;
}

}  // namespace vorn::modulesc
