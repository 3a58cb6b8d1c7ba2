/*
 * Runs the generated-file writer in its cleaning mode, with a callback that decides for each
 * recorded file whether it may be removed. Removal and saving the record are two phases, each
 * followed by a wait that collects its errors.
 */
#include "scripts/scommands/cleanc/clean.h"

#include <vector>

#include "app/terminal/option_fields.h"
#include "app/terminal/working_dir.h"
#include "platform/fs/resolve.h"
#include "scripts/gencommon/app_gen.h"

namespace vorn::cleanc {
namespace {

Status Joined(const std::vector<Error>& errors) {
  if (errors.empty()) return Ok();
  return Fail(Error::Join(errors));
}

}  // namespace

std::string GenCodeCommand::Doc() const {
  return terminal::GenerateDoc(terminal::DocRecord{}, "cleancode", kInfo.short_desc);
}

Status GenCodeCommand::Run(const Context& ctx) {
  VORN_ASSIGN_OR_RETURN(const std::string root, terminal::ResolvePath(ctx, "."), "");
  VORN_ASSIGN_OR_RETURN(fs::FileSystem* const disk, terminal::FileSystemOf(ctx), "");
  gencommon::AppGen gen(*disk,
                        gencommon::AppGenConfig{.ModTimesFile = ".vorn/modtimes.json",
                                                .RootDir = root,
                                                .Refresh = false},
                        *warnings_);
  // Returning true approves removal; a file whose time differs from the recorded instant was
  // edited and is kept.
  gen.Clean([disk](const std::string& path, const gosem::Time& recorded) -> Expected<bool> {
    // A file that cannot be looked up is approved: the writer then finds it missing and only
    // drops its record.
    const Expected<fs::FileInfo> info = fs::StatAt(*disk, path);
    if (!info) return true;
    return gosem::SameInstant(gencommon::TimeOfFile(*info), recorded);
  });
  // Returning here on any removal error skips Save, so the old record survives for another run.
  VORN_TRY(Joined(gen.Wait()), "");
  gen.Save();
  return Joined(gen.Wait());
}

}  // namespace vorn::cleanc
