// The recipe kinds that run something in a container of its own on behalf of an execution:
// "tool" (a shell body in an approved image), "run" and "exec" (a profile action as a one-off
// container or inside its service container), "action" (whichever of the two the profile
// defines) and "script" (an approved snapshot script in a child execution container); the
// body of a child container to be created, the create-start-wait sequence, and the certificate
// registration that follows a successful action with a domain.
//
// Refusals (kFailedPrecondition) before the record is persisted (no record is left):
//   "tool exceeds approved profile"                        an unapproved image, a body outside
//                                                           1..131072 bytes, any stdin
//   "invalid tool environment"                             a name with "=", NUL, CR or LF, a
//                                                           value with NUL
//   "certificate domain is outside the signed release"     "domain" names no certificate domain
//   "certificate domain required"                          "{domains}" without a domain
//   "action is not a fixed service program"                exec of an action without service
//   "action is not an approved one-off service"            run of an action without image
//   "unapproved snapshot recipe"                           a script outside the profile's
// and after it (the record stays "unknown"):
//   "invalid child container ID"                           the create answered no full id
//   "invalid certificate registry"                         certificates.json is no object of
//                                                           booleans

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/json/fields.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/sservices/orchestrator/certificate_domains.h"
#include "scripts/sservices/orchestrator/gateway.h"
#include "scripts/sservices/orchestrator/gateway_detail.h"
#include "scripts/sservices/orchestrator/private_files.h"

namespace vorn::orchestrator {
namespace {

using detail::GatewayError;
using Outcome = DockerGateway::Outcome;

constexpr std::size_t kMaxToolBody = 128 << 10;
constexpr std::chrono::milliseconds kWaitInterval{100};
// A script child gets a run ID of its own, made from the request ID, so its run directory is
// separate from the one of the run that asked for it. Request "a1" becomes run "child-a1".
constexpr std::string_view kChildPrefix = "child-";
// Carries the ID of the run on whose behalf a child container was created. toolSpec and
// scriptAction both set it, so the two container forms can be traced back the same way.
constexpr std::string_view kParentLabel = "vorn.infrastructure.parent";

// Leaves success and settled at false. Once a record has been persisted, that combination keeps it
// "unknown"; before the first persist the same value serves as a plain refusal, as no record
// exists yet.
Outcome Unsettled(const Error& error) { return Outcome{.error = error}; }

json::Value Strings(const std::vector<std::string>& items) {
  json::Array array;
  for (const std::string& item : items) array.emplace_back(item);
  return json::Value(std::move(array));
}

std::vector<std::string> EnvList(const std::map<std::string, std::string>& env) {
  std::vector<std::string> list;
  for (const auto& [name, value] : env) list.push_back(name + "=" + value);
  return list;
}

// Passes null through, so lookups can be chained: a reply without "State" gives null for
// "State.Status" too, with no check in between.
const json::Value* Member(const json::Value* value, std::string_view key) {
  return value == nullptr ? nullptr : value->Find(key);
}

// An absent member, or one that is not a boolean, reads as false.
bool BoolOf(const json::Value* value) {
  return value != nullptr && value->IfBool().value_or(false);
}

// Whether the value is the integer 0.
bool IsZero(const json::Value* value) {
  // A missing exit code must not pass for 0, or an execution that reported none would count as a
  // success.
  if (value == nullptr) return false;
  const Expected<std::int64_t> n = value->AsInt64();
  return n && *n == 0;
}

// Fills placeholders in one argument. With {run} = "r1" and {domain} = "a.org",
// "/x/{run}/{domain}" becomes "/x/r1/a.org". Since inserted text is not looked at again, a value
// that itself contains "{email}" stays as it is. Keys must not be empty: an empty one would match
// at a brace without moving i forward.
std::string Replace(std::string_view arg, const std::map<std::string, std::string>& values) {
  // One pass from the left: replaced text is not scanned again.
  std::string out;
  std::size_t i = 0;
  while (i < arg.size()) {
    bool replaced = false;
    if (arg[i] == '{') {
      for (const auto& [placeholder, value] : values) {
        if (arg.substr(i).starts_with(placeholder)) {
          out += value;
          i += placeholder.size();
          replaced = true;
          break;
        }
      }
    }
    // A brace that opens no known placeholder is copied like other text, so "{other}" comes out
    // unchanged.
    if (!replaced) out += arg[i++];
  }
  return out;
}

}  // namespace

// Builds the create body that toolAction uses as it stands and profileAction adapts. The root file
// system is read-only, which leaves the /work bind and the 64 MiB /tmp as the writable places.
// With the "none" log driver Docker keeps no output, so the container's final state is all that
// the gateway learns from it. The Memory value is 1 GiB (1024 * 1024 * 1024).
json::Value DockerGateway::toolSpec(std::string_view run, std::string_view image,
                                    const std::vector<std::string>& entrypoint,
                                    const std::vector<std::string>& env) const {
  // The Engine resolves a bind source on the host, so this is the host path of the run's work
  // tree: root "/x" and run "r1" give "/x/r1/work".
  const std::string work = gosem::Join({Policy.ExecutionRoot, run, "work"});
  return json::Value(json::Object{
      {"Image", json::Value(image)},
      {"User", json::Value("65532:65532")},
      {"Entrypoint", Strings(entrypoint)},
      {"Cmd", json::Value(json::Array{})},
      {"Env", Strings(env)},
      {"WorkingDir", json::Value("/work")},
      {"Labels", json::Value(json::Object{{"vorn.infrastructure", json::Value(Policy.Project)},
                                          {"vorn.infrastructure.target", json::Value(Policy.Target)},
                                          {std::string(kParentLabel), json::Value(run)}})},
      {"HostConfig",
       json::Value(json::Object{
           {"ReadonlyRootfs", json::Value(true)},
           {"CapDrop", Strings({"ALL"})},
           {"SecurityOpt", Strings({"no-new-privileges:true"})},
           {"NetworkMode", json::Value(Policy.Network)},
           {"PidsLimit", json::Value(256)},
           {"Memory", json::Value(int64_t{1073741824})},
           {"LogConfig", json::Value(json::Object{{"Type", json::Value("none")}})},
           {"Mounts", json::Value(json::Array{json::Value(json::Object{
                          {"Type", json::Value("bind")},
                          {"Source", json::Value(work)},
                          {"Target", json::Value("/work")},
                          {"ReadOnly", json::Value(false)}})})},
           {"Tmpfs", json::Value(json::Object{
                         {"/tmp", json::Value("rw,nosuid,nodev,noexec,size=64m")}})}})}});
}

// Callers must have started the execution first: an exec that has not begun also reports that it
// is not running and would be taken here for one that has ended.
Expected<bool> DockerGateway::waitExecution(const Context& ctx, std::string_view path,
                                            bool exec_mode) {
  while (true) {
    json::Value seen;
    // A single failed poll ends the wait with its error. The execution may still be running then,
    // which is why the callers turn an error from here into an unsettled outcome.
    VORN_TRY(engine(ctx, "GET", path, nullptr, &seen), "");
    if (exec_mode) {
      // An exec has no status name to check, so "Running" alone decides that it is over and the
      // exit code whether it succeeded.
      if (!BoolOf(seen.Find("Running"))) return IsZero(seen.Find("ExitCode"));
    } else {
      const json::Value* state = seen.Find("State");
      const json::Value* status = Member(state, "Status");
      const std::string_view name =
          status != nullptr ? status->IfString().value_or("") : std::string_view();
      // Both conditions are needed: a container in state "created" is not running either, yet it
      // has not ended, so polling goes on.
      if (!BoolOf(Member(state, "Running")) && (name == "exited" || name == "dead")) {
        // Exit code 0 is not enough. A container that exited with 0 but has OOMKilled set counts
        // as failed, and so does one whose status is "dead".
        return name == "exited" && IsZero(Member(state, "ExitCode")) &&
               !BoolOf(Member(state, "OOMKilled"));
      }
    }
    VORN_TRY(clock_.SleepFor(ctx, kWaitInterval), "");
  }
}

// Expects the caller to have persisted the record already, so that a create whose answer is lost
// still leaves a trace. Each step that follows narrows what is unknown: first the container's ID,
// then whether it started, and last how it ended.
Outcome DockerGateway::runChild(const Context& ctx, const json::Value& spec, ActionRecord& record,
                                const Persist& persist) {
  json::Value created;
  if (Status made = engine(ctx, "POST", "/containers/create", &spec, &created); !made) {
    // EngineStatusOf gives 0 when the Engine sent no status, for example on a broken connection.
    // That case falls through to unsettled along with statuses such as 409 or 500, because a
    // container may exist.
    const int status = EngineStatusOf(made.error());
    // Refused outright: no container exists.
    if (status == 400 || status == 404) return Outcome{.settled = true, .error = made.error()};
    return Unsettled(made.error());
  }
  const json::Value* id = created.Find("Id");
  const std::string container =
      id != nullptr ? std::string(id->IfString().value_or("")) : std::string();
  // The ID is checked before it is stored or put into a request path.
  if (!Matches(Pattern::kContainerDigest, container)) {
    return Unsettled(GatewayError("invalid child container ID"));
  }
  record.DockerID = container;
  // The ID has to be on disk before the start. If the gateway dies while the child runs,
  // stopRecipeChildren can find the container through the record; if this write fails, the
  // container stays created but is not started.
  if (Status saved = persist(); !saved) return Unsettled(saved.error());
  if (Status started = engine(ctx, "POST", "/containers/" + container + "/start", nullptr, nullptr);
      !started) {
    return Unsettled(started.error());
  }
  const Expected<bool> ended = waitExecution(ctx, "/containers/" + container + "/json", false);
  if (!ended) return Unsettled(ended.error());
  // A child that ended badly is still settled: the gateway knows for certain that it failed. In
  // that case the outcome carries no error.
  return Outcome{.success = *ended, .settled = true};
}

// Every check comes before the persist, so a refused request changes nothing. The body is handed
// to the shell as one argument, and -eu makes it stop at a failing command or an unset variable.
Outcome DockerGateway::toolAction(const Context& ctx, const RecipeRequest& request,
                                  ActionRecord& record, const Persist& persist) {
  const bool approved =
      std::find(Policy.Images.begin(), Policy.Images.end(), request.Image) != Policy.Images.end();
  if (!approved || request.Body.empty() || request.Body.size() > kMaxToolBody ||
      !request.Stdin.data.empty()) {
    return Unsettled(GatewayError("tool exceeds approved profile"));
  }
  for (const auto& [name, value] : request.Env) {
    // The length 4 is given because the literal contains a NUL; without it the set would end after
    // "=" and CR and LF would pass. "=" is barred since name "A=B" with value "c" would be joined
    // to "A=B=c" and read as A with value "B=c".
    if (name.find_first_of(std::string_view("=\0\r\n", 4)) != std::string::npos ||
        value.find('\0') != std::string::npos) {
      return Unsettled(GatewayError("invalid tool environment"));
    }
  }
  // The map's order is byte order.
  const json::Value spec =
      toolSpec(request.Run, request.Image, {"/bin/sh", "-eu", "-c", request.Body},
               EnvList(request.Env));
  // From here on the action is on record, so a crash during the create is seen later as an unknown
  // outcome and not as a request that did nothing.
  if (Status saved = persist(); !saved) return Unsettled(saved.error());
  return runChild(ctx, spec, record, persist);
}

// Runs a program that the profile fixes; the request only selects it and supplies the run and
// domain for its placeholders. An action bound to a service becomes an exec inside that service's
// container, the other form a one-off container through runChild.
Outcome DockerGateway::profileAction(const Context& ctx, const RecipeRequest& request,
                                     const Operation& operation, ActionRecord& record,
                                     const Persist& persist) {
  const Expected<dockerfilter::InfrastructureAction> found = Policy.ServiceAction(request.Action);
  if (!found) return Unsettled(found.error());
  const dockerfilter::InfrastructureAction& action = *found;
  // Resolved before the first persist, so the record holds the form that really ran. This matters
  // later: for an "exec" DockerID is an exec ID and not a container ID, and stopRecipeChildren
  // leaves such records aside.
  if (request.Kind == "action") record.Kind = action.ServiceID.empty() ? "run" : "exec";

  const State snapshot = Journal->Snapshot();
  const auto release = snapshot.Releases.find(operation.Release);
  if (release == snapshot.Releases.end()) return Unsettled(GatewayError("gateway release not recorded"));
  // Read for every profile action, also without a domain in the request, because {email} comes
  // from here. A manifest that yields no domains result therefore refuses the action.
  const Expected<ReleaseDomains> domains = releaseCertificateDomains(release->second.Manifest.text);
  if (!domains) return Unsettled(domains.error());
  std::vector<std::string> names;
  if (!request.Domain.empty()) {
    const CertificateDomain* match = nullptr;
    for (const CertificateDomain& domain : domains->Domains) {
      // Only an entry's main name selects it; a request that gives one of its aliases does not
      // match that entry.
      if (domain.Domain == request.Domain) {
        match = &domain;
        break;
      }
    }
    if (match == nullptr) {
      return Unsettled(GatewayError("certificate domain is outside the signed release"));
    }
    // The main name goes first, followed by the entry's aliases and mail hosts, so one request
    // covers all names of the entry. The order is kept in the arguments built below.
    names.push_back(match->Domain);
    names.insert(names.end(), match->Aliases.begin(), match->Aliases.end());
    names.insert(names.end(), match->MailHosts.begin(), match->MailHosts.end());
  }
  // {run} and {version} both stand for the run ID. Without a domain in the request, {domain} is
  // replaced by empty text; only "{domains}" insists on one.
  const std::map<std::string, std::string> placeholders = {{"{run}", request.Run},
                                                           {"{version}", request.Run},
                                                           {"{domain}", request.Domain},
                                                           {"{email}", domains->Email}};
  std::vector<std::string> argv;
  for (const std::string& arg : action.Argv) {
    if (arg == "{domains}") {
      if (names.empty()) return Unsettled(GatewayError("certificate domain required"));
      for (const std::string& name : names) {
        argv.push_back("-d");
        argv.push_back(name);
      }
      continue;
    }
    argv.push_back(Replace(arg, placeholders));
  }

  if (record.Kind == "exec") {
    // Reached when the request asks for "exec" by name; an "action" request gets this kind only if
    // a service is set.
    if (action.ServiceID.empty()) {
      return Unsettled(GatewayError("action is not a fixed service program"));
    }
    record.ServiceID = action.ServiceID;
    // First of two writes: this one records which service is about to be touched, the second adds
    // the exec ID before the program starts. After this point every failure is unsettled,
    // including a create refused with 400 or 404, which runChild would settle.
    if (Status saved = persist(); !saved) return Unsettled(saved.error());
    const json::Value body(json::Object{{"Cmd", Strings(argv)},
                                        {"Env", Strings(EnvList(action.Env))},
                                        {"User", json::Value(action.User)},
                                        {"Privileged", json::Value(false)},
                                        {"AttachStdout", json::Value(false)},
                                        {"AttachStderr", json::Value(false)}});
    json::Value created;
    if (Status made =
            engine(ctx, "POST", "/containers/" + action.ServiceID + "/exec", &body, &created);
        !made) {
      return Unsettled(made.error());
    }
    const json::Value* id = created.Find("Id");
    record.DockerID = id != nullptr ? std::string(id->IfString().value_or("")) : std::string();
    if (!Matches(Pattern::kContainerDigest, record.DockerID)) {
      return Unsettled(GatewayError("invalid child container ID"));
    }
    if (Status saved = persist(); !saved) return Unsettled(saved.error());
    // Detached, so the start call returns at once and the program may run longer than the bound of
    // one Engine call. Its end is found by polling.
    const json::Value start(json::Object{{"Detach", json::Value(true)}, {"Tty", json::Value(false)}});
    if (Status started = engine(ctx, "POST", "/exec/" + record.DockerID + "/start", &start, nullptr);
        !started) {
      return Unsettled(started.error());
    }
    const Expected<bool> ended = waitExecution(ctx, "/exec/" + record.DockerID + "/json", true);
    if (!ended) return Unsettled(ended.error());
    return Outcome{.success = *ended, .settled = true};
  }

  // An "action" request whose profile entry has neither a service nor an image ends here as well.
  if (action.Image.empty()) {
    return Unsettled(GatewayError("action is not an approved one-off service"));
  }
  // Starts from the tool body to inherit its limits, network, labels and read-only root, then
  // replaces the user, the working directory and the mounts.
  json::Value spec = toolSpec(request.Run, action.Image, argv, EnvList(action.Env));
  spec.Set("User", json::Value(action.User));
  // The /work bind goes away with the mounts replaced below, so the working directory moves to the
  // tmpfs that toolSpec sets up.
  spec.Set("WorkingDir", json::Value("/tmp"));
  json::Array mounts;
  for (const dockerfilter::InfrastructureMount& mount : action.Mounts) {
    mounts.emplace_back(json::Object{{"Type", json::Value("bind")},
                                     {"Source", json::Value(mount.Source)},
                                     {"Target", json::Value(mount.Target)},
                                     {"ReadOnly", json::Value(mount.ReadOnly)}});
  }
  // Replaces the whole list, so the container sees the profile's mounts and not the run's work
  // tree unless the profile names it. HostConfig is present because toolSpec writes it.
  spec.Find("HostConfig")->Set("Mounts", json::Value(std::move(mounts)));
  if (Status saved = persist(); !saved) return Unsettled(saved.error());
  return runChild(ctx, spec, record, persist);
}

// Runs a snapshot script in a child execution with a run directory of its own but the work tree
// and identity of the run that asked. All preparation comes before the persist: a failure there
// leaves no action record, though the child's directory may remain.
Outcome DockerGateway::scriptAction(const Context& ctx, const RecipeRequest& request,
                                    const Operation& operation, ActionRecord& record,
                                    const Persist& persist) {
  if (std::find(Policy.Scripts.begin(), Policy.Scripts.end(), request.Script) ==
      Policy.Scripts.end()) {
    return Unsettled(GatewayError("unapproved snapshot recipe"));
  }
  const State snapshot = Journal->Snapshot();
  const auto found = snapshot.Releases.find(operation.Release);
  if (found == snapshot.Releases.end()) return Unsettled(GatewayError("gateway release not recorded"));
  const Release& release = found->second;
  const std::string child = std::string(kChildPrefix) + request.ID;

  // The child's run directory is new: a second request of the id after a failed preparation
  // finds it and fails again.
  const auto prepare = [&]() -> Expected<json::Value> {
    const Operation child_operation{.ID = child};
    VORN_TRY(prepareRecipe(request.Script, gosem::Join({Policy.SnapshotRoot, release.Bundle}),
                           child_operation, release),
             "");
    VORN_ASSIGN_OR_RETURN(const std::string child_dir, runDirectory(child), "");
    VORN_ASSIGN_OR_RETURN(std::string key,
                          fs::ReadFileNoLinksAt(disk_, gosem::Join({Policy.SecretRoot,
                                                                    release.SecretVersion})),
                          "");
    // Run and Token are those of the asking run, not of the child, so the script speaks for the
    // parent when it calls the recipe endpoint. While this action waits for it, such calls are
    // refused.
    const RecipeProvisioning provisioning{.Scripts = Policy.Scripts,
                                          .Run = request.Run,
                                          .Script = request.Script,
                                          .Stage = release.Stage,
                                          .Token = recipeToken(request.Run),
                                          .Key = std::move(key),
                                          .Schedule = release.Schedule};
    VORN_ASSIGN_OR_RETURN(const json::Value written,
                          RecipeProvisioningJson().TryWrite(provisioning), "");
    VORN_TRY(writePrivateAtomic(disk_, child_dir, kExecutionFile, json::WriteCompact(written)), "");
    // Has to follow the write: the atomic write puts a new file in place, and that file must then
    // be handed to the user the container runs as.
    VORN_TRY(ownRecipeFile(gosem::Join({child_dir, kExecutionFile})), "");

    const auto runtime = release.Images.find("runtime");
    // Here Run is the child, unlike in the provisioning above, so the profile prepares the body
    // for the child's own directory. A release without a "runtime" image is passed on with an
    // empty Image.
    const dockerfilter::InfrastructureExecution execution{
        .Run = child,
        .Stage = release.Stage,
        .Image = runtime == release.Images.end() ? std::string() : runtime->second,
        .Script = request.Script,
        .Snapshot = release.Bundle};
    VORN_ASSIGN_OR_RETURN(const json::Value asked,
                          dockerfilter::InfrastructureExecutionJson().TryWrite(execution), "");
    VORN_ASSIGN_OR_RETURN(const dockerfilter::PreparedExecution prepared,
                          Policy.PrepareExecution(json::WriteCompact(asked)), "");
    VORN_ASSIGN_OR_RETURN(json::Value body, json::Parse(prepared.body), "");
    if (!body.is_object()) return FailInvalid("execution body is not an object");
    json::Value* labels = body.Find("Labels");
    if (labels == nullptr || !labels->is_object()) {
      body.Set("Labels", json::Value(json::Object{}));
      // Looked up again because the earlier pointer was null or pointed at a value that Set has
      // just replaced.
      labels = body.Find("Labels");
    }
    labels->Set(std::string(kParentLabel), json::Value(request.Run));
    VORN_ASSIGN_OR_RETURN(const std::string parent_dir, runDirectory(request.Run), "");
    // Points the /work mount at the parent's tree, so files the script writes are there for the
    // parent's next steps. For request "a1" of run "r1" the source ends in "r1/work" instead of
    // lying under "child-a1". Other mounts are left alone.
    if (json::Value* host = body.Find("HostConfig"); host != nullptr) {
      if (json::Value* mounts = host->Find("Mounts"); mounts != nullptr && mounts->IfArray()) {
        for (json::Value& mount : *mounts->IfArray()) {
          const json::Value* target = mount.Find("Target");
          if (mount.is_object() && target != nullptr && target->IfString() == "/work") {
            mount.Set("Source", json::Value(gosem::Join({parent_dir, "work"})));
          }
        }
      }
    }
    return body;
  };
  const Expected<json::Value> body = prepare();
  if (!body) return Unsettled(body.error());
  if (Status saved = persist(); !saved) return Unsettled(saved.error());
  return runChild(ctx, *body, record, persist);
}

// Marks a domain as present in the run's certificate registry by reading, changing and rewriting
// the whole file. With {"a.org": false} and domain "b.org" the result is {"a.org": false, "b.org":
// true}.
Status DockerGateway::registerCertificate(std::string_view run, std::string_view domain) {
  const Expected<fs::FileInfo> chain =
      fs::StatAt(disk_, gosem::Join({Policy.CertificateRoot, "live", domain, "fullchain.pem"}));
  // No certificate chain, an empty one or one that is no regular file is not an error: there is
  // nothing to register, and the registry stays as it was.
  if (!chain || chain->type != fs::FileType::kRegular || chain->size_bytes == 0) return Ok();
  VORN_ASSIGN_OR_RETURN(const std::string run_dir, runDirectory(run), "");
  const std::string work_dir = gosem::Join({run_dir, "work"});
  // The work tree is the container's: read and written without following its links.
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> work,
                        fs::OpenDirAt(disk_, work_dir), "");
  constexpr std::string_view kRegistry = ".vorn-infra/certificates.json";
  // The registry must exist already; a missing file fails the call and is not created here. The
  // read is bounded to 2 MiB.
  VORN_ASSIGN_OR_RETURN(const std::string text,
                        work->ReadFileNoLinks(kRegistry, kEngineReplyBytes), "");
  const Expected<json::Value> value = json::Parse(text);
  std::map<std::string, bool> registry;
  if (!value || !value->is_object()) return Fail(GatewayError("invalid certificate registry"));
  for (const json::Member& member : *value->IfObject()) {
    const std::optional<bool> present = member.value.IfBool();
    // One value of another type refuses the whole file before anything is written, so no entry is
    // silently dropped.
    if (!present) return Fail(GatewayError("invalid certificate registry"));
    registry[member.key] = *present;
  }
  registry[std::string(domain)] = true;
  json::Object out;
  // Taken from the sorted map, so the names are written in byte order whatever their order in the
  // file was.
  for (const auto& [name, present] : registry) out.push_back({name, json::Value(present)});
  // Written as writePrivateAtomic writes, through the view of the work tree.
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<fs::FileSystem> infra,
                        work->OpenDir(".vorn-infra"), "");
  VORN_TRY(infra->WriteFile("certificates.json", json::WriteCompact(json::Value(std::move(out))),
                            0600, fs::WriteOptions{.temp_prefix = ".private-", .sync = true}),
           "");
  // Syncing the file secures its content; the directory needs its own sync so that the new name
  // also survives a crash.
  VORN_TRY(infra->SyncDir("."), "");
  // With mode 0600 only the owner can read the file, so the container's user needs to be made its
  // owner after each rewrite.
  return ownRecipeFile(gosem::Join({work_dir, kRegistry}));
}

}  // namespace vorn::orchestrator
