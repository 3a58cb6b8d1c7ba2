#pragma once
// The scope of a running script (its arguments, variables and environment view), carried in
// the context; the one handle through which the running script changes it (ScopeWriter); the
// expansion of script lines against it; and the environment as a running script sees it.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/terminal/syntax/script_parser.h"
#include "app/terminal/untrusted.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::terminal {

/// One script's scope. Each script file, script text and block gets its own, cloned from the
/// scope that started it; all lines of one script share it, so an assignment is seen by the
/// lines after it. The mutators serve the code that builds a scope before it runs; once it
/// runs, the context carries it read-only and only its script's ScopeWriter changes it.
class ScriptScope {
 public:
  /// A new scope for `args`; environment lookups go to `isolated` when it is set.
  ScriptScope(std::vector<std::string> args, std::shared_ptr<EnvOverlay> isolated);

  /// A new scope whose arguments are `args` and whose variables, environment overrides, hidden
  /// prefixes and overlay are this one's as they are now. They are shared rather than copied;
  /// later changes on either side are not seen by the other.
  std::shared_ptr<ScriptScope> Clone(std::vector<std::string> args) const;

  const std::vector<std::string>& args() const { return args_; }
  /// The value of named argument `name` (the last occurrence wins; a bare --name gives "").
  std::optional<std::string> argValue(std::string_view name) const;
  /// The words that gave named argument `name`, in order; null when it was never given.
  const std::vector<std::string>* named(std::string_view name) const;

  /// The value of script variable `name`, or null; valid until the scope next changes.
  const std::string* value(std::string_view name) const;
  /// Every script variable with its value.
  std::map<std::string, std::string, std::less<>> values() const;
  void SetValue(std::string name, std::string value);

  /// An override, else nothing for a hidden prefix, else the overlay alone when the scope has
  /// one, else the process environment.
  std::optional<std::string> lookupEnv(std::string_view name) const;
  /// Drops overrides under `hidden_prefixes`, hides those prefixes from the inherited
  /// environment, then takes `variables` as overrides.
  void ApplyEnvironment(const std::map<std::string, std::string>& variables,
                        std::span<const std::string> hidden_prefixes);

  /// Applies an assignment line ("set", name, "=", value) to the scope.
  [[nodiscard]] Status Set(std::span<const std::string> words);

 private:
  void ReadNamedArguments();

  std::vector<std::string> args_;
  std::map<std::string, std::vector<std::string>, std::less<>> named_;
  std::map<std::string, std::string, std::less<>> arg_values_;
  using Values = std::map<std::string, std::string, std::less<>>;
  // What a scope set itself (variables, environment overrides, hidden prefixes) over the layer
  // of the scope it was cloned from, so that a clone (one per block, nested blocks in one
  // another) shares its parent's state instead of copying it. A layer that a clone refers to
  // never changes: its owner copies its own part into a new layer before the next change.
  struct Layer {
    Values values;
    Values env;
    std::vector<std::string> hidden;
    std::shared_ptr<const Layer> parent;

    bool empty() const { return values.empty() && env.empty() && hidden.empty(); }
  };
  // The own layer, copied first when a clone refers to it.
  Layer& Detach();

  std::shared_ptr<Layer> layer_ = std::make_shared<Layer>();
  std::shared_ptr<EnvOverlay> isolated_;
};

/// The write access to a running script's scope: the one way its variables change while it
/// runs. The script runner makes one for each script it runs and hands it to that script's
/// lines through the context (WithRunningScript); a line's command writes through it
/// (data:load), the runner applies "set" lines through it. Concurrent work started by a
/// command (run:parallel, watch:changes, the scheduler) runs blocks, each of which gets a
/// clone and a writer of its own, so no two of them share writes. A writer belongs to the
/// thread that made it: writing from another thread is a defect and raises vorn::Panic("script
/// scope written from another thread"). Lives as long as its script runs.
class ScopeWriter {
 public:
  explicit ScopeWriter(std::shared_ptr<ScriptScope> scope);
  ScopeWriter(const ScopeWriter&) = delete;
  ScopeWriter& operator=(const ScopeWriter&) = delete;

  /// Sets script variable `name`, replacing an earlier value.
  void SetValue(std::string name, std::string value);
  /// Applies an assignment line ("set", name, "=", value); ScriptScope::Set's errors.
  [[nodiscard]] Status Set(std::span<const std::string> words);

  const std::shared_ptr<ScriptScope>& scope() const { return scope_; }

 private:
  void CheckThread() const;

  std::shared_ptr<ScriptScope> scope_;
  std::thread::id owner_;
};

/// The scope the context carries (read-only), or null.
std::shared_ptr<const ScriptScope> ScopeOf(const Context& ctx);
/// The writer of the script whose line runs in `ctx`, or null: outside a script, and in a
/// context made by WithScope (whose scope nobody writes through the context).
ScopeWriter* ScopeWriterOf(const Context& ctx);
/// A context that carries `scope` to read and no writer (null: no scope at all).
Context WithScope(const Context& ctx, std::shared_ptr<const ScriptScope> scope);
/// A context for the lines of the script that `writer` writes for: its scope to read, and the
/// writer. `writer` must outlive every use of the context.
Context WithRunningScript(const Context& ctx, ScopeWriter& writer);
/// A clone of the context's scope with `args`, or a new scope whose overlay is the context's
/// untrusted overlay.
std::shared_ptr<ScriptScope> ScopeFrom(const Context& ctx, std::vector<std::string> args);

/// The running script's view of the environment (scope, untrusted overlay, process).
std::optional<std::string> LookupEnv(const Context& ctx, std::string_view name);

/// Replaces $NAME, ${NAME} and the one-character special names ($1, $*, $#, $$, $@, $!, $?, $-)
/// with LookupEnv's value ("" when unset); a malformed ${...} is dropped; any other "$" is kept.
std::string ExpandEnvironment(const Context& ctx, std::string_view text);

/// A context whose scope (a clone of the running one with the same arguments, or a new one)
/// hides `hidden_prefixes` and overrides `variables`. The process environment is untouched.
Context WithScriptEnvironment(const Context& ctx,
                              const std::map<std::string, std::string>& variables,
                              std::span<const std::string> hidden_prefixes = {});

/// The longest word that expansion may produce, in bytes: no more than one script line may
/// hold, so that placeholders referring to each other cannot double a value line after line.
inline constexpr std::size_t kMaxExpandedWordBytes = kMaxScriptLineBytes;
/// The most bytes that expansion may produce for one line, all its expanded words and splices
/// together; words that stay as written do not count.
inline constexpr std::size_t kMaxExpandedLineBytes = kMaxScriptLineBytes;

/// Expands one value: each {{name}} placeholder is replaced once, left to right (host.os,
/// host.arch, args.NAME and arg.NAME, env.NAME, script variables; unknown names stay as
/// written). A result longer than kMaxExpandedWordBytes fails with "expanded word too long
/// (over N bytes)" (kResourceExhausted) before it is built.
[[nodiscard]] Expected<std::string> ExpandScriptValue(const Context& ctx, const ScriptScope& scope,
                                                      std::string_view value);

/// Expands the words of one script line. Words that are the values of `deferred` options stay
/// verbatim; a whole word {{args}} or {{args.NAME}} splices script arguments. Besides the word
/// bound of ExpandScriptValue, the expansions of the line together are held to
/// kMaxExpandedLineBytes ("expanded line too long (over N bytes)", kResourceExhausted).
[[nodiscard]] Expected<std::vector<std::string>> ExpandScriptLine(
    const Context& ctx, const ScriptScope& scope, std::span<const std::string> words,
    std::span<const std::string> deferred);
/// As above, moving the words that stay as written out of `words` rather than copying them.
[[nodiscard]] Expected<std::vector<std::string>> ExpandScriptLine(
    const Context& ctx, const ScriptScope& scope, std::vector<std::string>&& words,
    std::span<const std::string> deferred);

}  // namespace vorn::terminal
