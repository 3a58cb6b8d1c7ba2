/*
 * Runs the registry client end to end against a fake account service and fake registry over HTTPS,
 * with real files below a temporary directory. The fixture signs in, builds template packages from
 * source directories and registers them, and each test then pulls, publishes, lists or shows
 * through the same client. Failures come from replacing the registry's script: a reply it returns
 * is sent as is, while no value leaves the request to the fake's normal handling. The tests check
 * the returned values or exact error text, and also what is left on disk in the cache and the
 * upload directory, since a failed operation must not leave partial files there.
 */
#include "scripts/sservices/templates/registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/clock/clock.h"
#include "platform/clock/testing/fake_clock.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/confined_file_system.h"
#include "platform/fs/resolve.h"
#include "platform/json/writer.h"
#include "platform/net/http_client.h"
#include "platform/outside/testing/fake_outside.h"
#include "scripts/sservices/account/testing/fake_account_service.h"
#include "scripts/sservices/templates/templates.h"
#include "scripts/sservices/templates/testing/fake_registry.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::templates {
namespace {

using account::testing::FakeAccountService;
using net::testing::FakeReply;
using net::testing::FakeRequest;
using testing::FakeRegistry;
using vorn::testing::ErrorIs;
using vorn::testing::IsOk;
namespace stdfs = std::filesystem;

// The default minimum of 0.0.1 lies below the fixture's tool version 1.0.0, so a manifest counts
// as compatible unless a test passes something higher, such as 9.0.0.
templateformat::Manifest ManifestOf(std::string name, std::string version,
                                    std::string min_cli = "0.0.1") {
  return templateformat::Manifest{.Format = 1,
                                  .Name = std::move(name),
                                  .Version = std::move(version),
                                  .Description = "",
                                  .Changes = "",
                                  .MinCLI = std::move(min_cli),
                                  .Visibility = "private"};
}

// A client of the fake registry over HTTPS, its store and the temporary directory below
// a test directory, signed in.
class RegistryTest : public ::testing::Test {
 protected:
  // The order matters: the registry is attached to the running service, the HTTP client needs that
  // service's certificate, and the account client needs the service's origin and the assembled
  // outside world. Signing in comes last because it writes to the account client's own store.
  void SetUp() override {
    Expected<std::unique_ptr<FakeAccountService>> service = FakeAccountService::Start();
    ASSERT_THAT(service, IsOk());
    service_ = std::move(*service);
    registry_ = std::make_unique<FakeRegistry>(*service_);
    disk_ = std::move(*fs::ConfinedFileSystem::Open("/"));
    // The service's certificate is added as a root, so that the TLS handshake with it can be
    // verified.
    http_ = std::move(
        *net::NewCurlHttpClient({.extra_root_certificate_pem = service_->certificate_pem()}));
    // Set before the account client is made from this environment, so that the configuration
    // directory it sees lies in the test directory and not in the home of whoever runs the tests.
    fake_.env.set("XDG_CONFIG_HOME", temp_.path() + "/config");
    outside_ = std::make_unique<outside::Outside>(outside::Outside{
        *disk_, clock_, fake_.launcher, *http_, random_, fake_.in, fake_.out, fake_.err,
        fake_.env, fake_.console, 1, std::nullopt});
    Expected<account::Client> auth =
        account::NewClient(service_->Origin(), "development", *outside_);
    ASSERT_THAT(auth, IsOk());
    client_.Auth = std::make_shared<const account::Client>(std::move(*auth));
    client_.Version = "1.0.0";
    client_.Disk = disk_.get();
    client_.TempDir = temp_.path() + "/tmp";
    stdfs::create_directories(client_.TempDir);
    ASSERT_THAT(service_->SignIn(client_.Auth->Store, "user", 4'000'000'000), IsOk());
    Expected<account::Login> login = client_.Auth->Store.read();
    ASSERT_THAT(login, IsOk());
    // The account ID is part of the cache path, so it is read back from the store for CacheDir to
    // compute the same directories as the client.
    account_ = login->state.AccountID;
  }

  // A template source directory of `manifest` holding `files` (path, content).
  std::string Source(const templateformat::Manifest& manifest,
                     const std::vector<std::pair<std::string, std::string>>& files) {
    // The counter gives each call its own directory (src-1, src-2 and so on), so one test can
    // build several packages without their files mixing.
    const std::string dir = temp_.path() + "/src-" + std::to_string(++sources_);
    // Create lays out the template with a manifest that has only the name from here; WriteManifest
    // then puts the requested manifest in its place, so the two calls cannot be swapped.
    EXPECT_THAT(Create(*disk_, dir, manifest.Name), IsOk());
    EXPECT_THAT(WriteManifest(*disk_, dir, manifest), IsOk());
    for (const auto& [path, content] : files) {
      // Payload files belong below "files", beside the manifest and not next to it at the top
      // level; parents are created first because opening an ofstream does not make directories.
      const stdfs::path file = stdfs::path(dir) / "files" / path;
      stdfs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << content;
    }
    return dir;
  }

  // The archive bytes of a template of `manifest`.
  std::string Archive(const templateformat::Manifest& manifest) {
    // The README holds the version, so archives of different versions differ in their payload too.
    Expected<Package> package = Build(*disk_, Source(manifest, {{"README", manifest.Version}}),
                                      client_.Limits, client_.TempDir);
    EXPECT_THAT(package, IsOk());
    if (!package) return "";
    std::ostringstream out;
    // The disk is rooted at "/", so the file's name is relative to it and needs the leading slash
    // for the standard stream. The bytes are copied while the package is still alive: its
    // temporary file goes away with it, and later checks expect TempDir to be empty.
    out << std::ifstream("/" + package->File.name(), std::ios::binary).rdbuf();
    return out.str();
  }

  // The archive is built in a statement of its own because the manifest is moved into the release
  // afterwards. Size and digest are left unset here; pulls of such a release still verify, whereas
  // a test that wants a mismatch sets them itself.
  void AddRelease(const std::string& name, templateformat::Manifest manifest, bool yanked = false) {
    const std::string archive = Archive(manifest);
    registry_->AddRelease(name, Release{.Manifest = std::move(manifest), .Yanked = yanked},
                          archive);
  }

  // acme/site with 1.0.0, 1.1.0-beta.1 and 0.9.0.
  void AddSite() {
    registry_->AddRepository(Repository{.ID = "r1", .Name = "acme/site", .Visibility = "private"});
    for (const char* version : {"1.0.0", "1.1.0-beta.1", "0.9.0"}) {
      AddRelease("acme/site", ManifestOf("acme/site", version));
    }
  }

  // Fits only the signed-in account and acme/site, the one repository whose cache the tests
  // inspect.
  std::string CacheDir(std::string_view version) const {
    return cacheDir(client_.Auth->Store.Dir, account_, "acme/site", version);
  }

  // Members are destroyed in reverse order of declaration, so the client goes before the disk it
  // points to, the registry before the service it was built on, and the temporary directory last.
  // Keep that order when adding members.
  vorn::testing::ScopedTempDir temp_{"template-registry"};
  std::unique_ptr<FakeAccountService> service_;
  std::unique_ptr<FakeRegistry> registry_;
  std::unique_ptr<fs::FileSystem> disk_;
  std::unique_ptr<net::HttpClient> http_;
  clock::SystemClock clock_;
  crypto::SystemRandom random_;
  outside::testing::FakeOutside fake_;
  std::unique_ptr<outside::Outside> outside_;
  Client client_;
  std::string account_;
  int sources_ = 0;
  Context ctx_ = Context::Background();
};

// An empty error marks a reference that must parse. The version is judged before the shape of the
// name: "acme" alone fails for its missing namespace, but "acme@x" is reported as an invalid
// version. A trailing "@" is likewise an error and not a reference without a version.
TEST(ParseReferenceTest, NamesVersionsAndTheirErrors) {
  struct Case {
    std::string text;
    std::string name, version, error;
  } cases[] = {
      {"vorncms@1.2.0", "vorn/vorncms", "1.2.0", ""},
      {"vorncms-child", "vorn/vorncms-child", "", ""},
      {"acme/site@1.0.0+build.7", "acme/site", "1.0.0+build.7", ""},
      {"acme", "", "", "template must be namespace/name[@version]"},
      {"acme/site@", "", "", "invalid template version"},
      {"acme@x", "", "", "invalid template version"},
      {"acme/site@1.0.0@2", "", "", "invalid template reference"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Expected<std::pair<std::string, std::string>> got = ParseReference(c.text);
    if (!c.error.empty()) {
      EXPECT_THAT(got, ErrorIs(c.error));
      continue;
    }
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->first, c.name);
    EXPECT_EQ(got->second, c.version);
  }
}

// By version order 1.1.0-beta.1 is above 1.0.0, which is above 0.9.0, yet the unpinned pull must
// give 1.0.0: a prerelease is taken only when pinned. Pinning is exact, so 1.1.0 does not match
// 1.1.0-beta.1.
TEST_F(RegistryTest, PullChoosesTheNewestUsableVersionAndCachesIt) {
  AddSite();
  struct Case {
    std::string reference;
    std::string want;  // the version, or the error
  } cases[] = {
      {"acme/site", "1.0.0"},
      {"acme/site@1.1.0-beta.1", "1.1.0-beta.1"},
      {"acme/site@1.1.0", "no compatible, available template version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    Expected<Download> got = client_.Pull(ctx_, c.reference);
    // Each expected version here begins with "1." and no error text does, which tells the two
    // kinds of case apart.
    if (!c.want.starts_with("1.")) {
      EXPECT_THAT(got, ErrorIs(c.want));
      continue;
    }
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->Manifest.Version, c.want);
    EXPECT_EQ(got->Path, CacheDir(c.want) + "/archive.tar.gz");
    struct stat info {};
    ASSERT_EQ(::stat(got->Path.c_str(), &info), 0);
    // The cached archive must be readable and writable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600);
    std::ostringstream metadata;
    metadata << std::ifstream(CacheDir(c.want) + "/metadata.json").rdbuf();
    // The metadata file is the compact JSON of the returned download, byte for byte; a change to
    // the record's fields or their order therefore changes the cache format.
    EXPECT_EQ(metadata.str(), json::WriteCompact(DownloadJson().Write(*got)));
    EXPECT_THAT(metadata.str(), ::testing::StartsWith(R"({"manifest":{"format":1,)"));
  }
  // A name with a leading dot would be a temporary file that was neither renamed into place nor
  // removed.
  for (const auto& entry : stdfs::directory_iterator(CacheDir("1.0.0"))) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
}

// Each skipped release would beat 0.8.0 by version, so dropping any one check changes the result:
// 3.0.0 is yanked, 2.0.0 needs tool version 9.0.0 while the client is 1.0.0, and the manifest of
// 1.5.0 names another template.
TEST_F(RegistryTest, YankedIncompatibleAndForeignVersionsAreSkipped) {
  registry_->AddRepository(Repository{.ID = "r1", .Name = "acme/site"});
  AddRelease("acme/site", ManifestOf("acme/site", "0.8.0"));
  AddRelease("acme/site", ManifestOf("acme/site", "3.0.0"), /*yanked=*/true);
  AddRelease("acme/site", ManifestOf("acme/site", "2.0.0", "9.0.0"));
  AddRelease("acme/site", ManifestOf("acme/other", "1.5.0"));
  Expected<Download> got = client_.Pull(ctx_, "acme/site");
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->Manifest.Version, "0.8.0");

  // "dev" cannot be compared with a minimum version, so even a release asking for only 0.0.1 is
  // refused.
  client_.Version = "dev";
  EXPECT_THAT(client_.Pull(ctx_, "acme/site"),
              ErrorIs("no compatible, available template version"));
}

TEST_F(RegistryTest, ABlockedOrRenamedRepositoryIsRefused) {
  registry_->AddRepository(Repository{.ID = "r1", .Name = "acme/site", .Blocked = true});
  EXPECT_THAT(client_.Pull(ctx_, "acme/site"), ErrorIs("invalid or blocked template repository"));
  // The reply is well formed and not blocked, but carries another name than the one asked for; the
  // client must compare the two.
  registry_->Script = [](const FakeRequest&) -> std::optional<FakeReply> {
    return FakeReply{.status = 200, .body = R"({"name":"acme/other"})"};
  };
  EXPECT_THAT(client_.Pull(ctx_, "acme/site"), ErrorIs("invalid or blocked template repository"));
}

// The first pull fills the cache that the later steps depend on. The steps run in order, and the
// one that ruins the metadata has to come last.
TEST_F(RegistryTest, APinnedPullFallsBackToTheCacheOnlyWhenTheFailureIsTransient) {
  AddSite();
  ASSERT_THAT(client_.Pull(ctx_, "acme/site@1.0.0"), IsOk());
  int status = 503;
  std::string body = R"({"error":"unavailable"})";
  // Status and body are captured by reference, so assigning to them below changes the next reply
  // without installing a new script.
  registry_->Script = [&](const FakeRequest&) -> std::optional<FakeReply> {
    return FakeReply{.status = status, .body = body};
  };
  Expected<Download> cached = client_.Pull(ctx_, "acme/site@1.0.0");
  ASSERT_THAT(cached, IsOk());
  EXPECT_EQ(cached->Path, CacheDir("1.0.0") + "/archive.tar.gz");
  // Without a pinned version the cache is never read.
  EXPECT_THAT(client_.Pull(ctx_, "acme/site"), ErrorIs("template registry (503): unavailable"));
  // A 404 is a definite answer and not an outage, so it is passed on although the cached copy used
  // a moment ago is still there.
  status = 404;
  body = R"({"error":"not_found"})";
  EXPECT_THAT(client_.Pull(ctx_, "acme/site@1.0.0"), ErrorIs("template registry (404): not_found"));
  // A body that is no JSON object gives an empty code.
  status = 502;
  body = "<html>bad gateway</html>";
  EXPECT_THAT(client_.Pull(ctx_, "acme/site"), ErrorIs("template registry (502): "));

  // A cancelled context wins over the cached copy.
  auto [cancelled, cancel] = ctx_.WithCancel();
  // Cancelling inside the script makes the context end while the request is under way. The 503
  // alone would lead to the cached copy, so the expected error shows that cancellation is checked
  // before the fallback.
  registry_->Script = [&](const FakeRequest&) -> std::optional<FakeReply> {
    cancel.Cancel();
    return FakeReply{.status = 503, .body = "{}"};
  };
  Expected<Download> stopped = client_.Pull(cancelled, "acme/site@1.0.0");
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().HasCode(ErrorCode::kCancelled)) << stopped.error().message();

  // Metadata one byte over its bound makes the cache unusable.
  registry_->Script = [&](const FakeRequest&) -> std::optional<FakeReply> {
    return FakeReply{.status = 503, .body = "{}"};
  };
  // Writes 32769 blanks against a bound of 32768. The error must name the size, not bad JSON,
  // which shows that the bound is applied before decoding.
  std::ofstream(CacheDir("1.0.0") + "/metadata.json", std::ios::trunc)
      << std::string(kMaxCacheMetadataBytes + 1, ' ');
  EXPECT_THAT(client_.Pull(ctx_, "acme/site@1.0.0"),
              ErrorIs("registry unavailable; cached template unusable: oversized cache metadata"));
}

TEST_F(RegistryTest, ADownloadOfTheWrongSizeOrDigestLeavesNoArchive) {
  registry_->AddRepository(Repository{.ID = "r1", .Name = "acme/site"});
  const templateformat::Manifest manifest = ManifestOf("acme/site", "1.0.0");
  const std::string archive = Archive(manifest);
  // Each case breaks one property and keeps the other right: first the size is one too large with
  // the true digest, then the size is true with a well-formed digest of 64 zeros.
  struct Case {
    Release release;
    std::string want;
  } cases[] = {
      {{.Manifest = manifest, .SHA256 = testing::Digest(archive),
        .Size = static_cast<std::int64_t>(archive.size()) + 1},
       "invalid template archive size"},
      {{.Manifest = manifest, .SHA256 = std::string(64, '0'),
        .Size = static_cast<std::int64_t>(archive.size())},
       "template checksum mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // The repository is registered anew so that each case meets its own 1.0.0 release.
    registry_->AddRepository(Repository{.ID = "r1", .Name = "acme/site"});
    registry_->AddRelease("acme/site", c.release, archive);
    EXPECT_THAT(client_.Pull(ctx_, "acme/site"), ErrorIs(c.want));
    // The cache directory itself must exist, as the iterator throws otherwise, but it has to be
    // empty: neither a partial archive nor metadata may stay after a failed check.
    for (const auto& entry : stdfs::directory_iterator(CacheDir("1.0.0"))) {
      ADD_FAILURE() << "left behind: " << entry.path();
    }
  }
}

// The upload has exactly two parts, the manifest first. The manifest part is compared as exact
// text, and the acknowledged digest with the bytes the registry really received.
TEST_F(RegistryTest, PublishSendsTheManifestThenTheArchiveAndChecksTheAcknowledgement) {
  const templateformat::Manifest manifest = ManifestOf("acme/site", "1.2.0");
  const std::string dir = Source(manifest, {{"go.mod", "module x\n"}});
  Expected<Release> release = client_.Publish(ctx_, dir);
  ASSERT_THAT(release, IsOk());
  EXPECT_EQ(release->Manifest, manifest);
  const auto publications = registry_->publications();
  ASSERT_EQ(publications.size(), 1u);
  ASSERT_EQ(publications[0].size(), 2u);
  EXPECT_EQ(publications[0][0].name, "manifest");
  EXPECT_EQ(publications[0][0].content, json::WriteCompact(RegistryManifestJson().Write(manifest)));
  EXPECT_EQ(publications[0][1].name, "archive");
  EXPECT_EQ(publications[0][1].filename, "template.tar.gz");
  EXPECT_EQ(publications[0][1].content_type, "application/octet-stream");
  EXPECT_EQ(release->SHA256, testing::Digest(publications[0][1].content));

  // An otherwise correct acknowledgement whose size is off by one must already fail the
  // publication, although the registry answered 200.
  Release other = *release;
  other.Size += 1;
  registry_->Script = [&](const FakeRequest&) -> std::optional<FakeReply> {
    return FakeReply{.status = 200, .body = json::WriteCompact(ReleaseJson().Write(other))};
  };
  EXPECT_THAT(client_.Publish(ctx_, dir),
              ErrorIs("registry publication acknowledgement does not match the local package"));
  // Covers both publications above: the assembled archive must be gone after the success as well
  // as after the refused acknowledgement.
  for (const auto& entry : stdfs::directory_iterator(client_.TempDir)) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
}

TEST_F(RegistryTest, PublishOfASourceReadsThePackageOnlyThroughItsReader) {
  const std::string dir = Source(ManifestOf("acme/site", "1.2.0"), {{"go.mod", "module x\n"}});
  ::vorn::testing::ScopedTempDir outside;
  ASSERT_THAT(Create(*disk_, outside.path(), "evil/other"), IsOk());
  // Creating a symbolic link fails if the path exists, so the real manifest is removed first. The
  // link then leads to a manifest outside temp_, the directory the reader is rooted at.
  stdfs::remove(dir + "/vorn-template.json");
  stdfs::create_symlink(outside.path() + "/vorn-template.json", dir + "/vorn-template.json");
  auto root = fs::OpenDirAt(*disk_, temp_.path());
  ASSERT_THAT(root, IsOk());
  const std::string name = stdfs::path(dir).filename().string();
  // The directory is given relative to the reader's root, and the expected error names the
  // manifest by that relative path.
  const templates::Source source{.reader = root->get(), .dir = name, .path = dir};
  EXPECT_THAT(client_.Publish(ctx_, source),
              ErrorIs("path \"" + name + "/vorn-template.json\" must be within the current working "
                      "directory"));
  // The refusal has to come before the upload, so the registry must not have seen even a partial
  // publication.
  EXPECT_TRUE(registry_->publications().empty());
  // Through the whole disk the same package is the outside one's.
  Expected<Release> through_disk = client_.Publish(ctx_, dir);
  ASSERT_THAT(through_disk, IsOk());
  EXPECT_EQ(through_disk->Manifest.Name, "evil/other");
}

TEST_F(RegistryTest, ListAndShowDecodeTheRegistrysRecords) {
  AddSite();
  Expected<std::optional<std::vector<Repository>>> list = client_.List(ctx_);
  ASSERT_THAT(list, IsOk());
  ASSERT_TRUE(list->has_value());
  ASSERT_EQ((*list)->size(), 1u);
  EXPECT_EQ((**list)[0].Name, "acme/site");
  // Show looks up the repository by name only: version 9.9.9 does not exist, yet the repository
  // comes back with its three releases.
  Expected<Repository> shown = client_.Show(ctx_, "acme/site@9.9.9");
  ASSERT_THAT(shown, IsOk());
  ASSERT_TRUE(shown->Versions.has_value());
  EXPECT_EQ(shown->Versions->size(), 3u);
  // Keys match in any letter case; a reply of exactly 4 MiB is read, one byte more is not.
  std::size_t size = kMaxRegistryJsonBytes;
  registry_->Script = [&](const FakeRequest&) -> std::optional<FakeReply> {
    // A null list decodes to no value, which is distinct from an empty vector, and the unknown key
    // "extra" is ignored.
    std::string body = R"({"Repositories":null,"extra":1})";
    // JSON allows trailing blanks, so padding reaches the exact size while the document stays
    // valid; only the length decides between success and failure.
    body.resize(size, ' ');
    return FakeReply{.status = 200, .body = body};
  };
  Expected<std::optional<std::vector<Repository>>> empty = client_.List(ctx_);
  ASSERT_THAT(empty, IsOk());
  EXPECT_FALSE(empty->has_value());
  size = kMaxRegistryJsonBytes + 1;
  EXPECT_THAT(client_.List(ctx_), ErrorIs("oversized registry response"));
}

// A pull downloads again even when the version is already cached, so a failing second download
// must not touch the first one's files. Comparing the whole directory listing also rules out a
// leftover temporary file.
TEST_F(RegistryTest, AFailedDownloadKeepsTheArchiveCachedBefore) {
  registry_->AddRepository(Repository{.ID = "r1", .Name = "acme/site"});
  const templateformat::Manifest manifest = ManifestOf("acme/site", "1.0.0");
  const std::string archive = Archive(manifest);
  registry_->AddRelease("acme/site", Release{.Manifest = manifest}, archive);
  ASSERT_THAT(client_.Pull(ctx_, "acme/site"), IsOk());
  const auto read = [](const std::string& path) {
    std::ostringstream out;
    out << std::ifstream(path, std::ios::binary).rdbuf();
    return out.str();
  };
  const std::string metadata = read(CacheDir("1.0.0") + "/metadata.json");
  // The registry now announces one byte more than it sends.
  registry_->AddRepository(Repository{.ID = "r1", .Name = "acme/site"});
  registry_->AddRelease(
      "acme/site",
      Release{.Manifest = manifest, .Size = static_cast<std::int64_t>(archive.size()) + 1},
      archive);
  EXPECT_THAT(client_.Pull(ctx_, "acme/site"), ErrorIs("invalid template archive size"));
  EXPECT_EQ(read(CacheDir("1.0.0") + "/archive.tar.gz"), archive);
  EXPECT_EQ(read(CacheDir("1.0.0") + "/metadata.json"), metadata);
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(CacheDir("1.0.0"))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"archive.tar.gz", "metadata.json"}));
}

TEST_F(RegistryTest, TimeOutsRunOnTheClientsClock) {
  // This clock moves only when the script advances it, so limits of up to 300 s are tested without
  // waiting.
  clock::FakeClock clock;
  client_.Clock = &clock;
  AddSite();
  const std::string dir = Source(ManifestOf("acme/site", "2.0.0"), {{"README", "x"}});
  // Each request's limit counts from its own start: just under it the reply is taken, at it
  // the exchange ends.
  struct Case {
    std::string what;
    std::string method;
    std::string target_suffix;
    std::chrono::seconds limit;
    // Returning a plain Status lets calls with different result types share one table; the value
    // itself is dropped.
    std::function<Status()> call;
  } cases[] = {
      {"list", "GET", "/repositories", std::chrono::seconds(10),
       [&]() -> Status {
         VORN_TRY(client_.List(ctx_), "");
         return Ok();
       }},
      {"download", "GET", "/archive", std::chrono::seconds(300),
       [&]() -> Status {
         // The reference is unpinned, so the copy cached by the first, successful call cannot
         // stand in for the timed-out download.
         VORN_TRY(client_.Pull(ctx_, "acme/site"), "");
         return Ok();
       }},
      {"publish", "POST", "/publish", std::chrono::seconds(300),
       [&]() -> Status {
         VORN_TRY(client_.Publish(ctx_, dir), "");
         return Ok();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool stall = false;
    registry_->Script = [&](const FakeRequest& request) -> std::optional<FakeReply> {
      // Other requests of the same call pass without moving the clock. A pull, for example, first
      // asks for the repository, and only its request ending in "/archive" uses up time.
      if (request.method != c.method || !request.target.ends_with(c.target_suffix)) {
        return std::nullopt;
      }
      if (!stall) {
        // Uses 9 of the 10 s, or 299 of the 300 s, before the normal reply. The 299 s would also
        // exceed a 10 s limit carried over from the earlier lookup, so this shows that each
        // request has its own.
        clock.Advance(c.limit - std::chrono::seconds(1));
        return std::nullopt;
      }
      // The clock reaches the limit before a reply that stalls, so the exchange can end only
      // through the deadline.
      clock.Advance(c.limit);
      return FakeReply{.stall = true};
    };
    EXPECT_THAT(c.call(), IsOk());
    stall = true;
    const Status ended = c.call();
    ASSERT_FALSE(ended);
    EXPECT_TRUE(ended.error().HasCode(ErrorCode::kDeadlineExceeded)) << ended.error().message();
  }
  // A publication that timed out must have removed its assembled archive too.
  for (const auto& entry : stdfs::directory_iterator(client_.TempDir)) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
}

}  // namespace
}  // namespace vorn::templates
