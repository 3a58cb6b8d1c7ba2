/*
 * Pins down the rules that ContainerLogsCommand applies to its options and the exact command lines
 * it builds from them. One table drives Validate, mostly by changing a single field of an accepted
 * transport, so an error can be traced to that field. The DockerCommand checks take one transport
 * from the local client through a named context to ssh, each step building on the fields set
 * before it. Nothing is launched: programs, arguments and quoted text are compared as plain
 * values.
 */
#include "scripts/scommands/runc/transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/expected_matchers.h"

namespace vorn::runc {
namespace {

using ::testing::ElementsAre;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// Container has no default and an empty one is rejected, so it must be set before a case can test
// another field. The other fields keep their presets.
ContainerLogsCommand Valid() {
  ContainerLogsCommand transport;
  transport.Container = "web";
  return transport;
}

// The rows sit on both sides of each limit: tail 1 and 10000 pass while 0 and 10001 fail, and a
// name of 128 characters passes while 129 fails. The row "7d" fails although seven days equal the
// accepted 168h, because the unit itself is refused.
TEST(ContainerLogsCommand, ValidateChecksInOrder) {
  const std::string name128(128, 'a');
  const struct {
    const char* what;
    std::function<void(ContainerLogsCommand&)> change;
    std::string error;  // "" for accepted
  } cases[] = {
      {"the presets", [](ContainerLogsCommand&) {}, ""},
      {"a user@host target", [](ContainerLogsCommand& t) { t.SSH = "deploy@host.example"; }, ""},
      {"no at sign", [](ContainerLogsCommand& t) { t.SSH = "host"; }, "--ssh must be user@host"},
      {"a port suffix", [](ContainerLogsCommand& t) { t.SSH = "deploy@host:22"; },
       "--ssh must be user@host"},
      {"a second at sign", [](ContainerLogsCommand& t) { t.SSH = "a@b@c"; },
       "--ssh must be user@host"},
      {"an empty docker path", [](ContainerLogsCommand& t) { t.DockerPath = ""; }, ""},
      {"/usr/bin/docker", [](ContainerLogsCommand& t) { t.DockerPath = "/usr/bin/docker"; }, ""},
      {"/bin/docker", [](ContainerLogsCommand& t) { t.DockerPath = "/bin/docker"; },
       "--docker-path must select a standard Docker executable"},
      {"docker.exe", [](ContainerLogsCommand& t) { t.DockerPath = "docker.exe"; },
       "--docker-path must select a standard Docker executable"},
      {"a context with a slash", [](ContainerLogsCommand& t) { t.Context = "a/b"; },
       "--context must be a named Docker context"},
      {"an empty container", [](ContainerLogsCommand& t) { t.Container = ""; },
       "--container must be an exact container name or ID"},
      {"128 characters", [&](ContainerLogsCommand& t) { t.Container = name128; }, ""},
      {"129 characters", [&](ContainerLogsCommand& t) { t.Container = name128 + "a"; },
       "--container must be an exact container name or ID"},
      {"a container with a slash", [](ContainerLogsCommand& t) { t.Container = "a/b"; },
       "--container must be an exact container name or ID"},
      {"tail 0", [](ContainerLogsCommand& t) { t.Tail = 0; }, "--tail must be between 1 and 10000"},
      {"tail 1", [](ContainerLogsCommand& t) { t.Tail = 1; }, ""},
      {"tail 10000", [](ContainerLogsCommand& t) { t.Tail = 10000; }, ""},
      {"tail 10001", [](ContainerLogsCommand& t) { t.Tail = 10001; },
       "--tail must be between 1 and 10000"},
      {"since 168h", [](ContainerLogsCommand& t) { t.Since = "168h"; }, ""},
      {"since 1ns", [](ContainerLogsCommand& t) { t.Since = "1ns"; }, ""},
      {"since 1.5h", [](ContainerLogsCommand& t) { t.Since = "1.5h"; }, ""},
      {"since 169h", [](ContainerLogsCommand& t) { t.Since = "169h"; },
       "--since must be a positive duration no greater than 168h"},
      {"since 0s", [](ContainerLogsCommand& t) { t.Since = "0s"; },
       "--since must be a positive duration no greater than 168h"},
      {"since 7d", [](ContainerLogsCommand& t) { t.Since = "7d"; },
       "--since must be a positive duration no greater than 168h"},
      {"since -5m", [](ContainerLogsCommand& t) { t.Since = "-5m"; },
       "--since must be a positive duration no greater than 168h"},
      {"the first failure wins",
       [](ContainerLogsCommand& t) {
         // Both fields are invalid here, and the ssh message is expected because the target is
         // checked before the tail.
         t.SSH = "x";
         t.Tail = 0;
       },
       "--ssh must be user@host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh transport for each row keeps one row's change from leaking into the next.
    ContainerLogsCommand transport = Valid();
    c.change(transport);
    if (c.error.empty()) {
      EXPECT_THAT(transport.Validate(), IsOk());
    } else {
      EXPECT_THAT(transport.Validate(), ErrorIs(c.error));
    }
  }
}

TEST(ContainerLogsCommand, DockerCommandOverEachTransport) {
  ContainerLogsCommand transport = Valid();
  // Validate accepts an empty path, so DockerCommand has to fall back to "docker" itself.
  transport.DockerPath = "";
  auto local = transport.DockerCommand({"ps", "-a"});
  EXPECT_EQ(local.program, "docker");
  EXPECT_THAT(local.args, ElementsAre("ps", "-a"));

  transport.Context = "ctx1";
  transport.DockerPath = "/usr/bin/docker";
  auto named = transport.DockerCommand({"ps"});
  EXPECT_EQ(named.program, "/usr/bin/docker");
  EXPECT_THAT(named.args, ElementsAre("--context", "ctx1", "ps"));

  // Over ssh the context goes to the server's docker, inside the quoted line.
  transport.SSH = "deploy@host";
  auto remote = transport.DockerCommand({"exec", "it's"});
  EXPECT_EQ(remote.program, "ssh");
  // ssh hands the remote shell one line of text, so the whole docker command must be a single
  // final argument. The word it's becomes 'it'\''s': close the quote, add an escaped quote, open
  // again. The "--" ends ssh's own options before the target.
  EXPECT_THAT(remote.args, ElementsAre("-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes",
                                       "-o", "ConnectTimeout=20", "-T", "--", "deploy@host",
                                       "'/usr/bin/docker' '--context' 'ctx1' 'exec' 'it'\\''s'"));
}

TEST(ShellQuote, WrapsInSingleQuotes) {
  // Without the quotes an empty argument would vanish from the shell line and shift those after
  // it.
  EXPECT_EQ(ShellQuote(""), "''");
  EXPECT_EQ(ShellQuote("a b$c"), "'a b$c'");
  // A lone quote gives six characters: an empty pair, a backslash and quote, and another empty
  // pair.
  EXPECT_EQ(ShellQuote("'"), "''\\'''");
}

}  // namespace
}  // namespace vorn::runc
