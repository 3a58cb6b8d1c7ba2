/*
 * Tests the runner binary functions with real material instead of mocks: programs built by the
 * machine's C compiler, releases signed by a key that gpg makes for the suite, and an HTTPS server
 * inside the test process. Programs and Signer do the slow work once and are shared by the tests.
 * RunnerReleaseTest publishes a release on the server in SetUp, and its tests then alter one part
 * of it, stop the server or change the cache before they call Resolve. What they compare is the
 * error text, the files left in the cache and the requests the server saw.
 */
#include "scripts/sservices/aiworker/runner_binary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/crypto/crypto.h"
#include "platform/fs/confined_file_system.h"
#include "platform/gosem/hex.h"
#include "platform/net/http_client.h"
#include "platform/net/testing/fake_https_server.h"
#include "platform/process/posix_process_launcher.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::aiworker {
namespace {

using ::testing::HasSubstr;
using vorn::testing::ErrorContains;
using vorn::testing::IsOk;
using vorn::testing::ScopedTempDir;

// A file that cannot be opened gives an empty string and no failure, so it shows up in the
// caller's comparison.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The temporary stream is closed at the end of the statement, so the data is in the file before
// the caller's next step, such as a shell command, reads it. An existing file is replaced.
void WriteAll(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::binary) << data;
}

// Gives the wait status of the shell, which is 0 when the whole command line succeeded; callers
// compare with 0 and read nothing else from it.
int Shell(const std::string& line) { return std::system(line.c_str()); }

// The 32 digest bytes as 64 hex digits, the form both SHA256SUMS and the cached vorn.sha256 use.
std::string Hex(std::string_view bytes) {
  const crypto::Sha256Digest d = crypto::Sha256(bytes);
  return gosem::HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// Programs built once for the whole suite with the machine's compiler: one linked
// statically, one dynamically.
class Programs {
 public:
  // The instance is built on the first call and not deleted, so both paths stay usable until the
  // process ends.
  static const Programs& Get() {
    static const Programs* programs = new Programs();
    return *programs;
  }
  std::string static_path;
  std::string dynamic_path;

 private:
  Programs() {
    dir_ = std::make_unique<ScopedTempDir>("runner-programs");
    WriteAll(dir_->path() + "/main.c", "int main(void) { return 0; }\n");
    static_path = dir_->path() + "/static";
    dynamic_path = dir_->path() + "/dynamic";
    // Static linking needs the static C library on the machine. Checking the exit status here
    // reports its absence at the build step, before a test could trip over a program that is not
    // there.
    VORN_CHECK(Shell("cc -static -o " + static_path + " " + dir_->path() + "/main.c") == 0,
               "cannot build a static program");
    VORN_CHECK(Shell("cc -o " + dynamic_path + " " + dir_->path() + "/main.c") == 0,
               "cannot build a dynamic program");
  }
  // Owns the directory of main.c and both programs; the two paths point into it.
  std::unique_ptr<ScopedTempDir> dir_;
};

// ---- CheckRunnerBinary ------------------------------------------------------------------------

TEST(CheckRunnerBinaryTest, StaticExecutableForItsArchitecturePasses) {
  // The file system is rooted at "/" because the functions under test take absolute paths. The
  // compiler builds for the machine it runs on, so "amd64" is right on an x86-64 host.
  auto disk = fs::ConfinedFileSystem::Open("/");
  ASSERT_THAT(disk, IsOk());
  EXPECT_THAT(CheckRunnerBinary(**disk, Programs::Get().static_path, "amd64"), IsOk());
}

TEST(CheckRunnerBinaryTest, RefusesWhatTheSandboxCannotRun) {
  auto disk = fs::ConfinedFileSystem::Open("/");
  ASSERT_THAT(disk, IsOk());
  ScopedTempDir tmp("runner-check");
  const std::string script = tmp.path() + "/script.sh";
  WriteAll(script, "#!/bin/sh\necho hi\n");
  // The static program with its e_machine changed to EM_AARCH64.
  const std::string arm = tmp.path() + "/arm";
  std::string bytes = ReadAll(Programs::Get().static_path);
  // e_machine is the two-byte field at offset 18 of the ELF header, low byte first: EM_AARCH64 is
  // 183, so byte 18 becomes 183 and byte 19 becomes 0. The rest of the file stays a valid static
  // program.
  bytes[18] = static_cast<char>(183);
  bytes[19] = 0;
  WriteAll(arm, bytes);
  const std::string truncated = tmp.path() + "/truncated";
  // Twenty bytes still hold the ELF magic and e_machine but not the whole 64-byte header, so the
  // check must notice the short read and not judge by the first fields.
  WriteAll(truncated, bytes.substr(0, 20));

  const struct {
    std::string path;
    std::string arch;
    std::string message;
  } cases[] = {
      {Programs::Get().dynamic_path, "amd64", "dynamically linked"},
      {script, "amd64", "not an ELF file"},
      {arm, "amd64", "not built for amd64"},
      {Programs::Get().static_path, "arm64", "not built for arm64"},
      {truncated, "amd64", "not an ELF file"},
      {tmp.path() + "/missing", "amd64", "no such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Status checked = CheckRunnerBinary(**disk, c.path, c.arch);
    EXPECT_THAT(checked, ErrorContains(c.message));
    // Each message must also name the path it is about, whatever the reason for the refusal.
    EXPECT_THAT(checked, ErrorContains("runner binary " + c.path));
  }
  // The patched file is right for arm64.
  EXPECT_THAT(CheckRunnerBinary(**disk, arm, "arm64"), IsOk());
}

// ---- DockerArch -------------------------------------------------------------------------------

TEST(DockerArchTest, NamesTheDaemonsArchitecture) {
  // The fake tool is installed under the name docker in bin/. Its scripted answer and its log lie
  // one directory above, in docker.answers and docker.log; an answer line is an exit status
  // followed by the output.
  ScopedTempDir tmp("docker-arch");
  std::filesystem::create_directory(tmp.path() + "/bin");
  const std::string docker = tmp.path() + "/bin/docker";
  std::filesystem::copy_file(VORN_FAKE_TOOL, docker);
  std::filesystem::permissions(docker, std::filesystem::perms::owner_all);
  process::PosixProcessLauncher launcher;

  const struct {
    std::string answer;
    std::string arch;  // empty: it fails
  } cases[] = {{"x86_64", "amd64"}, {"aarch64", "arm64"}, {"arm64", "arm64"}, {"s390x", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    WriteAll(tmp.path() + "/docker.answers", "0 " + c.answer + "\n");
    const Expected<std::string> arch = DockerArch(Context::Background(), launcher, docker);
    if (c.arch.empty()) {
      EXPECT_THAT(arch, ErrorContains("unsupported Docker architecture \"s390x\""));
    } else {
      ASSERT_THAT(arch, IsOk());
      EXPECT_EQ(*arch, c.arch);
    }
  }
  // The log holds one bracketed argument per line, which shows that the template was passed as a
  // single argument without a shell touching its braces.
  EXPECT_THAT(ReadAll(tmp.path() + "/docker.log"),
              HasSubstr("[info]\n[--format]\n[{{.Architecture}}]\n"));

  // A daemon that cannot be reached makes docker exit with 1; that must come back as the program's
  // error and not as an unknown architecture.
  WriteAll(tmp.path() + "/docker.answers", "1 Cannot connect to the Docker daemon\n");
  EXPECT_THAT(DockerArch(Context::Background(), launcher, docker),
              ErrorContains("exit status 1"));
}

// ---- Resolve ----------------------------------------------------------------------------------

// A release signed by a throw-away key made for the suite.
class Signer {
 public:
  static const Signer& Get() {
    static const Signer* signer = new Signer();
    return *signer;
  }
  // The detached signature of `data`.
  std::string Sign(std::string_view data) const {
    // Each call reuses the files data and data.sig, hence --yes, which lets gpg overwrite the
    // earlier signature. Two calls must therefore not overlap.
    WriteAll(home_->path() + "/data", data);
    VORN_CHECK(Shell("GNUPGHOME=" + home_->path() + " gpg --batch --quiet --yes --detach-sign -o " +
                     home_->path() + "/data.sig " + home_->path() + "/data") == 0,
               "cannot sign");
    return ReadAll(home_->path() + "/data.sig");
  }
  // The exported public key, in the form RunnerBinarySource::keyring takes.
  std::string keyring;

 private:
  Signer() {
    home_ = std::make_unique<ScopedTempDir>("gnupg");
    keyring = home_->path() + "/release.gpg";
    // GNUPGHOME keeps the key out of the user's own key ring, and the empty passphrase lets gpg
    // sign without a prompt. The export is chained with &&, so a failure of either step fails the
    // check.
    VORN_CHECK(Shell("GNUPGHOME=" + home_->path() +
                     " gpg --batch --quiet --passphrase '' --quick-gen-key 'Vorn Test "
                     "<release@example.invalid>' ed25519 sign never 2>/dev/null && GNUPGHOME=" +
                     home_->path() + " gpg --batch --quiet --export > " + keyring) == 0,
               "cannot make a signing key");
  }
  std::unique_ptr<ScopedTempDir> home_;
};

class RunnerReleaseTest : public ::testing::Test {
 public:
  // The server comes first because the client must trust its certificate, and binary_ is read
  // before Publish serves it. Tests call this again to get a fresh server with a good release;
  // cache_ is not touched, so what was cached before stays.
  void SetUp() override {
    auto server = net::testing::FakeHttpsServer::Start();
    ASSERT_THAT(server, IsOk());
    server_ = std::move(*server);
    auto http = net::NewCurlHttpClient({.extra_root_certificate_pem = server_->certificate_pem()});
    ASSERT_THAT(http, IsOk());
    http_ = std::move(*http);
    auto disk = fs::ConfinedFileSystem::Open("/");
    ASSERT_THAT(disk, IsOk());
    disk_ = std::move(*disk);
    binary_ = ReadAll(Programs::Get().static_path);
    Publish(binary_, binary_);
  }

  // Serves release 1.2.3 whose sums list `listed` and whose file is `served`.
  void Publish(const std::string& listed, const std::string& served,
               const std::string& entry_name = "vorn-linux-amd64") {
    // The arm64 entry stands first with a different digest, so a lookup that took the first line
    // instead of matching the name would fail. The sums are signed as they are written here, which
    // leaves a mismatch of `listed` and `served` to the digest check alone.
    const std::string sums = Hex("other") + "  vorn-linux-arm64\n" + Hex(listed) + "  " +
                             entry_name + "\n";
    server_->Route("/releases/1.2.3/SHA256SUMS", {.body = sums});
    server_->Route("/releases/1.2.3/SHA256SUMS.sig", {.body = Signer::Get().Sign(sums)});
    server_->Route("/releases/1.2.3/vorn-linux-amd64", {.body = served});
  }

  // The result refers to the fixture's client, disk and launcher, so it must not be used after
  // another SetUp has replaced them.
  RunnerBinarySource Source() {
    return RunnerBinarySource{
        .http = *http_, .disk = *disk_, .launcher = launcher_, .keyring = Signer::Get().keyring};
  }
  Expected<std::string> Resolve(std::string_view version = "1.2.3") {
    progress_.str("");
    return Source().Resolve(Context::Background(), server_->Url("/releases"), version, "amd64",
                            cache_.path(), progress_);
  }
  // Counts requests for the binary itself; fetches of the sums and the signature are left out,
  // since Resolve may repeat those for a cached binary.
  int Downloads() const {
    int n = 0;
    for (const auto& r : server_->requests()) n += r.target.ends_with("/vorn-linux-amd64");
    return n;
  }
  std::string CacheDir() const { return cache_.path() + "/.runner-binaries/1.2.3/amd64"; }
  bool Cached() const { return std::filesystem::exists(CacheDir() + "/vorn"); }

  std::unique_ptr<net::testing::FakeHttpsServer> server_;
  std::unique_ptr<net::HttpClient> http_;
  std::unique_ptr<fs::FileSystem> disk_;
  process::PosixProcessLauncher launcher_;
  ScopedTempDir cache_{"runner-cache"};
  std::string binary_;
  std::ostringstream progress_;
};

TEST_F(RunnerReleaseTest, DownloadsAVerifiedReleaseOnceAndCachesIt) {
  const Expected<std::string> path = Resolve();
  ASSERT_THAT(path, IsOk());
  EXPECT_EQ(*path, CacheDir() + "/vorn");
  EXPECT_EQ(ReadAll(*path), binary_);
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  // The mask 07777 covers the set-user-ID, set-group-ID and sticky bits too, so the mode must be
  // exactly 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(ReadAll(CacheDir() + "/vorn.sha256"), Hex(binary_) + "\n");
  EXPECT_THAT(progress_.str(), HasSubstr("downloading vorn-linux-amd64 1.2.3"));
  EXPECT_EQ(Downloads(), 1);
  // Nothing of the download or the verification is left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(CacheDir())) ++entries;
  // The two entries are vorn and vorn.sha256; a temporary file left behind would make it three.
  EXPECT_EQ(entries, 2);

  const Expected<std::string> again = Resolve();
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(*again, *path);
  // The count stays at 1 because the cached file already has the digest listed in the sums.
  EXPECT_EQ(Downloads(), 1);
}

TEST_F(RunnerReleaseTest, AnUnverifiedReleaseFailsAndCachesNothing) {
  const struct {
    std::string name;
    std::function<void(RunnerReleaseTest&)> publish;
    std::string message;
  } cases[] = {
      {"changed binary", [](RunnerReleaseTest& t) { t.Publish(t.binary_, t.binary_ + "x"); },
       "does not match its release checksum"},
      {"bad signature",
       [](RunnerReleaseTest& t) {
         // This signature is made by the right key but over other data, so the test covers the
         // content check and not just the key.
         t.server_->Route("/releases/1.2.3/SHA256SUMS.sig", {.body = Signer::Get().Sign("other")});
       },
       "runner release signature check failed"},
      {"missing entry",
       [](RunnerReleaseTest& t) { t.Publish(t.binary_, t.binary_, "vorn-linux-riscv64"); },
       "runner release lists no vorn-linux-amd64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a good release on a new server and then breaks one thing. The cache is
    // shared by the cases, so Cached() would also reveal a file that an earlier case left.
    SetUp();
    c.publish(*this);
    EXPECT_THAT(Resolve(), ErrorContains(c.message));
    EXPECT_FALSE(Cached());
  }
}

TEST_F(RunnerReleaseTest, UnreachableReleaseFallsBackToTheVerifiedCache) {
  // The address has to be read before the server goes, because server_ is null after reset().
  const std::string url = server_->Url("/releases");
  // Nothing cached yet: the resolve fails.
  server_.reset();
  EXPECT_THAT(Source().Resolve(Context::Background(), url, "1.2.3", "amd64", cache_.path(),
                               progress_),
              ErrorContains("fetch the runner release"));
  SetUp();
  ASSERT_THAT(Resolve(), IsOk());
  const std::string served_url = server_->Url("/releases");
  server_.reset();
  progress_.str("");
  const Expected<std::string> path = Source().Resolve(Context::Background(), served_url, "1.2.3",
                                                      "amd64", cache_.path(), progress_);
  ASSERT_THAT(path, IsOk());
  EXPECT_THAT(progress_.str(), HasSubstr("using the binary verified earlier"));
  // A cached binary changed since it was verified is not used.
  WriteAll(*path, "changed");
  // vorn.sha256 still holds the digest of the original, so the altered file no longer matches it
  // and the fetch error comes through.
  EXPECT_THAT(Source().Resolve(Context::Background(), served_url, "1.2.3", "amd64", cache_.path(),
                               progress_),
              ErrorContains("fetch the runner release"));
}

TEST_F(RunnerReleaseTest, RefusesWhatHasNoRelease) {
  EXPECT_THAT(Resolve("dev"), ErrorContains("pass --runner-binary"));
  EXPECT_THAT(Resolve("1.2"), ErrorContains("pass --runner-binary"));
  RunnerBinarySource no_ring = Source();
  no_ring.keyring.clear();
  EXPECT_THAT(no_ring.Resolve(Context::Background(), server_->Url("/releases"), "1.2.3", "amd64",
                              cache_.path(), progress_),
              ErrorContains("pass --runner-binary"));
  EXPECT_THAT(Source().Resolve(Context::Background(), "http://127.0.0.1:1/releases", "1.2.3",
                               "amd64", cache_.path(), progress_),
              ErrorContains("is not https"));
  // All the refusals above come before any request, so the server has seen none.
  EXPECT_TRUE(server_->requests().empty());
}

TEST(ReleaseVersionTest, FollowsTheReleasePattern) {
  // Three numbers are required, and a suffix after "-" may hold letters, digits, dots and hyphens
  // but must not be empty: "1.2.3-a-b" passes, while "1.2.3-" and "1.2.3-a_b" do not.
  for (const char* good : {"1.2.3", "0.0.0", "10.20.30-rc.1", "1.2.3-a-b"}) {
    EXPECT_TRUE(IsReleaseVersion(good)) << good;
  }
  for (const char* bad : {"dev", "", "1.2", "1.2.3.4", "v1.2.3", "1.2.3-", "1.2.3-a_b", "1..3"}) {
    EXPECT_FALSE(IsReleaseVersion(bad)) << bad;
  }
}

}  // namespace
}  // namespace vorn::aiworker
