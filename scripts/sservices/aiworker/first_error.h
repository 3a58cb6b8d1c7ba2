#pragma once
// FirstError: the first failure of a group of tasks running on their own threads; the first
// failure cancels the group's context at once.

#include <mutex>
#include <optional>
#include <utility>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::aiworker {

/// Collects the results of concurrent tasks. Safe to call from any thread.
class FirstError {
 public:
  explicit FirstError(Canceller cancel) : cancel_(std::move(cancel)) {}

  /// Keeps `result`'s error when it is the first, and cancels the group on any failure.
  void Add(const Status& result);
  /// The first error added; success when none was.
  [[nodiscard]] Status Result() const;

 private:
  Canceller cancel_;
  mutable std::mutex mu_;
  std::optional<Error> first_;  // guarded by mu_
};

}  // namespace vorn::aiworker
