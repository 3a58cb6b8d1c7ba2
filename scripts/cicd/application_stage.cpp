/*
 * Carries one application stage through a checkout in steps that build on each other's files.
 * prepareApplicationStage checks the stage record and writes the manifest into a fresh stage
 * directory. deployApplicationStage adds the secrets file there and, depending on the source,
 * writes or checks the stage's own secret file. buildApplicationRelease then encrypts these files
 * into a bundle and archives the snapshot. Separately, builtImages reads an images file from the
 * same stage directory.
 */
#include "scripts/cicd/application_stage.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "app/filecrypto/archive.h"
#include "platform/fs/confine.h"
#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/json/fields.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "platform/outside/outside.h"
#include "scripts/cicd/infrastructure.h"
#include "scripts/sservices/orchestrator/snapshot.h"

namespace vorn::cicd {
namespace {

constexpr std::string_view kStageDir = ".vorn-stage";
constexpr std::string_view kStageManifest = ".vorn-stage/manifest.json";
constexpr std::string_view kStageSecrets = ".vorn-stage/secrets.json";
constexpr std::string_view kStageImages = ".vorn-stage/images.json";
constexpr std::string_view kProfile = "herd/deploy.json";
// The most of the stage profile and of the images file that is read.
constexpr std::size_t kMaxStageFileBytes = 1 << 20;

// The stage inputs of the deploy step's secret reply.
struct stageInputs {
  json::Bytes secret_file;
  std::map<std::string, std::string> values;
};

// The static is built at the first call, thread-safely, and shared afterwards. Tables that nest
// others get them through such functions and so do not depend on the order of static
// initialisation.
const json::Record<stageInputs>& StageInputsJson() {
  static const json::Record<stageInputs> table = json::Fields<stageInputs>("ci.stageInputs")
                                                     .Bytes("secret_file", &stageInputs::secret_file)
                                                     .Map("values", &stageInputs::values);
  return table;
}

// The part of the stage profile a stage reads.
struct stageProfile {
  std::vector<stageExposure> exposes;
};

const json::Record<stageProfile>& StageProfileJson() {
  static const json::Record<stageProfile> table =
      json::Fields<stageProfile>("ci.stageProfile")
          .List("exposes", &stageProfile::exposes, StageExposureJson());
  return table;
}

const json::Record<stageBinding>& StageBindingJson() {
  static const json::Record<stageBinding> table =
      json::Fields<stageBinding>("ci.stageBinding")
          .Int("host_port", &stageBinding::host_port)
          .Text("bind", &stageBinding::bind);
  return table;
}

const json::Record<stageSecretFile>& StageSecretFileJson() {
  static const json::Record<stageSecretFile> table =
      json::Fields<stageSecretFile>("ci.stageSecretFile")
          .Text("source", &stageSecretFile::source)
          .Text("path", &stageSecretFile::path);
  return table;
}

// "^[a-z][a-z0-9_-]{0,47}$".
bool ValidStageName(std::string_view name) {
  // The empty check has to come before name[0] and begin() + 1. The 48 is the first letter plus up
  // to 47 more characters.
  if (name.empty() || name.size() > 48 || name[0] < 'a' || name[0] > 'z') return false;
  return std::all_of(name.begin() + 1, name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// The checkout as a file system of its own: every name stays inside it.
Expected<std::unique_ptr<fs::FileSystem>> OpenCheckout(const outside::Outside& outside,
                                                       std::string_view dir) {
  VORN_ASSIGN_OR_RETURN(const fs::ConfinedRoot root, fs::ConfinedRoot::Resolve(outside.disk, dir),
                        "");
  return outside.disk.OpenDir(fs::DiskName(root.real()));
}

std::string EnvName(std::string_view exposure) {
  return gosem::ReplaceAll(gosem::ToUpperString(exposure), "-", "_");
}

// An absent profile gives an empty map, which prepareApplicationStage takes as no restriction on
// exposure names. A profile that exists but cannot be read or decoded is an error, so a broken one
// does not pass for an absent one.
Expected<std::map<std::string, stageExposure>> ReadDeclarations(fs::FileSystem& checkout) {
  std::map<std::string, stageExposure> declared;
  Expected<std::string> text = checkout.ReadFile(kProfile, kMaxStageFileBytes);
  if (!text) {
    if (text.error().code() == ErrorCode::kNotFound) return declared;
    return FailInvalid(std::string(kErrProfileUnreadable));
  }
  Expected<json::Value> parsed = json::Parse(*text);
  if (!parsed) return FailInvalid(std::string(kErrProfileInvalid));
  Expected<stageProfile> profile = StageProfileJson().Read(*parsed);
  if (!profile) return FailInvalid(std::string(kErrProfileInvalid));
  for (stageExposure& exposure : profile->exposes) {
    // Copied first, because the exposure, name included, is moved into the map in the next call. A
    // name declared twice keeps its last declaration.
    std::string name = exposure.name;
    declared.insert_or_assign(std::move(name), std::move(exposure));
  }
  return declared;
}

}  // namespace

const json::Record<applicationStage>& ApplicationStageJson() {
  static const json::Record<applicationStage> table =
      json::Fields<applicationStage>("ci.applicationStage")
          .Text("stage", &applicationStage::stage)
          .Map("exposes", &applicationStage::exposes, StageBindingJson())
          .Object("secret_file", &applicationStage::secret_file, StageSecretFileJson())
          .Text("delivery", &applicationStage::delivery);
  return table;
}

// Port and protocol are left out when zero or empty, as for an exposure that the profile does not
// declare. The same table reads the profile and writes the manifest.
const json::Record<stageExposure>& StageExposureJson() {
  static const json::Record<stageExposure> table =
      json::Fields<stageExposure>("ci.stageExposure")
          .Text("name", &stageExposure::name)
          .Int("port", &stageExposure::port, json::kOmitEmpty)
          .Text("protocol", &stageExposure::protocol, json::kOmitEmpty)
          .Int("host_port", &stageExposure::host_port)
          .Text("bind", &stageExposure::bind);
  return table;
}

// The checks on the record, the profile and the exposures all run before the first write, so a
// stage they refuse leaves nothing in the checkout. The returned environment starts with the stage
// name and manifest path, followed by the exposure variables.
Expected<PreparedStage> prepareApplicationStage(const outside::Outside& outside,
                                                std::string_view dir, std::string_view raw) {
  Expected<json::Value> parsed = json::Parse(raw);
  if (!parsed) return FailInvalid(std::string(kErrMalformedManifest));
  Expected<applicationStage> stage = ApplicationStageJson().Read(*parsed);
  if (!stage || !ValidStageName(stage->stage)) {
    return FailInvalid(std::string(kErrMalformedManifest));
  }
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> checkout, OpenCheckout(outside, dir),
                        "");
  const Expected<fs::FileInfo> existing = checkout->Lstat(kStageDir);
  // Lstat also finds a dangling link. Anything but a clear not-found, other errors included,
  // refuses the stage, so the manifest is not written into a directory the repository brought
  // along.
  if (existing || existing.error().code() != ErrorCode::kNotFound) {
    return FailInvalid(std::string(kErrStageDirExists));
  }
  using Declarations = std::map<std::string, stageExposure>;
  VORN_ASSIGN_OR_RETURN(const Declarations declared, ReadDeclarations(*checkout), "");

  // The stage record's map is sorted by name already.
  json::Array exposes;
  std::vector<std::string> env = {"VORN_STAGE=" + stage->stage,
                                  "VORN_STAGE_MANIFEST=" + std::string(kStageManifest)};
  for (const auto& [name, binding] : stage->exposes) {
    const auto found = declared.find(name);
    // With no declarations any exposure name is accepted; with at least one, each name must be
    // declared.
    if (!declared.empty() && found == declared.end()) {
      return FailInvalid("exposure {} is not declared in herd/deploy.json", gosem::Quoted{name});
    }
    // A declared exposure contributes its port and protocol; host_port and bind are replaced by
    // what the stage record says.
    stageExposure exposure = found != declared.end() ? found->second : stageExposure{};
    exposure.name = name;
    exposure.host_port = binding.host_port;
    exposure.bind = binding.bind == "local" ? "127.0.0.1" : "0.0.0.0";
    // An exposure admin-api on host port 8443 with bind local gives
    // VORN_EXPOSE_ADMIN_API_PORT=8443 and VORN_EXPOSE_ADMIN_API_BIND=127.0.0.1.
    env.push_back("VORN_EXPOSE_" + EnvName(name) + "_PORT=" + std::to_string(binding.host_port));
    env.push_back("VORN_EXPOSE_" + EnvName(name) + "_BIND=" + exposure.bind);
    exposes.push_back(StageExposureJson().Write(exposure));
  }
  // The first two entries keep their place. The rest needs sorting although the map is ordered, as
  // PORT is pushed before BIND and a dash turned into an underscore sorts differently.
  std::sort(env.begin() + 2, env.end());

  VORN_ASSIGN_OR_RETURN(json::Value record, json::Value::FromRawText(raw), "");
  const json::Value manifest =
      json::Object{{"exposes", json::Value(std::move(exposes))}, {"stage", std::move(record)}};
  VORN_TRY(checkout->MakeDir(kStageDir, 0700), "");
  VORN_TRY(checkout->WriteFile(kStageManifest, json::WriteIndented(manifest) + "\n", 0600), "");
  return PreparedStage{std::move(*stage), std::move(env)};
}

// Returns a struct with a status rather than an Expected, so the secrets and variables gathered
// before a failure still reach the caller. The stage directory must exist already, made by
// prepareApplicationStage. A null stage returns at once and touches nothing.
DeployedStage deployApplicationStage(const outside::Outside& outside, std::string_view dir,
                                     const applicationStage* stage, std::string_view raw_inputs) {
  DeployedStage out;
  if (stage == nullptr) return out;
  stageInputs inputs;
  if (!raw_inputs.empty()) {
    Expected<json::Value> parsed = json::Parse(raw_inputs);
    Expected<stageInputs> decoded =
        parsed ? StageInputsJson().Read(*parsed) : Expected<stageInputs>(std::unexpected(parsed.error()));
    if (!decoded) {
      out.status = FailInvalid(std::string(kErrMalformedStageInputs));
      return out;
    }
    inputs = std::move(*decoded);
  }
  // Collected before the first step on disk, so later failures return them too.
  for (const auto& [name, value] : inputs.values) out.secrets.push_back(value);

  Expected<std::unique_ptr<fs::FileSystem>> checkout = OpenCheckout(outside, dir);
  if (!checkout) {
    out.status = std::unexpected(checkout.error());
    return out;
  }
  fs::FileSystem& root = **checkout;
  // Set before the file is written at the end; after a failure the variable may name a file that
  // is not there.
  out.env.push_back("VORN_STAGE_SECRETS=" + std::string(kStageSecrets));

  const stageSecretFile& secret_file = stage->secret_file;
  // A source other than upload or repository sets no secret file variable and writes no such file.
  if (secret_file.source == "upload") {
    // An upload of zero bytes counts as missing.
    if (inputs.secret_file.data.empty()) {
      out.status = FailInvalid(std::string(kErrUploadMissing));
      return out;
    }
    // An upload must not replace a committed file. Only not-found lets it go on, so a path that
    // cannot be examined is an error too.
    const Expected<fs::FileInfo> existing = root.Lstat(secret_file.path);
    if (existing) {
      out.status = FailInvalid("{} exists in the repository; choose another path for the "
                               "uploaded file",
                               secret_file.path);
      return out;
    }
    if (existing.error().code() != ErrorCode::kNotFound) {
      out.status = std::unexpected(existing.error());
      return out;
    }
    const std::string parent(gosem::Dir(secret_file.path));
    // The path config/prod.env needs the directory config, while prod.env has "." as its parent
    // and needs none.
    if (parent != ".") {
      if (const Status made = root.MakeDirs(parent, 0700); !made) {
        out.status = made;
        return out;
      }
    }
    if (const Status written = root.WriteFile(secret_file.path, inputs.secret_file.data, 0600);
        !written) {
      out.status = written;
      return out;
    }
    out.env.push_back("VORN_STAGE_SECRET_FILE=" + secret_file.path);
  } else if (secret_file.source == "repository") {
    const Expected<fs::FileInfo> info = root.Lstat(secret_file.path);
    // Lstat does not follow links, so a symbolic link is refused even when it leads to a regular
    // file.
    if (!info || info->type != fs::FileType::kRegular) {
      out.status = FailInvalid("{} is missing at the deployed commit", secret_file.path);
      return out;
    }
    out.env.push_back("VORN_STAGE_SECRET_FILE=" + secret_file.path);
  }

  // Written even when there are no values, because buildApplicationRelease lists this file among
  // the bundle's inputs.
  out.status = root.WriteFile(kStageSecrets, json::WriteCompact(json::Value::FromMap(inputs.values)),
                              0600);
  return out;
}

Expected<ApplicationRelease> buildApplicationRelease(const Context& ctx,
                                                     const outside::Outside& outside,
                                                     std::string_view dir,
                                                     const applicationStage& stage,
                                                     std::string_view raw,
                                                     std::string_view credential) {
  if (credential.size() < kMinStagePasswordBytes) {
    return FailInvalid(std::string(kErrShortStagePassword));
  }
  const std::string base(dir);
  // Any failure to create the directory gives this error. A second run on the same checkout stops
  // here, so new files are not mixed with those of an earlier release.
  if (!outside.disk.MakeDir(fs::DiskName(base + "/" + std::string(kInfraDir)), 0700)) {
    return FailInvalid(std::string(kErrInfraDirExists));
  }
  // The snapshot manifest is the raw stage record alone; the stage manifest written earlier also
  // holds the resolved exposures.
  VORN_TRY(outside.disk.WriteFile(
               fs::DiskName(base + "/" + std::string(orchestrator::kSnapshotManifest)), raw, 0600),
           "");
  VORN_TRY(outside.disk.WriteFile(
               fs::DiskName(base + "/" + std::string(orchestrator::kSnapshotSchedule)),
               kEmptySchedule, 0600),
           "");

  // Both files come from the earlier steps, so those must have succeeded. The secret file joins
  // them only when the stage names a source.
  std::vector<std::string> inputs = {std::string(kStageManifest), std::string(kStageSecrets)};
  if (!stage.secret_file.source.empty()) inputs.push_back(stage.secret_file.path);
  // The bundle is finished whatever happens to the job meanwhile: a half-written one is worth
  // nothing to the orchestrators.
  VORN_TRY(filecrypto::EncryptInContext(Context::Background(), outside, dir, inputs,
                                        orchestrator::kSnapshotBundle, {}, credential),
           "");

  // Unlike the encryption, this step runs on the caller's context. The archive comes last, when
  // the files written above are on disk.
  VORN_ASSIGN_OR_RETURN(const std::vector<std::string> tracked,
                        snapshotTrackedFiles(ctx, outside, dir), "");
  std::vector<std::string> sources = snapshotSources(tracked);
  VORN_ASSIGN_OR_RETURN(std::string archive,
                        orchestrator::ArchiveSnapshot(outside.disk, dir, sources), "");
  return ApplicationRelease{std::move(archive), std::string(kEmptySchedule)};
}

// No images file and a JSON null both give nullopt; an empty object gives an empty map, so callers
// can tell the two apart.
Expected<std::optional<std::map<std::string, std::string>>> builtImages(
    const outside::Outside& outside, std::string_view dir) {
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> checkout, OpenCheckout(outside, dir),
                        "");
  Expected<std::string> text = checkout->ReadFile(kStageImages, kMaxStageFileBytes);
  if (!text) {
    if (text.error().code() == ErrorCode::kNotFound) return std::nullopt;
    return std::unexpected(text.error());
  }
  const Expected<json::Value> parsed = json::Parse(*text);
  if (!parsed) return FailInvalid(std::string(kErrInvalidImages));
  if (parsed->is_null()) return std::nullopt;
  const json::Object* members = parsed->IfObject();
  if (members == nullptr) return FailInvalid(std::string(kErrInvalidImages));
  std::map<std::string, std::string> images;
  for (const json::Member& member : *members) {
    const std::optional<std::string_view> value = member.value.IfString();
    if (!value) return FailInvalid(std::string(kErrInvalidImages));
    images.insert_or_assign(std::string(member.key), std::string(*value));
  }
  // Counts distinct names. The work before this point is bounded by the byte limit on the read.
  if (images.size() > kMaxBuiltImages) return FailInvalid(std::string(kErrInvalidImages));
  return images;
}

}  // namespace vorn::cicd
