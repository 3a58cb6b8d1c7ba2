/*
 * Binds the command's four flags, refuses a line that lacks a catalog or a prefix, and asks the
 * registry which keys are to go. Both modes print the same listing first; with the apply flag the
 * listed keys are then handed back to the registry for removal and flushed.
 */
#include "scripts/scommands/translatec/prune_command.h"

#include <ostream>
#include <set>
#include <span>

#include "app/terminal/option_fields.h"
#include "scripts/scommands/translatec/confined.h"

namespace vorn::translatec {

terminal::OptionFields<PruneOptions> PruneCommand::DescribeOptions() {
  return terminal::OptionFields<PruneOptions>()
      .Option("Catalog", &PruneOptions::Catalog, "catalog", "catalog JSON path")
      .Option("Prefix", &PruneOptions::Prefix, "prefix", "only prune keys with this prefix")
      .Option("Keep", &PruneOptions::Keep, "keep", "comma-separated generated keys to keep")
      .Option("Apply", &PruneOptions::Apply, "apply",
              "apply removals; without this flag only preview");
}

Status PruneCommand::Validate() {
  if (options().Catalog.empty() || options().Prefix.empty()) {
    return FailInvalid("translate:prune requires --catalog and --prefix");
  }
  return Ok();
}

Status PruneCommand::Run(const Context& ctx) {
  const PruneOptions& o = options();
  // Checked before the registry is asked, so a catalog outside the working directory goes no
  // further. The one path is viewed as a span of length 1, without a copy.
  VORN_TRY(Confined(ctx, std::span<const std::string>(&o.Catalog, 1)), "");
  const std::set<std::string> keep(o.Keep.begin(), o.Keep.end());
  VORN_ASSIGN_OR_RETURN(const std::vector<std::string> keys,
                        registry_->Prune(o.Catalog, o.Prefix, keep), "");
  std::ostream& out = *out_;
  // Returns ahead of ApplyPrune and Flush, so even with --apply nothing is flushed when no key
  // matches.
  if (keys.empty()) {
    out << "No translation keys to prune.\n";
    return Ok();
  }
  for (const std::string& key : keys) out << "prune: " << key << '\n';
  if (!o.Apply) {
    out << "Preview only: " << keys.size()
        << " key(s) would be removed. Re-run with --apply to persist.\n";
    return Ok();
  }
  // Takes the very list printed above. If the removal or the flush fails, the "prune:" lines are
  // already out but the count is not.
  VORN_TRY(registry_->ApplyPrune(o.Catalog, keys), "");
  VORN_TRY(registry_->Flush(), "");
  out << "Pruned " << keys.size() << " translation key(s).\n";
  return Ok();
}

}  // namespace vorn::translatec
