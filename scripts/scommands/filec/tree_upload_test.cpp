#include "scripts/scommands/filec/tree_upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/base/context.h"
#include "platform/confined/root.h"
#include "platform/crypto/crypto.h"
#include "platform/process/posix_process_launcher.h"
#include "platform/ssh/sftp_client.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::filec {
namespace {

using ::testing::HasSubstr;
using ::vorn::testing::ErrorContains;
using ::vorn::testing::IsOk;

namespace stdfs = std::filesystem;

constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";

// OpenSSH's sftp-server as a child on pipes, started by `shell` (a sh -c script that ends by
// running it), the SSH layer left out.
class ChildTransport final : public ssh::SftpTransport {
 public:
  explicit ChildTransport(std::unique_ptr<process::Child> child) : child_(std::move(child)) {}
  // Ends the server's input and waits for it, so that a capture of the requests is complete.
  ~ChildTransport() override {
    IgnoreError(child_->Wait(ctx_), "how the server ends is no concern of the tests");
  }
  Status ReadFull(std::span<char> out) override {
    for (std::size_t done = 0; done < out.size();) {
      VORN_ASSIGN_OR_RETURN(const std::string got,
                            child_->Read(ctx_, process::Stream::kStdout, out.size() - done), "");
      if (got.empty()) return Fail("the sftp server has gone", ErrorCode::kUnavailable);
      std::memcpy(out.data() + done, got.data(), got.size());
      done += got.size();
    }
    return Ok();
  }
  Status WriteAll(std::string_view bytes) override { return child_->Write(ctx_, bytes); }

 private:
  const Context ctx_ = Context::Background();
  std::unique_ptr<process::Child> child_;
};

// One request as the server received it: its type and first path (the target of a rename).
struct Request {
  int type = 0;
  std::string path;
};
constexpr int kOpen = 3, kRemove = 13, kMkdir = 14, kExtended = 200;

std::uint32_t U32At(const std::string& data, std::size_t at) {
  const auto* b = reinterpret_cast<const unsigned char*>(data.data() + at);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         std::uint32_t{b[3]};
}
std::string StringAt(const std::string& data, std::size_t& at) {
  const std::uint32_t n = U32At(data, at);
  std::string s = data.substr(at + 4, n);
  at += 4 + n;
  return s;
}

// The requests of a captured client stream, the greeting left out.
std::vector<Request> Requests(const std::string& stream) {
  std::vector<Request> requests;
  for (std::size_t at = 0; at + 5 <= stream.size();) {
    const std::uint32_t length = U32At(stream, at);
    const int type = static_cast<unsigned char>(stream[at + 4]);
    std::size_t field = at + 9;  // after the request id
    at += 4 + length;
    if (type == 1) continue;
    Request request{type, ""};
    if (type == kExtended) {
      const std::string name = StringAt(stream, field);
      if (name == "posix-rename@openssh.com") StringAt(stream, field);  // from
    }
    request.path = StringAt(stream, field);
    requests.push_back(request);
  }
  return requests;
}

// The remote path a temporary file stands for.
std::string Final(const std::string& temporary) {
  return temporary.substr(0, temporary.find(".upload-"));
}

class TreeUploadTest : public ::testing::Test {
 protected:
  // Uploads src to remote_ through a server that `shell` starts ("exec SERVER" by default).
  Status Upload(const TreeUploadLimits& limits = {}, const std::string& shell = "exec {server}") {
    std::string script = shell;
    script.replace(script.find("{server}"), 8, kSftpServer);
    process::Command command{.program = "/bin/sh", .args = {"-c", script}};
    command.stderr_to = process::Discard{};
    VORN_ASSIGN_OR_RETURN(std::unique_ptr<process::Child> child,
                          launcher_.Start(Context::Background(), command), "");
    VORN_ASSIGN_OR_RETURN(std::unique_ptr<ssh::SftpClient> sftp,
                          ssh::SftpClient::Start(std::make_unique<ChildTransport>(std::move(child))),
                          "");
    VORN_ASSIGN_OR_RETURN(const confined::Root root, confined::Root::Open(src_), "");
    TreeWalk walk(root, src_);
    return UploadTree(walk, root, src_, remote_, *sftp, random_, limits);
  }
  // Uploads with every request the server receives kept in capture_.
  Status UploadCapturing(const TreeUploadLimits& limits = {}) {
    return Upload(limits, "tee " + capture_ + " | {server}");
  }
  void Local(const std::string& rel, std::string_view content) {
    vorn::testing::WriteFile(src_ + "/" + rel, content);
  }
  std::string Remote(const std::string& rel) const {
    return vorn::testing::ReadFile(remote_ + "/" + rel);
  }
  bool RemoteExists(const std::string& rel) const { return stdfs::exists(remote_ + "/" + rel); }
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> found;
    for (const auto& entry : stdfs::recursive_directory_iterator(dir_.path() + "/remote")) {
      if (entry.path().string().find(".upload-") != std::string::npos) {
        found.push_back(entry.path().string());
      }
    }
    return found;
  }

  vorn::testing::ScopedTempDir dir_{"vorn-tree-upload"};
  const std::string src_ = dir_.path() + "/src";
  const std::string remote_ = dir_.path() + "/remote/site";
  const std::string capture_ = dir_.path() + "/requests";
  process::PosixProcessLauncher launcher_;
  crypto::SystemRandom random_;
};

// Into an empty remote tree: every directory is made before a file in it is created, files
// travel together (a later file is created before an earlier one is renamed) and are renamed
// one after another in the walk's order.
TEST_F(TreeUploadTest, DirectoriesComeBeforeTheirFilesAndRenamesFollowTheWalk) {
  std::vector<std::string> files;
  for (const std::string dir : {"a", "a/b", "c"}) {
    for (int i = 0; i < 8; ++i) {
      const std::string rel = dir + "/f" + std::to_string(i);
      Local(rel, "content of " + rel);
    }
  }
  Local("top", "top file");
  // The walk's order: each directory before its contents, names in lexical order ("b" before
  // "f0").
  for (const std::string dir : {"a/b", "a", "c"}) {
    for (int i = 0; i < 8; ++i) files.push_back(remote_ + "/" + dir + "/f" + std::to_string(i));
  }
  files.push_back(remote_ + "/top");

  ASSERT_THAT(UploadCapturing(), IsOk());
  EXPECT_EQ(Remote("a/b/f3"), "content of a/b/f3");
  EXPECT_EQ(Remote("top"), "top file");
  EXPECT_THAT(Leftovers(), ::testing::IsEmpty());

  const std::vector<Request> requests = Requests(vorn::testing::ReadFile(capture_));
  std::vector<std::string> made, renamed;
  bool overlapped = false;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Request& r = requests[i];
    if (r.type == kMkdir) made.push_back(r.path);
    if (r.type == kOpen) {
      const std::string parent = stdfs::path(Final(r.path)).parent_path().string();
      EXPECT_NE(std::find(made.begin(), made.end(), parent), made.end())
          << r.path << " was created before its directory was made";
      overlapped = overlapped || renamed.size() + 1 < static_cast<std::size_t>(std::count_if(
                                     requests.begin(), requests.begin() + i + 1,
                                     [](const Request& q) { return q.type == kOpen; }));
    }
    if (r.type == kExtended) renamed.push_back(r.path);
  }
  EXPECT_EQ(renamed, files);
  EXPECT_TRUE(overlapped) << "no file was created before the one ahead of it was renamed";
  // Each directory after its parent; "c" need not wait for "a/b".
  for (std::size_t i = 1; i < made.size(); ++i) {
    EXPECT_NE(std::find(made.begin(), made.begin() + i, stdfs::path(made[i]).parent_path().string()),
              made.begin() + i)
        << made[i];
  }
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{dir_.path() + "/remote", remote_, remote_ + "/a",
                                            remote_ + "/a/b", remote_ + "/c"}));
}

// However many entries the walk holds, at most the limit of them has a temporary file open on
// the server at any moment; with one, the upload goes one file at a time.
TEST_F(TreeUploadTest, TheLimitBoundsTheFilesInFlight) {
  for (int i = 0; i < 40; ++i) Local("d/f" + std::to_string(100 + i), std::string(100 + i, 'x'));
  for (const std::size_t limit : {1u, 3u}) {
    SCOPED_TRACE(limit);
    stdfs::remove_all(dir_.path() + "/remote");
    ASSERT_THAT(UploadCapturing({.entries_in_flight = limit}), IsOk());
    EXPECT_EQ(Remote("d/f139"), std::string(139, 'x'));
    std::size_t open = 0, most = 0;
    for (const Request& r : Requests(vorn::testing::ReadFile(capture_))) {
      if (r.type == kOpen) most = std::max(most, ++open);
      if (r.type == kExtended || r.type == kRemove) --open;
    }
    EXPECT_EQ(most, limit);
  }
}

// A file that fails mid-way: the files before it are in place, it and every file after it keep
// their old content (or stay absent), the error names the failure, and no temporary file is
// left, though the later files had theirs created.
TEST_F(TreeUploadTest, AFailingFileMidWaySwitchesNothingAfterIt) {
  const struct {
    std::string name;
    std::string shell;  // starts the server
    bool middle_is_directory;
    std::string error;
    int placed_before;
  } kCases[] = {
      // Files over 3.5 MB cannot be written (the write fails with EFBIG, not a signal): the
      // refusal comes only once the small files after it are complete.
      {"write refused", "trap '' XFSZ; ulimit -f 7000; exec {server}", false,
       "sftp write " + remote_ + "/m-big.upload-", 10},
      {"remote target is a directory", "exec {server}", true,
       "remote target is not a regular file: " + remote_ + "/m-big", 10},
      {"no POSIX rename", "exec {server} -P posix-rename", false,
       "sftp: the server does not support posix-rename@openssh.com", 0},
  };
  for (int i = 0; i < 10; ++i) {
    Local(fmt::format("a-{:02d}", i), "new a");
    Local(fmt::format("z-{:02d}", i), "new z");
  }
  Local("m-big", std::string(4 << 20, 'n'));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(dir_.path() + "/remote");
    stdfs::create_directories(remote_);
    vorn::testing::WriteFile(remote_ + "/z-05", "old z");
    if (c.middle_is_directory) {
      stdfs::create_directories(remote_ + "/m-big");
    } else {
      vorn::testing::WriteFile(remote_ + "/m-big", "old big");
    }
    EXPECT_THAT(Upload({}, c.shell), ErrorContains(c.error));
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(RemoteExists(fmt::format("a-{:02d}", i)), i < c.placed_before) << i;
    }
    if (!c.middle_is_directory) {
      EXPECT_EQ(Remote("m-big"), "old big");
    }
    EXPECT_EQ(Remote("z-05"), "old z");
    EXPECT_FALSE(RemoteExists("z-00"));
    EXPECT_FALSE(RemoteExists("z-09"));
    EXPECT_THAT(Leftovers(), ::testing::IsEmpty());
  }
}

// A server that goes away with requests of many files on their way ends the upload with the
// transport's error, at once.
TEST_F(TreeUploadTest, AServerThatGoesAwayMidWayEndsTheUpload) {
  for (int i = 0; i < 200; ++i) Local(fmt::format("f{:03d}", i), std::string(300, 'x'));
  // dd passes each byte on at once (head would hold them in its output buffer).
  EXPECT_THAT(Upload({}, "dd bs=1 count=6000 2>/dev/null | {server}"), ErrorContains("sftp: "));
  EXPECT_FALSE(RemoteExists("f199"));
}

}  // namespace
}  // namespace vorn::filec
