#pragma once
// PullAll: the concurrent fetch of every declared module, at most a given number at a time.

#include <cstdint>
#include <functional>
#include <span>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/scommands/modulesc/module.h"

namespace vorn::modulesc {

/// The fetch of one module; called from several threads at once, each with its own copy of
/// a declaration.
using PullFunction = std::function<Status(const Context& ctx, const PullSpec& spec)>;

/// The fetch when fewer than one job is asked for.
inline constexpr int64_t kDefaultModuleJobs = 4;

/// Runs `pull` for every declaration, never more than `jobs` at a time (kDefaultModuleJobs
/// when below 1). A failure stops or cancels no other fetch; once all have ended, the
/// failures are returned joined in declaration order, each as "module %q: %w", one per line.
[[nodiscard]] Status PullAll(const Context& ctx, std::span<const PullSpec> pulls, int64_t jobs,
                             const PullFunction& pull);

}  // namespace vorn::modulesc
