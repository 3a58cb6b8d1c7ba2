/*
 * Translates Docker bind strings and a raw JSON Mounts array into volume and tmpfs records, and
 * refuses whatever it cannot map. Bind strings and bind-type elements both end in mount(), which
 * replaces a source path under the module cache or the checkout with a named volume and a subpath.
 * One source can yield several records: the first covers the requested target, and later ones lay
 * nested volumes and read-only .git directories over it. A refusal at any point fails the whole
 * call, so records gathered before it are not returned. ToJson then writes each record out through
 * static field tables.
 */
#include "scripts/sservices/aiworker/dockerfilter/mounts.h"

#include <limits>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/json/fields.h"
#include "platform/json/raw.h"
#include "platform/json/reader.h"
#include "scripts/sservices/aiworker/dockerfilter/create_policy.h"
#include "scripts/sservices/aiworker/dockerfilter/error.h"

namespace vorn::dockerfilter {
namespace {

// The records as the Engine reads them: the member order is the written order.
struct VolumeOptions {
  // ToJson leaves this at its default, so each volume record is written with NoCopy true and
  // Docker does not fill an empty volume from the image's content at the target.
  bool NoCopy = true;
  std::string Subpath;
};
struct VolumeRecord {
  std::string Type = "volume";
  std::string Source;
  std::string Target;
  bool ReadOnly = false;
  VolumeOptions Options;
};
struct TmpfsOptions {
  std::int64_t SizeBytes = 0;
  std::uint32_t Mode = 0;
};
struct TmpfsRecord {
  std::string Type = "tmpfs";
  std::string Target;
  bool ReadOnly = false;
  TmpfsOptions Options;
};

// Both tables are function statics, built once on the first call, so the returned reference stays
// valid. The options table has to come first because the outer table takes it as an argument.
const json::Record<VolumeRecord>& VolumeRecordJson() {
  static const json::Record<VolumeOptions> options =
      json::Fields<VolumeOptions, json::Uses::kWrite>("mount.VolumeOptions")
          .Bool("NoCopy", &VolumeOptions::NoCopy)
          .OptionalText("Subpath", &VolumeOptions::Subpath);
  static const json::Record<VolumeRecord> table =
      json::Fields<VolumeRecord, json::Uses::kWrite>("mount.Mount")
          .Text("Type", &VolumeRecord::Type)
          .Text("Source", &VolumeRecord::Source)
          .Text("Target", &VolumeRecord::Target)
          .Bool("ReadOnly", &VolumeRecord::ReadOnly)
          .Object("VolumeOptions", &VolumeRecord::Options, options);
  return table;
}

const json::Record<TmpfsRecord>& TmpfsRecordJson() {
  static const json::Record<TmpfsOptions> options =
      json::Fields<TmpfsOptions, json::Uses::kWrite>("mount.TmpfsOptions")
          .Int("SizeBytes", &TmpfsOptions::SizeBytes)
          .Int("Mode", &TmpfsOptions::Mode);
  static const json::Record<TmpfsRecord> table =
      json::Fields<TmpfsRecord, json::Uses::kWrite>("mount.Mount")
          .Text("Type", &TmpfsRecord::Type)
          .Text("Target", &TmpfsRecord::Target)
          .Bool("ReadOnly", &TmpfsRecord::ReadOnly)
          .Object("TmpfsOptions", &TmpfsRecord::Options, options);
  return table;
}

// Compares the path with its cleaned form, so "/a/../b" or "/a//b" is refused rather than
// rewritten. The purely textual prefix test in within() depends on this: with ".." left in, a path
// could match a base that it really leaves.
bool CleanAbsolute(std::string_view path) {
  return path.starts_with('/') && gosem::Clean(path) == path;
}

// Cleaning also absorbs the "." that within() returns for equal paths: "/src" joined with "."
// gives "/src/." and then "/src".
std::string JoinClean(std::string_view base, std::string_view rest) {
  return gosem::Clean(std::string(base) + "/" + std::string(rest));
}

// A subpath of "." stands for the volume's root and is stored as an empty string.
VolumeMount Volume(std::string_view volume, std::string_view subpath, std::string target,
                   bool read_only) {
  return VolumeMount{.Source = std::string(volume),
                     .Target = std::move(target),
                     .ReadOnly = read_only,
                     .Subpath = subpath == "." ? std::string() : std::string(subpath)};
}

// A missing entry and an empty volume name are refused alike, so no record goes out with an empty
// Source for a writable module.
Expected<std::string> ModuleVolume(const Config& config, const std::string& module) {
  const auto found = config.ModuleVolumes.find(module);
  if (found == config.ModuleVolumes.end() || found->second.empty()) {
    return Fail(Refusal("editable module has no isolated volume"));
  }
  return found->second;
}

// A member that decodes as a string, else "".
std::string StringMember(const std::map<std::string, std::string>& members,
                         std::string_view name) {
  // Absent, unparsable and non-string values all give "". mounts() can rely on that: an empty type
  // matches no accepted kind, and an empty source or target fails the clean absolute path test.
  const auto found = members.find(std::string(name));
  if (found == members.end()) return {};
  const Expected<json::Value> value = json::Parse(found->second);
  if (!value) return {};
  const std::optional<std::string_view> text = value->IfString();
  return text ? std::string(*text) : std::string();
}

// A member that decodes as an integer in I's range, else 0.
template <class I>
I NumberMember(const std::map<std::string, std::string>& members, std::string_view name) {
  const auto found = members.find(std::string(name));
  if (found == members.end()) return 0;
  const Expected<json::Value> value = json::Parse(found->second);
  if (!value || !value->is_number()) return 0;
  const Expected<std::int64_t> number = value->AsInt64();
  // The range test has to precede the cast, which would otherwise wrap. For a 32-bit unsigned I,
  // both -1 and 4294967296 give 0.
  if (!number || *number < std::numeric_limits<I>::min() ||
      *number > std::numeric_limits<I>::max()) {
    return 0;
  }
  return static_cast<I>(*number);
}

}  // namespace

json::Value ToJson(const MountRecord& record) {
  if (const auto* volume = std::get_if<VolumeMount>(&record)) {
    return VolumeRecordJson().Write(VolumeRecord{
        .Source = volume->Source,
        .Target = volume->Target,
        .ReadOnly = volume->ReadOnly,
        .Options = {.Subpath = volume->Subpath},
    });
  }
  // std::get throws if the variant holds anything else, so a further kind of record needs its own
  // branch above.
  const auto& tmpfs = std::get<TmpfsMount>(record);
  return TmpfsRecordJson().Write(TmpfsRecord{
      .Target = tmpfs.Target,
      .ReadOnly = tmpfs.ReadOnly,
      .Options = {.SizeBytes = tmpfs.SizeBytes, .Mode = tmpfs.Mode},
  });
}

// Gives path relative to base: "." when they are equal, the remainder when path lies below, and
// nullopt otherwise. Callers swap the arguments to ask the opposite question, whether some
// directory lies under the source.
std::optional<std::string> within(std::string_view base, std::string_view path) {
  if (path == base) return ".";
  // Lets "/" work as a base: it shrinks to "", and "/a" then gives "a".
  if (base.ends_with('/')) base.remove_suffix(1);
  // The separator test keeps "/work2" from counting as inside "/work"; the size test keeps that
  // index in range.
  if (path.size() > base.size() + 1 && path.starts_with(base) && path[base.size()] == '/') {
    return std::string(path.substr(base.size() + 1));
  }
  return std::nullopt;
}

// The root is itself clean and absolute, so it needs a separate test to be refused.
Status checkTarget(std::string_view target) {
  if (target == "/" || !CleanAbsolute(target)) {
    return Fail(Refusal(
        fmt::format("mount target {} must be a clean absolute path", gosem::Quote(target))));
  }
  return Ok();
}

Expected<std::vector<MountRecord>> mount(const Config& config, std::string_view source,
                                         std::string_view target, bool read_only) {
  VORN_TRY(checkTarget(target), "");
  if (!CleanAbsolute(source)) {
    return Fail(Refusal(
        fmt::format("mount source {} must be a clean absolute path", gosem::Quote(source))));
  }
  // The configuration can only tighten a request: with config.ReadOnly set, asking for rw still
  // gives a read-only mount.
  const bool ro = read_only || config.ReadOnly;
  const std::string t(target);
  std::vector<MountRecord> records;

  // An unset directory holds nothing: the checkout or module cache is then not mountable.
  if (const auto in_modules =
          config.Modules.empty() ? std::nullopt : within(config.Modules, source)) {
    // Handles a source at or inside a writable module. With Modules "/w/mod", module "a" and
    // source "/w/mod/a/src", the record uses a's own volume with subpath "src". The first match
    // returns, so the order of WritableModules matters if one module's path contains another's.
    for (const std::string& module : config.WritableModules) {
      const std::string dir = JoinClean(config.Modules, module);
      const auto in_module = within(dir, source);
      if (!in_module) continue;
      VORN_ASSIGN_OR_RETURN(const std::string volume, ModuleVolume(config, module), "");
      const std::string git = JoinClean(dir, ".git");
      // A source at or inside the module's .git is read-only whatever was requested.
      if (within(git, source)) {
        records.push_back(Volume(volume, *in_module, t, true));
        return records;
      }
      records.push_back(Volume(volume, *in_module, t, ro));
      // Here the source contains .git, so a read-only record is laid over that part of the target.
      if (const auto below = within(source, git)) {
        records.push_back(Volume(volume, ".git", JoinClean(t, *below), true));
      }
      return records;
    }
    // The source is the cache itself or a directory in it outside the writable modules, so the
    // shared volume is mounted read-only regardless of ro.
    records.push_back(Volume(config.ModulesVolume, *in_modules, t, true));
    for (const std::string& module : config.WritableModules) {
      // Writable modules below the source get their own volumes on top. With source "/w/mod",
      // target "/m" and module "a", the volume lands at "/m/a" and its .git, read-only, at
      // "/m/a/.git".
      const auto below = within(source, JoinClean(config.Modules, module));
      if (!below) continue;
      VORN_ASSIGN_OR_RETURN(const std::string volume, ModuleVolume(config, module), "");
      const std::string at = JoinClean(t, *below);
      records.push_back(Volume(volume, ".", at, ro));
      records.push_back(Volume(volume, ".git", JoinClean(at, ".git"), true));
    }
    return records;
  }

  if (const auto in_checkout =
          config.Checkout.empty() ? std::nullopt : within(config.Checkout, source)) {
    const std::string git = JoinClean(config.Checkout, ".git");
    // This applies even when ProtectGit is off; that flag only decides whether a mount containing
    // .git gets the read-only overlay.
    if (within(git, source)) {
      records.push_back(Volume(config.CheckoutVolume, *in_checkout, t, true));
      return records;
    }
    records.push_back(Volume(config.CheckoutVolume, *in_checkout, t, ro));
    if (config.ProtectGit) {
      if (const auto below = within(source, git)) {
        records.push_back(Volume(config.CheckoutVolume, ".git", JoinClean(t, *below), true));
      }
    }
    // A source that contains the module cache needs it mounted again from its own volumes. With
    // Modules "/w/mod", source "/w" and target "/src", the cache goes read-only to "/src/mod",
    // then module "a" to "/src/mod/a".
    if (const auto below = config.Modules.empty() ? std::nullopt : within(source, config.Modules)) {
      const std::string at = JoinClean(t, *below);
      records.push_back(Volume(config.ModulesVolume, ".", at, true));
      for (const std::string& module : config.WritableModules) {
        VORN_ASSIGN_OR_RETURN(const std::string volume, ModuleVolume(config, module), "");
        const std::string module_at = JoinClean(at, module);
        records.push_back(Volume(volume, ".", module_at, ro));
        records.push_back(Volume(volume, ".git", JoinClean(module_at, ".git"), true));
      }
    }
    return records;
  }

  return Fail(Refusal(fmt::format("mount source {} is outside the checkout {}",
                                  gosem::Quote(source), config.Checkout)));
}

Expected<std::vector<MountRecord>> bind(const Config& config, std::string_view entry) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t colon = entry.find(':', start);
    // For the last part colon is npos, and substr clamps the oversized length to the end. An empty
    // entry therefore gives one empty part and fails the count test.
    parts.push_back(entry.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 2 && parts.size() != 3) {
    return Fail(Refusal(
        fmt::format("bind {} must be source:target[:ro|rw]", gosem::Quote(entry))));
  }
  bool read_only = false;
  if (parts.size() == 3) {
    std::string_view options = parts[2];
    for (std::size_t start = 0;;) {
      const std::size_t comma = options.find(',', start);
      const std::string_view option = options.substr(start, comma - start);
      // Once seen, "ro" sticks, so "ro,rw" and "rw,ro" are both read-only. Empty options are
      // skipped, and any other word refuses the bind.
      if (option == "ro") {
        read_only = true;
      } else if (!option.empty() && option != "rw") {
        return Fail(
            Refusal(fmt::format("bind option {} is not allowed", gosem::Quote(option))));
      }
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  return mount(config, parts[0], parts[1], read_only);
}

Expected<std::vector<MountRecord>> mounts(const Config& config, std::string_view raw) {
  std::vector<MountRecord> records;
  // Blank input counts as no mounts and never reaches the JSON splitter.
  const Expected<std::vector<std::string_view>> elements =
      raw.find_first_not_of(" \t\r\n") == std::string_view::npos
          ? Expected<std::vector<std::string_view>>(std::vector<std::string_view>{})
          : json::SplitArray(raw);
  if (!elements) return Fail(Refusal("invalid Mounts"));
  for (const std::string_view element : *elements) {
    const Expected<std::vector<json::RawMember>> split = json::SplitObject(element);
    if (!split) return Fail(Refusal("invalid Mounts"));
    std::map<std::string, std::string> members;
    for (const json::RawMember& member : *split) {
      // With duplicate keys the last one wins, so the checks below and the translation see the
      // same value.
      members.insert_or_assign(member.key, std::string(member.value));
    }
    const std::string type = StringMember(members, "Type");
    const std::string source = StringMember(members, "Source");
    const std::string target = StringMember(members, "Target");
    bool read_only = false;
    if (const auto found = members.find("ReadOnly"); found != members.end()) {
      const Expected<json::Value> value = json::Parse(found->second);
      // Stricter than the text members: a ReadOnly that is the string "true" is refused, since
      // reading it as false would make the mount writable. Null counts as false.
      if (!value || !(value->is_null() || value->is_bool())) {
        return Fail(Refusal("invalid mount"));
      }
      read_only = value->IfBool().value_or(false);
    }
    // Members not handled here pass only if isZero accepts their value, so an unsupported option
    // is refused instead of silently dropped. TmpfsOptions on a bind falls under this too, while
    // Consistency is accepted and ignored.
    for (const auto& [name, value] : members) {
      if (name == "Type" || name == "Source" || name == "Target" || name == "ReadOnly" ||
          name == "Consistency" || (name == "TmpfsOptions" && type == "tmpfs")) {
        continue;
      }
      if (!isZero(value)) {
        return Fail(Refusal(fmt::format("mount option {} is not allowed", name)));
      }
    }
    if (type == "bind") {
      VORN_ASSIGN_OR_RETURN(std::vector<MountRecord> translated,
                            mount(config, source, target, read_only), "");
      for (MountRecord& record : translated) records.push_back(std::move(record));
    } else if (type == "tmpfs") {
      VORN_TRY(checkTarget(target), "");
      std::map<std::string, std::string> options;
      // Only SizeBytes and Mode are taken from the options. If the object is absent or does not
      // split, the map stays empty and both become 0.
      if (const auto found = members.find("TmpfsOptions"); found != members.end()) {
        if (auto decoded = json::SplitObject(found->second)) {
          for (const json::RawMember& member : *decoded) {
            options.insert_or_assign(member.key, std::string(member.value));
          }
        }
      }
      records.push_back(TmpfsMount{.Target = target,
                                   .ReadOnly = read_only,
                                   .SizeBytes = NumberMember<std::int64_t>(options, "SizeBytes"),
                                   .Mode = NumberMember<std::uint32_t>(options, "Mode")});
    } else {
      // An element with no Type also ends here, as does one asking for a volume by name.
      return Fail(Refusal(
          fmt::format("{} mounts are not allowed; mount directories of the checkout", type)));
    }
  }
  return records;
}

}  // namespace vorn::dockerfilter
