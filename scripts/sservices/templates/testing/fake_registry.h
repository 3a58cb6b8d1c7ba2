#pragma once
// FakeRegistry: the template registry of the account service as tests meet it, answered by a
// FakeAccountService once a request's proof and session pass. It holds repositories with
// their releases and archives, takes publications (reading the multipart form and recording
// its parts in order), and lets a test script the reply of any request first.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scripts/sservices/account/testing/fake_account_service.h"
#include "scripts/sservices/templates/registry.h"

namespace vorn::templates::testing {

/// One part of a publication's form.
struct FormPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

class FakeRegistry {
 public:
  /// Answers the registry of `service`, which must outlive this value.
  explicit FakeRegistry(account::testing::FakeAccountService& service);

  /// Adds `repository` (its Versions ignored) under its name.
  void AddRepository(Repository repository);
  /// Adds `release` of the repository `name` with the archive bytes `archive`; the release's
  /// digest and size are those of `archive` unless set.
  void AddRelease(const std::string& name, Release release, std::string archive);
  /// The parts of every publication received, in order.
  std::vector<std::vector<FormPart>> publications() const;

  /// Called first for every registry request: a reply it gives is sent instead of the fake's.
  std::function<std::optional<net::testing::FakeReply>(const net::testing::FakeRequest&)> Script;

 private:
  net::testing::FakeReply Answer(const net::testing::FakeRequest& request);
  void Route(const std::string& target);

  account::testing::FakeAccountService* service_;
  mutable std::mutex mu_;
  std::map<std::string, Repository> repositories_;           // guarded by mu_
  std::map<std::string, std::string> archives_;              // by target, guarded by mu_
  std::vector<std::vector<FormPart>> publications_;          // guarded by mu_
};

/// SHA-256 of `content` in lower-case hex.
std::string Digest(std::string_view content);

/// One regular file of a test archive.
struct ArchiveMember {
  std::string name;
  std::string content;
  std::int64_t mode = 0644;
};
/// The gzip-compressed tar archive of `members`, in order, with the modes as given.
std::string TarGz(const std::vector<ArchiveMember>& members);

}  // namespace vorn::templates::testing
