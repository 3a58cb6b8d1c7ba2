/*
 * Runs two long-lived roles, each from its own provisioning file: the contents are checked, the
 * journal is opened, and the role then loops or serves until its context ends. Validate settles
 * the command line; Run refuses an untrusted context before it reads the file. The orchestrator's
 * loop and its heartbeat thread share one child context, so cancelling that stops both. The
 * gateway lends its journal to a listener's handler threads. Since parts are lent as raw pointers
 * or references to locals, the order of declaration and shutdown matters.
 */
#include "scripts/scommands/workerc/machine_commands.h"

#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app/terminal/option_fields.h"
#include "app/terminal/untrusted.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/net/listener.h"
#include "platform/timezone/location.h"
#include "scripts/scommands/workerc/errors.h"
#include "scripts/scommands/workerc/joined_server.h"
#include "scripts/scommands/workerc/provisioning.h"
#include "scripts/sservices/orchestrator/errors.h"
#include "scripts/sservices/orchestrator/gateway.h"
#include "scripts/sservices/orchestrator/runtime.h"

namespace vorn::workerc {
namespace {

using std::chrono::seconds;

// Lower bound for each bearer token in the provisioning: 31 bytes are refused, 32 pass. Only the
// length is checked here.
constexpr std::size_t kMinTokenBytes = 32;
// Enough handler threads that requests queued for the recipe-action lock never hold up the
// starts and inspections of the orchestrator.
constexpr std::size_t kGatewayHandlerThreads = 16;

Error RoleError(std::string message) {
  return Error(std::move(message), ErrorCode::kFailedPrecondition);
}

Status RefuseUntrusted(const Context& ctx) {
  if (terminal::IsUntrusted(ctx)) {
    return Fail(Error("machine runtime cannot be started from an untrusted recipe",
                      ErrorCode::kPermissionDenied));
  }
  return Ok();
}

bool Absolute(std::string_view path) { return !path.empty() && gosem::IsAbs(path); }

// Takes the default gosem::Time as the clock's epoch and adds the nanoseconds elapsed since then.
gosem::Time WallNow(const outside::Outside& world) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
      world.clock.Now().time_since_epoch());
  return gosem::AddDuration(gosem::Time{}, nanos);
}

// The zone of the gateway's log lines, as Go's time.Local finds it: $TZ when it is set (UTC
// when it is empty or names no zone), else /etc/localtime, else UTC.
std::function<gosem::Time(const gosem::Time&)> LocalTime(const outside::Outside& world) {
  std::optional<timezone::Location> zone;
  if (const std::optional<std::string> tz = world.env.Lookup("TZ")) {
    if (Expected<timezone::Location> named = timezone::LoadLocation(*tz)) zone = std::move(*named);
  } else if (const Expected<std::string> data = fs::ReadFileAt(world.disk, "/etc/localtime", 1 << 20)) {
    if (Expected<timezone::Location> local = timezone::Location::FromTzif("Local", *data)) {
      zone = std::move(*local);
    }
  }
  if (!zone) return [](const gosem::Time& t) { return gosem::InUTC(t); };
  // The zone is moved into the closure, so it is looked up once at start; a later change of $TZ
  // does not reach a running gateway.
  return [zone = std::move(*zone)](const gosem::Time& t) { return zone.In(t); };
}

// The refusal of a mount whose source holds a protected path.
Status CheckMounts(const dockerfilter::InfrastructurePolicy& policy,
                   const std::vector<std::string>& protected_paths) {
  // Gathers the policy's own mounts and those of each action, so that one loop holds both to the
  // same rule. The pointers refer into `policy`, which stays unchanged meanwhile.
  std::vector<const dockerfilter::InfrastructureMount*> mounts;
  for (const auto& mount : policy.Mounts) mounts.push_back(&mount);
  for (const auto& [name, action] : policy.Actions) {
    for (const auto& mount : action.Mounts) mounts.push_back(&mount);
  }
  for (const dockerfilter::InfrastructureMount* mount : mounts) {
    for (const std::string& path : protected_paths) {
      const Expected<std::string> rel = gosem::Rel(mount->Source, path);
      // A relative path that does not climb means the source is the protected path or a parent of
      // it. With source /a/state and path /a/state/journal, Rel gives "journal" and the mount is
      // refused; with source /a/profile it gives "../state/journal" and passes. The slash in "../"
      // matters, since "..data" is an ordinary name inside the source. Paths that cannot be
      // related are refused too.
      if (!rel || *rel == "." || (*rel != ".." && !rel->starts_with("../"))) {
        return Fail(RoleError("recipe mount exposes private gateway state or credentials"));
      }
    }
  }
  return Ok();
}

}  // namespace

template <class Derived>
Status MachineRoleCommand<Derived>::Validate() {
  // An empty path counts as not absolute, so a missing --config gets the same error as a relative
  // one or a stray word.
  if (!this->args().empty() || !Absolute(this->options().Config)) return Fail(ErrConfigPath());
  return Ok();
}

// Validate is defined in this source file, not in the header, so each role needs its instantiation
// here; a new role without one would not link.
template class MachineRoleCommand<OrchestratorRunCommand>;
template class MachineRoleCommand<InfrastructureGatewayCommand>;

Status OrchestratorRunCommand::Run(const Context& ctx) {
  VORN_TRY(RefuseUntrusted(ctx), "");
  const outside::Outside& world = *world_;
  VORN_ASSIGN_OR_RETURN(
      const orchestratorProvisioning record,
      readMachineProvisioning(world.disk, options().Config, OrchestratorProvisioningJson()), "");
  // The heartbeat of a joined server ends with the command, however it ends.
  auto [run_ctx, cancel] = ctx.WithCancel();
  std::jthread heartbeat;
  if (record.Server) {
    if (record.Binding.Group != record.Server->Group ||
        record.Binding.Server != record.Server->ID) {
      return Fail(RoleError("the binding does not match the joined server"));
    }
    // A joined server without a journal has no runtime loop: the heartbeat runs on this thread
    // under the caller's context, and the path, key and token checks below are not reached.
    if (record.Journal.empty()) return runJoinedServer(ctx, world, record);
    heartbeat = std::jthread([&world, &record, heartbeat_ctx = run_ctx] {
      IgnoreError(runJoinedServer(heartbeat_ctx, world, record),
                  "the heartbeat prints its own failures and never ends the orchestrator");
    });
  }
  // Each return after the thread has started must call this first. The thread refers to `record`
  // on this stack frame, and a jthread's own destructor would join without cancelling run_ctx,
  // thus waiting on a heartbeat that was never told to stop.
  const auto stop_heartbeat = [&cancel, &heartbeat] {
    cancel.Cancel();
    if (heartbeat.joinable()) heartbeat.join();
  };
  if (!Absolute(record.Journal) || !Absolute(record.Cache) || !Absolute(record.Snapshots) ||
      !Absolute(record.Keys) || !Absolute(record.GatewaySocket) ||
      record.PreparationKey.data.size() != 32 || record.Token.size() < kMinTokenBytes ||
      record.GatewayToken.size() < kMinTokenBytes) {
    stop_heartbeat();
    return Fail(orchestrator::ErrIncompleteProvisioning());
  }
  Expected<std::unique_ptr<orchestrator::Journal>> journal =
      orchestrator::Journal::Open(world.disk, record.Journal, record.Binding);
  if (!journal) {
    stop_heartbeat();
    return Fail(journal.error());
  }
  orchestrator::HTTPSControl control(world.http, record.Origin, record.Token);
  orchestrator::GatewayClient gateway(world.http);
  gateway.Socket = record.GatewaySocket;
  gateway.Token = record.GatewayToken;
  // The runtime borrows the journal, gateway and control client declared above it, which must stay
  // alive until Run returns.
  orchestrator::Runtime runtime(world.disk, world.clock);
  runtime.Journal = journal->get();
  runtime.Executor = &gateway;
  runtime.Control = &control;
  runtime.PreparationKey = record.PreparationKey.data;
  runtime.Keys = record.Keys;
  runtime.Snapshots = record.Snapshots;
  runtime.Cache = record.Cache;
  const Status ran = runtime.Run(run_ctx, [&world](const Error& error) {
    world.err << "orchestrator: " << error.message() << '\n';
    world.err.flush();
  });
  stop_heartbeat();
  IgnoreError((*journal)->Close(), "the lock goes with the process");
  // Asks the caller's context, not run_ctx, which stop_heartbeat has just cancelled and which
  // would therefore turn a real failure of the loop into success.
  if (ctx.Done()) return Ok();
  return ran;
}

Status InfrastructureGatewayCommand::Run(const Context& ctx) {
  VORN_TRY(RefuseUntrusted(ctx), "");
  const outside::Outside& world = *world_;
  std::vector<std::string> files;
  VORN_ASSIGN_OR_RETURN(const gatewayProvisioning record,
                        readMachineProvisioning(world.disk, options().Config,
                                                GatewayProvisioningJson(), &files),
                        "");
  if (!Absolute(record.Journal) || !Absolute(record.Listen) || !Absolute(record.DockerSocket) ||
      record.Token.size() < kMinTokenBytes) {
    return Fail(RoleError("incomplete gateway provisioning"));
  }
  VORN_TRY(record.Policy.Validate(), "");
  // The provisioning paths reported by the reader are protected along with the journal and both
  // sockets.
  std::vector<std::string> protected_paths = files;
  protected_paths.insert(protected_paths.end(),
                         {record.Journal, record.DockerSocket, record.Listen});
  VORN_TRY(CheckMounts(record.Policy, protected_paths), "");
  if (record.Policy.Project != record.Binding.Project ||
      record.Policy.Target != record.Binding.Target) {
    return Fail(RoleError("policy binding mismatch"));
  }
  // Opened and recovered before the listen path is touched, so a journal that fails at either step
  // leaves an existing socket in place.
  VORN_ASSIGN_OR_RETURN(const std::unique_ptr<orchestrator::Journal> journal,
                        orchestrator::Journal::Open(world.disk, record.Journal, record.Binding),
                        "");
  VORN_TRY(journal->Recover(WallNow(world)), "");
  // A socket left by a gateway that stopped is replaced; anything else is the operator's.
  if (const Expected<fs::FileInfo> there = fs::LstatAt(world.disk, record.Listen)) {
    // Lstat does not follow links, so a symbolic link is refused even when it points to a socket.
    // A real socket must be removed, because bind fails on a path that exists.
    if (!there->socket) return Fail(RoleError("gateway listen path exists and is not a socket"));
    VORN_TRY(world.disk.Remove(fs::DiskName(record.Listen)), "");
  }
  auto gateway = std::make_shared<orchestrator::DockerGateway>(world.disk, world.http, world.clock,
                                                               world.err);
  // All fields are set before Start, after which handler threads may use them.
  gateway->Policy = record.Policy;
  gateway->Journal = journal.get();
  gateway->Socket = record.DockerSocket;
  gateway->Token = record.Token;
  gateway->LocalTime = LocalTime(world);
  VORN_ASSIGN_OR_RETURN(
      const std::unique_ptr<net::Listener> listener,
      net::Listener::Start(gateway, net::ListenerOptions{.unix_socket_path = record.Listen,
                                                         .header_timeout = seconds(10),
                                                         .read_timeout = seconds(30),
                                                         .write_timeout = seconds(1860),
                                                         .idle_timeout = seconds(60),
                                                         .handler_threads =
                                                             kGatewayHandlerThreads}),
      "");
  // The socket file exists only once Start has bound it, so its mode is set here. If that fails,
  // the gateway does not go on serving.
  if (Status mode = world.disk.Chmod(fs::DiskName(record.Listen), 0600); !mode) {
    listener->Shutdown();
    return Fail(mode.error());
  }
  // Served until the interrupt or termination signal ends the context: a clean stop.
  IgnoreError(ctx.WaitUntil(Context::Clock::time_point::max()), "the context's end is the stop");
  // The listener stops before the journal closes, because the gateway's handlers reach the journal
  // through a raw pointer.
  listener->Shutdown();
  IgnoreError(journal->Close(), "the lock goes with the process");
  return Ok();
}

}  // namespace vorn::workerc
