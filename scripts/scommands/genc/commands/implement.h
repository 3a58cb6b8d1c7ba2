#pragma once
// Named implementations: recipe bodies that modules and the project register under a name
// (implement), that a later recipe may replace once (implement:overwrite), and that all run
// at once, each in the place it was registered, when registration closes (implement:close,
// or the end of the generation run). One ImplementRegistry serves a whole run.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/terminal.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::commands {

class Runtime;

/// One registered implementation: the snapshot runtime (a child of the registering runtime
/// with its output base and data) and the recipe text it runs.
struct ImplementEntry {
  std::shared_ptr<Runtime> runtime;
  std::string body;
};

/// The registry of one run. Every operation holds the registry's lock for its whole length;
/// the lock is not held while implementations run. Thread-safe.
class ImplementRegistry {
 public:
  ImplementRegistry() = default;
  ImplementRegistry(const ImplementRegistry&) = delete;
  ImplementRegistry& operator=(const ImplementRegistry&) = delete;

  /// Records `entry` under `name`. Errors (kFailedPrecondition): "implement --name %q:
  /// registration is closed", "implement --name %q: already registered"; nothing changes then.
  [[nodiscard]] Status Register(const std::string& name, ImplementEntry entry);
  /// Records the replacement of `name`, which need not be registered yet. Errors:
  /// "implement:overwrite --name %q: registration is closed", "implement:overwrite --name %q:
  /// already overwritten".
  [[nodiscard]] Status OverwriteImplementation(const std::string& name, ImplementEntry entry);
  /// Closes the registry (for good, also when this fails) and returns the implementations in
  /// ascending byte order of their names, each the overwrite when one was given. Errors:
  /// "implementation registry is already closed"; "implement:overwrite --name %q: no
  /// implementation registered to overwrite" for an overwrite of a name never registered.
  [[nodiscard]] Expected<std::vector<ImplementEntry>> Close();
  bool Closed() const;
  /// Closes the registry, then runs every implementation at once, one thread each, with
  /// `ctx`, and waits for all of them: the closing error unchanged (nothing runs), or the
  /// failures joined one per line in name order, whatever order they finished in.
  [[nodiscard]] Status Run(const Context& ctx);
  /// Drops the entries that never ran. Their snapshot runtimes hold this registry, so the
  /// owner of a run that ends before its implementations ran calls this to let both go.
  void Release();

 private:
  mutable std::mutex mu_;
  std::map<std::string, ImplementEntry> base_;       // guarded by mu_
  std::map<std::string, ImplementEntry> overwrite_;  // guarded by mu_
  bool closed_ = false;                              // guarded by mu_
};

/// Registers implement, implement:overwrite and implement:close of `runtime` in `terminal`.
void RegisterImplementCommands(Runtime& runtime, terminal::Terminal& terminal);

}  // namespace vorn::commands
