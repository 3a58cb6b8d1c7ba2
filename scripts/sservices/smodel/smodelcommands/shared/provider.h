#pragma once
// Provider: what the statements of the model language change the model under construction
// through. The model provider implements it; tests of a statement hand in their own.

#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/syntax/source_location.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::smodelcommands::shared {

/// The arguments of an entity statement: its eight texts as written (empty when not given)
/// and where the system text was written (invalid when it was not read from a file).
struct EntityArgs {
  std::string Name;
  std::string Base;
  std::string Label;
  std::string Description;
  std::string Props;
  std::string Relations;
  std::string Constraints;
  std::string System;
  terminal::SourceLocation SystemSource;
};

class Provider {
 public:
  virtual ~Provider();

  /// The application's name, output directory, Go prefix, terminal prefix, default language
  /// and supported languages, each set at most once to a value other than its default. The
  /// first failing setting ends it; the earlier ones keep their new values.
  [[nodiscard]] virtual Status SetApp(std::string_view name, std::string_view out_dir,
                                      std::string_view go_prefix,
                                      std::string_view terminal_prefix,
                                      std::string_view default_language,
                                      const std::vector<std::string>& supported_languages) = 0;
  /// Appends a role; a name used before adds a second role of that name.
  [[nodiscard]] virtual Status AddRole(std::string_view name, bool super) = 0;

  // The entity statements. Each reads the eight texts of `args` under `ctx`, the statement's;
  // the system block is read without a location.
  // Add: an ordinary entity, from the base when one is given; extend: the base's fields plus
  // new ones, a repeated name refused; overwrite: a repeated name replaces the base's field.
  // The base variants store a base entity only. Errors: "base entity %q not found" and the
  // errors of the property, relation, constraint and system texts.
  [[nodiscard]] virtual Status AddEntity(const Context& ctx, const EntityArgs& args) = 0;
  [[nodiscard]] virtual Status AddBaseEntity(const Context& ctx, const EntityArgs& args) = 0;
  [[nodiscard]] virtual Status ExtendEntity(const Context& ctx, const EntityArgs& args) = 0;
  [[nodiscard]] virtual Status ExtendBaseEntity(const Context& ctx, const EntityArgs& args) = 0;
  [[nodiscard]] virtual Status OverwriteEntity(const Context& ctx, const EntityArgs& args) = 0;
  [[nodiscard]] virtual Status OverwriteBaseEntity(const Context& ctx, const EntityArgs& args) = 0;
};

/// A provider that also takes where the system text was written, so that the errors of the
/// system block name the model file and line of their statement.
class SourceAwareProvider {
 public:
  virtual ~SourceAwareProvider();

  [[nodiscard]] virtual Status AddEntityAt(const Context& ctx, const EntityArgs& args,
                                           const terminal::SourceLocation& system_source) = 0;
  [[nodiscard]] virtual Status AddBaseEntityAt(const Context& ctx, const EntityArgs& args,
                                               const terminal::SourceLocation& system_source) = 0;
  [[nodiscard]] virtual Status ExtendEntityAt(const Context& ctx, const EntityArgs& args,
                                              const terminal::SourceLocation& system_source) = 0;
  [[nodiscard]] virtual Status ExtendBaseEntityAt(
      const Context& ctx, const EntityArgs& args,
      const terminal::SourceLocation& system_source) = 0;
  [[nodiscard]] virtual Status OverwriteEntityAt(const Context& ctx, const EntityArgs& args,
                                                 const terminal::SourceLocation& system_source) = 0;
  [[nodiscard]] virtual Status OverwriteBaseEntityAt(
      const Context& ctx, const EntityArgs& args,
      const terminal::SourceLocation& system_source) = 0;
};

}  // namespace vorn::smodelcommands::shared
