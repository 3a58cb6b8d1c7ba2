#include "scripts/gencommon/work_set.h"

#include <exception>
#include <utility>

namespace vorn::gencommon {

WorkSet::WorkSet(std::size_t max_threads)
    : max_threads_(max_threads != 0
                       ? max_threads
                       : std::max<std::size_t>(4, 4 * std::thread::hardware_concurrency())) {}

WorkSet::~WorkSet() {
  Wait();
  std::vector<std::jthread> threads;
  {
    std::scoped_lock lock(mu_);
    threads.swap(threads_);
  }
  for (std::jthread& thread : threads) thread.request_stop();
  work_ready_.notify_all();
  // The jthreads join as `threads` goes out of scope.
}

void WorkSet::DoWork(Job job) {
  std::scoped_lock lock(mu_);
  ++pending_;
  queue_.push_back(std::move(job));
  if (idle_ == 0 && threads_.size() < max_threads_) {
    threads_.emplace_back([this](std::stop_token stop) { RunWorker(std::move(stop)); });
  } else {
    work_ready_.notify_one();
  }
}

void WorkSet::RunWorker(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    const bool got = work_ready_.wait(lock, stop, [this] { return !queue_.empty(); });
    --idle_;
    if (!got) return;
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
    job = nullptr;
    lock.lock();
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
