/*
 * Creates a new project directory from a template archive and gives it a Git repository with its
 * origin set. Command-line words are reordered so that flags come first, then checked, and Run
 * passes the resolved download and the options to materialize. That function checks the archive's
 * hash and limits, unpacks it with placeholders filled into a work directory beside the target,
 * runs Git there, and renames the result into place. Validation must come before Run, because it
 * is what sets the target directory in the options. The target itself is left alone until the last
 * steps, so an earlier failure costs just the work directory.
 */
#include "scripts/scommands/initc/init_command.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/option_fields.h"
#include "app/terminal/working_dir.h"
#include "platform/archive/tar.h"
#include "platform/base/byte_stream.h"
#include "platform/base/process_env.h"
#include "platform/clock/clock.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/resolve.h"
#include "platform/fs/temp_file.h"
#include "platform/gosem/hex.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/url.h"
#include "platform/json/fields.h"
#include "platform/json/writer.h"
#include "platform/process/command.h"
#include "platform/process/limited_buffer.h"
#include "platform/process/process_launcher.h"
#include "scripts/scommands/modulesc/git.h"
#include "scripts/templateformat/templateformat.h"

namespace vorn::initc {
namespace {

// The most bytes of a Git run's output that an error shows.
constexpr std::size_t kGitOutputBytes = 1 << 20;
// How long a work directory beside a target goes without a new entry of its own before it
// counts as a killed run's: a live run adds its last ones (the marker, Git's directory)
// within moments of its first.
constexpr std::chrono::hours kWorkStaleAfter{1};

// The first character must be a letter or digit, so "my-app.2" passes while "", ".app" and "-app"
// fail. The pattern is compiled once, on first use, and then shared.
const re2::RE2& ProjectNamePattern() {
  static const re2::RE2 pattern("^[A-Za-z0-9][A-Za-z0-9._-]*$");
  return pattern;
}

// Stricter than the project name: no dots or hyphens, and no leading digit. "MY_APP2" passes,
// "MY-APP" and "2APP" do not.
const re2::RE2& TerminalPrefixPattern() {
  static const re2::RE2 pattern("^[A-Za-z][A-Za-z0-9_]*$");
  return pattern;
}

// Checks the shape of a code, not whether such a language exists: "en", "pt-BR" and "zh_Hans"
// pass, "1x" and "" fail.
const re2::RE2& LanguagePattern() {
  static const re2::RE2 pattern("^[A-Za-z][A-Za-z0-9_-]*$");
  return pattern;
}

// PartialMatch accepts a match anywhere in the text, so it is the ^ and $ in each pattern that
// make this a test of the whole string. A pattern added without them would let through any text
// with one matching piece.
bool Matches(const re2::RE2& pattern, std::string_view text) {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

// The project marker: the template version a project came from.
struct projectMarker {
  std::string Name;
  std::string Version;
  std::string SHA256;
};

const json::Record<projectMarker>& ProjectMarkerJson() {
  static const json::Record<projectMarker> table =
      json::Fields<projectMarker>("initc.projectMarker")
          .Text("name", &projectMarker::Name)
          .Text("version", &projectMarker::Version)
          .Text("sha256", &projectMarker::SHA256)
          .Go("SHA256");
  return table;
}

// The password of `repo` as written in its user information, or "" when it has none.
std::string WrittenPassword(std::string_view repo) {
  // The fragment goes first, then the query, then everything from the path on, so that an "@" or
  // ":" in those parts is not taken for user information. When a separator is absent, find gives
  // npos and substr keeps the whole text.
  repo = repo.substr(0, repo.find('#'));
  repo = repo.substr(0, repo.find('?'));
  const std::size_t start = repo.find("//");
  if (start == std::string_view::npos) return "";
  std::string_view authority = repo.substr(start + 2);
  authority = authority.substr(0, authority.find('/'));
  // The last "@" ends the user information and the first ":" below starts the password, so a
  // password may itself hold either character: "//u:a@b:c@host/r" gives "a@b:c". Percent escapes
  // are returned as typed.
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return "";
  const std::string_view user = authority.substr(0, at);
  const std::size_t colon = user.find(':');
  if (colon == std::string_view::npos) return "";
  return std::string(user.substr(colon + 1));
}

// Searching resumes after the inserted text, so a replacement that contains `from` is not replaced
// again. `from` must not be empty: an empty string is found at every position and the text would
// keep growing.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Runs git with `args` in `dir`, the tool's environment without any GIT_* variable (an
// inherited GIT_DIR would point the run at another repository); a failure is "WHAT: %w: %s"
// with Git's output, the repository's password hidden.
Status RunGit(const Context& ctx, const outside::Outside& world, std::string_view what,
              std::vector<std::string> args, std::string_view repo, std::string_view dir) {
  process::Command command;
  command.program = "git";
  command.args = std::move(args);
  // The child starts from an empty environment and sees just the filtered list set on the next
  // line. Any other base could bring the GIT_* variables back.
  command.env_base = process::EnvBase::kEmpty;
  command.env = modulesc::AsEnvVars(modulesc::GitEnv(ProcessEnvironment(), ""));
  command.dir = std::string(dir);
  // Both streams feed one buffer, so an error shows Git's messages together, up to the limit.
  process::LimitedBuffer output(kGitOutputBytes);
  command.stdout_to = output.Sink();
  command.stderr_to = output.Sink();
  const Expected<process::Result> run = world.launcher.Run(ctx, command);
  if (run) return Ok();
  return Fail(Error::WithCause(std::string(what) + ": " + run.error().message() + ": " +
                                   redactRepositoryPassword(output.data(), repo),
                               run.error()));
}

// Removes a directory with everything in it when it goes out of scope, unless released.
class RemoveOnExit {
 public:
  // Keeps a pointer to the disk, which must outlive this object. Copying is deleted because two
  // owners would both remove the same directory.
  RemoveOnExit(fs::FileSystem& disk, std::string name) : disk_(&disk), name_(std::move(name)) {}
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit() {
    if (!name_.empty()) {
      IgnoreError(disk_->RemoveAll(name_), "the failure being reported is the first one");
    }
  }
  // An empty name is the released state, which the destructor tests for.
  void release() { name_.clear(); }

 private:
  fs::FileSystem* disk_;
  std::string name_;
};

}  // namespace

// The target directory has no flag: it is the one positional word, and Validate stores it. The
// error texts in validateOptions repeat these flag names, so rename them together.
terminal::OptionFields<InitOptions> Command::DescribeOptions() {
  return terminal::OptionFields<InitOptions>()
      .Option("CodeTemplate", &InitOptions::CodeTemplate, "template",
              "registry template namespace/name[@version]")
      .Option("ProjectName", &InitOptions::ProjectName, "name", "project name (required)")
      .Option("GitRepo", &InitOptions::GitRepo, "git-repo", "Git repository URL (required)")
      .Option("TerminalPrefix", &InitOptions::TerminalPrefix, "terminal-prefix",
              "terminal environment prefix")
      .Option("DefaultLanguage", &InitOptions::DefaultLanguage, "default-language",
              "default application language code")
      .Option("SupportedLanguages", &InitOptions::SupportedLanguages, "supported-languages",
              "comma-separated supported language codes");
}

// The world is held by pointer and must outlive the command. Inside the parentheses `resolve` is
// the parameter, outside it is the member; it may be empty, which Run reports.
Command::Command(const outside::Outside& world, Resolver resolve)
    : world_(&world), resolve(std::move(resolve)) {}

std::string Command::Doc() const {
  return terminal::GenerateDoc(Fields().record(), "init [options] <directory>", kInfo.short_desc);
}

Expected<std::optional<std::vector<std::string>>> Command::ArrangeWords(
    std::span<const std::string> args) const {
  VORN_ASSIGN_OR_RETURN(std::vector<std::string> ordered, orderInitArgs(args), "");
  return std::optional<std::vector<std::string>>(std::move(ordered));
}

Status Command::Validate() {
  // Trimming serves only to refuse a blank word; the directory stored below keeps its spaces and
  // is just cleaned, so "./app/" becomes "app".
  if (args().size() != 1 || gosem::TrimSpace(args()[0]).empty()) {
    return FailInvalid(std::string(kUsage));
  }
  options().Directory = gosem::Clean(args()[0]);
  return validateOptions(options());
}

Status Command::Run(const Context& ctx) {
  if (!resolve) return Fail("template resolver unavailable", ErrorCode::kFailedPrecondition);
  VORN_ASSIGN_OR_RETURN(const templates::Download download, resolve(ctx, options().CodeTemplate),
                        "");
  return materialize(ctx, *world_, options(), download);
}

// Moves flags ahead of positional words and keeps the order within each group: "app --name x"
// becomes "--name x app". Each flag is taken to need a value, so a flag without one could not be
// added here unchanged: it would swallow the next word. A lone "-" counts as positional.
Expected<std::vector<std::string>> orderInitArgs(std::span<const std::string> args) {
  std::vector<std::string> options;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (!word.starts_with("-") || word == "-") {
      positional.push_back(word);
      continue;
    }
    options.push_back(word);
    // "--name=x" carries its own value. Otherwise the next word is taken as the value even if it
    // begins with "-", and a flag at the very end is an error.
    if (word.find('=') != std::string::npos) continue;
    if (i + 1 == args.size()) return FailInvalid("flag " + word + " requires a value");
    options.push_back(args[++i]);
  }
  for (std::string& word : positional) options.push_back(std::move(word));
  return options;
}

// Stops at the first problem, so the order of checks decides which error the user sees. The
// directory is not checked here. Both Validate and materialize call this.
Status validateOptions(const InitOptions& options) {
  VORN_TRY(templates::ParseReference(options.CodeTemplate), "");
  if (!Matches(ProjectNamePattern(), options.ProjectName)) {
    return FailInvalid("--name must contain only letters, numbers, dots, underscores, and hyphens");
  }
  // Run here just for its error; materialize derives the path again when it needs the value.
  VORN_TRY(modulePathFromGitRepo(options.GitRepo), "--git-repo");
  if (!Matches(TerminalPrefixPattern(), options.TerminalPrefix)) {
    return FailInvalid(
        "--terminal-prefix must start with a letter and contain only letters, numbers, and "
        "underscores");
  }
  if (!Matches(LanguagePattern(), options.DefaultLanguage)) {
    return FailInvalid("--default-language is invalid");
  }
  const std::vector<std::string>& languages = options.SupportedLanguages;
  if (languages.empty()) return FailInvalid("--supported-languages must not be empty");
  for (const std::string& language : languages) {
    if (!Matches(LanguagePattern(), language)) {
      return FailInvalid("--supported-languages contains invalid language " +
                         gosem::Quote(language));
    }
  }
  // The comparison is exact, including case: the default "en" is not found in a list holding "EN".
  if (std::find(languages.begin(), languages.end(), options.DefaultLanguage) == languages.end()) {
    return FailInvalid("--supported-languages must include the default language " +
                       gosem::Quote(options.DefaultLanguage));
  }
  return Ok();
}

Expected<std::string> modulePathFromGitRepo(std::string_view text) {
  const std::string_view trimmed = gosem::TrimSpace(text);
  if (trimmed.empty()) return FailInvalid("repository URL is required");
  if (trimmed.find_first_of(" \t\r\n") != std::string_view::npos) {
    return FailInvalid("repository URL must not contain whitespace");
  }
  const Expected<gosem::Url> url = gosem::ParseUrl(trimmed);
  std::string result;
  // The SSH form and a bare path have no scheme, and the SSH form may not parse as a URL at all,
  // so a parse failure is not an error yet.
  if (!url || url->scheme.empty()) {
    if (const std::size_t at = trimmed.find('@'); at != std::string_view::npos) {
      // user@host:path; the user is dropped.
      const std::string_view rest = trimmed.substr(at + 1);
      const std::size_t colon = rest.find(':');
      if (colon == std::string_view::npos) return FailInvalid("invalid SSH repository URL");
      result = std::string(rest.substr(0, colon)) + "/" + std::string(rest.substr(colon + 1));
    } else {
      result = std::string(trimmed);
    }
  } else {
    // Using the host name alone leaves out user information and port, neither of which belongs in
    // a module path.
    const std::string host = url->Hostname();
    if (host.empty() || url->path.empty()) {
      return FailInvalid("repository URL must include a host and path");
    }
    std::string_view path = url->path;
    if (path.starts_with("/")) path.remove_prefix(1);
    result = host + "/" + std::string(path);
  }
  // The slash must go before the suffix: "host/acme/app.git/" first loses "/", then ".git". In the
  // other order the suffix would not be seen and would stay.
  if (result.ends_with("/")) result.pop_back();
  if (result.ends_with(".git")) result.resize(result.size() - 4);
  // Two slashes are the minimum for host, owner and repository, so "github.com/acme" fails. A
  // colon left at this point or a leading dot, as in "../acme/app", is refused too.
  if (std::count(result.begin(), result.end(), '/') < 2 ||
      result.find(':') != std::string::npos || result.starts_with(".")) {
    // The input as given, but never a password it carries.
    const std::string shown = url && url->user && url->user->password_set
                                  ? url->Redacted()
                                  : std::string(trimmed);
    return FailInvalid("cannot derive a Go module path from " + gosem::Quote(shown));
  }
  return result;
}

std::vector<Replacement> replacementValues(const InitOptions& options, std::string_view module) {
  std::vector<Replacement> table = {
      {"__VORN_PROJECT_NAME__", options.ProjectName},
      {"__VORN_GIT_MODULE__", std::string(module)},
      {"__VORN_TERMINAL_PREFIX__", options.TerminalPrefix},
      {"__VORN_DEFAULT_LANGUAGE__", options.DefaultLanguage},
      {"__VORN_SUPPORTED_LANGUAGES__", gosem::JoinStrings(options.SupportedLanguages, ",")},
  };
  // replaceTemplateValues takes the first entry that matches, and sorting puts a shorter
  // placeholder ahead of a longer one it begins. No placeholder here is a prefix of another; keep
  // that true when adding one.
  std::sort(table.begin(), table.end(),
            [](const Replacement& a, const Replacement& b) { return a.first < b.first; });
  return table;
}

// Makes a single pass and never rescans inserted values, so placeholder text inside a value stays
// as it is. With an empty table nothing can match and the content is copied unchanged.
std::string replaceTemplateValues(std::string_view content, std::span<const Replacement> table) {
  // Only the first bytes of the placeholders can start a match.
  std::string starts;
  for (const Replacement& entry : table) {
    if (!entry.first.empty() && starts.find(entry.first[0]) == std::string::npos) {
      starts += entry.first[0];
    }
  }
  std::string out;
  out.reserve(content.size());
  std::size_t i = 0;
  while (i < content.size()) {
    const std::size_t next = content.find_first_of(starts, i);
    if (next == std::string_view::npos) {
      out.append(content.substr(i));
      break;
    }
    out.append(content.substr(i, next - i));
    i = next;
    const std::string_view rest = content.substr(i);
    const auto match = std::find_if(table.begin(), table.end(), [&](const Replacement& entry) {
      return !entry.first.empty() && rest.starts_with(entry.first);
    });
    if (match == table.end()) {
      // A possible start that matches nothing moves on by one byte only. In
      // "___VORN_PROJECT_NAME__" the first underscore is copied, and the placeholder is then found
      // from the second.
      out.push_back(content[i++]);
      continue;
    }
    out.append(match->second);
    i += match->first.size();
  }
  return out;
}

// A missing path passes as well as an empty directory. Lstat does not follow links, so a symbolic
// link is refused even when it points to an empty directory.
Status ensureEmptyDirectory(const fs::FileSystem& disk, std::string_view path) {
  const std::string name = fs::DiskName(path);
  const Expected<fs::FileInfo> info = disk.Lstat(name);
  if (!info) {
    if (info.error().code() == ErrorCode::kNotFound) return Ok();
    return Fail(Error::Wrap("inspect target directory", info.error()));
  }
  if (info->type != fs::FileType::kDirectory) {
    return Fail("target " + gosem::Quote(path) + " is not a directory",
                ErrorCode::kFailedPrecondition);
  }
  VORN_ASSIGN_OR_RETURN(const std::vector<fs::DirEntry> entries, disk.ReadDir(name),
                        "read target directory");
  if (!entries.empty()) {
    return Fail("target directory " + gosem::Quote(path) + " is not empty",
                ErrorCode::kAlreadyExists);
  }
  return Ok();
}

std::string redactRepositoryPassword(std::string_view text, std::string_view repo) {
  std::string out(text);
  const std::string_view trimmed = gosem::TrimSpace(repo);
  const Expected<gosem::Url> url = gosem::ParseUrl(trimmed);
  if (!url || !url->user || !url->user->password_set) return out;
  // Git's output may show the password as typed or as the parser returns it, and an escape such as
  // %40 can make the two differ, so both are searched for. Matching the surrounding ":" and "@"
  // keeps a short password from altering unrelated text.
  for (const std::string& password : {WrittenPassword(trimmed), url->user->password}) {
    if (!password.empty()) ReplaceAll(out, ":" + password + "@", ":xxxxx@");
  }
  return out;
}

Status materialize(const Context& ctx, const outside::Outside& world, const InitOptions& options,
                   const templates::Download& download) {
  VORN_ASSIGN_OR_RETURN(
      const templateformat::Limits limits,
      templateformat::ConfiguredLimits(
          [&world](std::string_view name) { return world.env.Lookup(name); }),
      "");
  VORN_TRY(validateOptions(options), "");
  VORN_ASSIGN_OR_RETURN(const std::string module, modulePathFromGitRepo(options.GitRepo),
                        "--git-repo");
  VORN_ASSIGN_OR_RETURN(const std::string working_dir, terminal::WorkingDirectory(ctx), "");
  // A relative directory is taken from the context's working directory: "app" under "/home/u"
  // gives "/home/u/app".
  const std::string target =
      gosem::IsAbs(options.Directory)
          ? gosem::Clean(options.Directory)
          : gosem::Join(std::vector<std::string>{working_dir, options.Directory});
  fs::FileSystem& disk = world.disk;
  VORN_TRY(ensureEmptyDirectory(disk, target), "");

  // The archive is checked once more before anything is made, and stays open until the end.
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::ReadableFile> archive,
                        disk.OpenFile(fs::DiskName(download.Path)), "");
  // One buffer serves both the hashing and the copying of each entry, which never overlap.
  std::array<char, 64 * 1024> buffer;
  crypto::Sha256Hasher hasher;
  VORN_TRY(Copy(*archive, hasher, buffer), "");
  const crypto::Sha256Digest digest = hasher.Final();
  if (gosem::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()),
                                        digest.size())) != download.SHA256) {
    return FailInvalid("template checksum mismatch");
  }
  // Hashing has read the archive to its end, so it must be rewound before the walk, and again
  // after it.
  VORN_TRY(archive->Rewind(), "");
  // A trial pass without a callback, under the same limits as the real one, so an archive it
  // refuses fails before any directory is created.
  VORN_TRY(templateformat::WalkArchive(*archive, limits), "");
  VORN_TRY(archive->Rewind(), "");

  // The work directory is made in the target's own parent, so the final rename does not have to
  // move files across file systems.
  const std::string parent = gosem::Dir(target);
  VORN_TRY(disk.MakeDirs(fs::DiskName(parent), 0755), "");
  fs::RemoveStaleTempDirs(disk, fs::DiskName(parent), kWorkPrefix, world.clock.Now(),
                          kWorkStaleAfter);
  // The project keeps the 0700 of its temporary directory after the rename.
  VORN_ASSIGN_OR_RETURN(const std::string work_name,
                        disk.MakeTempDir(fs::DiskName(parent), kWorkPrefix), "");
  // From here on, every early return removes the work directory. Parent directories made above are
  // not covered.
  RemoveOnExit cleanup(disk, work_name);
  // Disk names carry no leading slash, while Git needs an absolute path.
  const std::string work = "/" + work_name;

  const std::vector<Replacement> table = replacementValues(options, module);
  VORN_TRY(templateformat::WalkArchive(
               *archive, limits,
               [&](const archive::TarHeader& header, ByteReader& content) -> Status {
                 VORN_TRY(ctx.Check(), "");
                 const std::string out = work_name + "/" + header.name;
                 // Parents are created for each entry, so unpacking does not depend on the archive
                 // listing directories before their files.
                 VORN_TRY(disk.MakeDirs(gosem::Dir(out), 0755), "");
                 std::string data;
                 // The entry is read whole before replacement, because a placeholder could
                 // straddle two buffer reads.
                 data.reserve(static_cast<std::size_t>(header.size));
                 StringWriter sink(data);
                 VORN_TRY(Copy(content, sink, buffer), "");
                 // Only whether any execute bit is set survives: 0700 becomes 0755, and 0600
                 // becomes 0644.
                 const mode_t mode = (header.mode & 0111) != 0 ? 0755 : 0644;
                 return disk.WriteFile(out, replaceTemplateValues(data, table), mode);
               }),
           "");
  // The version comes from the downloaded manifest, so it is recorded even when the reference
  // named none.
  const projectMarker marker{.Name = download.Manifest.Name,
                             .Version = download.Manifest.Version,
                             .SHA256 = download.SHA256};
  VORN_TRY(disk.WriteFile(work_name + "/" + std::string(kMarkerFile),
                          json::WriteIndented(ProjectMarkerJson().Write(marker)) + "\n", 0644),
           "");

  // Git runs before the rename, so a failure in either command leaves the target as it was.
  VORN_TRY(RunGit(ctx, world, "initialize git", {"init", work}, options.GitRepo, working_dir), "");
  // "--" keeps a URL that begins with "-" from being read as an option.
  VORN_TRY(RunGit(ctx, world, "configure git origin",
                  {"-C", work, "remote", "add", "--", "origin", options.GitRepo}, options.GitRepo,
                  working_dir),
           "");
  // The last point at which cancellation is noticed; the steps after it change the target.
  VORN_TRY(ctx.Check(), "");

  // Something may have appeared at the target meanwhile.
  VORN_TRY(ensureEmptyDirectory(disk, target), "");
  const std::string target_name = fs::DiskName(target);
  // An existing target has just been found to be an empty directory and is removed to make way.
  // Not found is the other normal case; any further error stops before the rename.
  if (const Expected<fs::FileInfo> existing = disk.Lstat(target_name); existing) {
    VORN_TRY(disk.Remove(target_name), "");
  } else if (existing.error().code() != ErrorCode::kNotFound) {
    return Fail(existing.error());
  }
  VORN_TRY(disk.Rename(work_name, target_name), "");
  // Released only once the rename has succeeded, so a failed rename still cleans up the work
  // directory.
  cleanup.release();
  return Ok();
}

// Builds a new default client on each call and returns what its pull gives. Once `world` is bound,
// the remaining arguments are those Run passes to its resolver.
Expected<templates::Download> resolveTemplate(const Context& ctx, const outside::Outside& world,
                                              std::string_view reference) {
  VORN_ASSIGN_OR_RETURN(const templates::Client client, templates::NewDefault(world), "");
  return client.Pull(ctx, reference);
}

}  // namespace vorn::initc
