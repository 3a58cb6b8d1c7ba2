/*
 * Runs the join command through the terminal against a fake control plane and checks what it
 * prints, what it sends and what it leaves on disk. The fixture's route reads the state,
 * fingerprint and status fields when a request arrives, so a test steers the reply by setting them
 * before it joins. Reset restores the files, the reply and the streams between table rows, while
 * the server's request log runs on. The cases cover first and repeated joins, the sources of the
 * secret, the order of the option checks, and refusals that must leave the config unchanged.
 */
#include "scripts/scommands/workerc/join_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/terminal/testing/terminal_fixture.h"
#include "app/terminal/untrusted.h"
#include "platform/crypto/crypto.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "scripts/scommands/workerc/control_plane_test.h"
#include "scripts/scommands/workerc/joined_server.h"
#include "scripts/scommands/workerc/provisioning.h"
#include "scripts/scommands/workerc/register.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"

namespace vorn::workerc {
namespace {

namespace stdfs = std::filesystem;
using net::testing::FakeReply;
using net::testing::FakeRequest;
using testing::Action;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::WorldOf;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::FileMode;
using ::vorn::testing::IsOk;

const std::string kGroup = "0b6f4c52-7d1e-4c8a-9a55-3f1e2d4c5b6a";
const std::string kOtherGroup = "9d2a0e71-3b4c-4f5d-8e6f-708192a3b4c5";
// Exactly kMinSecretBytes long (7 + 25 = 32), so dropping one character makes a secret that is too
// short.
const std::string kSecret = "enroll-" + std::string(25, 's');  // 32 characters
const std::string kToken(40, 'T');

// Joins a machine whose disk, streams, console and interfaces the test controls. The members after
// the helpers choose the control plane's next answer; whatever a case changes in them, Reset sets
// back.
class JoinCommandTest : public terminal::testing::TerminalFixture {
 protected:
  void SetUp() override {
    // The server must run first: the world below borrows its client, and Reset writes its URL into
    // the config.
    ASSERT_NO_FATAL_FAILURE(plane_.Start());
    outside_.interfaces.set({*net::IpAddress::Parse("192.0.2.10")});
    world_ = std::make_unique<outside::Outside>(WorldOf(outside_, *disk_, *plane_.client));
    RegisterCommands(*terminal_, *world_);
    // The control plane answers for the key it was sent, in the state and with the
    // fingerprint the test chooses.
    plane_.server->RouteFunction(Action("join"), [this](const FakeRequest& request) {
      // Parsed rather than matched as text, because the reply has to echo the group and name and
      // needs the key to compute a fingerprint.
      const Expected<json::Value> body = json::Parse(request.body);
      if (!body) return FakeReply{.status = 400};
      const std::string group(*body->Find("group")->IfString());
      const std::string name(*body->Find("name")->IfString());
      // The fingerprint is taken over the raw key bytes, so the base64 text of the request is
      // decoded first.
      const Expected<std::string> key =
          crypto::Base64Decode(*body->Find("public_key")->IfString(), crypto::Base64Form::kStd);
      const std::string fingerprint =
          fingerprint_.empty() ? machineFingerprint(*key) : fingerprint_;
      // The body is the same whatever the status, so with 403 only the status can cause the
      // refusal. The binding names no project or target; the stored ones are for the command to
      // fill in.
      return FakeReply{.status = status_,
                       .body = R"({"id":"s1","state":")" + state_ + R"(","token":")" + kToken +
                               R"(","preparation_key":")" + crypto::Base64(std::string(32, 'k')) +
                               R"(","binding":{"group":")" + group + R"(","server":"s1","name":")" +
                               name + R"("},"fingerprint":")" + fingerprint + R"("})"};
    });
    Reset();
  }

  // The files, the answer and the streams every case starts from: a provisioning file that
  // the administrator wrote with the origin and the port ranges, and a private secret file.
  void Reset() {
    // The port ranges stand in a "server" object without id or key, as an administrator would
    // leave it: a join has to keep them and add the rest.
    WriteConfig(R"({"origin":")" + plane_.server->Url("") +
                R"(","server":{"port_ranges":["20000-29999","8443"]}})");
    // The case with a symbolic link leaves that link under this name. Removing it makes the next
    // write create a regular file instead of writing through the link.
    stdfs::remove(Path("secret"));
    // The white space around the secret is there to be trimmed; the request must carry the 32
    // characters alone.
    WritePrivate("secret", "  " + kSecret + "\n");
    state_ = "pending";
    fingerprint_.clear();
    status_ = 200;
    // Without this, output of an earlier row would count against the next one, since rows compare
    // whole streams.
    outside_.out.str("");
    outside_.err.str("");
  }

  std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }
  void WritePrivate(const std::string& rel, std::string_view content,
                    stdfs::perms mode = stdfs::perms::owner_read | stdfs::perms::owner_write) {
    // The mode is set after writing and replaces all permission bits, so it does not depend on the
    // process's umask. The default is 0600, and the command refuses a secret file that is not
    // private.
    WriteFile(rel, content);
    stdfs::permissions(Path(rel), mode);
  }
  void WriteConfig(std::string_view content) { WritePrivate("orchestrator.json", content); }

  // worker:orchestrator:join of `group` as web1 with the config, and `extra` words.
  Status Join(const Context& ctx, std::vector<std::string> extra,
              const std::string& group = kGroup) {
    std::vector<std::string> words = {"worker:orchestrator:join",
                                      "--config=" + Path("orchestrator.json"), "--group=" + group,
                                      "--name=web1"};
    // The extra words come last, so a row lists just the options in which it differs.
    words.insert(words.end(), extra.begin(), extra.end());
    return terminal_->RunCommand(ctx, words);
  }
  Status JoinWithFile(const std::string& group = kGroup) {
    return Join(ctx_, {"--secret-file=" + Path("secret")}, group);
  }

  // Reads the file anew through the same reader the command uses, so it shows what the latest join
  // left on disk. Call it only after a join that succeeded: a file that cannot be read stops the
  // test program.
  orchestratorProvisioning Stored() const {
    Expected<orchestratorProvisioning> stored =
        readMachineProvisioning(*disk_, Path("orchestrator.json"), OrchestratorProvisioningJson());
    VORN_CHECK(stored.has_value(), "the provisioning cannot be read");
    return *stored;
  }

  // The checks every join makes of what it left behind: no secret or token shown.
  void ExpectNothingSecretShown(const Status& status) const {
    // A successful status has no error to ask for a message, so its text counts as empty and the
    // streams alone are searched.
    const std::string message = status ? "" : status.error().message();
    for (const std::string& secret : {kSecret, kToken}) {
      EXPECT_THAT(message, Not(HasSubstr(secret)));
      EXPECT_THAT(outside_.out.str(), Not(HasSubstr(secret)));
      EXPECT_THAT(outside_.err.str(), Not(HasSubstr(secret)));
    }
  }

  // Declared before world_, and so destroyed after it, because the world is built over this
  // server's client.
  testing::ControlPlaneServer plane_;
  std::unique_ptr<outside::Outside> world_;
  std::string state_;
  std::string fingerprint_;  // the fingerprint of the key sent when empty
  int status_ = 200;
};

// Three joins run on one config file, each starting from what the one before it stored. The first
// makes a key, the second must find and keep it for the same group, and the third must replace it
// for another group.
TEST_F(JoinCommandTest, StoresTheServerAndPrintsItsFingerprint) {
  ASSERT_THAT(JoinWithFile(), IsOk());
  const orchestratorProvisioning stored = Stored();
  ASSERT_TRUE(stored.Server.has_value());
  // Refers into this first reading, which later joins do not touch, so it still holds the old key
  // for the comparisons below.
  const std::string& key = stored.Server->MachineKey.data;
  ASSERT_EQ(key.size(), 64u);
  // The stored key is one Ed25519 key pair: seed, then its public key.
  EXPECT_EQ(crypto::Ed25519FromSeed(key.substr(0, 32))->private_key, key);
  const std::string fingerprint = machineFingerprint(key.substr(32));
  EXPECT_EQ(outside_.out.str(),
            "joined server group " + kGroup +
                " as web1 (s1)\nstate: pending\nfingerprint: " + fingerprint +
                "\nan owner or operator of the group must approve this server; compare the "
                "fingerprint in the panel\n");
  EXPECT_EQ(outside_.err.str(), "");
  // The reply's binding has only a group and a server; the stored one repeats them as project and
  // target.
  EXPECT_EQ(
      stored.Binding,
      (orchestrator::Binding{.Project = kGroup, .Target = "s1", .Group = kGroup, .Server = "s1"}));
  // The key is random, so it is compared with itself here and was checked above. The port ranges
  // come from the administrator's file and must survive the rewrite.
  EXPECT_EQ(stored.Server, (joinedServer{.Group = kGroup,
                                         .ID = "s1",
                                         .Name = "web1",
                                         .MachineKey = stored.Server->MachineKey,
                                         .PortRanges = {"20000-29999", "8443"}}));
  EXPECT_EQ(stored.Token, kToken);
  EXPECT_EQ(stored.PreparationKey.data, std::string(32, 'k'));
  EXPECT_EQ(stored.Origin, plane_.server->Url(""));
  EXPECT_EQ(FileMode(Path("orchestrator.json")), 0600u);
  EXPECT_TRUE(ReadFile("orchestrator.json").ends_with("}\n"));

  // The request: no Authorization, the trimmed secret, the public key and the facts.
  const auto requests = plane_.server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Authorization"), "");
  const std::vector<std::string> ranges = {"20000-29999", "8443"};
  EXPECT_EQ(requests[0].body, R"({"group":")" + kGroup + R"(","secret":")" + kSecret +
                                  R"(","name":"web1","public_key":")" +
                                  crypto::Base64(key.substr(32)) + R"(","facts":)" +
                                  serverFacts(*world_, ranges) + "}");
  // The comparison above builds its expected facts with serverFacts itself; this one pins the
  // address as literal text.
  EXPECT_THAT(requests[0].body, HasSubstr(R"("addresses":["192.0.2.10"])"));

  // Joining the same group again keeps the key and its fingerprint.
  outside_.out.str("");
  // In any state but "pending" the output ends with the fingerprint line, without the notice about
  // approval.
  state_ = "active";
  ASSERT_THAT(JoinWithFile(), IsOk());
  EXPECT_EQ(outside_.out.str(), "joined server group " + kGroup +
                                    " as web1 (s1)\nstate: active\nfingerprint: " + fingerprint +
                                    "\n");
  EXPECT_EQ(Stored().Server->MachineKey.data, key);

  // Another group gets a new key.
  outside_.out.str("");
  // The config still holds the first group's server and key, so this shows that a stored key is
  // reused for its own group only.
  ASSERT_THAT(JoinWithFile(kOtherGroup), IsOk());
  const std::string other_key = Stored().Server->MachineKey.data;
  ASSERT_EQ(other_key.size(), 64u);
  EXPECT_NE(other_key, key);
  EXPECT_EQ(Stored().Binding.Group, kOtherGroup);
  EXPECT_THAT(outside_.out.str(),
              HasSubstr("\nfingerprint: " + machineFingerprint(other_key.substr(32)) + "\n"));
  ExpectNothingSecretShown(Ok());
}

// Each row gives the same secret by one way, padded with white space, and must send it trimmed.
// The warning is expected for --secret alone, since that is the way that shows the secret in the
// process list.
TEST_F(JoinCommandTest, TakesTheSecretFromTheOptionTheFileOrThePrompt) {
  struct Row {
    const char* name;
    std::vector<std::string> words;
    std::string answer;  // typed at the console
    std::string want_err;
    std::string want_console;
  };
  const std::string warning = std::string(kSecretWarning) + "\n";
  const Row rows[] = {
      {"--secret", {"--secret= " + kSecret + " "}, "", warning, ""},
      {"--secret-file", {"--secret-file=" + Path("secret")}, "", "", ""},
      {"the prompt", {}, "\t" + kSecret + " \n", "", "Enrollment secret: [secret]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    // An answer is queued for the prompt row only, which lets the check after the loop tell
    // whether it was read.
    if (!row.answer.empty()) outside_.console.Answer(row.answer);
    // Reset does not empty the server's log, so the row counts from here: one join must add
    // exactly one request.
    const std::size_t sent = plane_.server->requests().size();
    const Status joined = Join(ctx_, row.words);
    ASSERT_THAT(joined, IsOk());
    EXPECT_EQ(outside_.err.str(), row.want_err);
    EXPECT_THAT(outside_.console.transcript(), HasSubstr(row.want_console));
    const auto requests = plane_.server->requests();
    ASSERT_EQ(requests.size(), sent + 1);
    // The quotation marks on both sides belong to the match, so a space, tab or newline left
    // around the secret would fail it.
    EXPECT_THAT(requests.back().body, HasSubstr(R"("secret":")" + kSecret + R"(",)"));
    ExpectNothingSecretShown(joined);
  }
  EXPECT_EQ(outside_.console.unread(), 0u);
}

// Rows with several faults fix the order of the checks. A relative config with group "G" reports
// the config; a bad name given with two secrets, one of them a relative file, reports the name.
TEST_F(JoinCommandTest, ParsingChecksInOrder) {
  const std::string config = "--config=" + Path("orchestrator.json");
  const std::string group = "--group=" + kGroup;
  const std::string name = "--name=web1";
  // Reading the config comes after all option checks, so this error proves that the words were
  // accepted. It is used for a name of 48 characters, the longest allowed, while the row with 49
  // gets the name error.
  const std::string missing = "lstat " + Path("missing.json") + ": no such file or directory";
  const std::string config_error =
      "an absolute --config path and no positional arguments are required";
  const std::string group_error = "--group must be the server group ID";
  const std::string name_error =
      "--name must use lowercase letters, digits, - or _, starting with a letter";
  struct Row {
    std::vector<std::string> words;
    std::string want;
  };
  // The group rows are other spellings of the same UUID, in upper case, in braces, as a URN and
  // without dashes. Each is refused, because only the canonical lower-case text is taken.
  const Row rows[] = {
      {{config, group, name, "extra"}, config_error},
      {{"--config=orchestrator.json", "--group=G", name}, config_error},
      {{group, name}, config_error},
      {{config, "--group=0B6F4C52-7D1E-4C8A-9A55-3F1E2D4C5B6A", name}, group_error},
      {{config, "--group={" + kGroup + "}", name}, group_error},
      {{config, "--group=urn:uuid:" + kGroup, name}, group_error},
      {{config, "--group=0b6f4c527d1e4c8a9a553f1e2d4c5b6a", name}, group_error},
      {{config, name}, group_error},
      {{config, group, "--name=Web1"}, name_error},
      {{config, group, "--name=1web"}, name_error},
      {{config, group, "--name=w" + std::string(48, 'e')}, name_error},
      {{config, group, "--name=web.1"}, name_error},
      {{config, group}, name_error},
      {{config, group, name, "--secret=" + kSecret, "--secret-file=" + Path("secret")},
       "use either --secret or --secret-file, not both"},
      {{config, group, "--name=1web", "--secret=x", "--secret-file=y"}, name_error},
      {{config, group, name, "--secret-file=secret"}, "--secret-file must be an absolute path"},
      // Parsed: each fails only at reading its config.
      {{"--config=" + Path("missing.json"), group, "--name=w" + std::string(47, 'e')}, missing},
      {{"--config=" + Path("missing.json"), group, "--name=a-b_9"}, missing},
  };
  // Taken by value because the command's name is inserted into the row's words.
  for (Row row : rows) {
    SCOPED_TRACE(row.words.back());
    row.words.insert(row.words.begin(), "worker:orchestrator:join");
    EXPECT_THAT(RunWords(row.words), ErrorIs(row.want));
  }
  EXPECT_TRUE(plane_.server->requests().empty());
  // Some rows give --secret, yet no warning appears: it is written when the secret is read, which
  // happens only after parsing has succeeded.
  EXPECT_EQ(outside_.err.str(), "");
}

// Each row spoils one thing in a setup that would otherwise join, then checks the error, the
// config's bytes, the number of requests and the streams. Only the last two rows reach the control
// plane; the others must be refused before anything is sent.
TEST_F(JoinCommandTest, ARefusalLeavesTheConfigAsItWas) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> words;
    std::string want;
    bool sends = false;  // whether the join reaches the control plane
    bool untrusted = false;
  };
  const std::vector<std::string> file = {"--secret-file=" + Path("secret")};
  // Makes an arrange step that writes a config with the given port ranges. The list is JSON text
  // with its quotation marks, and the step keeps its own copy because it runs later, in the loop.
  const auto ranges = [this](std::string_view list) {
    return [this, list = std::string(list)] {
      WriteConfig(R"({"origin":")" + plane_.server->Url("") + R"(","server":{"port_ranges":[)" +
                  list + "]}}");
    };
  };
  // Joins 33 valid entries with commas, one more than kMaxPortRanges, so the count alone is what
  // gets refused.
  std::string many;
  for (int i = 0; i < 33; ++i) many += std::string(i == 0 ? "" : ",") + "\"80\"";
  // The padding of the 1025-byte file is spaces, which trimming would remove: the secret in it is
  // valid, and the size is what refuses the file. The false fingerprint has the form of a real
  // one, 7 + 43 = 50 characters, so it fails by its value.
  const Row rows[] = {
      {"in untrusted mode", [] {}, file, "joining requires administrator provisioning", false,
       true},
      {"a project binding",
       [&] {
         WriteConfig(
             R"({"origin":")" + plane_.server->Url("") +
             R"(","binding":{"project":"p","target":"t","stages":["prod"],"branches":["main"]}})");
       },
       file, "this provisioning is paired with a project; use a separate file for a server group"},
      {"a secret of 31 characters",
       [] {},
       {"--secret=" + kSecret.substr(1)},
       "invalid enrollment secret"},
      {"a secret file of mode 0644", [&] { WritePrivate("secret", kSecret, stdfs::perms(0644)); },
       file, "secret file must be a private regular file (0600)"},
      {"a secret file of 1025 bytes",
       [&] { WritePrivate("secret", kSecret + std::string(1025 - kSecret.size(), ' ')); }, file,
       "secret file must be a private regular file (0600)"},
      {"a secret file that is a link",
       [&] {
         // The link's target is private and holds the right secret, so it is the link itself that
         // is refused.
         WritePrivate("real-secret", kSecret);
         stdfs::remove(Path("secret"));
         stdfs::create_symlink(Path("real-secret"), Path("secret"));
       },
       file, "secret file must be a private regular file (0600)"},
      {"port 0", ranges(R"("0")"), file,
       "server.port_ranges must list ports or ranges such as 20000-29999"},
      {"port 70000", ranges(R"("70000")"), file,
       "server.port_ranges must list ports or ranges such as 20000-29999"},
      {"a falling range", ranges(R"("30000-20000")"), file,
       "server.port_ranges must list ports or ranges such as 20000-29999"},
      {"33 entries", ranges(many), file,
       "server.port_ranges must list ports or ranges such as 20000-29999"},
      {"an http origin",
       [&] {
         // Replaces the five characters "https" and keeps the host and port, so the origin differs
         // in its scheme only.
         WriteConfig(R"({"origin":")" + plane_.server->Url("").replace(0, 5, "http") + R"("})");
       },
       file, "invalid HTTPS machine provisioning"},
      {"a refused secret", [&] { status_ = 403; }, file, "orchestrator HTTPS status 403", true},
      {"another fingerprint", [&] { fingerprint_ = "SHA256:" + std::string(43, 'A'); }, file,
       "server returned a different machine fingerprint", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    row.arrange();
    // Read after arrange, which may have rewritten the config, and before the join.
    const std::string before = ReadFile("orchestrator.json");
    const std::size_t sent = plane_.server->requests().size();
    // The mark is put on a context derived for this row; ctx_ itself stays as it was for the rows
    // that follow.
    const Context ctx =
        row.untrusted ? terminal::WithUntrusted(ctx_, [](std::string_view) { return true; }) : ctx_;
    const Status joined = Join(ctx, row.words);
    EXPECT_THAT(joined, ErrorIs(row.want));
    EXPECT_EQ(ReadFile("orchestrator.json"), before);
    EXPECT_EQ(plane_.server->requests().size(), sent + (row.sends ? 1 : 0));
    EXPECT_EQ(outside_.out.str(), "");
    // The warning comes before the length check, so the secret of 31 characters is warned about
    // and then refused. Every row needs at least one word, as front() of an empty vector is
    // undefined.
    const bool warned = row.words.front().starts_with("--secret=");
    EXPECT_EQ(outside_.err.str(), warned ? std::string(kSecretWarning) + "\n" : "");
    ExpectNothingSecretShown(joined);
    // A refused join must not leave a file with this prefix beside the config either.
    EXPECT_THAT(vorn::testing::NamesWithPrefix(dir_, ".provisioning-"), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace vorn::workerc
