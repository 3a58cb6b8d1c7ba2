/*
 * Runs the pairing command on a test terminal against a local control plane server and real files
 * in a temporary directory. SetUp starts the server, builds the world around its client and
 * registers the commands; Reset then writes a config, a gateway secret, a token file and a server
 * reply that belong together. One test follows a successful pairing to the rewritten file and the
 * request sent, one covers the argument check, and a table of refusals changes one thing at a time
 * after a Reset.
 */
#include "scripts/scommands/workerc/pair_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "app/terminal/untrusted.h"
#include "platform/crypto/crypto.h"
#include "scripts/scommands/workerc/control_plane_test.h"
#include "scripts/scommands/workerc/register.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"

namespace vorn::workerc {
namespace {

namespace stdfs = std::filesystem;
using net::testing::FakeReply;
using testing::Action;
using testing::WorldOf;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::FileMode;
using ::vorn::testing::IsOk;

// 8 + 40 = 48 characters; the tests at the size limit pad from this length.
const std::string kPairingToken = "pairing-" + std::string(40, 'p');
// The parentheses matter: with braces this would be the two-character string "(T".
const std::string kToken(40, 'T');
// Both the default config and the default reply use this text, so they match until a case changes
// one of them.
const std::string kBinding =
    R"({"project":"p","target":"t","stages":["prod","staging"],"branches":["main"]})";

class PairCommandTest : public terminal::testing::TerminalFixture {
 protected:
  // The order counts: the world is built from the running server's client, and the registered
  // command keeps a pointer to the world, which is why the world is a member of the fixture.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(plane_.Start());
    world_ = std::make_unique<outside::Outside>(WorldOf(outside_, *disk_, *plane_.client));
    RegisterCommands(*terminal_, *world_);
    Reset();
  }

  // The files and the reply every case starts from.
  void Reset() {
    WriteConfig(plane_.server->Url(""), kBinding);
    WritePrivate("secrets/gateway.json", R"({"gateway_token":")" + std::string(32, 'g') + R"("})");
    // The link case leaves a symbolic link here. Removing it first makes the next write create a
    // regular file; remove deletes the link and not its target, and is no error when the file is
    // already gone.
    stdfs::remove(Path("pairing.token"));
    // White space on both sides sends the cases that keep this file through the trimming.
    WritePrivate("pairing.token", "\n  " + kPairingToken + "\t\n");
    Reply(kBinding);
  }

  std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }
  void WritePrivate(const std::string& rel, std::string_view content,
                    stdfs::perms mode = stdfs::perms::owner_read | stdfs::perms::owner_write) {
    WriteFile(rel, content);
    // Set after the write, so the mode does not depend on the umask, and a mode that an earlier
    // case widened is put back.
    stdfs::permissions(Path(rel), mode);
  }
  // The administrator's template: the binding and the origin, the paths, and the gateway
  // token in an included file.
  void WriteConfig(const std::string& origin, const std::string& binding) {
    // The binding is spliced in as raw JSON, so callers pass an object's text, not a quoted
    // string.
    WritePrivate("orchestrator.json",
                 R"({"binding":)" + binding + R"(,"origin":")" + origin +
                     R"(","journal":"/var/lib/o/journal","keys":"/var/lib/o/keys",)"
                     R"("snapshots":"/var/lib/o/snapshots","cache":"/var/lib/o/cache",)"
                     R"("gateway_socket":"/run/o.sock","includes":["secrets/gateway.json"]})");
  }
  // The control plane's answer to "pair", naming `binding`.
  void Reply(const std::string& binding, int status = 200) {
    // Cases call this again after Reset has, and rely on the later reply being the one served. The
    // key is 32 bytes, which is 44 characters in Base64.
    plane_.server->Route(Action("pair"),
                         FakeReply{.status = status,
                                   .body = R"({"id":"pair-1","binding":)" + binding +
                                           R"(,"token":")" + kToken + R"(","preparation_key":")" +
                                           crypto::Base64(std::string(32, 'k')) + R"("})"});
  }
  Status Pair(const Context& ctx, std::vector<std::string> extra = {}) {
    std::vector<std::string> words = {"worker:orchestrator:pair",
                                      "--config=" + Path("orchestrator.json"),
                                      "--pairing-file=" + Path("pairing.token")};
    words.insert(words.end(), extra.begin(), extra.end());
    return terminal_->RunCommand(ctx, words);
  }

  // Declared before world_, so it is destroyed after the world that uses its client.
  testing::ControlPlaneServer plane_;
  std::unique_ptr<outside::Outside> world_;
};

TEST_F(PairCommandTest, StoresTheTokenAndKeyInTheWholeRecordAndPrintsNothing) {
  // The token file may be up to 1024 bytes, white space included.
  WritePrivate("pairing.token", kPairingToken + std::string(1024 - kPairingToken.size(), '\n'));
  // The file now holds the 48 token characters and 976 newlines, exactly 1024 bytes, so this run
  // also shows that the limit is inclusive.
  ASSERT_THAT(Pair(ctx_), IsOk());
  // The included gateway token now stands in the record itself and the "includes" list is gone,
  // while the new token and key follow the origin.
  EXPECT_EQ(ReadFile("orchestrator.json"),
            "{\n"
            "  \"binding\": {\n"
            "    \"project\": \"p\",\n"
            "    \"target\": \"t\",\n"
            "    \"stages\": [\n"
            "      \"prod\",\n"
            "      \"staging\"\n"
            "    ],\n"
            "    \"branches\": [\n"
            "      \"main\"\n"
            "    ]\n"
            "  },\n"
            "  \"origin\": \"" +
                plane_.server->Url("") +
                "\",\n"
                "  \"token\": \"" +
                kToken +
                "\",\n"
                "  \"preparation_key\": \"" +
                crypto::Base64(std::string(32, 'k')) +
                "\",\n"
                "  \"journal\": \"/var/lib/o/journal\",\n"
                "  \"keys\": \"/var/lib/o/keys\",\n"
                "  \"snapshots\": \"/var/lib/o/snapshots\",\n"
                "  \"cache\": \"/var/lib/o/cache\",\n"
                "  \"gateway_socket\": \"/run/o.sock\",\n"
                "  \"gateway_token\": \"" +
                std::string(32, 'g') +
                "\"\n"
                "}\n");
  EXPECT_EQ(FileMode(Path("orchestrator.json")), 0600u);
  // The included file and the pairing file stay as they were.
  EXPECT_EQ(ReadFile("secrets/gateway.json"),
            R"({"gateway_token":")" + std::string(32, 'g') + R"("})");
  EXPECT_EQ(ReadFile("pairing.token").size(), 1024u);
  EXPECT_EQ(outside_.out.str(), "");
  EXPECT_EQ(outside_.err.str(), "");
  const auto requests = plane_.server->requests();
  // An ASSERT, because the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, Action("pair"));
  // The bare token: none of the 976 newlines reached the header.
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer " + kPairingToken);
  EXPECT_EQ(requests[0].body, "{}");
}

TEST_F(PairCommandTest, NeedsTwoAbsolutePathsAndNothingElse) {
  // A relative config, a relative pairing file, no pairing file, and a positional argument after
  // two valid paths.
  const std::vector<std::vector<std::string>> rows = {
      {"--config=orchestrator.json", "--pairing-file=" + Path("pairing.token")},
      {"--config=" + Path("orchestrator.json"), "--pairing-file=pairing.token"},
      {"--config=" + Path("orchestrator.json")},
      {"--config=" + Path("orchestrator.json"), "--pairing-file=" + Path("pairing.token"), "x"},
  };
  // Taken by value, so the command name can be put in front without changing the table.
  for (std::vector<std::string> row : rows) {
    // Traced before the insert, while the first word is still the row's own and not the command
    // name.
    SCOPED_TRACE(row.front());
    row.insert(row.begin(), "worker:orchestrator:pair");
    EXPECT_THAT(RunWords(row), ErrorIs("absolute config and pairing-file are required"));
  }
  // The refusals come from the argument check, so the server must not have been asked.
  EXPECT_TRUE(plane_.server->requests().empty());
}

// Each row spoils one thing in a working setup and must fail with its own message, without
// touching the config, printing to standard output or showing a token.
TEST_F(PairCommandTest, ARefusalLeavesTheConfigAsItWas) {
  struct Row {
    const char* name;
    // Runs after Reset, so it changes a fresh setup. The lambdas capture by reference, which works
    // because the rows are used only inside this test.
    std::function<void()> arrange;
    std::string want;
    bool untrusted = false;
  };
  const std::string config = Path("orchestrator.json");
  // In the http row, replace(0, 5, "http") swaps the five letters of "https" for four and keeps
  // the rest of the address.
  const Row rows[] = {
      {"in untrusted mode", [] {}, "pairing requires administrator provisioning", true},
      {"a public config",
       [&] { stdfs::permissions(config, stdfs::perms::group_read, stdfs::perm_options::add); },
       "provisioning must be a private regular file (0600): " + config},
      {"an invalid binding",
       [&] {
         // The stages are left out, so the binding itself is at fault and not its JSON.
         WriteConfig(plane_.server->Url(""), R"({"project":"p","target":"t","branches":["main"]})");
       },
       "invalid provisioned binding"},
      {"a pairing file of mode 0644",
       [&] { WritePrivate("pairing.token", kPairingToken, stdfs::perms(0644)); },
       "pairing token file must be private"},
      {"a pairing file of 1025 bytes",
       [&] {
         // 48 + 977 = 1025 bytes, one over the limit. Trimmed, it would be 48, so the refusal
         // shows that the raw size is what counts.
         WritePrivate("pairing.token",
                      kPairingToken + std::string(1025 - kPairingToken.size(), ' '));
       },
       "pairing token file must be private"},
      {"a pairing file that is a link",
       [&] {
         // The target is a private file with a good token, so the link alone causes the refusal.
         WritePrivate("real.token", kPairingToken);
         stdfs::remove(Path("pairing.token"));
         stdfs::create_symlink(Path("real.token"), Path("pairing.token"));
       },
       "pairing token file must be private"},
      {"no pairing file", [&] { stdfs::remove(Path("pairing.token")); },
       "lstat " + Path("pairing.token") + ": no such file or directory"},
      {"an http origin",
       [&] { WriteConfig(plane_.server->Url("").replace(0, 5, "http"), kBinding); },
       "invalid HTTPS machine provisioning"},
      {"a refused pairing", [&] { Reply(kBinding, 403); }, "orchestrator HTTPS status 403"},
      {"a reply listing the stages in another order",
       [&] {
         // The same two stages as provisioned, only swapped: the comparison is by order, not as a
         // set.
         Reply(R"({"project":"p","target":"t","stages":["staging","prod"],"branches":["main"]})");
       },
       "paired identity differs from the administrator binding"},
      {"a reply for another target",
       [&] {
         // Only the target differs, "u" against the provisioned "t".
         Reply(R"({"project":"p","target":"u","stages":["prod","staging"],"branches":["main"]})");
       },
       "paired identity differs from the administrator binding"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    row.arrange();
    // Read after arrange, since some rows rewrite the config themselves.
    const std::string before = ReadFile("orchestrator.json");
    const Context ctx =
        row.untrusted ? terminal::WithUntrusted(ctx_, [](std::string_view) { return true; }) : ctx_;
    const Status paired = Pair(ctx);
    EXPECT_THAT(paired, ErrorIs(row.want));
    // A success holds no error to read. The check above does not stop the test, so this line must
    // cope with one.
    const std::string message = paired ? "" : paired.error().message();
    EXPECT_EQ(ReadFile("orchestrator.json"), before);
    EXPECT_EQ(outside_.out.str(), "");
    // The token sent and the token received must both stay out of the error and out of standard
    // error.
    for (const std::string& secret : {kPairingToken, kToken}) {
      EXPECT_THAT(message, ::testing::Not(::testing::HasSubstr(secret)));
      EXPECT_THAT(outside_.err.str(), ::testing::Not(::testing::HasSubstr(secret)));
    }
    // The rows share one directory, so a file left by one row would show up here in the later ones
    // too.
    EXPECT_THAT(vorn::testing::NamesWithPrefix(dir_, ".provisioning-"), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace vorn::workerc
