#pragma once
// watch:changes: a project's development loop. It polls named file sets; after a change it
// runs the onchange script blocks one after another, then the run script blocks side by
// side, stopping the previous run blocks first, until its context is cancelled or a failure
// ends it. Files are compared by size and CRC-32 of their content, never by time.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/command.h"
#include "app/terminal/command_base.h"
#include "app/terminal/syntax/source_location.h"
#include "app/terminal/terminal.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/clock/clock.h"

namespace vorn::runc {

/// The help of watch:changes.
inline constexpr std::string_view kWatchDoc =
    "Command: watch:changes\n"
    "Description: Watch files, run onchange scripts, then restart named vorn scripts when they "
    "change\n"
    "\n"
    "Usage:\n"
    "  watch:changes --watch:app=static/app --onchange:build=<<EOF\n"
    "  re\n"
    "  EOF --run:server=<<EOF\n"
    "  serve\n"
    "  EOF\n"
    "\n"
    "Options: --debounce=400ms --on-error=exit|wait --stop-timeout=20s --env-file=path "
    "(repeatable)\n";

/// One entry of a snapshot: the size the file system reports and the CRC-32 (IEEE) of the
/// content (0 for a directory). Modification times play no part.
struct FileSnapshot {
  std::int64_t Size = 0;
  std::uint32_t Hash = 0;
  friend bool operator==(const FileSnapshot&, const FileSnapshot&) = default;
};

/// Entries keyed by the watch name, "::" and the cleaned absolute path.
using WatchSnapshot = std::map<std::string, FileSnapshot>;

/// The watch name of a snapshot key: the text before the first "::" (the whole key without).
std::string_view WatchNameFromKey(std::string_view key);

/// The names of the watches with a key present in one snapshot only or with differing
/// entries, sorted, without repeats; empty when nothing changed.
std::vector<std::string> ChangedWatchNames(const WatchSnapshot& before, const WatchSnapshot& after);

/// A snapshot of every watch (name to path as written), resolved within the working
/// directory of `ctx` and read through it. A path that does not exist adds nothing. A regular
/// file is hashed by its content in 4096-byte reads; a directory is walked without following
/// links (entries that vanish meanwhile are skipped); a link inside it is hashed by the
/// content of its target when that is a regular file inside the working directory, by its own
/// text when the target lies outside, and as empty content when the target is a directory, a
/// FIFO or a device, as every FIFO, device and socket is (so a poll never blocks and never
/// reads outside). Errors: "watch:%s resolve path: %w", "watch:%s stat %q: %w", "watch:%s hash
/// %q: %w" for a watched file, "hash %q: %w" for an entry of a walk, the walk's own errors
/// unchanged.
[[nodiscard]] Expected<WatchSnapshot> BuildNamedWatchSnapshot(
    const Context& ctx, const std::map<std::string, std::string>& watches);

class WatchChangesCommand : public terminal::CommandBase<WatchChangesCommand, terminal::NoOptions>,
                            public terminal::DeferredScriptCommand {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "watch:changes",
      .short_desc = "Watch file changes and restart named scripts",
      .positional = terminal::PositionalArgs::kAll};

  /// Scripts run on `terminal` (the main terminal); every wait is on `clock`. Both outlive
  /// the command and its parsed copies.
  WatchChangesCommand(terminal::Terminal& terminal, clock::Clock& clock);

  std::string Doc() const override { return std::string(kWatchDoc); }
  /// "onchange:" and "run:": their bodies reach Parse unexpanded.
  std::vector<std::string> DeferredScriptArgs() const override { return {"onchange:", "run:"}; }

  /// Runs cycles until the context is cancelled (its error, joined with a failed stop) or a
  /// failure ends it; never returns success. Every line it prints itself goes to the
  /// terminal's output: "onchange:%s starting", "onchange:%s finished", "run:%s starting",
  /// "run:%s stopped", "run:%s canceled", "watch: generation failed: %v; waiting for source
  /// changes", "watch: task failed: %v; waiting for source changes". A failed snapshot ends
  /// it whatever the on-error mode; run scripts that do not stop within the stop timeout
  /// plus the shutdown margin end it with "watch: tasks did not stop before shutdown
  /// deadline" (they are abandoned); a container left behind (DockerCleanupError) ends it.
  /// On every way out the poller is stopped and waited for.
  Status Run(const Context& ctx) override;

  /// The time between two polls; zero or less is 1 s. No option sets it.
  std::chrono::nanoseconds pollInterval{0};
  /// What stopping run scripts waits beyond the stop timeout: 30 s. No option sets it.
  std::chrono::nanoseconds shutdownMargin = std::chrono::seconds(30);

 protected:
  /// Reads the words as "--name=value", checked in order: "invalid watch argument %q",
  /// "watch argument %q must use --name=value format", "watch argument %q cannot be empty",
  /// "invalid --%s duration", "--on-error must be wait or exit", "watch name cannot be empty",
  /// "watch %q defined more than once", the same two for onchange and run, "unsupported watch
  /// argument %q"; then "at least one --watch:<name>=path argument is required" and "at least
  /// one --run:<name>=body argument is required".
  Status Validate() override;

 private:
  struct Abandoned;

  terminal::Terminal* terminal_;
  clock::Clock* clock_;
  std::map<std::string, std::string> watches_;
  std::map<std::string, std::string> onchange_;
  std::map<std::string, std::string> runs_;
  std::chrono::nanoseconds debounce_ = std::chrono::milliseconds(400);
  std::string onError_ = "exit";
  std::chrono::nanoseconds stopTimeout_ = std::chrono::seconds(20);
  std::vector<std::string> envFiles_;
  std::map<std::string, terminal::SourceLocation> sources_;
  // The run tasks that did not stop in time, shared by the registered value and its parsed
  // copies (see watch.cpp).
  std::shared_ptr<Abandoned> abandoned_;
};

}  // namespace vorn::runc
