// The pool sizes the server sets and the places taken in each pool.

#include <mutex>

#include "scripts/sservices/aiworker/run.h"

namespace vorn::aiworker {

namespace {

bool ValidSize(std::int64_t size) { return size >= 0 && size <= kMaxPoolSize; }

}  // namespace

void Worker::applyPools(const WorkerPools& sizes, std::int64_t revision) {
  if (revision <= 0 || !ValidSize(sizes.Codex) || !ValidSize(sizes.Claude) ||
      !ValidSize(sizes.Chat)) {
    return;
  }
  const std::scoped_lock lock(poolsMu);
  if (revision < poolRevision) return;
  pools = sizes;
  poolRevision = revision;
}

std::int64_t Worker::poolCapacity(std::string_view pool) const {
  const std::scoped_lock lock(poolsMu);
  if (pool == "codex") return pools.Codex;
  if (pool == "claude") return pools.Claude;
  return pools.Chat;
}

bool Worker::reservePool(const std::string& pool) {
  const std::scoped_lock lock(poolsMu);
  const std::int64_t size = pool == "codex"    ? pools.Codex
                            : pool == "claude" ? pools.Claude
                                               : pools.Chat;
  std::int64_t& busy = poolBusy[pool];
  if (busy >= size) return false;
  ++busy;
  return true;
}

void Worker::releasePool(const std::string& pool) {
  const std::scoped_lock lock(poolsMu);
  --poolBusy[pool];
}

}  // namespace vorn::aiworker
