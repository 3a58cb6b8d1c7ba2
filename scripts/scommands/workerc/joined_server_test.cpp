/*
 * Checks the port-range rules, the fingerprint, the facts' exact JSON and the heartbeat loop. The
 * facts are built over a fake machine whose interfaces, host name and system the test sets. The
 * heartbeat tests add a fake control plane with queued replies and a fake clock that moves forward
 * on each sleep, so minutes of beats pass without waiting.
 */
#include "scripts/scommands/workerc/joined_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto/crypto.h"
#include "platform/json/writer.h"
#include "platform/net/ip_address.h"
#include "scripts/appdef/app_def.h"
#include "scripts/scommands/workerc/control_plane_test.h"
#include "testing/expected_matchers.h"

namespace vorn::workerc {
namespace {

using net::IpAddress;
using net::testing::FakeReply;
using testing::Action;
using testing::WorldOf;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// The shortest token runJoinedServer accepts; one character less makes the provisioning
// incomplete.
const std::string kToken(32, 't');
constexpr std::string_view kGroup = "0b6f4c52-7d1e-4c8a-9a55-3f1e2d4c5b6a";

// For literals that are known to parse: the result is dereferenced without a check.
IpAddress Ip(std::string_view text) { return *IpAddress::Parse(text); }

// The version as it stands in the facts, quoted as JSON, so the expected texts need not name a
// version number.
std::string Version(const outside::Outside& world) {
  return json::Quote(appdef::Version(world.disk));
}

TEST(ValidPortRanges, TakesPortsAndAscendingRangesUpToThirtyTwo) {
  struct Row {
    std::vector<std::string> ranges;
    bool valid;
  };
  // The pairs sit on the limits: 32 entries pass and 33 fail, "65535" passes and "65536" fails.
  // "000001" is refused for its six digits although its value is 1, and the row with "80" and an
  // empty entry shows that the check goes beyond the first entry.
  const Row rows[] = {
      {{}, true},
      {{"20000-29999", "8443"}, true},
      {{"1", "65535", "7-7"}, true},
      {std::vector<std::string>(32, "80"), true},
      {std::vector<std::string>(33, "80"), false},
      {{"0"}, false},
      {{"70000"}, false},
      {{"65536"}, false},
      {{"30000-20000"}, false},
      {{"80", ""}, false},
      {{"080"}, true},  // leading zeros are digits like any other
      {{"000001"}, false},
      {{"80-"}, false},
      {{"-80"}, false},
      {{" 80"}, false},
      {{"80\n"}, false},
      {{"1-2-3"}, false},
      {{"+80"}, false},
  };
  for (const Row& row : rows) {
    // front() needs an entry, and the first row has none.
    SCOPED_TRACE(row.ranges.empty() ? "(none)" : row.ranges.front());
    EXPECT_EQ(validPortRanges(row.ranges), row.valid);
  }
}

TEST(MachineFingerprint, IsTheUnpaddedBase64OfTheKeysDigest) {
  std::string key;
  // Fills the key with the bytes 0 to 31, a fixed input of an Ed25519 public key's length.
  for (int i = 0; i < 32; ++i) key.push_back(static_cast<char>(i));
  EXPECT_EQ(machineFingerprint(key), "SHA256:Yw3NKWbEM2aRElRIu7JbT/QSpJxzLbLIq8G4WBvXEN0");
  EXPECT_EQ(machineFingerprint(key).size(), 50u);
  EXPECT_EQ(machineFingerprint(""), "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
}

class ServerFactsTest : public ::testing::Test {
 protected:
  outside::testing::FakeOutside fake_;
};

TEST_F(ServerFactsTest, ReportsSixteenPlainAddressesInTheSystemsOrder) {
  std::vector<IpAddress> listed = {
      Ip("127.0.0.1"),        Ip("::1"),        Ip("0.0.0.0"),         Ip("::"),
      Ip("169.254.1.2"),      Ip("fe80::1"),    Ip("224.0.0.251"),     Ip("239.1.2.3"),
      Ip("ff02::1"),          Ip("ff05::2"),    Ip("255.255.255.255"), Ip("10.0.0.5"),
      Ip("::ffff:192.0.2.7"), Ip("2001:db8::5")};
  for (int i = 1; i <= 15; ++i)
    listed.push_back(IpAddress::V4(192, 168, 0, static_cast<uint8_t>(i)));
  fake_.interfaces.set(listed);
  const outside::Outside world = WorldOf(fake_, fake_.disk, fake_.http);
  std::string addresses = R"("10.0.0.5","192.0.2.7","2001:db8::5")";
  for (int i = 1; i <= 13; ++i) addresses += R"(,"192.168.0.)" + std::to_string(i) + "\"";
  const std::vector<std::string> ranges = {"8443", "20000-29999"};
  EXPECT_EQ(serverFacts(world, ranges),
            R"({"addresses":[)" + addresses +
                R"(],"arch":"amd64","cleanup":true,"hostname":"web1.test","os":"linux",)"
                R"("port_ranges":["8443","20000-29999"],"version":)" +
                Version(world) + "}");
  // Listed anew on each call.
  fake_.interfaces.set({Ip("10.1.1.1")});
  EXPECT_THAT(serverFacts(world, {}), ::testing::StartsWith(R"({"addresses":["10.1.1.1"],)"));
  // One listing for each of the two calls, so nothing is remembered between them.
  EXPECT_EQ(fake_.interfaces.calls(), 2);
}

TEST_F(ServerFactsTest, NamesTheSystemAsGoDoesAndLeavesOutWhatIsUnknown) {
  struct Row {
    std::string host;
    outside::SystemName system;
    bool listing_fails;
    std::string want_before_version;
  };
  const Row rows[] = {
      {"",
       {"Linux", "x86_64"},
       false,
       R"({"addresses":[],"arch":"amd64","cleanup":true,"os":"linux",)"},
      {"mac",
       {"Darwin", "aarch64"},
       false,
       R"({"addresses":[],"arch":"arm64","cleanup":true,"hostname":"mac","os":"darwin",)"},
      {"pi",
       {"Linux", "riscv64"},
       true,
       R"({"addresses":[],"arch":"riscv64","cleanup":true,"hostname":"pi","os":"linux",)"},
      {"<b>",
       {"FreeBSD", "ARM64"},
       false,
       R"({"addresses":[],"arch":"arm64","cleanup":true,"hostname":"\u003cb\u003e","os":"freebsd",)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.system.machine);
    // The only interface is loopback, which is filtered out, so the list is empty whether the
    // listing works or fails.
    fake_.interfaces.set({Ip("127.0.0.1")});
    // Set on every row, with no error for most, so that the failure of one row does not last into
    // the next.
    fake_.interfaces.FailWith(
        row.listing_fails ? std::optional<Error>(Error("getifaddrs: no memory")) : std::nullopt);
    const outside::Outside world = WorldOf(fake_, fake_.disk, fake_.http, row.host, row.system);
    EXPECT_EQ(serverFacts(world, {}),
              row.want_before_version + R"("version":)" + Version(world) + "}");
  }
}

// Provides a running control plane and a provisioning that passes every check, from which a test
// can change one part.
class HeartbeatTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(plane_.Start()); }

  // No machine key is set, because the heartbeat identifies itself by the token alone.
  orchestratorProvisioning Joined() const {
    return orchestratorProvisioning{
        .Binding = {.Project = std::string(kGroup),
                    .Target = "s1",
                    .Group = std::string(kGroup),
                    .Server = "s1"},
        .Origin = plane_.server->Url(""),
        .Token = kToken,
        .Server = joinedServer{
            .Group = std::string(kGroup), .ID = "s1", .Name = "web1", .PortRanges = {"8443"}}};
  }

  // The group "G" differs from the stored one, so the printed line shows whether the names come
  // from the reply. The "extra" member must be ignored.
  static FakeReply State(std::string_view state) {
    return FakeReply{.body = R"({"id":"s1","group":"G","name":"web1","state":")" +
                             std::string(state) + R"(","extra":[1]})"};
  }

  testing::ControlPlaneServer plane_;
  outside::testing::FakeOutside fake_;
};

TEST_F(HeartbeatTest, PrintsEachNewStateOnceAndEveryFailure) {
  // One reply for each beat. The second "pending" prints nothing, the 500 prints an error, and the
  // empty state neither prints nor makes the loop forget "active", so the last reply prints
  // nothing as well.
  plane_.server->RouteQueue(Action("heartbeat"),
                            {State("pending"), State("pending"), FakeReply{.status = 500},
                             State("active"), State(""), State("active")});
  fake_.interfaces.set({Ip("10.0.0.5")});
  const outside::Outside world = WorldOf(fake_, fake_.disk, *plane_.client);
  // The expected facts are computed once, which accounts for the first of the seven listings
  // counted at the end.
  const std::string facts = serverFacts(world, Joined().Server->PortRanges);
  // Six beats: at 0, 60, ..., 300 seconds; the context ends during the sixth wait.
  fake_.clock.set_advance_on_sleep(true);
  // The limit is 5 * 60 + 1 = 301 seconds. The sixth beat goes out at 300, and the wait after it
  // passes the limit, so the loop ends there with success.
  const auto [ctx, cancel] = Context::Background().WithTimeout(
      fake_.clock, 5 * kHeartbeatInterval + std::chrono::seconds(1));
  EXPECT_THAT(runJoinedServer(ctx, world, Joined()), IsOk());
  // The doubled word in the second line is right: the loop writes its prefix before the error's
  // own message, which starts with the same word.
  EXPECT_EQ(fake_.err.str(),
            "orchestrator: server web1 in group G is pending\n"
            "orchestrator: orchestrator HTTPS status 500\n"
            "orchestrator: server web1 in group G is active\n");
  EXPECT_EQ(fake_.clock.sleeps(), std::vector<clock::Clock::Duration>(6, kHeartbeatInterval));
  const auto requests = plane_.server->requests();
  ASSERT_EQ(requests.size(), 6u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.Header("Authorization"), "Bearer " + kToken);
    EXPECT_EQ(request.body, R"({"facts":)" + facts + "}");
  }
  EXPECT_EQ(fake_.interfaces.calls(), 1 + 6);  // listed anew for every beat
  EXPECT_EQ(fake_.out.str(), "");
}

TEST_F(HeartbeatTest, RefusesAnIncompleteServerBeforeSending) {
  // Starts from a fresh complete provisioning each time, so every row has a single fault.
  const auto with = [this](auto change) {
    orchestratorProvisioning provisioning = Joined();
    change(provisioning);
    return provisioning;
  };
  // One row for each condition of the check: a token of 31 characters, no server, an empty id and
  // an invalid port range.
  const orchestratorProvisioning rows[] = {
      with([](orchestratorProvisioning& p) { p.Token.pop_back(); }),
      with([](orchestratorProvisioning& p) { p.Server.reset(); }),
      with([](orchestratorProvisioning& p) { p.Server->ID.clear(); }),
      with([](orchestratorProvisioning& p) { p.Server->PortRanges = {"0"}; }),
  };
  const outside::Outside world = WorldOf(fake_, fake_.disk, *plane_.client);
  for (const orchestratorProvisioning& row : rows) {
    EXPECT_THAT(runJoinedServer(Context::Background(), world, row),
                ErrorIs("incomplete joined server provisioning"));
  }
  EXPECT_TRUE(plane_.server->requests().empty());
  // The refusal is only returned, not written: the error stream is for the loop, which never
  // began.
  EXPECT_EQ(fake_.err.str(), "");
}

}  // namespace
}  // namespace vorn::workerc
