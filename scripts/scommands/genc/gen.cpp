#include "scripts/scommands/genc/gen.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/terminal/option_fields.h"
#include "app/terminal/untrusted.h"
#include "app/terminal/working_dir.h"
#include "platform/base/process_env.h"
#include "platform/clock/clock.h"
#include "platform/fs/resolve.h"
#include "platform/gofmt/formatter.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/process/posix_process_launcher.h"
#include "scripts/appdef/model.h"
#include "scripts/gencommon/app_gen.h"
#include "scripts/scommands/genc/commands/data.h"
#include "scripts/scommands/genc/commands/go_format.h"
#include "scripts/scommands/genc/commands/implement.h"
#include "scripts/scommands/genc/commands/runtime.h"
#include "scripts/scommands/genc/commands/value_types.h"
#include "scripts/scommands/genc/lock.h"
#include "scripts/scommands/genc/observed_fs.h"
#include "scripts/scommands/genc/output_dir.h"
#include "scripts/scommands/genc/run_memo.h"
#include "scripts/scommands/modulesc/registry.h"
#include "scripts/sservices/smodel/provider.h"
#include "scripts/viewdocument/model_documents.h"

namespace vorn::genc {
namespace {

constexpr std::string_view kModTimesFile = ".vorn/modtimes.json";
// Where the writer notes its writes until the record is saved (beside the record).
constexpr std::string_view kModTimesJournal = ".vorn/modtimes.journal";

// Each module's public templates, reached by "@module/path" references.
std::map<std::string, std::string> ModuleTemplateDirs(const modulesc::Registry& registry) {
  std::map<std::string, std::string> dirs;
  for (const auto& module : registry.Modules) {
    dirs[module->Name] = gosem::Join({module->Dir, "gen/templates/public"});
  }
  return dirs;
}

// The model documents of every module's model scripts, modules and scripts in order, each
// script read in module mode below its module's directory.
commands::ModuleDocumentsProvider ModuleDocuments(
    fs::FileSystem& disk, std::vector<std::shared_ptr<modulesc::Module>> modules) {
  return [&disk, modules = std::move(modules)](const Context& ctx, std::string_view)
             -> Expected<std::vector<modeldocument::Document>> {
    std::vector<modeldocument::Document> out;
    for (const auto& module : modules) {
      for (const std::string& script : module->ModelScripts) {
        VORN_ASSIGN_OR_RETURN(const std::string rel, gosem::Rel(module->Dir, script), "");
        Expected<std::unique_ptr<fs::FileSystem>> tree = fs::OpenDirAt(disk, module->Dir);
        if (!tree) return Fail(Wrapf(tree.error(), "module {}", module->Name));
        Expected<std::vector<modeldocument::Document>> docs =
            viewdocument::ReadModelDocuments(ctx, **tree, rel, true);
        if (!docs) return Fail(Wrapf(docs.error(), "module {}", module->Name));
        for (auto& doc : *docs) out.push_back(std::move(doc));
      }
    }
    return out;
  };
}

Status Joined(const std::vector<Error>& errors) {
  if (errors.empty()) return Ok();
  return Fail(Error::Join(errors));
}

Error ModuleFailed(std::string_view name, const Error& cause) {
  return Wrapf(cause, "module {} generator", gosem::Quote(name));
}

// One generation run's steps after the writer was opened. The runtimes it makes are left in
// `runtimes` (modules first, the project last) for the caller to close and release.
class Generation {
 public:
  Generation(const outside::Outside& world, gencommon::AppGen& gen,
             const gofmt::Formatter& formatter, const fs::ConfinedRoot& root,
             const GenOptions& options)
      : world_(world), gen_(gen), formatter_(formatter), root_(root), options_(options) {}
  Generation(const Generation&) = delete;
  Generation& operator=(const Generation&) = delete;

  ~Generation() {
    if (project_) project_->Close();
    // Entries that never ran hold runtimes that hold the registry.
    if (implementations_) implementations_->Release();
  }

  Status Run(const Context& ctx) {
    // Modules: discovered with the module options of the context and no credentials.
    VORN_ASSIGN_OR_RETURN(std::unique_ptr<modulesc::Registry> modules,
                          modulesc::Discover(ctx, world_, root_.given(), options_.ModuleJobs), "");
    VORN_ASSIGN_OR_RETURN(appdef::Model loaded,
                          smodel::LoadSnapshotSources(ctx, modules->ModelSources()), "");
    VORN_TRY(ValidateOutputDirectory(gen_.disk(), root_, loaded.OutDir), "");
    const auto model =
        std::make_shared<const appdef::Model>(commands::ModelWithValueColumns(loaded));
    VORN_TRY(commands::GenerateValueTypes(gen_, *model,
                                          [this, &ctx](std::string_view source) {
                                            return formatter_.Format(ctx, source);
                                          }),
             "");
    VORN_TRY(modules->CopyFiles(gen_, *model), "");

    implementations_ = std::make_shared<commands::ImplementRegistry>();
    const std::map<std::string, std::string> template_dirs = ModuleTemplateDirs(*modules);
    // One snapshot of the model's selections serves every runtime and item of the run.
    const commands::Runtime::Env env{
        .gen = &gen_,
        .root = &root_,
        .formatter = &formatter_,
        .outside = &world_,
        .selections = std::make_shared<const commands::TemplateSelections>(
            commands::NewTemplateSelections(*model))};
    for (const auto& module : modules->Modules) {
      Expected<std::shared_ptr<commands::Runtime>> runtime = commands::Runtime::NewModuleRuntime(
          env, model, gosem::Join({module->Dir, "gen/helpers"}),
          gosem::Join({module->Dir, "gen/templates"}), module->GenerateScripts,
          module->TranslationScripts);
      if (!runtime) return Fail(ModuleFailed(module->Name, runtime.error()));
      (*runtime)->UseImplementRegistry(implementations_);
      (*runtime)->UseModuleTemplates(template_dirs);
      const Status ran = (*runtime)->Run(ctx);
      (*runtime)->Close();
      top_.push_back(*runtime);
      if (!ran) return Fail(ModuleFailed(module->Name, ran.error()));
    }

    VORN_ASSIGN_OR_RETURN(project_, commands::Runtime::NewRuntime(env, model), "");
    project_->UseImplementRegistry(implementations_);
    project_->UseModuleTemplates(template_dirs);
    project_->UseViewModules(ModuleDocuments(gen_.disk(), modules->Modules));
    top_.push_back(project_);
    VORN_TRY(project_->Run(ctx), "");
    VORN_TRY(project_->RunImplementations(ctx), "");
    // What implementations deferred to their top runtime runs now, in the order the runtimes
    // were made, under the rules of each runtime's own deferred commands.
    for (const auto& runtime : top_) VORN_TRY(runtime->RunDeferredCommands(ctx), "");

    VORN_TRY(Joined(gen_.Wait()), "");
    if (options_.Refresh) VORN_TRY(gen_.PruneUnrequested(), "");
    return Joined(gen_.RenderLastPending());
  }

 private:
  const outside::Outside& world_;
  gencommon::AppGen& gen_;
  const gofmt::Formatter& formatter_;
  const fs::ConfinedRoot& root_;
  GenOptions options_;
  std::shared_ptr<commands::ImplementRegistry> implementations_;
  std::vector<std::shared_ptr<commands::Runtime>> top_;
  std::shared_ptr<commands::Runtime> project_;
};

// What a run is, besides what it reads: the process's arguments and directories, the program
// itself, the tool's identity and the options. nullopt when a run may never be replayed: an
// untrusted run (whose environment comes from files read before the command) or one whose
// program cannot be told apart from another build.
std::optional<std::vector<std::string>> MemoKey(const Context& ctx, const outside::Outside& world,
                                                const std::string& root,
                                                const core::AppDef& app,
                                                const GenOptions& options) {
  if (terminal::IsUntrusted(ctx)) return std::nullopt;
  if (!world.program()) return std::nullopt;
  const outside::ProgramFile& program = *world.program();
  const Expected<std::string> cwd = ProcessWorkingDirectory();
  if (!cwd) return std::nullopt;
  std::vector<std::string> key;
  for (const std::string& arg : ProcessArgs()) key.push_back("arg " + arg);
  key.push_back("cwd " + *cwd);
  key.push_back("root " + root);
  key.push_back(fmt::format("program {} {} {} {}.{:09} {}.{:09}", program.device,
                            program.inode, program.size_bytes, program.modified_seconds,
                            program.modified_nanos, program.changed_seconds,
                            program.changed_nanos));
  key.push_back("app " + gosem::Quote(app.Name) + " " + gosem::Quote(app.Version) + " " +
                gosem::Quote(app.Terminal.EnvPrefix));
  key.push_back(fmt::format("options {} {}", options.ModuleJobs, options.Refresh));
  return key;
}

std::vector<std::pair<std::string, std::optional<std::string>>> ConsultedEnv() {
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  for (std::string& name : ProcessEnvConsulted().names) {
    std::optional<std::string> value = LookupProcessEnv(name);
    env.emplace_back(std::move(name), std::move(value));
  }
  return env;
}

// What an earlier run printed, when its memo describes this run and the disk and the
// environment still answer as they did then; anything unreadable or different is no memo.
std::optional<std::vector<OutputChunk>> HeldMemo(fs::FileSystem& disk, const std::string& file,
                                                 const std::vector<std::string>& key) {
  // A memo reached through a link is no memo of this project's.
  const Expected<std::string> text = disk.ReadFileNoLinks(fs::DiskName(file), kMaxRunMemoBytes);
  if (!text) return std::nullopt;
  return HeldOutput(*text, disk, [&key](const RunMemo& head) {
    if (head.key != key) return false;
    return std::all_of(head.env.begin(), head.env.end(), [](const auto& variable) {
      return LookupProcessEnv(variable.first) == variable.second;
    });
  });
}

// Keeps `memo` (its answers settled against `since`, the time they were first taken) where
// the next run looks for it.
void StoreMemo(fs::FileSystem& disk, const std::string& file, RunMemo memo, int64_t since) {
  SettleObservations(memo.observations, since);
  memo.parents = ParentDirs(disk, memo.dirs, memo.observations);
  const std::string text = EncodeRunMemo(memo);
  if (text.size() <= kMaxRunMemoBytes) {
    IgnoreError(disk.WriteFileNoLinks(fs::DiskName(file), text, 0644),
                "a memo not kept only makes the next run a full one");
  }
}

// Whether every answer `unmodified` gave during the run is what it answers now, over the
// record the run saved and the files as it left them: what the next run's templates are
// answered while the files stay so. A template that was answered otherwise (its own output
// not recorded yet, a file written or rewritten after it asked) would render otherwise in
// the next run, so this run leaves no memo for it; the next run is a full one, and leaves a
// memo once the answers no longer move. Looked up through `disk`, unobserved: these are no
// questions the run asked.
bool UnmodifiedSettled(const gencommon::AppGen& gen, const fs::FileReader& disk) {
  const std::vector<std::vector<std::string>> answers = gen.UnmodifiedAnswers();
  if (answers.empty()) return true;
  const std::vector<std::string> now = gen.UnmodifiedOn(disk);
  return std::all_of(answers.begin(), answers.end(),
                     [&now](const std::vector<std::string>& answer) { return answer == now; });
}

int64_t WallNanos(const clock::Clock& clock) {
  // Compared with file times, which the kernel takes from the same clock.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock.Now().time_since_epoch())
      .count();
}

}  // namespace

terminal::OptionFields<GenOptions> GenCodeCommand::DescribeOptions() {
  return terminal::OptionFields<GenOptions>()
      .Option("ModuleJobs", &GenOptions::ModuleJobs, "module-jobs",
              "maximum parallel module downloads")
      .Option("Refresh", &GenOptions::Refresh, "refresh",
              "regenerate unchanged once and gen files and remove files no template generates");
}

std::string GenCodeCommand::Doc() const {
  return terminal::GenerateDoc(Fields().record(), "migrate", kInfo.short_desc);
}

Status GenCodeCommand::Run(const Context& ctx) {
  VORN_ASSIGN_OR_RETURN(const std::string root, terminal::ResolvePath(ctx, "."), "");
  VORN_ASSIGN_OR_RETURN(fs::FileSystem* const disk, terminal::FileSystemOf(ctx), "");
  // Destroyed last: the lock is released after the record was saved.
  VORN_ASSIGN_OR_RETURN(const GenerationLock lock, LockGeneration(*disk, root), "");

  // A run that changed nothing, started again over the same disk, environment and program,
  // would change nothing again and print the same: its memo stands in for it.
  const std::string memo_file = gosem::Join({root, kRunMemoFile});
  const std::optional<std::vector<std::string>> key =
      MemoKey(ctx, *world_, root, services_.AppDef, options());
  if (key) {
    if (const std::optional<std::vector<OutputChunk>> output = HeldMemo(*disk, memo_file, *key)) {
      std::ostream& out = world_->out;
      for (const OutputChunk& chunk : *output) {
        std::ostream& stream = chunk.stream == 1 ? out : *warnings_;
        stream << chunk.text;
        stream.flush();
      }
      return Ok();
    }
  }
  IgnoreError(disk->Remove(fs::DiskName(memo_file)),
              "usually there is none; one left behind no longer holds once this run changed");

  const int64_t started = WallNanos(world_->clock);
  // Launches of gofmt aside: its output depends on its input alone.
  const auto outside_launches = [] {
    return process::LaunchesRequested() - gofmt::FormatterRuns();
  };
  const uint64_t launches = outside_launches();
  RunObserver observer(*disk);
  // The project root, resolved once: the writer, the runtimes and the output directory's
  // check all confine to it.
  Expected<fs::ConfinedRoot> confined_root = fs::ConfinedRoot::Resolve(observer.disk(), root);
  if (!confined_root) return Fail(Error::Wrap("resolve application root", confined_root.error()));
  OutputRecorder recorder;
  recorder.Attach(world_->out, 1);
  recorder.Attach(*warnings_, 2);
  recorder.Attach(world_->err, 2);
  const Context observed = terminal::WithFileSystem(ctx, observer.disk());
  const std::unique_ptr<gencommon::AppGen> gen = gencommon::NewAppGen(
      observer.disk(),
      gencommon::AppGenConfig{.ModTimesFile = std::string(kModTimesFile),
                              .RootDir = root,
                              .Root = *confined_root,
                              .Refresh = options().Refresh},
      *warnings_);
  Status result = Ok();
  {
    // The project runtime is closed when the generation ends, before the record is saved.
    Generation generation(*world_, *gen, *formatter_, *confined_root, options());
    result = generation.Run(observed);
  }
  // A record that cannot be saved is reported after the run's own errors, every failed write.
  gen->SaveAfter(result);
  recorder.Detach();

  const ProcessEnvUse env = ProcessEnvConsulted();
  if (key && result && !env.listed && !observer.unsettled() &&
      outside_launches() == launches && UnmodifiedSettled(*gen, *disk)) {
    // A run that changed nothing is its own memo. One that wrote leaves the memo of the run
    // after it, which finds every write in place: its questions asked again now, those about
    // what it changed answered as they are now, the files it wrote included.
    // The record is reached from the root's resolved path, the Go-format cache from the given
    // one as well as from the resolved one.
    const std::string_view real = confined_root->real();
    const std::string go_cache =
        gosem::Join({std::string_view(root), commands::kGoFormatCacheDir}) + "/";
    const std::string real_go_cache = gosem::Join({real, commands::kGoFormatCacheDir}) + "/";
    const auto in_go_cache = [&](std::string_view name) {
      return name.starts_with(go_cache) || name.starts_with(real_go_cache);
    };
    std::optional<AfterWrites> after;
    int64_t since = started;
    if (!observer.changed()) {
      after = AfterWrites{.dirs = observer.dirs(), .observations = observer.observations()};
    } else if (observer.wrote() && recorder.chunks().empty()) {
      // Only a run that printed nothing: what a run prints may tell of what it wrote, which
      // the run after it finds in place. Of what it wrote, only the record and the Go-format
      // cache may have been read before: they spare work and change nothing of what a run
      // does (any other file the run read and then changed could make the next one differ).
      since = WallNanos(world_->clock);
      const std::string record = gosem::Join({real, kModTimesFile});
      const std::string journal = gosem::Join({real, kModTimesJournal});
      after = ObserveAfterWrites(observer, *disk, [&](std::string_view name) {
        return name == record || name == journal || in_go_cache(name);
      });
    }
    // A Go-format cache entry is the formatter's output for the text it is named after, and
    // one missing or damaged is formatted again into the same: present or not, the run
    // writes and prints the same, so the memo's check does not ask about the cache.
    if (after) DropWorkSparingAnswers(after->observations, in_go_cache);
    if (after) StoreMemo(*disk, memo_file, RunMemo{.key = *key,
                                                   .env = ConsultedEnv(),
                                                   .dirs = std::move(after->dirs),
                                                   .observations = std::move(after->observations),
                                                   .output = recorder.chunks()},
                         since);
  }
  return result;
}

}  // namespace vorn::genc
