#pragma once
// What the orchestrator's tests share: a project binding, valid releases and scheduled jobs,
// instants, and a journal opened on an in-memory disk.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/crypto/crypto.h"
#include "platform/fs/testing/fake_file_system.h"
#include "platform/json/writer.h"
#include "platform/gosem/rfc3339.h"
#include "scripts/sservices/orchestrator/control_plane.h"
#include "scripts/sservices/orchestrator/journal.h"
#include "scripts/sservices/orchestrator/records.h"
#include "testing/expected_matchers.h"

namespace vorn::orchestrator::journal_testing {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

/// The project binding {p, t, [prod], [main]}.
inline Binding ProjectBinding() {
  return Binding{.Project = "p", .Target = "t", .Stages = {"prod"}, .Branches = {"main"}};
}

/// A pinned image reference.
inline std::string Pinned(std::string_view name) {
  return "registry.example/" + std::string(name) + "@sha256:" + std::string(64, 'c');
}

/// A release of stage "prod" that passes Validate against ProjectBinding; `version` (when
/// positive) goes into its manifest.
inline Release MakeRelease(std::string_view id, int64_t version = 0,
                           std::string_view stage = "prod") {
  return Release{.ID = std::string(id),
                 .Stage = std::string(stage),
                 .Commit = std::string(40, 'a'),
                 .Branch = "main",
                 .Bundle = std::string(64, 'b'),
                 .Manifest = {version > 0 ? "{\"version\":" + std::to_string(version) + "}"
                                          : std::string("{}")},
                 .Images = {{"runtime", Pinned("runtime")}},
                 .SecretVersion = "s1",
                 .Schedule = scheduler::Definition{}};
}

/// A job that runs `script` every `every` on stage `stage`, normalised.
inline scheduler::Job EveryJob(std::string_view name, std::string_view every,
                               std::string_view stage = "prod") {
  scheduler::Job job{.Name = std::string(name),
                     .Script = "jobs/" + std::string(name) + ".vorn",
                     .Stage = std::string(stage),
                     .Every = std::string(every)};
  EXPECT_TRUE(job.Normalize().has_value());
  return job;
}

/// The instant `seconds` after 2026-12-01T00:00:00Z, shown in UTC.
inline gosem::Time At(int64_t seconds) {
  return gosem::Time{.unix_seconds = 1'796'083'200 + seconds};
}

/// The control plane's preparation key pair, made from a fixed seed.
inline crypto::Ed25519KeyPair PreparationKeys() {
  Expected<crypto::Ed25519KeyPair> keys = crypto::Ed25519FromSeed(std::string(32, '\x07'));
  VORN_CHECK(keys.has_value(), "no key pair");
  return std::move(*keys);
}

/// The payload of an operation of `kind` on `release` for the project binding, as compact
/// JSON.
inline std::string OperationPayload(std::string_view id, const Release& release,
                                    std::string_view kind = "deploy") {
  const PreparedOperation operation{.Project = "p",
                                    .Target = "t",
                                    .ID = std::string(id),
                                    .Kind = std::string(kind),
                                    .Release = release};
  return json::WriteCompact(*PreparedOperationJson().TryWrite(operation));
}

/// `payload` signed with `keys`.
inline Delivery Signed(const std::string& payload,
                       const crypto::Ed25519KeyPair& keys = PreparationKeys()) {
  Expected<std::string> signature = crypto::Ed25519Sign(keys.private_key, payload);
  VORN_CHECK(signature.has_value(), "cannot sign");
  return Delivery{.Payload = {payload}, .Signature = {.data = *signature, .nil = false}};
}

/// A journal of ProjectBinding in "/j" of an in-memory disk standing for "/".
class JournalTest : public ::testing::Test {
 public:
  void SetUp() override {
    disk_.AddDir("j", 0700);
    journal_ = OpenJournal();
  }

  std::unique_ptr<Journal> OpenJournal(const Binding& binding = ProjectBinding()) {
    Expected<std::unique_ptr<Journal>> opened = Journal::Open(disk_, "/j", binding);
    EXPECT_TRUE(opened.has_value()) << opened.error().message();
    return opened ? std::move(*opened) : nullptr;
  }

  /// Enqueues deploy `id` of a release of that id and claims it.
  void ClaimDeploy(std::string_view id, const gosem::Time& at = At(0)) {
    ASSERT_THAT(journal_->Enqueue(id, kDeploy, MakeRelease(id), at), IsOk());
    ASSERT_THAT(journal_->Claim(at), HasValue(::testing::Optional(::testing::Field(
                                         &Operation::ID, std::string(id)))));
  }

  /// The status of operation `id` in the stored state, "" when there is none.
  std::string StatusOf(std::string_view id) const {
    for (const Operation& operation : journal_->Snapshot().Operations) {
      if (operation.ID == id) return operation.Status;
    }
    return "";
  }

  fs::FakeFileSystem disk_{"/"};
  std::unique_ptr<Journal> journal_;
};

}  // namespace vorn::orchestrator::journal_testing
