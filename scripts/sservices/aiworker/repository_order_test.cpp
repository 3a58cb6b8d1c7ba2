/*
 * Checks order and filtering against a table of alias and merged pairs, then checks that writes
 * through the returned references reach the caller's vector. Both tests build their input with one
 * helper, which sets just the two fields the ordering reads.
 */
#include "scripts/sservices/aiworker/repository_order.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vorn::aiworker {
namespace {

using ::testing::ElementsAreArray;

std::vector<WorkerRepository> Repositories(const std::vector<std::pair<std::string, bool>>& rows) {
  std::vector<WorkerRepository> repositories;
  for (const auto& [alias, merged] : rows) {
    WorkerRepository repository;
    repository.Alias = alias;
    repository.Merged = merged;
    repositories.push_back(repository);
  }
  return repositories;
}

TEST(ModulesThenProject, ModulesInTheirOrderThenTheProjectWithoutMergedOnes) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, bool>> repositories;
    std::vector<std::string> want;
  } cases[] = {
      {"empty", {}, {}},
      {"project alone", {{"project", false}}, {"project"}},
      {"project listed first goes last",
       {{"project", false}, {"a", false}, {"b", false}},
       {"a", "b", "project"}},
      {"modules keep their order", {{"z", false}, {"project", false}, {"a", false}},
       {"z", "a", "project"}},
      {"merged module left out", {{"a", true}, {"b", false}, {"project", false}},
       {"b", "project"}},
      {"merged project left out", {{"project", true}, {"a", false}}, {"a"}},
      {"no project", {{"a", false}, {"b", false}}, {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Held in a named variable because ModulesThenProject takes a non-const reference, which a
    // temporary cannot bind to, and because the returned entries point into it.
    std::vector<WorkerRepository> repositories = Repositories(c.repositories);
    std::vector<std::string> got;
    for (const WorkerRepository& repository : ModulesThenProject(repositories)) {
      got.push_back(repository.Alias);
    }
    // Compares length as well as order, so a merged entry that slipped through fails the case too.
    EXPECT_THAT(got, ElementsAreArray(c.want));
  }
}

TEST(ModulesThenProject, EntriesChangeTheRunsOwnRepositories) {
  std::vector<WorkerRepository> repositories = Repositories({{"project", false}, {"a", false}});
  // Each wrapper converts to a plain reference, so the assignment changes the element itself.
  for (WorkerRepository& repository : ModulesThenProject(repositories)) {
    repository.Commit = repository.Alias + "-head";
  }
  // The input vector keeps its own order: project stays at index 0 though the loop visits it last.
  EXPECT_EQ(repositories[0].Commit, "project-head");
  EXPECT_EQ(repositories[1].Commit, "a-head");
}

}  // namespace
}  // namespace vorn::aiworker
