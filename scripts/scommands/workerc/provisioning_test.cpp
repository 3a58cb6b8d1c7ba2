/*
 * Runs the provisioning reader and writer on real files in a temporary directory, and the writer
 * also on a fake file system that can be told to fail at a chosen step. The table tests call Fresh
 * for each row, fill the new directory through Put, and compare the merged JSON, the decoded
 * record or the exact refusal. Files need their modes set explicitly, since the reader judges
 * permissions before content.
 */
#include "scripts/scommands/workerc/provisioning.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/confined_file_system.h"
#include "platform/fs/testing/fake_file_system.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::workerc {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::FileMode;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;
using ::vorn::testing::NamesWithPrefix;
using ::vorn::testing::ReadFile;
using ::vorn::testing::ScopedTempDir;
namespace stdfs = std::filesystem;

// Keeps the current directory in dir_, which Put writes to and Fresh moves, so a row must call
// Fresh before it puts any file.
class ProvisioningTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Opened at the root so that the absolute paths of the temporary directory can be passed as
    // they are.
    Expected<std::unique_ptr<fs::ConfinedFileSystem>> disk = fs::ConfinedFileSystem::Open("/");
    ASSERT_TRUE(disk.has_value());
    disk_ = std::move(*disk);
  }

  // A file below the temporary directory with `mode`; returns its path.
  std::string Put(const std::string& name, std::string_view text, mode_t mode = 0600) {
    const std::string path = dir_ + "/" + name;
    ::vorn::testing::WriteFile(path, text);
    // Set after writing, so the mode is exactly the one asked for and does not depend on the
    // umask.
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }

  // The files of a fresh directory for one table row.
  void Fresh(int row) {
    // A directory of its own keeps the top.json and includes of one row out of the next.
    dir_ = tmp_.path() + "/row" + std::to_string(row);
    stdfs::create_directories(dir_);
  }

  ScopedTempDir tmp_;
  // Initialised from tmp_, which must therefore be declared first.
  std::string dir_ = tmp_.path();
  std::unique_ptr<fs::ConfinedFileSystem> disk_;
};

TEST_F(ProvisioningTest, ReadsAFileWithItsIncludesUnderTheLimits) {
  struct Row {
    const char* name;
    std::function<void(ProvisioningTest&)> setup;  // writes top.json and what it includes
    const char* want;  // the merged object, or the refusal (with PATH for the top file)
  };
  // Two such files fit in the budget of 1,048,576 bytes and three do not.
  const std::string big(400'000, 'x');
  // top.json including f1.json including f2.json ... up to `files` files in all.
  const auto Chain = [](int files) {
    // The count is captured by value because the returned function runs long after Chain has
    // returned.
    return [files](ProvisioningTest& t) {
      std::string name = "top.json";
      // Chain(3) writes top.json naming f1.json, f1.json naming f2.json, and f2.json with the end
      // mark; Chain(1) would write top.json alone.
      for (int i = 1; i < files; ++i) {
        const std::string next = "f" + std::to_string(i) + ".json";
        t.Put(name, R"({"includes":[")" + next + R"("]})");
        name = next;
      }
      // Only the last file has a member besides its includes, so a successful read shows that the
      // whole chain was followed.
      t.Put(name, R"({"end":true})");
    };
  };
  // The rows go from the file itself to the form of its includes, then the limits, then the merge
  // rules. The accepted modes 0400 and 0700 show that the owner's bits are not judged, only those
  // of group and others.
  const Row rows[] = {
      {"a plain file", [](ProvisioningTest& t) { t.Put("top.json", R"({"b":2, "a":{"y":1}})"); },
       R"({"a":{"y":1},"b":2})"},
      {"mode 0400", [](ProvisioningTest& t) { t.Put("top.json", "{}", 0400); }, "{}"},
      {"mode 0700", [](ProvisioningTest& t) { t.Put("top.json", "{}", 0700); }, "{}"},
      {"mode 0640", [](ProvisioningTest& t) { t.Put("top.json", "{}", 0640); },
       "provisioning must be a private regular file (0600): PATH"},
      {"a link to a private file",
       [](ProvisioningTest& t) {
         t.Put("real.json", "{}");
         // The target is private, so the refusal comes from judging the link itself and not what
         // it points to.
         stdfs::create_symlink(t.dir_ + "/real.json", t.dir_ + "/top.json");
       },
       "provisioning must be a private regular file (0600): PATH"},
      {"a directory",
       [](ProvisioningTest& t) { stdfs::create_directory(t.dir_ + "/top.json"); },
       "provisioning must be a private regular file (0600): PATH"},
      {"an array", [](ProvisioningTest& t) { t.Put("top.json", "[1]"); },
       "invalid machine provisioning object"},
      {"null", [](ProvisioningTest& t) { t.Put("top.json", "null"); },
       "invalid machine provisioning object"},
      {"broken text", [](ProvisioningTest& t) { t.Put("top.json", R"({"a":)"); },
       "invalid machine provisioning object"},
      {"no includes", [](ProvisioningTest& t) { t.Put("top.json", R"({"includes":[],"a":1})"); },
       R"({"a":1})"},
      {"includes null", [](ProvisioningTest& t) { t.Put("top.json", R"({"includes":null})"); },
       "provisioning includes must be an array of relative paths"},
      {"includes of another kind",
       [](ProvisioningTest& t) { t.Put("top.json", R"({"includes":["a.json",1]})"); },
       "provisioning includes must be an array of relative paths"},
      {"an include below",
       [](ProvisioningTest& t) {
         t.Put("top.json", R"({"includes":["secrets/gateway.json"],"a":1})");
         stdfs::create_directory(t.dir_ + "/secrets");
         t.Put("secrets/gateway.json", R"({"token":"<t>"})");
       },
       R"({"a":1,"token":"\u003ct\u003e"})"},
      {"an include that climbs out",
       [](ProvisioningTest& t) { t.Put("top.json", R"({"includes":["../shared.json"]})"); },
       "provisioning include must remain below its configuration directory"},
      {"an absolute include",
       [](ProvisioningTest& t) { t.Put("top.json", R"({"includes":["/etc/x.json"]})"); },
       "provisioning include must remain below its configuration directory"},
      {"an include not in clean form",
       [](ProvisioningTest& t) { t.Put("top.json", R"({"includes":["./x.json"]})"); },
       "provisioning include must remain below its configuration directory"},
      {"an include with a backslash",
       [](ProvisioningTest& t) { t.Put("top.json", R"({"includes":["a\\b.json"]})"); },
       "provisioning include must remain below its configuration directory"},
      {"an empty include", [](ProvisioningTest& t) { t.Put("top.json", R"({"includes":[""]})"); },
       "provisioning include must remain below its configuration directory"},
      {"a cycle",
       [](ProvisioningTest& t) {
         t.Put("top.json", R"({"includes":["b.json"]})");
         // When b.json names top.json, that path is still in the chain, so the read stops at the
         // third opening, far below the limits on depth and count.
         t.Put("b.json", R"({"includes":["top.json"]})");
       },
       "provisioning includes contain a cycle or exceed limits"},
      {"a chain of 17 files", Chain(17), R"({"end":true})"},
      {"a chain of 18 files", Chain(18), "provisioning includes contain a cycle or exceed limits"},
      {"a tree of 65 files",
       [](ProvisioningTest& t) {
         std::string includes;
         // With top.json these 64 files make 65 openings, one more than allowed, while the depth
         // never passes 1.
         for (int i = 0; i < 64; ++i) {
           if (!includes.empty()) includes += ",";
           includes += "\"f" + std::to_string(i) + ".json\"";
           // Each file has a key of its own, so no duplicate can end the read before the count
           // does.
           t.Put("f" + std::to_string(i) + ".json", "{\"k" + std::to_string(i) + "\":1}");
         }
         t.Put("top.json", "{\"includes\":[" + includes + "]}");
       },
       "provisioning includes contain a cycle or exceed limits"},
      {"three files of 400,000 bytes",
       [&big](ProvisioningTest& t) {
         // Dropping 60 characters makes room for the includes, leaving 399,979 bytes here. With
         // the 400,008 of b.json the total is 799,987 and passes; c.json brings it to 1,199,995
         // and is refused. No file is too large by itself.
         t.Put("top.json", R"({"includes":["b.json","c.json"],"a":")" + big.substr(60) + "\"}");
         t.Put("b.json", R"({"b":")" + big + "\"}");
         t.Put("c.json", R"({"c":")" + big + "\"}");
       },
       "provisioning too large"},
      {"one file over the limit",
       [](ProvisioningTest& t) { t.Put("top.json", "{\"a\":\"" + std::string(1 << 20, 'x') + "\"}"); },
       "provisioning too large"},
      {"two bindings with other keys",
       [](ProvisioningTest& t) {
         t.Put("top.json", R"({"includes":["b.json"],"binding":{"project":"p"}})");
         // The two objects share no key, so they join, and the result lists project, stages and
         // target in sorted order whichever file held them.
         t.Put("b.json", R"({"binding":{"target":"t","stages":["prod"]}})");
       },
       R"({"binding":{"project":"p","stages":["prod"],"target":"t"}})"},
      {"two targets in the bindings",
       [](ProvisioningTest& t) {
         t.Put("top.json", R"({"includes":["b.json"],"binding":{"target":"t"}})");
         // The value is the same in both files, which still counts as a conflict: the merge looks
         // at keys, not at agreement.
         t.Put("b.json", R"({"binding":{"target":"t"}})");
       },
       "duplicate provisioning definition: binding.target"},
      {"an object against a value",
       [](ProvisioningTest& t) {
         // A null is a definition like any other and does not give way to the object in b.json.
         t.Put("top.json", R"({"includes":["b.json"],"binding":null})");
         t.Put("b.json", R"({"binding":{"target":"t"}})");
       },
       "duplicate provisioning definition: binding"},
      {"one file included from two places",
       [](ProvisioningTest& t) {
         t.Put("top.json", R"({"includes":["a.json","b.json"]})");
         t.Put("a.json", R"({"includes":["c.json"]})");
         t.Put("b.json", R"({"includes":["c.json"]})");
         // The second visit is not a cycle, because c.json left the chain when a.json was done.
         // The refusal comes from its token arriving twice, and an empty object here would have
         // been accepted.
         t.Put("c.json", R"({"token":"x"})");
       },
       "duplicate provisioning definition: token"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh(++n);
    row.setup(*this);
    const std::string top = dir_ + "/top.json";
    std::string want = row.want;
    // The temporary path is known only at run time, so the four letters of the mark are replaced
    // by it here.
    if (const std::size_t at = want.find("PATH"); at != std::string::npos) want.replace(at, 4, top);
    const Expected<std::string> read = readProvisioningObject(*disk_, top);
    // Refusals are plain words, so a leading brace is enough to tell an expected object from an
    // expected error.
    if (want.starts_with("{")) {
      EXPECT_THAT(read, HasValue(want));
    } else {
      EXPECT_THAT(read, ErrorIs(want));
    }
  }
}

// The order is depth first: a/three.json comes right after the file that includes it and before
// two.json, which top.json names next.
TEST_F(ProvisioningTest, ListsEveryFileReadInOrder) {
  Put("top.json", R"({"includes":["a/one.json","two.json"]})");
  stdfs::create_directory(dir_ + "/a");
  Put("a/one.json", R"({"includes":["three.json"],"one":1})");
  // Lies in the subdirectory because a/one.json names it relative to its own place.
  Put("a/three.json", R"({"three":3})");
  Put("two.json", R"({"two":2})");
  std::vector<std::string> files;
  // The doubled slash shows that the list holds cleaned paths, not the text the caller passed.
  ASSERT_THAT(readProvisioningObject(*disk_, dir_ + "//top.json", &files),
              HasValue(std::string(R"({"one":1,"three":3,"two":2})")));
  EXPECT_EQ(files, (std::vector<std::string>{dir_ + "/top.json", dir_ + "/a/one.json",
                                             dir_ + "/a/three.json", dir_ + "/two.json"}));
  // A missing file keeps the file system's own message instead of the refusal for files that are
  // not private.
  EXPECT_THAT(readProvisioningObject(*disk_, dir_ + "/missing.json"),
              ErrorIs("lstat " + dir_ + "/missing.json: no such file or directory"));
}

// Leaves out gateway_token, preparation_key and server so that secret.json can supply them; a key
// given in both files would fail as a duplicate before any decoding.
constexpr std::string_view kOrchestrator = R"({
  "binding": {"project": "p", "target": "t", "stages": ["prod"], "branches": ["main"]},
  "origin": "https://control.example", "token": "", "journal": "/var/lib/o/journal",
  "keys": "/var/lib/o/keys", "snapshots": "/var/lib/o/snapshots", "cache": "/var/lib/o/cache",
  "gateway_socket": "/run/gateway.sock", "includes": ["secret.json"]
})";

TEST_F(ProvisioningTest, DecodesStrictlyAtEveryDepth) {
  struct Row {
    const char* name;
    std::string secret;  // secret.json
    const char* want;    // "" when it decodes
  };
  // The misplaced includes are the subtle case: only the one at the top level of a file is taken
  // out, so this one is merged into the binding and then refused as an unknown key. The server row
  // shows the same strictness inside an optional object.
  const Row rows[] = {
      {"complete", R"({"gateway_token":"0123456789abcdef0123456789abcdef"})", ""},
      {"a misspelt key", R"({"gateway_tokn":"x"})", "invalid machine provisioning"},
      {"includes inside the binding", R"({"binding":{"includes":["x.json"]}})",
       "invalid machine provisioning"},
      {"an unknown key of the server", R"({"server":{"port_ranges":["1"],"color":"red"}})",
       "invalid machine provisioning"},
      {"a value of another kind", R"({"gateway_token":5})", "invalid machine provisioning"},
      {"bytes that are not base64", R"({"preparation_key":"***"})",
       "invalid machine provisioning"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh(++n);
    Put("top.json", kOrchestrator);
    Put("secret.json", row.secret);
    const Expected<orchestratorProvisioning> read =
        readMachineProvisioning(*disk_, dir_ + "/top.json", OrchestratorProvisioningJson());
    if (*row.want == '\0') {
      ASSERT_TRUE(read.has_value()) << read.error().message();
      // The stages come from top.json and the token from secret.json, so together they show that
      // the record was decoded from the merged object.
      EXPECT_EQ(read->Binding.Stages, std::vector<std::string>{"prod"});
      EXPECT_EQ(read->GatewayToken, "0123456789abcdef0123456789abcdef");
      EXPECT_FALSE(read->Server.has_value());
    } else {
      EXPECT_THAT(read, ErrorIs(row.want));
    }
  }
}

// Reads a file with an include, fills in fields as pairing or joining would, writes the record
// back and checks both the text and a second read.
TEST_F(ProvisioningTest, ARewriteFlattensTheIncludesIntoOnePrivateFile) {
  Put("top.json", kOrchestrator);
  Put("secret.json", R"({"gateway_token":"0123456789abcdef0123456789abcdef"})");
  Expected<orchestratorProvisioning> read =
      readMachineProvisioning(*disk_, dir_ + "/top.json", OrchestratorProvisioningJson());
  ASSERT_TRUE(read.has_value()) << read.error().message();
  read->Token = "token-of-at-least-thirty-two-characters";
  // All bytes are alike, which gives the repeating base64 text looked for below: 32 bytes make 44
  // characters, the last one padding.
  read->PreparationKey = json::Bytes{.data = std::string(32, '\x01'), .nil = false};
  read->Server = joinedServer{.Group = "01234567-89ab-4def-8123-456789abcdef",
                              .ID = "s1",
                              .Name = "web1",
                              .MachineKey = json::Bytes{.data = std::string(64, '\x02'),
                                                        .nil = false}};
  // Read-only on purpose: the rewrite must succeed anyway, since it renames a new file over this
  // one, and the 0600 checked below must come from that new file.
  ASSERT_EQ(::chmod((dir_ + "/top.json").c_str(), 0400), 0);
  ASSERT_THAT(writeMachineProvisioning(*disk_, dir_ + "/top.json", OrchestratorProvisioningJson(),
                                       *read),
              IsOk());
  const std::string written = ReadFile(dir_ + "/top.json");
  EXPECT_EQ(FileMode(dir_ + "/top.json"), 0600u);
  EXPECT_TRUE(written.ends_with("}\n"));
  // The temporary file was renamed, so no entry with its prefix may remain.
  EXPECT_EQ(NamesWithPrefix(dir_, ".provisioning-"), std::vector<std::string>{});
  // The record has no such member, so writing it drops the reference while the included values
  // stay.
  EXPECT_EQ(written.find("includes"), std::string::npos);
  // The line feed and two spaces check the indentation along with the value that came from
  // secret.json.
  EXPECT_NE(written.find("\n  \"gateway_token\": \"0123456789abcdef0123456789abcdef\",\n"),
            std::string::npos);
  EXPECT_NE(written.find("\"preparation_key\": \"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=\""),
            std::string::npos);
  // The server was given no port ranges, and an empty list is left out rather than written as
  // null.
  EXPECT_EQ(written.find("port_ranges"), std::string::npos);
  // What was written reads back as the same record, without the include.
  stdfs::remove(dir_ + "/secret.json");
  EXPECT_THAT(readMachineProvisioning(*disk_, dir_ + "/top.json", OrchestratorProvisioningJson()),
              HasValue(*read));
}

TEST_F(ProvisioningTest, ReadsTheGatewaysPolicyStrictlyToo) {
  // The capital POLICY is a mark for extra members and not JSON, so this text parses only after
  // the replacement below.
  const std::string gateway =
      R"({"binding":{"project":"p","target":"t","stages":["prod"],"branches":["main"]},)"
      R"("journal":"/var/lib/g/journal","listen":"/run/g.sock","docker_socket":"/run/docker.sock",)"
      R"("token":"0123456789abcdef0123456789abcdef","policy":{"project":"p","target":"t",)"
      R"("network":"infra","mounts":[{"source":"/srv/a","target":"/a","read_only":true}]POLICY}})";
  struct Row {
    const char* name;
    const char* extra;  // more members of the policy
    const char* want;
  };
  // Each extra starts with a comma because it follows the mounts inside the policy object. The
  // last row puts its unknown key two levels below the policy, inside one named action.
  const Row rows[] = {
      {"known keys", R"(,"images":["x@sha256:)" "0000000000000000000000000000000000000000000000000000000000000000" R"("])", ""},
      {"an unknown policy key", R"(,"colour":"red")", "invalid machine provisioning"},
      {"an unknown action key", R"(,"actions":{"a":{"argv":["x"],"user":"u","sudo":true}})",
       "invalid machine provisioning"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh(++n);
    std::string text = gateway;
    // The search is case sensitive and so passes over the "policy" key and finds the mark.
    text.replace(text.find("POLICY"), 6, row.extra);
    Put("gateway.json", text);
    const Expected<gatewayProvisioning> read =
        readMachineProvisioning(*disk_, dir_ + "/gateway.json", GatewayProvisioningJson());
    if (*row.want == '\0') {
      ASSERT_TRUE(read.has_value()) << read.error().message();
      EXPECT_EQ(read->Policy.Network, "infra");
      ASSERT_EQ(read->Policy.Mounts.size(), 1u);
      // The JSON member is read_only, so this also checks how the nested policy table maps its
      // names.
      EXPECT_TRUE(read->Policy.Mounts[0].ReadOnly);
      EXPECT_EQ(read->DockerSocket, "/run/docker.sock");
    } else {
      EXPECT_THAT(read, ErrorIs(row.want));
    }
  }
}

// Each of the three steps comes before the new file has taken the old one's name, so a failure at
// any of them must leave the old content.
TEST(Provisioning, AFailedRewriteLeavesTheFileAsItWas) {
  for (const auto step : {fs::FakeFileSystem::Operation::kWrite,
                          fs::FakeFileSystem::Operation::kSync,
                          fs::FakeFileSystem::Operation::kRename}) {
    SCOPED_TRACE(static_cast<int>(step));
    // A new fake for each step, so an earlier failure or leftover cannot affect the next.
    fs::FakeFileSystem disk("/");
    // The fake is rooted at "/" and takes names without the leading slash, while the writer is
    // given the absolute path of the same file.
    disk.AddFile("etc/vorn/gateway.json", "old", 0600);
    disk.FailAt(step, 1, Error("disk full", ErrorCode::kResourceExhausted));
    EXPECT_THAT(writeMachineProvisioning(disk, "/etc/vorn/gateway.json", JoinedServerJson(),
                                         joinedServer{.Group = "g"}),
                ErrorIs("disk full"));
    EXPECT_EQ(disk.contents("etc/vorn/gateway.json"), "old");
    // The one entry is gateway.json itself, so the temporary file was removed after the failure.
    EXPECT_EQ(disk.ReadDir("etc/vorn")->size(), 1u);
  }
  fs::FakeFileSystem disk("/");
  // There is a directory but no file, so this also shows that the writer can create one that did
  // not exist.
  disk.AddDir("etc/vorn", 0700);
  ASSERT_THAT(writeMachineProvisioning(disk, "/etc/vorn/server.json", JoinedServerJson(),
                                       joinedServer{.Group = "g", .PortRanges = {"8443"}}),
              IsOk());
  // Members follow the order of the table and are not sorted, unlike the merged text of a read.
  // Empty strings are kept, the empty key is written as null, and port_ranges appears because it
  // has an entry.
  EXPECT_EQ(disk.contents("etc/vorn/server.json"),
            "{\n  \"group\": \"g\",\n  \"id\": \"\",\n  \"name\": \"\",\n  \"machine_key\": null,\n"
            "  \"port_ranges\": [\n    \"8443\"\n  ]\n}\n");
  // Exactly one flush, of the directory that holds the file, is what makes the rename durable.
  EXPECT_EQ(disk.directories_synced(), std::vector<std::string>{"etc/vorn"});
}

}  // namespace
}  // namespace vorn::workerc
