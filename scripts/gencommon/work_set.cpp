/*
 * Runs jobs from one queue on threads started on demand, and gathers their errors. One mutex
 * guards the queue, the counters and the errors; it is released while a job runs, so jobs can call
 * DoWork and Add themselves.
 */
#include "scripts/gencommon/work_set.h"

#include <exception>
#include <utility>

namespace vorn::gencommon {

WorkSet::WorkSet(std::size_t max_threads)
    : max_threads_(max_threads != 0
                       ? max_threads
                       : std::max<std::size_t>(4, 4 * std::thread::hardware_concurrency())) {}

WorkSet::~WorkSet() {
  // All jobs must end before stopping_ is set, as running ones may still queue more.
  Wait();
  std::vector<std::jthread> threads;
  {
    std::scoped_lock lock(mu_);
    stopping_ = true;
    // The threads are moved out so that they are joined without mu_ held; a worker needs it to
    // wake and return.
    threads.swap(threads_);
  }
  work_ready_.notify_all();
  // The jthreads join as `threads` goes out of scope.
}

void WorkSet::DoWork(Job job) {
  std::unique_lock lock(mu_);
  ++pending_;
  queue_.push_back(std::move(job));
  if (idle_ > 0) {
    // One waiting worker takes it; the others sleep on, so a burst of jobs wakes no more
    // threads than it needs.
    lock.unlock();
    work_ready_.notify_one();
  } else if (threads_.size() < max_threads_) {
    threads_.emplace_back([this] { RunWorker(); });
  }
}

void WorkSet::RunWorker() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, nothing left
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    Status status;
    try {
      status = job();
    } catch (const std::exception& e) {
      status = Fail(std::string("panic in job: ") + e.what());
    } catch (...) {
      status = Fail("panic in job");
    }
    // Whatever the job captured is released before it counts as done, and outside the lock.
    job = nullptr;
    lock.lock();
    // The error is stored before the count drops, so Wait returns it.
    if (!status) errs_.push_back(status.error());
    if (--pending_ == 0) all_done_.notify_all();
  }
}

void WorkSet::Add(const Status& status) {
  if (status) return;
  std::scoped_lock lock(mu_);
  errs_.push_back(status.error());
}

std::vector<::vorn::Error> WorkSet::Wait() {
  std::unique_lock lock(mu_);
  all_done_.wait(lock, [this] { return pending_ == 0; });
  return errs_;
}

std::vector<::vorn::Error> WorkSet::Errors() const {
  std::scoped_lock lock(mu_);
  return errs_;
}

bool WorkSet::HasErrors() const {
  std::scoped_lock lock(mu_);
  return !errs_.empty();
}

Status WorkSet::Error() const {
  std::scoped_lock lock(mu_);
  if (errs_.empty()) return Ok();
  return Fail(::vorn::Error::Join(errs_));
}

}  // namespace vorn::gencommon
