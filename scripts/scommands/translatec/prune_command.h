#pragma once
// translate:prune: lists, or with --apply removes, the keys of a catalog that begin with a
// prefix and are not kept.

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/scommon/translate/registry.h"

namespace vorn::translatec {

struct PruneOptions {
  std::string Catalog;
  std::string Prefix;
  std::vector<std::string> Keep;
  bool Apply = false;
};

/// translate:prune --catalog=F --prefix=P [--keep=K,...] [--apply]. Parse fails with
/// "translate:prune requires --catalog and --prefix". Run: the catalog must resolve inside the
/// working directory; prints "prune: KEY" per key in byte order and the preview line, or with
/// --apply removes them, flushes the registry (catalog, cache state, runtime catalogs) and
/// prints the count; "No translation keys to prune." when there is none. The registry's errors
/// are returned unchanged.
class PruneCommand : public terminal::CommandBase<PruneCommand, PruneOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "translate:prune", .short_desc = "Preview or remove obsolete generated translation keys"};
  static terminal::OptionFields<PruneOptions> DescribeOptions();

  /// Prints to `out`, which must outlive the command.
  PruneCommand(std::shared_ptr<translate::Registry> registry, std::ostream& out)
      : registry_(std::move(registry)), out_(&out) {}

  /// The name and the description only: the options belong to each run.
  std::string Doc() const override { return DocWithoutOptions(); }
  Status Run(const Context& ctx) override;

 protected:
  Status Validate() override;

 private:
  std::shared_ptr<translate::Registry> registry_;
  std::ostream* out_;
};

}  // namespace vorn::translatec
