#include "scripts/scommands/modulesc/pull_all.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

#include "platform/gosem/strconv.h"

namespace vorn::modulesc {

Status PullAll(const Context& ctx, std::span<const PullSpec> pulls, int64_t jobs,
               const PullFunction& pull) {
  if (jobs < 1) jobs = kDefaultModuleJobs;
  // As many workers as may run at once, each taking the next declaration until none is
  // left: the same bound as one task per declaration behind a semaphore, without a thread
  // for every declaration. Each outcome has a slot of its own.
  const std::size_t workers = std::min(pulls.size(), static_cast<std::size_t>(jobs));
  std::vector<std::optional<Error>> slots(pulls.size());
  std::atomic<std::size_t> next{0};
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
      threads.emplace_back([&] {
        for (std::size_t i = next++; i < pulls.size(); i = next++) {
          const PullSpec spec = pulls[i];
          if (Status status = pull(ctx, spec); !status) {
            slots[i] = Error::Wrap("module " + gosem::Quote(spec.Name), status.error());
          }
        }
      });
    }
  }  // the threads are joined here
  std::vector<Error> failures;
  for (auto& slot : slots) {
    if (slot) failures.push_back(std::move(*slot));
  }
  if (failures.empty()) return Ok();
  return Fail(Error::Join(failures));
}

}  // namespace vorn::modulesc
