#pragma once
// init: a new application project from a registry template. The newest usable version is
// pulled through the registry client, checked once more, extracted into a fresh directory
// beside the target with the project's values put in for a fixed set of placeholders, marked
// with the template it came from and made a Git repository whose origin is the project's
// repository; only then is it renamed to the target, which until then stays as it was.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "platform/outside/outside.h"
#include "scripts/sservices/templates/registry.h"

namespace vorn::initc {

inline constexpr std::string_view kUsage = "usage: vorn init [options] <directory>";
/// The file at the top of a new project naming the template version it came from.
inline constexpr std::string_view kMarkerFile = ".vorn-template.json";
/// The prefix of the directory a project is built in, beside the target; init removes those
/// that killed runs left there (untouched for an hour) before it makes its own.
inline constexpr std::string_view kWorkPrefix = ".vorn-init-";

/// The options of init, fields in declared order.
struct InitOptions {
  /// The target directory, lexically cleaned.
  std::string Directory;
  std::string CodeTemplate = "vorncms";
  std::string ProjectName;
  std::string GitRepo;
  std::string TerminalPrefix = "APP";
  std::string DefaultLanguage = "en";
  std::vector<std::string> SupportedLanguages = {"pl", "en", "de"};
};

/// Finds the template of a reference: a verified archive in the template cache.
using Resolver =
    std::function<Expected<templates::Download>(const Context& ctx, std::string_view reference)>;

/// A placeholder and the text it is replaced by.
using Replacement = std::pair<std::string, std::string>;

class Command : public terminal::CommandBase<Command, InitOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "init",
      .short_desc = "Create a project from a registry template",
      .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<InitOptions> DescribeOptions();

  /// `world` (not owned) must outlive the command and its parsed copies; `resolve` may be
  /// empty, and then Run fails.
  Command(const outside::Outside& world, Resolver resolve);

  const InitOptions& Options() const { return options(); }

  /// The generated help of the options under "init [options] <directory>".
  std::string Doc() const override;

  /// "template resolver unavailable" without a resolver; the resolver's errors; then
  /// materialize's.
  Status Run(const Context& ctx) override;

 protected:
  /// orderInitArgs.
  Expected<std::optional<std::vector<std::string>>> ArrangeWords(
      std::span<const std::string> args) const override;
  /// One directory argument, not blank (kUsage), cleaned; then validateOptions.
  Status Validate() override;

 private:
  const outside::Outside* world_;
  Resolver resolve;
};

/// The options followed by the positional arguments: a word beginning with "-" (but not "-"
/// alone) is an option and, unless it holds "=", takes the next word, whatever it is, as its
/// value ("flag %s requires a value" when there is none).
[[nodiscard]] Expected<std::vector<std::string>> orderInitArgs(std::span<const std::string> args);

/// Checks the options in order, the first failure winning: the template reference
/// (ParseReference's errors), "--name must contain only letters, numbers, dots, underscores,
/// and hyphens", the repository URL ("--git-repo: " and modulePathFromGitRepo's error),
/// "--terminal-prefix must start with a letter and contain only letters, numbers, and
/// underscores", "--default-language is invalid", "--supported-languages must not be empty",
/// "--supported-languages contains invalid language %q", "--supported-languages must include
/// the default language %q". All kInvalidArgument.
[[nodiscard]] Status validateOptions(const InitOptions& options);

/// The Go module path of a repository URL: host "/" path of a URL with a scheme (no port, no
/// brackets, no user information), host "/" path of an SCP-like user@host:path, or the text
/// itself, without one trailing "/" and then one ".git". Fails with "repository URL is
/// required", "repository URL must not contain whitespace", "invalid SSH repository URL",
/// "repository URL must include a host and path" or "cannot derive a Go module path from %q"
/// (the trimmed input, a password in it shown as "xxxxx"). All kInvalidArgument.
[[nodiscard]] Expected<std::string> modulePathFromGitRepo(std::string_view text);

/// The placeholders and their values, in ascending byte order of the placeholders.
std::vector<Replacement> replacementValues(const InitOptions& options, std::string_view module);

/// `content` with every placeholder of `table` (sorted as replacementValues sorts it)
/// replaced in one pass from the start; replaced values are never scanned again.
std::string replaceTemplateValues(std::string_view content, std::span<const Replacement> table);

/// Accepts a missing path or an empty directory at `path` (absolute), never following a link
/// there: "inspect target directory: %w", "read target directory: %w", "target directory %q
/// is not empty" (kAlreadyExists) or "target %q is not a directory" (kFailedPrecondition).
[[nodiscard]] Status ensureEmptyDirectory(const fs::FileSystem& disk, std::string_view path);

/// `text` with the password of the repository URL `repo` (as written, and unescaped) shown as
/// "xxxxx" wherever it stands between ":" and "@"; unchanged when `repo` has none.
std::string redactRepositoryPassword(std::string_view text, std::string_view repo);

/// Builds the project of `options` from the verified archive of `download` beside its target
/// and renames it there; on any failure the temporary directory is removed and the target is
/// left as it was found (unless the final rename itself failed). Fails with the limits' and
/// the options' errors, ensureEmptyDirectory's, "template checksum mismatch", the archive
/// walk's, the disk's, "initialize git: %w: %s", "configure git origin: %w: %s" (Git's
/// output, a password of the URL hidden) and the context's.
[[nodiscard]] Status materialize(const Context& ctx, const outside::Outside& world,
                                 const InitOptions& options, const templates::Download& download);

/// The registry client of the build's account origin (templates::NewDefault), then its Pull.
[[nodiscard]] Expected<templates::Download> resolveTemplate(const Context& ctx,
                                                            const outside::Outside& world,
                                                            std::string_view reference);

}  // namespace vorn::initc
