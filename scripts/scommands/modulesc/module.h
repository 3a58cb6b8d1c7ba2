#pragma once
// The records of workspace modules: one declaration of the project's module manifest
// (PullSpec), one file copy a module declares (CopySpec) and one loaded module (Module).

#include <string>
#include <vector>

namespace vorn::modulesc {

/// One `pull` line of herd/_modules.vorn.
struct PullSpec {
  /// "git" (fetched from From) or "blank" (a directory that must already exist).
  std::string Type;
  /// The alias: the module's directory name and its key everywhere else.
  std::string Name;
  std::string From;
  /// The revision; at most one of the three is set, none for a blank module.
  std::string Tag;
  std::string Branch;
  std::string Commit;
  /// The module's directory when the workspace file resolved it, else empty; the manifest
  /// cannot set it.
  std::string resolvedDir;

  friend bool operator==(const PullSpec&, const PullSpec&) = default;
};

/// One `files:copy` line of a module manifest.
struct CopySpec {
  /// The source inside the module, a file or a directory; may hold ${...} template values.
  std::string From;
  /// The destination directory inside the application's output directory; may hold values.
  std::string To;
  /// "old=>new" replacements, applied in order.
  std::vector<std::string> Replace;
  /// Directory names skipped anywhere below the source.
  std::vector<std::string> IgnoreDirs;
  /// Write in the writer's force mode.
  bool Force = false;

  friend bool operator==(const CopySpec&, const CopySpec&) = default;
};

/// One loaded module: its directory and what its _module_main.vorn registered, in manifest
/// order. The script paths are absolute and existed when they were registered.
struct Module {
  std::string Name;
  std::string Dir;
  std::vector<std::string> ModelScripts;
  std::vector<std::string> GenerateScripts;
  std::vector<std::string> TranslationScripts;
  std::vector<CopySpec> Copies;
};

}  // namespace vorn::modulesc
