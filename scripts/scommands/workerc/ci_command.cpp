/*
 * Turns environment variables and command-line options into one configured cicd::Worker and runs
 * it. PrepareDefaults seeds the options from the environment, Validate judges the merged values,
 * and Run settles the rest in an order that matters: refusals first, then the account, then the
 * absolute work directory, then the identity derived from it. ciWorkerID yields the same id on
 * later starts as long as the parent directory and its identity file stay the same.
 */
#include "scripts/scommands/workerc/ci_command.h"

#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "app/appcore/signal_canceller.h"
#include "app/terminal/option_fields.h"
#include "app/terminal/working_dir.h"
#include "app/types/id.h"
#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strings.h"
#include "scripts/cicd/worker.h"
#include "scripts/scommands/workerc/main.h"
#include "scripts/sservices/account/client.h"

namespace vorn::workerc {
namespace {

// A variable of the command's environment, "" when unset.
std::string Env(const outside::Outside& world, std::string_view name) {
  return world.env.Lookup(name).value_or("");
}

std::string WithoutTrailingSlashes(std::string text) {
  while (text.ends_with('/')) text.pop_back();
  return text;
}

}  // namespace

bool validCIWorkerID(std::string_view id) {
  const Expected<types::ID> parsed = types::ID::Parse(id);
  // Parse alone may accept other spellings, so the id is rendered again and compared: an
  // upper-case 0123ABCD comes back in lower case and differs. A failed parse ends the && before
  // the value is touched.
  return parsed && parsed->String() == id;
}

Expected<std::string> ciWorkerID(const outside::Outside& world, std::string_view root) {
  fs::FileSystem& disk = world.disk;
  // For the root /srv/ci/work this is /srv/ci, so work directories with the same parent share one
  // identity.
  const std::string dir = gosem::Dir(root);
  VORN_TRY(disk.MakeDirs(fs::DiskName(dir), 0700), "");
  const std::string path = gosem::Join({dir, kCIWorkerIDFile});
  const std::string id = types::ID::NewRandom(world.random).String();
  // The new id is written whole under a name of its own and then linked into place, which
  // never replaces a file: an interrupted first start leaves no empty identity file.
  const std::string temp = gosem::Join({dir, "." + std::string(kCIWorkerIDFile) + "-" + id});
  VORN_TRY(disk.WriteFile(fs::DiskName(temp), id + "\n", 0600), "");
  // The status is kept rather than returned at once, so that removal of the temporary name is
  // tried whether or not the link was made.
  const Status linked = disk.Link(fs::DiskName(temp), fs::DiskName(path));
  IgnoreError(disk.Remove(fs::DiskName(temp)), "a left-over temporary name holds no identity");
  if (linked) return id;
  // Already existing is the ordinary result of a later start, and also of losing a race between
  // two first starts; both go on to read the id that is in place.
  if (linked.error().code() != ErrorCode::kAlreadyExists) return Fail(linked.error());
  VORN_ASSIGN_OR_RETURN(const std::string content, fs::ReadFileAt(disk, path, 4096), "");
  // Drops the LF written after the id, which would otherwise make the exact comparison below fail.
  const std::string_view persisted = gosem::TrimSpace(content);
  if (!validCIWorkerID(persisted)) {
    return Fail(fmt::format("invalid persisted CI worker UUID in {}", path),
                ErrorCode::kFailedPrecondition);
  }
  return std::string(persisted);
}

terminal::OptionFields<CIWorkerOptions> CICommand::DescribeOptions() {
  using O = CIWorkerOptions;
  return terminal::OptionFields<O>()
      .Option("Root", &O::Root, "root", "private work directory (default: VORN_CI_ROOT)")
      .Option("WorkerID", &O::WorkerID, "worker-id",
              "optional CI instance UUID; otherwise persisted beside the work directory")
      .Option("Check", &O::Check, "check",
              "check the signed account login and register the instance without claiming work");
}

void CICommand::PrepareDefaults() {
  CIWorkerOptions& o = options();
  o.Root = Env(*world_, "VORN_CI_ROOT");
  o.WorkerID = Env(*world_, "VORN_CI_WORKER");
}

Status CICommand::Validate() {
  const CIWorkerOptions& o = options();
  if (!args().empty()) return FailInvalid(std::string(kCINoPositional));
  if (o.Root.empty()) return FailInvalid(std::string(kCINoRoot));
  // An id that came from VORN_CI_WORKER is checked here too, and fails with the same text as one
  // from the option.
  if (!o.WorkerID.empty() && !validCIWorkerID(o.WorkerID)) {
    return FailInvalid(std::string(kCIBadWorkerID));
  }
  return Ok();
}

Status CICommand::Run(const Context& ctx) {
  const CIWorkerOptions& o = options();
  // 1. Before any login is read.
  if (!Env(*world_, "VORN_CI_PROJECT").empty() || !Env(*world_, "VORN_CI_TOKEN").empty()) {
    return FailInvalid(std::string(kCILegacyVariables));
  }
  // 2. and 3.
  VORN_ASSIGN_OR_RETURN(const account::Client account, account::NewDefault(*world_), "");
  const std::string server = WithoutTrailingSlashes(Env(*world_, "VORN_CI_SERVER"));
  if (!server.empty() && server != account.Origin) {
    return FailInvalid(std::string(kCIServerMismatch));
  }
  // 4. and 5.
  std::string root = o.Root;
  if (!gosem::IsAbs(root)) {
    VORN_ASSIGN_OR_RETURN(const std::string start, terminal::WorkingDirectory(ctx), "");
    root = gosem::Join({start, root});
  }
  // ciWorkerID takes the parent of this path: left as /srv/work/, its parent would be /srv/work,
  // and the identity would land inside the work directory instead of beside it.
  root = gosem::Clean(root);
  std::string id = o.WorkerID;
  if (id.empty()) {
    VORN_ASSIGN_OR_RETURN(id, ciWorkerID(*world_, root), "");
  }
  // 6. Needed even when VORN_CI_VORN names another program.
  VORN_ASSIGN_OR_RETURN(const std::string program, RunningProgram(world_->disk), "");
  // 7.
  cicd::Worker worker(*world_);
  worker.Server = account.Origin;
  worker.ID = id;
  worker.Root = root;
  worker.Vorn = Env(*world_, "VORN_CI_VORN");
  if (worker.Vorn.empty()) worker.Vorn = program;
  // The worker is given a pointer to this local, which is declared before it and so outlives it.
  worker.Auth = &account;
  worker.CleanupImage = Env(*world_, "VORN_CI_CLEANUP_IMAGE");
  // 8.
  if (o.Check) return worker.Check(ctx);
  // 9. The signals end the loop: a job in progress finishes first.
  const auto [run_ctx, cancel] = ctx.WithCancel();
  std::unique_ptr<appcore::SignalCanceller::Handover> handover;
  if (const appcore::SignalCanceller* signals = appcore::SignalsOf(ctx)) {
    handover = signals->HandOver([cancel](int) { cancel.Cancel(); });
  }
  const Status ran = worker.Run(run_ctx);
  handover.reset();
  // Only a cancellation error seen while the context is done counts as a clean end; a different
  // failure after a signal is still returned.
  if (!ran && run_ctx.Done() && ran.error().Is(ErrCanceled())) return Ok();
  return ran;
}

}  // namespace vorn::workerc
