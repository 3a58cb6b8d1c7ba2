/*
 * Turns the text of --envs and --compose into checked records. A script reader splits the text
 * into lines of words, ParseLongOptions turns each line into named values, and the item parsers
 * check and convert those values. The --envs text has to be parsed first, because a service may
 * map only variables from that result. Rules that span services, such as volume owners and
 * dependencies, run after the last line is read. The first broken rule ends the parse with an
 * error, and no partial list is returned.
 */
#include "scripts/scommands/deployc/declarations.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <re2/re2.h>

#include "app/terminal/syntax/script_parser.h"
#include "platform/base/no_destructor.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/utf8.h"
#include "platform/net/ip_address.h"

namespace vorn::deployc {
namespace {

using gosem::Quoted;

// Counted in bytes, not characters: a value of 4096 bytes passes and one of 4097 is refused.
// Environment values and the health check command share this limit.
constexpr std::size_t kMaxTextValueBytes = 4096;

bool Matches(std::string_view text, const RE2& pattern) {
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

// Both directions of the name conversion read this one table, so a new type needs one row here and
// a larger array size.
constexpr std::array<std::pair<EnvType, std::string_view>, 6> kEnvTypes = {{
    {EnvType::kEmail, "email"},
    {EnvType::kShortText, "short_text"},
    {EnvType::kDbName, "db_name"},
    {EnvType::kDbUser, "db_user"},
    {EnvType::kSecret, "secret"},
    {EnvType::kOptionalSecret, "optional_secret"},
}};

// True marks a required option. ParseLongOptions fails when one is absent, which is why the code
// after it may call at() on these names without a test.
constexpr LongOption kEnvOptions[] = {{"name", true}, {"type", true}};

// The options marked false are read through OptionValue, which gives "" for one that was not
// written.
constexpr LongOption kServiceOptions[] = {
    {"name", true},
    {"image", true},
    {"volume", false},
    {"volume-owner", false},
    {"server-volume", false},
    {"env-mapping", false},
    {"env", false},
    {"healthcheck", false},
    {"healthcheck-exec", false},
    {"healthcheck-interval", false},
    {"healthcheck-timeout", false},
    {"healthcheck-retries", false},
    {"port", false},
    {"depends-on", false},
};

// The value of option `name`, or "" when it was not given.
std::string_view OptionValue(const LongOptionValues& values, std::string_view name) {
  // The view points into `values` and lasts only as long as that map. Since ParseLongOptions
  // refuses empty values, "" here can only mean the option was not given.
  const auto it = values.find(name);
  return it == values.end() ? std::string_view() : std::string_view(it->second);
}

bool OutsideRoot(std::string_view cleaned) {
  // Expects a path already cleaned, where parent steps can stand only at the front: "a/../../b"
  // arrives as "../b". The slash in the last test keeps a name such as "..x" from counting as a
  // parent step.
  return cleaned == "." || cleaned == ".." || cleaned.starts_with("../");
}

// The integer of a port or retry count as Go's Atoi reads it, when it lies in [low, high].
bool IntegerInRange(std::string_view text, int64_t low, int64_t high) {
  const Expected<int64_t> value = gosem::ParseInt(text, 10, 0);
  return value && *value >= low && *value <= high;
}

// The text before and after the first `separator`, or nullopt without one.
std::optional<std::pair<std::string_view, std::string_view>> Cut(std::string_view text,
                                                                  char separator) {
  // Only the first separator splits, so "A=b=c" gives "A" and "b=c". Both halves are views into
  // `text`.
  const std::size_t at = text.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, at), text.substr(at + 1)};
}

// The declarations of `text`, failing with "parse --OPTION: %w" and `empty_message`.
Expected<std::vector<std::vector<std::string>>> Declarations(
    std::string_view text, std::string_view option, std::string_view empty_message,
    terminal::InvalidBytes invalid = terminal::InvalidBytes::kReplace) {
  Expected<std::vector<std::vector<std::string>>> lines =
      terminal::ParseCommandsString(text, invalid);
  // Text the reader cannot split and text that declares nothing are separate errors, so callers
  // can rely on at least one line in a result.
  if (!lines) return Fail(Wrapf(lines.error(), "parse --{}", option));
  if (lines->empty()) return FailInvalid(std::string(empty_message));
  return lines;
}

Error AtLine(std::size_t line, std::string_view option, const Error& cause) {
  return Wrapf(cause, "--{} line {}", option, line);
}

}  // namespace

std::string_view EnvTypeName(EnvType type) {
  for (const auto& [value, name] : kEnvTypes) {
    if (value == type) return name;
  }
  return "";
}

std::optional<EnvType> ParseEnvType(std::string_view text) {
  for (const auto& [value, name] : kEnvTypes) {
    if (name == text) return value;
  }
  return std::nullopt;
}

bool ValidEnvName(std::string_view name) {
  // At least one capital must follow the prefix, so "VORN_A" is the shortest name and "VORN_" and
  // "VORN_1X" fail.
  static const NoDestructor<RE2> kPattern(R"(^VORN_[A-Z][A-Z0-9_]*$)");
  return Matches(name, *kPattern);
}

bool ValidServiceName(std::string_view name) {
  // One letter and up to 62 more characters allow 63 in all, the longest a DNS label may be.
  static const NoDestructor<RE2> kPattern(R"(^[a-z][a-z0-9-]{0,62}$)");
  return Matches(name, *kPattern);
}

bool ValidServerVolumeName(std::string_view name) {
  static const NoDestructor<RE2> kPattern(R"(^[a-z][a-z0-9_-]{0,62}$)");
  return Matches(name, *kPattern);
}

bool ValidContainerVariableName(std::string_view name) {
  static const NoDestructor<RE2> kPattern(R"(^[A-Z_][A-Z0-9_]*$)");
  return Matches(name, *kPattern);
}

bool ValidHealthDuration(std::string_view duration) {
  // One whole number and one unit: "500ms" passes, while "0s", "05s" and "1m30s" fail.
  static const NoDestructor<RE2> kPattern(R"(^[1-9][0-9]*(?:ms|s|m|h)$)");
  return Matches(duration, *kPattern);
}

bool ValidHealthcheckExecWord(std::string_view word) {
  static const NoDestructor<RE2> kPattern(R"(^[A-Za-z0-9._/:-]+$)");
  return Matches(word, *kPattern);
}

bool FreeOfControlCharacters(std::string_view text) {
  // Only NUL, CR and LF are refused, so a tab passes. The length 3 is needed because the set
  // begins with a NUL.
  return text.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

Expected<LongOptionValues> ParseLongOptions(std::span<const std::string> words,
                                            std::span<const LongOption> allowed) {
  LongOptionValues values;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // A bare "--" is refused like a positional word; it does not end the options here.
    if (!word.starts_with("--") || word == "--") {
      return FailInvalid("unexpected positional argument {}", Quoted(word));
    }
    std::string_view name = std::string_view(word).substr(2);
    std::string_view value;
    // Splits at the first "=", so "--env=A=b" is option "env" with the value "A=b".
    const std::size_t equals = name.find('=');
    if (equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const bool known = std::any_of(allowed.begin(), allowed.end(),
                                   [name](const LongOption& option) { return option.name == name; });
    if (!known) return FailInvalid("option --{} is not allowed", name);
    if (equals == std::string_view::npos) {
      // A next word that starts with "--" is taken for another option, not for this one's value. A
      // value that begins so must be joined on with "=".
      if (i + 1 >= words.size() || words[i + 1].starts_with("--")) {
        return FailInvalid("option --{} requires a value", name);
      }
      // Stepping `i` consumes the value, so the loop does not meet it again and refuse it as a
      // positional argument.
      value = words[++i];
    }
    if (value.empty()) return FailInvalid("option --{} cannot be empty", name);
    // A repeat is an error and not an override. Options that take several items therefore carry
    // them in one value, split at commas by SplitList.
    if (values.contains(name)) return FailInvalid("option --{} is repeated", name);
    values.emplace(std::string(name), std::string(value));
  }
  // Runs after the last word, since options may come in any order. The order of `allowed` decides
  // which absent option is named first.
  for (const LongOption& option : allowed) {
    if (option.required && !values.contains(option.name)) {
      return FailInvalid("--{} is required", option.name);
    }
  }
  return values;
}

Expected<std::vector<EnvDeclaration>> ParseEnvDeclarations(std::string_view text) {
  VORN_ASSIGN_OR_RETURN(const auto lines,
                        Declarations(text, "envs", "--envs must declare at least one add:env"),
                        "");
  std::vector<EnvDeclaration> envs;
  std::set<std::string, std::less<>> seen;
  for (std::size_t n = 1; n <= lines.size(); ++n) {
    const std::vector<std::string>& line = lines[n - 1];
    // front() needs at least one word, so this relies on the reader giving no empty lines.
    if (line.front() != "add:env") return FailInvalid("--envs line {}: only add:env is allowed", n);
    // The first word is the command itself and is skipped.
    Expected<LongOptionValues> options =
        ParseLongOptions(std::span(line).subspan(1), kEnvOptions);
    if (!options) return Fail(AtLine(n, "envs", options.error()));
    const std::string& name = options->at("name");
    const std::string& type = options->at("type");
    if (!ValidEnvName(name)) {
      return FailInvalid("--envs line {}: --name must be a VORN_* environment name", n);
    }
    if (seen.contains(name)) {
      return FailInvalid("--envs line {}: environment {} is declared more than once", n, name);
    }
    // The name has been checked by now, so a line with both a bad name and a bad type reports the
    // name.
    const std::optional<EnvType> parsed = ParseEnvType(type);
    if (!parsed) return FailInvalid("--envs line {}: unsupported --type {}", n, Quoted(type));
    seen.insert(name);
    envs.push_back(EnvDeclaration{.Name = name, .Type = *parsed});
  }
  return envs;
}

namespace {

// Steps 3 to 10 of one add:service declaration; the caller adds "--compose line N: ".
// `written` holds the same options with their bytes as written when the text is not valid
// UTF-8 (the reader gives U+FFFD for such a byte), and is null otherwise.
Expected<Service> ParseService(const LongOptionValues& options, const LongOptionValues* written,
                               std::span<const EnvDeclaration> envs,
                               const std::set<std::string, std::less<>>& declared) {
  // The order of the steps matters. The health check fields are filled before they are checked
  // together, volumes come before the owners that refer to them, and both kinds of mount are read
  // before their targets are compared.
  Service service;
  service.Name = options.at("name");
  service.Image = options.at("image");
  if (!ValidServiceName(service.Name)) {
    return FailInvalid("invalid service --name {}", Quoted(service.Name));
  }
  if (declared.contains(service.Name)) {
    return FailInvalid("service {} is declared more than once", service.Name);
  }
  if (!ValidDockerImage(service.Image)) {
    return FailInvalid("invalid Docker --image {}", Quoted(service.Image));
  }

  service.Healthcheck = std::string(OptionValue(options, "healthcheck"));
  service.HealthInterval = std::string(OptionValue(options, "healthcheck-interval"));
  service.HealthTimeout = std::string(OptionValue(options, "healthcheck-timeout"));
  // The command is split at white space with no quoting, so one argument cannot contain a space.
  for (const std::string_view word : gosem::Fields(OptionValue(options, "healthcheck-exec"))) {
    if (!ValidHealthcheckExecWord(word)) {
      return FailInvalid("--healthcheck-exec token {} is invalid", Quoted(word));
    }
    service.HealthcheckExec.emplace_back(word);
  }
  // Retries go in as text because the record holds a number, in which an absent option and a
  // written 0 would look alike. The call stores the parsed count in `service`.
  VORN_TRY(ValidateHealthcheckOptions(service, OptionValue(options, "healthcheck-retries")), "");

  for (const std::string& item : SplitList(OptionValue(options, "volume"))) {
    VORN_ASSIGN_OR_RETURN(Volume volume, ParseVolume(item), "");
    service.Volumes.push_back(std::move(volume));
  }
  // ParseVolumeOwner looks in service.Volumes and in the owners added so far, so this loop must
  // follow the one above and each owner must be stored before the next is parsed.
  for (const std::string& item : SplitList(OptionValue(options, "volume-owner"))) {
    VORN_ASSIGN_OR_RETURN(VolumeOwner owner, ParseVolumeOwner(item, service), "");
    service.VolumeOwners.push_back(std::move(owner));
  }
  for (const std::string& item : SplitList(OptionValue(options, "server-volume"))) {
    VORN_ASSIGN_OR_RETURN(ServerVolumeMount mount, ParseServerVolume(item), "");
    service.ServerVolumes.push_back(std::move(mount));
  }
  VORN_TRY(ValidateMountTargets(service), "");

  for (std::string& item : SplitList(OptionValue(options, "port"))) {
    VORN_TRY(ValidatePortMapping(item), "");
    service.Ports.push_back(std::move(item));
  }

  // Shared by --env-mapping and --env, so one container variable cannot be set by both:
  // DB_URL=VORN_DB in the first and DB_URL=x in the second fails as a repeat.
  std::set<std::string, std::less<>> targets;
  for (const std::string& item : SplitList(OptionValue(options, "env-mapping"))) {
    const auto parts = Cut(item, '=');
    // `parts` is tested first, so its second half is read only when the item has a "=".
    const bool declared_source =
        parts && std::any_of(envs.begin(), envs.end(), [&parts](const EnvDeclaration& env) {
          return env.Name == parts->second;
        });
    if (!parts || !ValidContainerVariableName(parts->first) || !declared_source) {
      return FailInvalid("mapping {} must be TARGET=DECLARED_VORN_ENV", Quoted(item));
    }
    if (!targets.emplace(parts->first).second) {
      return FailInvalid("mapping target {} is repeated", parts->first);
    }
    service.EnvMappings.push_back(
        EnvMapping{.Target = std::string(parts->first), .Source = std::string(parts->second)});
  }
  // The items are split at commas before the "=" is looked for, so a value cannot hold a comma:
  // "A=1,2" becomes "A=1" and "2", and the second is refused.
  const std::vector<std::string> items = SplitList(OptionValue(options, "env"));
  // The reader's U+FFFD stands for bytes a value had: a value taken so would reach the
  // container changed, a secret lost. The items as written split at the same commas.
  const std::vector<std::string> written_items =
      written == nullptr ? std::vector<std::string>() : SplitList(OptionValue(*written, "env"));
  // Indexed because the item as read and the same item as written are looked up side by side.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& item = items[i];
    const auto parts = Cut(item, '=');
    if (!parts || !ValidContainerVariableName(parts->first) ||
        parts->second.size() > kMaxTextValueBytes || !FreeOfControlCharacters(parts->second)) {
      return FailInvalid("environment {} must be NAME=VALUE without control characters",
                         Quoted(item));
    }
    // The value is not quoted: it may be a secret.
    if (i < written_items.size() && !gosem::ValidString(written_items[i])) {
      return FailInvalid("environment {} value must be valid UTF-8", parts->first);
    }
    if (!targets.emplace(parts->first).second) {
      return FailInvalid("environment target {} is repeated", parts->first);
    }
    service.Environment.push_back(ServiceEnvironment{.Name = std::string(parts->first),
                                                     .Value = std::string(parts->second)});
  }

  // Only the form is checked here. The service named may be declared on a later line, so whether
  // it exists is settled once all are parsed. "db:healthy" is stored as service "db" with the
  // condition "service_healthy".
  for (const std::string& item : SplitList(OptionValue(options, "depends-on"))) {
    const auto parts = Cut(item, ':');
    if (!parts || !ValidServiceName(parts->first) || parts->second != "healthy") {
      return FailInvalid("dependency {} must be SERVICE:healthy", Quoted(item));
    }
    service.Dependencies.push_back(
        Dependency{.Service = std::string(parts->first), .Condition = "service_healthy"});
  }
  return service;
}

}  // namespace

Expected<std::vector<Service>> ParseServiceDeclarations(std::string_view text,
                                                        std::span<const EnvDeclaration> envs) {
  VORN_ASSIGN_OR_RETURN(const auto lines,
                        Declarations(text, "compose", "--compose must declare services"), "");
  // The same declarations with every byte as written, read only when some byte is not UTF-8:
  // the reader splits them into the same lines and words.
  std::vector<std::vector<std::string>> written_lines;
  if (!gosem::ValidString(text)) {
    VORN_ASSIGN_OR_RETURN(written_lines,
                          Declarations(text, "compose", "--compose must declare services",
                                       terminal::InvalidBytes::kKeep),
                          "");
    // The loop below uses one index for both readings, so a difference in their length would pair
    // a service with the bytes of another or run past the end.
    VORN_CHECK(written_lines.size() == lines.size(), "the two readings split differently");
  }
  std::vector<Service> services;
  std::set<std::string, std::less<>> declared;
  for (std::size_t n = 1; n <= lines.size(); ++n) {
    const std::vector<std::string>& line = lines[n - 1];
    if (line.front() != "add:service") {
      return FailInvalid("--compose line {}: only add:service is allowed", n);
    }
    Expected<LongOptionValues> options =
        ParseLongOptions(std::span(line).subspan(1), kServiceOptions);
    if (!options) return Fail(AtLine(n, "compose", options.error()));
    std::optional<LongOptionValues> written;
    // Empty means the text was valid UTF-8. A second reading that took place has at least one
    // line, because Declarations fails on none.
    if (!written_lines.empty()) {
      // The line as written goes through the same option rules, which makes its values available
      // under the same names.
      Expected<LongOptionValues> as_written =
          ParseLongOptions(std::span(written_lines[n - 1]).subspan(1), kServiceOptions);
      if (!as_written) return Fail(AtLine(n, "compose", as_written.error()));
      written = *std::move(as_written);
    }
    // The pointer refers to a local of this iteration, and ParseService uses it only during the
    // call.
    Expected<Service> service =
        ParseService(*options, written ? &*written : nullptr, envs, declared);
    if (!service) return Fail(AtLine(n, "compose", service.error()));
    declared.insert(service->Name);
    services.push_back(*std::move(service));
  }

  // The services may share a bind source, and a directory has one owner. The first pair seen for a
  // source is kept, as emplace does not overwrite, and later ones must equal it: 1000:1000 twice
  // passes, 1000:1000 and then 999:999 fails.
  std::map<std::string, std::pair<int64_t, int64_t>, std::less<>> owners;
  for (const Service& service : services) {
    for (const VolumeOwner& owner : service.VolumeOwners) {
      const auto [it, added] = owners.emplace(owner.Source, std::pair{owner.UID, owner.GID});
      if (!added && it->second != std::pair{owner.UID, owner.GID}) {
        return FailInvalid("volume {} is given conflicting owners {}:{} and {}:{}", owner.Source,
                           it->second.first, it->second.second, owner.UID, owner.GID);
      }
    }
  }
  // A separate pass, so that a service may depend on one declared after it. The target must also
  // have a health check, or there would be no healthy state to wait for.
  for (const Service& service : services) {
    for (const Dependency& dependency : service.Dependencies) {
      const bool healthy =
          std::any_of(services.begin(), services.end(), [&dependency](const Service& other) {
            return other.Name == dependency.Service && other.HasHealthcheck();
          });
      if (!healthy) {
        return FailInvalid("service {} depends on unknown or unhealthy service {}", service.Name,
                           dependency.Service);
      }
    }
  }
  return services;
}

Expected<Volume> ParseVolume(std::string_view item) {
  // Cutting at the first colon leaves a mode on the target: "./data:/data:ro" gives the target
  // "/data:ro". ParseVolumeOwner and ValidateMountTargets both allow for that suffix.
  const auto parts = Cut(item, ':');
  if (!parts || parts->second.empty()) {
    return FailInvalid("volume {} must use source:container format", Quoted(item));
  }
  // The source is kept in its normal form, so "data" and "./data" are both stored as "./data" and
  // compare equal later.
  Expected<std::string> source = ValidateBindSource(parts->first);
  if (!source) return Fail(Wrapf(source.error(), "volume {}", Quoted(item)));
  const std::string_view target = parts->second;
  // Clean already rules out parent steps as path elements. The search for ".." is wider and also
  // refuses a name such as "/a..b".
  if (!target.starts_with('/') || gosem::Clean(target) != target ||
      target.find("..") != std::string_view::npos) {
    return FailInvalid("volume {} has an invalid container path", Quoted(item));
  }
  return Volume{.Source = *std::move(source), .Target = std::string(target)};
}

Expected<VolumeOwner> ParseVolumeOwner(std::string_view item, const Service& service) {
  const auto source_ids = Cut(item, '=');
  // "data=1000:1000" is cut at "=" and then at ":". A third number, as in "1:2:3", leaves "2:3" as
  // the group and fails the digit test.
  const auto ids = source_ids ? Cut(source_ids->second, ':') : std::nullopt;
  if (!ids) return FailInvalid("volume owner {} must use SOURCE=UID:GID format", Quoted(item));
  // Normalized by the same function as the volume's source; without this the text comparison below
  // could miss a volume spelled another way.
  Expected<std::string> source = ValidateBindSource(source_ids->first);
  if (!source) return Fail(Wrapf(source.error(), "volume owner {}", Quoted(item)));
  const Expected<int64_t> uid = ParseOwnerID(ids->first);
  const Expected<int64_t> gid = ParseOwnerID(ids->second);
  if (!uid || !gid) {
    return FailInvalid("volume owner {} must use numeric UID and GID", Quoted(item));
  }
  const auto volume =
      std::find_if(service.Volumes.begin(), service.Volumes.end(),
                   [&source](const Volume& candidate) { return candidate.Source == *source; });
  if (volume == service.Volumes.end()) {
    return FailInvalid("volume owner {} does not match a --volume of service {}", Quoted(item),
                       service.Name);
  }
  // A read-only mount is recognised by the suffix that ParseVolume left on the target.
  if (volume->Target.ends_with(":ro")) {
    return FailInvalid("volume owner {} targets a read-only volume", Quoted(item));
  }
  // Covers repeats within one service, even with equal ids. Conflicts between services are found
  // in ParseServiceDeclarations.
  const bool repeated =
      std::any_of(service.VolumeOwners.begin(), service.VolumeOwners.end(),
                  [&source](const VolumeOwner& owner) { return owner.Source == *source; });
  if (repeated) return FailInvalid("volume owner for {} is repeated", *source);
  return VolumeOwner{.Source = *std::move(source), .UID = *uid, .GID = *gid};
}

Expected<int64_t> ParseOwnerID(std::string_view text) {
  // Digits are tested first because Go-style integer parsing also takes a leading sign, which an
  // id must not have.
  const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  // The 32-bit limit is signed, so 2147483647 is the largest id and 2147483648 fails. The -1 only
  // fills the other branch and is never returned.
  const Expected<int64_t> id = digits ? gosem::ParseInt(text, 10, 32) : Expected<int64_t>(-1);
  if (!digits || !id) return FailInvalid("invalid id");
  return *id;
}

Expected<ServerVolumeMount> ParseServerVolume(std::string_view item) {
  // Exactly one colon is allowed, so a server volume cannot carry a ":ro" suffix. The count also
  // guarantees that Cut finds its separator and `parts` can be used untested.
  if (std::count(item.begin(), item.end(), ':') != 1) {
    return FailInvalid("server volume {} must use name:container-path format", Quoted(item));
  }
  const auto parts = Cut(item, ':');
  if (!ValidServerVolumeName(parts->first) || !ValidContainerPath(parts->second)) {
    return FailInvalid("server volume {} has an invalid name or container path", Quoted(item));
  }
  return ServerVolumeMount{.Name = std::string(parts->first),
                           .Target = std::string(parts->second)};
}

bool ValidContainerPath(std::string_view path) {
  // Comparing with the clean form refuses doubled and trailing slashes, so two accepted paths to
  // the same place are the same text. The length 4 keeps the NUL inside the set.
  return !path.empty() && path.starts_with('/') && gosem::Clean(path) == path &&
         path.find("..") == std::string_view::npos &&
         path.find_first_of(std::string_view("\\\0\r\n", 4)) == std::string_view::npos;
}

Status ValidateMountTargets(const Service& service) {
  // Holds views into the strings of `service`, which outlives the set.
  std::set<std::string_view> seen;
  const auto add = [&seen](std::string_view target) -> Status {
    if (!seen.insert(target).second) {
      return FailInvalid("container mount target {} is repeated", Quoted(target));
    }
    return Ok();
  };
  for (const Volume& volume : service.Volumes) {
    const std::string_view target = volume.Target;
    // The mode is cut off before comparing, so "/data:ro" and "/data" count as the same target.
    // Without a colon find gives npos, and substr then returns the whole text.
    VORN_TRY(add(target.substr(0, target.find(':'))), "");
  }
  for (const ServerVolumeMount& mount : service.ServerVolumes) VORN_TRY(add(mount.Target), "");
  return Ok();
}

Expected<std::string> ValidateDeploymentRelativePath(std::string_view path) {
  if (path.empty() || path.starts_with('/') || path.starts_with('~') ||
      path.find('\\') != std::string_view::npos) {
    return FailInvalid("bind source must be relative to the deployment root");
  }
  // One leading "./" is removed because the loop below refuses "." as an element: "./data" passes
  // and "././data" does not. A lone "./" becomes empty, cleans to "." and fails the root test.
  if (path.starts_with("./")) path.remove_prefix(2);
  const std::string cleaned = gosem::Clean(path);
  if (OutsideRoot(cleaned)) {
    return FailInvalid("bind source must stay inside the deployment root");
  }
  // Runs on the path as given, not on the cleaned one. "a/../b" cleans to "b" and stays inside the
  // root, yet is refused here, and so is the empty last element of "data/".
  for (const std::string_view element : gosem::SplitString(path, "/")) {
    if (element.empty() || element == "." || element == "..") {
      return FailInvalid("bind source contains an unsafe path component");
    }
  }
  return "./" + cleaned;
}

Expected<std::string> ValidateBindSource(std::string_view path) {
  static const NoDestructor<RE2> kElement(R"(^[A-Za-z0-9._-]+$)");
  VORN_ASSIGN_OR_RETURN(std::string normalized, ValidateDeploymentRelativePath(path), "");
  for (const std::string_view element :
       gosem::SplitString(std::string_view(normalized).substr(2), "/")) {
    if (!Matches(element, *kElement)) {
      return FailInvalid("bind source contains an unsafe path component");
    }
  }
  return normalized;
}

Status ValidatePortMapping(std::string_view item) {
  std::string_view ports = item;
  // The protocol is optional. Everything after the first slash must be the protocol, so
  // "80:80/tcp/x" fails.
  if (const auto parts = Cut(item, '/')) {
    if (parts->second != "tcp" && parts->second != "udp") {
      return FailInvalid("port {} must use tcp or udp", Quoted(item));
    }
    ports = parts->first;
  }
  std::vector<std::string_view> parts = gosem::SplitString(ports, ":");
  // Three parts mean a bind address in front. It is checked and then removed, leaving the host and
  // container ports for the same tests as in the short form.
  if (parts.size() == 3) {
    const Expected<net::IpAddress> address = net::IpAddress::Parse(parts.front());
    if (!address || !address->is_v4()) {
      return FailInvalid("port {} must use an IPv4 bind address", Quoted(item));
    }
    parts.erase(parts.begin());
  }
  // A lone port such as "80" ends here, as both the host and the container side must be written.
  if (parts.size() != 2) {
    return FailInvalid("port {} must use [IPv4:]host:container format", Quoted(item));
  }
  for (const std::string_view port : parts) {
    // Each side is one number from 1 to 65535, so a span such as "8000-8010" does not parse and is
    // refused.
    if (!IntegerInRange(port, 1, 65535)) {
      return FailInvalid("port {} must contain valid numeric ports", Quoted(item));
    }
  }
  return Ok();
}

Status ValidateHealthcheckOptions(Service& service, std::string_view retries) {
  const bool command = !service.Healthcheck.empty();
  const bool exec = !service.HealthcheckExec.empty();
  if (command && exec) {
    return FailInvalid("--healthcheck and --healthcheck-exec are mutually exclusive");
  }
  // With no check set, timing options are an error and not ignored. On success HealthRetries stays
  // untouched.
  if (!command && !exec) {
    if (!service.HealthInterval.empty() || !service.HealthTimeout.empty() || !retries.empty()) {
      return FailInvalid("healthcheck timing requires --healthcheck or --healthcheck-exec");
    }
    return Ok();
  }
  if (service.Healthcheck.size() > kMaxTextValueBytes ||
      !FreeOfControlCharacters(service.Healthcheck)) {
    return FailInvalid("healthcheck contains invalid control characters or is too long");
  }
  // The duration pattern does not match "", so once a check is given, both the interval and the
  // timeout become required.
  if (!ValidHealthDuration(service.HealthInterval) ||
      !ValidHealthDuration(service.HealthTimeout)) {
    return FailInvalid(
        "--healthcheck-interval and --healthcheck-timeout require positive durations such as "
        "5s");
  }
  // The same holds for the retries: an absent option arrives as "" and fails to parse.
  const Expected<int64_t> count = gosem::ParseInt(retries, 10, 0);
  if (!count || *count < 1 || *count > 1000) {
    return FailInvalid("--healthcheck-retries must be between 1 and 1000");
  }
  service.HealthRetries = *count;
  return Ok();
}

// Applies the rules of ValidateHealthcheckOptions to a finished record and changes nothing in it.
// Retries are a number by now, so 0 takes the place of an option that was not given.
Status ValidateHealthcheck(const Service& service) {
  const bool command = !service.Healthcheck.empty();
  const bool exec = !service.HealthcheckExec.empty();
  if (command && exec) return FailInvalid("command and exec healthcheck are mutually exclusive");
  if (command || exec) {
    if (service.Healthcheck.size() > kMaxTextValueBytes ||
        !FreeOfControlCharacters(service.Healthcheck) ||
        !ValidHealthDuration(service.HealthInterval) ||
        !ValidHealthDuration(service.HealthTimeout) || service.HealthRetries < 1 ||
        service.HealthRetries > 1000) {
      return FailInvalid("command, interval, timeout, and retries must be valid");
    }
    return Ok();
  }
  if (!service.HealthInterval.empty() || !service.HealthTimeout.empty() ||
      service.HealthRetries != 0) {
    return FailInvalid("timing is set without a command");
  }
  return Ok();
}

bool ValidDockerImage(std::string_view image) {
  static const NoDestructor<RE2> kPattern(
      R"(^[a-z0-9]+(?:[._-][a-z0-9]+)*(?::[0-9]+)?(?:/[a-z0-9]+(?:[._-][a-z0-9]+)*)*)"
      R"((?::[A-Za-z0-9_][A-Za-z0-9_.-]{0,127})?(?:@sha256:[a-f0-9]{64})?$)");
  // The length is tested first, so overlong text never reaches the pattern.
  if (image.size() > 255 || !Matches(image, *kPattern)) return false;
  std::string_view name = image;
  // The digest is cut off before colons are counted, since its own colon would make two in
  // "app:1@sha256:...". The size 71 is 7 for "sha256:" and 64 hex digits.
  if (const auto parts = Cut(image, '@')) {
    if (parts->second.size() != 71 || !parts->second.starts_with("sha256:")) return false;
    name = parts->first;
  }
  const std::vector<std::string_view> parts = gosem::SplitString(name, "/");
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto colons = std::count(parts[i].begin(), parts[i].end(), ':');
    // The pattern alone would take "app:1:2" as a port followed by a tag. Two colons in one part
    // are refused here.
    if (colons > 1) return false;
    const bool tag = i + 1 == parts.size();
    // A colon in the first part is a port only when a slash follows. In "registry:5000/app:1" part
    // 0 holds the port and part 1 the tag; in "app:1" the single part is the last one, so its
    // colon marks a tag.
    const bool registry_port = i == 0 && parts.size() > 1;
    if (colons == 1 && !tag && !registry_port) return false;
  }
  return true;
}

Status ValidateScope(std::string_view scope) {
  const auto valid = [scope] {
    // 253 characters for the name and 63 for a label are the DNS limits.
    if (scope.size() > 253 || scope.find("..") != std::string_view::npos) return false;
    const std::vector<std::string_view> labels = gosem::SplitString(scope, ".");
    // At least one dot is needed, so "localhost" is refused.
    if (labels.size() < 2) return false;
    return std::all_of(labels.begin(), labels.end(), [](std::string_view label) {
      // The test for empty must come first, as front() and back() need a character. A dot at
      // either end of the scope produces such an empty label.
      if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
        return false;
      }
      return std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
      });
    });
  };
  // Only a to z pass, so "lower-casing changes nothing" holds of every accepted scope.
  if (!valid()) return FailInvalid("--scope must be a lowercase DNS name");
  return Ok();
}

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> items;
  // Without this return the split would give one empty item for an option that was not given, and
  // the item parsers would refuse it.
  if (text.empty()) return items;
  for (const std::string_view item : gosem::SplitString(text, ",")) {
    // Spaces around commas are dropped, so "a, b" gives "a" and "b". Empty items are kept: "a,,b"
    // gives three, and the item's own parser then reports the empty one.
    items.emplace_back(gosem::TrimSpace(item));
  }
  return items;
}

std::vector<std::string> ServicesForImage(std::span<const Service> services,
                                          std::string_view image) {
  std::vector<std::string> names;
  for (const Service& service : services) {
    // The comparison is on the exact text, so "app" and "app:latest" are different images here.
    if (service.Image == image) names.push_back(service.Name);
  }
  // Sorting makes the result independent of the order in which the services were declared.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vorn::deployc
