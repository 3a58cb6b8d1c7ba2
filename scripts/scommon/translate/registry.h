#pragma once
// Registry: the translation catalogs of one run, loaded at most once each and written back
// together. The command table makes one per process for the translation commands.

namespace vorn::translate {

/// The catalog registry of one run, made empty (no catalogs, no runtime paths) and shared by
/// the commands that hold it, so it is neither copied nor moved.
// TODO: catalogs, definitions and the flush arrive with the translation commands (a later
// issue); until then it only stands for the one shared value.
class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
};

}  // namespace vorn::translate
