#pragma once
// WorkSet: write jobs of the generated-file writer, run concurrently, with their errors
// collected for the end of a phase.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/error.h"

namespace vorn::gencommon {

/// Runs every queued job at once on a pool the set owns, of a generous fixed size (four
/// threads per hardware thread): a job never waits for a free thread unless that many run
/// already. A job may queue further jobs but must not wait for them. Thread-safe. The
/// destructor waits for every queued job.
class WorkSet {
 public:
  using Job = std::function<Status()>;

  /// A pool of at most `max_threads` threads, started as jobs need them (0: the default).
  explicit WorkSet(std::size_t max_threads = 0);
  ~WorkSet();
  WorkSet(const WorkSet&) = delete;
  WorkSet& operator=(const WorkSet&) = delete;

  /// Counts the job and starts it; its error, if any, is added with Add. A job that throws
  /// adds "panic in job: <what>".
  void DoWork(Job job);
  /// Appends the error of a failed status; success is ignored.
  void Add(const Status& status);
  /// Waits until every job queued so far (and every job those queue) has ended; then Errors.
  std::vector<::vorn::Error> Wait();
  /// The errors of the finished jobs in the order they finished (a copy).
  std::vector<::vorn::Error> Errors() const;
  bool HasErrors() const;
  /// Success when there are no errors, else one error joining them (messages separated by
  /// line breaks).
  Status Error() const;

 private:
  void RunWorker();

  const std::size_t max_threads_;
  mutable std::mutex mu_;
  std::condition_variable work_ready_;
  std::condition_variable all_done_;
  std::vector<::vorn::Error> errs_;  // guarded by mu_
  std::deque<Job> queue_;            // guarded by mu_
  std::size_t pending_ = 0;          // guarded by mu_: queued or running jobs
  std::size_t idle_ = 0;             // guarded by mu_: workers waiting for a job
  bool stopping_ = false;            // guarded by mu_
  std::vector<std::jthread> threads_;  // guarded by mu_; last, so they stop first
};

}  // namespace vorn::gencommon
