/*
 * Checks the parsers and validators of deployment declarations: what they accept, what they store
 * and the error text they give back. Most tests walk a table whose rows pair an input with an
 * expected outcome, and for the parsers an empty error text stands for acceptance, which
 * ExpectOutcome turns into the right matcher. Since acceptance says nothing about the stored
 * result, separate tests compare the parsed values field by field. The expected texts include
 * option names and declaration line numbers, so a change to wording, to the order of checks or to
 * line counting makes rows fail. The loops share one assertion, so a trace names the row that
 * failed.
 */
#include "scripts/scommands/deployc/declarations.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace vorn::deployc {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// One row for the two declaration parsers. The input is a whole declaration text and may hold
// several lines, which lets a row test rules that span declarations, such as a name declared
// twice.
struct Case {
  std::string input;
  std::string error;  // empty: accepted
};

// The names that --env-mapping rows may refer to: VORN_UNDECLARED is refused because it is absent
// here. Two entries are needed so that the repeated-target row can map A from two different
// declared names, leaving the target as its sole fault.
const std::vector<EnvDeclaration> kEnvs = {
    {.Name = "VORN_ADMIN_EMAIL", .Type = EnvType::kEmail},
    {.Name = "VORN_DB_PASSWORD", .Type = EnvType::kSecret},
};

// A template because the parsers return Expected with different payloads. The payload is not
// inspected, so a row that passes here proves acceptance and no more.
template <class T>
void ExpectOutcome(const Expected<T>& result, const std::string& error) {
  // An empty text selects the success check, so a table row cannot express "fails with an empty
  // message".
  if (error.empty()) {
    EXPECT_THAT(result, IsOk());
  } else {
    EXPECT_THAT(result, ErrorIs(error));
  }
}

// Works on words that are already split, so quoting plays no part. A following word that starts
// with two dashes is not taken as a value: "--name" then "--image=b" reports a missing value for
// name instead of storing "--image=b". A bare "--" gets no special meaning and counts as a
// positional argument.
TEST(ParseLongOptions, ReadsBothFormsAndRefusesFaults) {
  // The flag marks an option as required: leaving out name or image is an error, while rows
  // without port are accepted. Reordering the entries would change which missing option is
  // reported.
  constexpr LongOption kAllowed[] = {{"name", true}, {"image", true}, {"port", false}};
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--name=a", "--image", "b"}, ""},
      {{"--name", "a", "--image=b=c"}, ""},
      {{"name=a"}, R"(unexpected positional argument "name=a")"},
      {{"--"}, R"(unexpected positional argument "--")"},
      {{"--Name=a"}, "option --Name is not allowed"},
      {{"--name"}, "option --name requires a value"},
      {{"--name", "--image=b"}, "option --name requires a value"},
      {{"--name="}, "option --name cannot be empty"},
      {{"--name=a", "--name=b", "--image=c"}, "option --name is repeated"},
      {{"--image=b"}, "--name is required"},
      // The first missing option of the table is named.
      {{"--port=1:1"}, "--name is required"},
      {{"--name=a"}, "--image is required"},
  };
  for (const auto& [words, error] : cases) {
    // A vector of strings has no stream output of its own, so PrintToString makes the trace text.
    SCOPED_TRACE(::testing::PrintToString(words));
    ExpectOutcome(ParseLongOptions(words, kAllowed), error);
  }
  // Reads back stored values. "a b" stays one value with its space, and "--image=x=y" is split at
  // the first equals sign, leaving "x=y".
  const Expected<LongOptionValues> values =
      ParseLongOptions(std::vector<std::string>{"--name", "a b", "--image=x=y"}, kAllowed);
  // The dereference below needs a value, so a failure has to end the test here instead of just
  // being recorded.
  ASSERT_THAT(values, IsOk());
  // Image is listed first although the words gave name first: the order of the arguments is not
  // part of the result.
  EXPECT_EQ(*values, (LongOptionValues{{"image", "x=y"}, {"name", "a b"}}));
}

TEST(ParseEnvDeclarations, Rules) {
  const std::vector<Case> cases = {
      {"add:env --name VORN_A --type email", ""},
      {"# only a comment\n\n", "--envs must declare at least one add:env"},
      {"add:env --name 'VORN_A", "parse --envs: parse command on line 1: unterminated quoted string"},
      {"add:service --name VORN_A --type email", "--envs line 1: only add:env is allowed"},
      {"add:env --name VORN_ --type email", "--envs line 1: --name must be a VORN_* environment name"},
      {"add:env --name VORN_a --type email", "--envs line 1: --name must be a VORN_* environment name"},
      {"add:env --name VORN_A --type text", R"(--envs line 1: unsupported --type "text")"},
      {"add:env --name VORN_A --type email --type secret", "--envs line 1: option --type is repeated"},
      {"add:env --name VORN_A --type", "--envs line 1: option --type requires a value"},
      {"add:env VORN_A --type email", R"(--envs line 1: unexpected positional argument "VORN_A")"},
      {"add:env --name VORN_A", "--envs line 1: --type is required"},
      {"add:env --name VORN_A --type email --secret x", "--envs line 1: option --secret is not allowed"},
      // Comments and continued lines do not count: the third declaration is line 3.
      {"# note\nadd:env --name VORN_A --type email\nadd:env \\\n  --name VORN_B --type secret\n"
       "add:env --name VORN_A --type email",
       "--envs line 3: environment VORN_A is declared more than once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ExpectOutcome(ParseEnvDeclarations(c.input), c.error);
  }
}

// VORN_Z comes before VORN_A1 in both input and result, so a parser that sorted by name would
// fail. The four types are ones that the Rules rows do not use, and the second declaration uses
// the equals form of both options.
TEST(ParseEnvDeclarations, KeepsOrderAndTypes) {
  const Expected<std::vector<EnvDeclaration>> envs = ParseEnvDeclarations(
      "add:env --name VORN_Z --type optional_secret\nadd:env --name=VORN_A1 --type=db_user\n"
      "add:env --name VORN_S --type short_text\nadd:env --name VORN_D --type db_name");
  ASSERT_THAT(envs, IsOk());
  EXPECT_EQ(*envs, (std::vector<EnvDeclaration>{{"VORN_Z", EnvType::kOptionalSecret},
                                                {"VORN_A1", EnvType::kDbUser},
                                                {"VORN_S", EnvType::kShortText},
                                                {"VORN_D", EnvType::kDbName}}));
}

// The smallest accepted service. The trailing space matters: rows append options directly, and
// without it the first one would run into the image tag.
constexpr const char* kApp = "add:service --name app --image reg.example.com/shop/app:1 ";
// A complete healthcheck, since a command without valid interval, timeout and retries is refused.
// It also ends in a space for further options, and it is what makes service db acceptable as the
// target of "db:healthy".
constexpr const char* kHealthy =
    "--healthcheck 'curl -f http://localhost/' --healthcheck-interval 5s "
    "--healthcheck-timeout 3s --healthcheck-retries 3 ";

// Most rows add options to kApp, so the reported fault can be traced to the added part. Faults
// inside one declaration carry "--compose line N:". Rules that need the full list of services name
// no line: a dependency on an unknown or unhealthy service, and conflicting owners of one volume.
// The healthcheck rows also fix the order of checks: with a command alone the durations are
// reported, and once both are valid the retries are.
TEST(ParseServiceDeclarations, Rules) {
  // The longest accepted service name, 1 + 62 = 63 characters. Appending "c" makes 64, which is
  // refused.
  const std::string name63 = "a" + std::string(62, 'b');
  // Bind sources are compared in their "./" form, so "data" and "./data" are one volume: owners
  // for both in a single service count as a repeat, and two services may name owners for it as
  // long as the ids agree (1:2 twice passes, 1:2 with 1:3 conflicts). Container targets must be
  // unique across --volume and --server-volume together, and a ":ro" suffix does not make a target
  // different.
  const std::vector<Case> cases = {
      {kApp, ""},
      {"", "--compose must declare services"},
      {"add:service --name 'x", "parse --compose: parse command on line 1: unterminated quoted string"},
      {"add:env --name app", "--compose line 1: only add:service is allowed"},
      {"add:service --name app", "--compose line 1: --image is required"},
      {"add:service --port 80:80", "--compose line 1: --name is required"},
      {"add:service --name " + name63 + " --image app", ""},
      {"add:service --name " + name63 + "c --image app",
       "--compose line 1: invalid service --name \"" + name63 + "c\""},
      {"add:service --name App --image app", R"(--compose line 1: invalid service --name "App")"},
      {"add:service --name 1app --image app", R"(--compose line 1: invalid service --name "1app")"},
      {std::string(kApp) + "\n" + kApp, "--compose line 2: service app is declared more than once"},
      {"add:service --name app --image App", R"(--compose line 1: invalid Docker --image "App")"},
      // Healthchecks.
      {std::string(kApp) + kHealthy, ""},
      {std::string(kApp) + "--healthcheck-exec 'curl -f http://localhost/' "
                           "--healthcheck-interval 500ms --healthcheck-timeout 1m "
                           "--healthcheck-retries 1000",
       ""},
      {std::string(kApp) + "--healthcheck-exec 'curl a=b'",
       R"(--compose line 1: --healthcheck-exec token "a=b" is invalid)"},
      {std::string(kApp) + "--healthcheck true --healthcheck-exec true",
       "--compose line 1: --healthcheck and --healthcheck-exec are mutually exclusive"},
      {std::string(kApp) + "--healthcheck-interval 5s",
       "--compose line 1: healthcheck timing requires --healthcheck or --healthcheck-exec"},
      {std::string(kApp) + "--healthcheck-retries 3",
       "--compose line 1: healthcheck timing requires --healthcheck or --healthcheck-exec"},
      {std::string(kApp) + "--healthcheck true",
       "--compose line 1: --healthcheck-interval and --healthcheck-timeout require positive "
       "durations such as 5s"},
      {std::string(kApp) + "--healthcheck true --healthcheck-interval 5s --healthcheck-timeout 5s",
       "--compose line 1: --healthcheck-retries must be between 1 and 1000"},
      {std::string(kApp) + "--healthcheck true --healthcheck-interval 0s --healthcheck-timeout 5s "
                           "--healthcheck-retries 1",
       "--compose line 1: --healthcheck-interval and --healthcheck-timeout require positive "
       "durations such as 5s"},
      {std::string(kApp) + "--healthcheck true --healthcheck-interval 1.5s "
                           "--healthcheck-timeout 5s --healthcheck-retries 1",
       "--compose line 1: --healthcheck-interval and --healthcheck-timeout require positive "
       "durations such as 5s"},
      {std::string(kApp) + "--healthcheck true --healthcheck-interval 5s --healthcheck-timeout 5d "
                           "--healthcheck-retries 1",
       "--compose line 1: --healthcheck-interval and --healthcheck-timeout require positive "
       "durations such as 5s"},
      {std::string(kApp) + "--healthcheck true --healthcheck-interval 5s --healthcheck-timeout 5s "
                           "--healthcheck-retries 0",
       "--compose line 1: --healthcheck-retries must be between 1 and 1000"},
      {std::string(kApp) + "--healthcheck true --healthcheck-interval 5s --healthcheck-timeout 5s "
                           "--healthcheck-retries 1001",
       "--compose line 1: --healthcheck-retries must be between 1 and 1000"},
      {std::string(kApp) + "--healthcheck '" + std::string(4097, 'x') +
           "' --healthcheck-interval 5s --healthcheck-timeout 5s --healthcheck-retries 1",
       "--compose line 1: healthcheck contains invalid control characters or is too long"},
      // Volumes and mount targets.
      {std::string(kApp) + "--volume ./data:/data,data/x:/x:ro", ""},
      {std::string(kApp) + "--volume data:/data,./data:/data:ro",
       R"(--compose line 1: container mount target "/data" is repeated)"},
      {std::string(kApp) + "--volume data:/data --server-volume media:/data",
       R"(--compose line 1: container mount target "/data" is repeated)"},
      {std::string(kApp) + "--volume ../data:/data",
       R"(--compose line 1: volume "../data:/data": bind source must stay inside the deployment root)"},
      {std::string(kApp) + "--volume data/:/data",
       R"(--compose line 1: volume "data/:/data": bind source contains an unsafe path component)"},
      {std::string(kApp) + "--volume data:data",
       R"(--compose line 1: volume "data:data" has an invalid container path)"},
      {std::string(kApp) + "--volume data:/a/../b",
       R"(--compose line 1: volume "data:/a/../b" has an invalid container path)"},
      {std::string(kApp) + "--volume data",
       R"(--compose line 1: volume "data" must use source:container format)"},
      {std::string(kApp) + "--volume data:",
       R"(--compose line 1: volume "data:" must use source:container format)"},
      // Bind sources reach remote shell words unquoted: only plain name characters.
      {std::string(kApp) + "--volume './x;reboot:/data'",
       R"(--compose line 1: volume "./x;reboot:/data": bind source contains an unsafe path component)"},
      {std::string(kApp) + "--volume './a$(id):/data'",
       R"(--compose line 1: volume "./a$(id):/data": bind source contains an unsafe path component)"},
      // Owners.
      {std::string(kApp) + "--volume data:/data --volume-owner ./data=0:1000", ""},
      {std::string(kApp) + "--volume data:/data:ro --volume-owner data=1:1",
       R"(--compose line 1: volume owner "data=1:1" targets a read-only volume)"},
      {std::string(kApp) + "--volume data:/data --volume-owner data=-1:1",
       R"(--compose line 1: volume owner "data=-1:1" must use numeric UID and GID)"},
      {std::string(kApp) + "--volume data:/data --volume-owner data=2147483648:1",
       R"(--compose line 1: volume owner "data=2147483648:1" must use numeric UID and GID)"},
      {std::string(kApp) + "--volume data:/data --volume-owner data=2147483647:+1",
       R"(--compose line 1: volume owner "data=2147483647:+1" must use numeric UID and GID)"},
      {std::string(kApp) + "--volume data:/data --volume-owner data=1",
       R"(--compose line 1: volume owner "data=1" must use SOURCE=UID:GID format)"},
      {std::string(kApp) + "--volume data:/data --volume-owner other=1:1",
       R"(--compose line 1: volume owner "other=1:1" does not match a --volume of service app)"},
      {std::string(kApp) + "--volume data:/data --volume-owner 'data=1:1,./data=1:1'",
       "--compose line 1: volume owner for ./data is repeated"},
      {std::string(kApp) + "--volume data:/data --volume-owner 'x;y=1:1'",
       R"(--compose line 1: volume owner "x;y=1:1": bind source contains an unsafe path component)"},
      {"add:service --name a --image app --volume data:/d --volume-owner data=1:2\n"
       "add:service --name b --image app --volume ./data:/e --volume-owner data=1:3",
       "volume ./data is given conflicting owners 1:2 and 1:3"},
      {"add:service --name a --image app --volume data:/d --volume-owner data=1:2\n"
       "add:service --name b --image app --volume ./data:/e --volume-owner data=1:2",
       ""},
      // Server volumes.
      {std::string(kApp) + "--server-volume media_files:/srv/media", ""},
      {std::string(kApp) + "--server-volume media:/srv:ro",
       R"(--compose line 1: server volume "media:/srv:ro" must use name:container-path format)"},
      {std::string(kApp) + "--server-volume Media:/srv",
       R"(--compose line 1: server volume "Media:/srv" has an invalid name or container path)"},
      {std::string(kApp) + "--server-volume media:srv/",
       R"(--compose line 1: server volume "media:srv/" has an invalid name or container path)"},
      // Ports.
      {std::string(kApp) + "--port 80:8080,127.0.0.1:443:8443/tcp,53:53/udp,080:+80", ""},
      {std::string(kApp) + "--port 80", R"(--compose line 1: port "80" must use [IPv4:]host:container format)"},
      {std::string(kApp) + "--port 80:80/sctp", R"(--compose line 1: port "80:80/sctp" must use tcp or udp)"},
      {std::string(kApp) + "--port 0:80", R"(--compose line 1: port "0:80" must contain valid numeric ports)"},
      {std::string(kApp) + "--port 80:65536", R"(--compose line 1: port "80:65536" must contain valid numeric ports)"},
      {std::string(kApp) + "--port localhost:80:80",
       R"(--compose line 1: port "localhost:80:80" must use an IPv4 bind address)"},
      {std::string(kApp) + "--port 127.0.0.01:80:80",
       R"(--compose line 1: port "127.0.0.01:80:80" must use an IPv4 bind address)"},
      {std::string(kApp) + "--port ::1:80:80",
       R"(--compose line 1: port "::1:80:80" must use [IPv4:]host:container format)"},
      // Environment.
      {std::string(kApp) + "--env-mapping ADMIN=VORN_ADMIN_EMAIL --env 'A=1,B=,C=x y'", ""},
      {std::string(kApp) + "--env-mapping ADMIN=VORN_UNDECLARED",
       R"(--compose line 1: mapping "ADMIN=VORN_UNDECLARED" must be TARGET=DECLARED_VORN_ENV)"},
      {std::string(kApp) + "--env-mapping admin=VORN_ADMIN_EMAIL",
       R"(--compose line 1: mapping "admin=VORN_ADMIN_EMAIL" must be TARGET=DECLARED_VORN_ENV)"},
      {std::string(kApp) + "--env-mapping A=VORN_ADMIN_EMAIL,A=VORN_DB_PASSWORD",
       "--compose line 1: mapping target A is repeated"},
      {std::string(kApp) + "--env-mapping A=VORN_ADMIN_EMAIL --env A=1",
       "--compose line 1: environment target A is repeated"},
      {std::string(kApp) + "--env A=1,B=2 --env C=3", "--compose line 1: option --env is repeated"},
      {std::string(kApp) + "--env 'A=1,2'",
       R"(--compose line 1: environment "2" must be NAME=VALUE without control characters)"},
      {std::string(kApp) + "--env 'A=" + std::string(4097, 'v') + "'",
       "--compose line 1: environment \"A=" + std::string(4097, 'v') +
           "\" must be NAME=VALUE without control characters"},
      // A value must reach the container as written: a byte that is not UTF-8 (which the line
      // reader would read as U+FFFD) is refused, naming the variable and not the value.
      {std::string(kApp) + "--env 'A=1,Q=a\xff" "b'",
       "--compose line 1: environment Q value must be valid UTF-8"},
      {std::string(kApp) + "--env=Q=\xc3", "--compose line 1: environment Q value must be valid UTF-8"},
      {std::string(kApp) + "--env=<<E\nQ=secret\xfe\nE",
       "--compose line 1: environment Q value must be valid UTF-8"},
      {"# caf\xe9\n" + std::string(kApp) + "--env=A=1\nadd:service --name b --image x --env=Q=\xff",
       "--compose line 2: environment Q value must be valid UTF-8"},
      {"# caf\xe9\n" + std::string(kApp) + "--env 'Q=caf\xc3\xa9,R=\xef\xbf\xbd'", ""},
      // Dependencies.
      {std::string(kApp) + "--depends-on db:healthy\nadd:service --name db --image postgres:16 " +
           kHealthy,
       ""},
      {std::string(kApp) + "--depends-on db:healthy\nadd:service --name db --image postgres:16",
       "service app depends on unknown or unhealthy service db"},
      {std::string(kApp) + "--depends-on cache:healthy",
       "service app depends on unknown or unhealthy service cache"},
      {std::string(kApp) + "--depends-on db:started",
       R"(--compose line 1: dependency "db:started" must be SERVICE:healthy)"},
      {std::string(kApp) + "--depends-on db",
       R"(--compose line 1: dependency "db" must be SERVICE:healthy)"},
  };
  // Environment targets share one namespace: A may not come from both --env-mapping and --env, nor
  // twice from the mapping. Splitting at commas happens before the NAME=VALUE check, so 'A=1,2'
  // yields a second item "2" that fails for lack of a name, and a value cannot simply contain a
  // comma. Ports, by contrast, are read leniently: "080:+80" is accepted.
  for (const Case& c : cases) {
    // Some rows carry more than 4096 characters to pass a length limit, so the trace is cut to
    // keep failure output readable. The cut also works for the empty row, as substr accepts
    // position 0 of an empty string.
    SCOPED_TRACE(c.input.substr(0, 200));
    ExpectOutcome(ParseServiceDeclarations(c.input, kEnvs), c.error);
  }
}

// Puts the option groups into one declaration and reads the fields back. The space after the comma
// in the volume list is there to show that items are trimmed before they are parsed.
TEST(ParseServiceDeclarations, FillsTheService) {
  const Expected<std::vector<Service>> services = ParseServiceDeclarations(
      std::string(kApp) + kHealthy +
          "--volume 'data:/data, ./up/x:/x:ro' --volume-owner ./data=10:20 "
          "--server-volume media:/srv/media --env-mapping ADMIN=VORN_ADMIN_EMAIL "
          "--env 'MODE=prod,EMPTY=' --port 127.0.0.1:80:8080/tcp --depends-on app:healthy",
      kEnvs);
  ASSERT_THAT(services, IsOk());
  // Calling front() on an empty vector is undefined, so a wrong count must stop the test before
  // the next line.
  ASSERT_EQ(services->size(), 1u);
  const Service& app = services->front();
  // "data" gains the "./" prefix while "./up/x" keeps the one it has. The read-only suffix stays
  // inside the container path as "/x:ro", so code that compares targets has to allow for it.
  EXPECT_EQ(app.Volumes, (std::vector<Volume>{{"./data", "/data"}, {"./up/x", "/x:ro"}}));
  // The ids are held as numbers, and the source has the same "./" form as in Volumes, so the two
  // can be matched by plain comparison.
  EXPECT_EQ(app.VolumeOwners, (std::vector<VolumeOwner>{{"./data", 10, 20}}));
  EXPECT_EQ(app.ServerVolumes, (std::vector<ServerVolumeMount>{{"media", "/srv/media"}}));
  EXPECT_EQ(app.EnvMappings, (std::vector<EnvMapping>{{"ADMIN", "VORN_ADMIN_EMAIL"}}));
  // "EMPTY=" stays as an entry with an empty value; dropping it would turn a variable that is set
  // but empty into one that is not set.
  EXPECT_EQ(app.Environment, (std::vector<ServiceEnvironment>{{"MODE", "prod"}, {"EMPTY", ""}}));
  // A port remains text exactly as written, with its bind address and protocol, though its parts
  // were checked.
  EXPECT_EQ(app.Ports, (std::vector<std::string>{"127.0.0.1:80:8080/tcp"}));
  // The option says "healthy", but the stored condition is "service_healthy", the word that
  // Compose files use for it.
  EXPECT_EQ(app.Dependencies, (std::vector<Dependency>{{"app", "service_healthy"}}));
  EXPECT_EQ(app.HealthRetries, 3);
  EXPECT_TRUE(app.HasHealthcheck());
}

TEST(ValidateHealthcheckOptions, ControlCharacters) {
  // The third string needs its explicit length of 3: built from the literal alone it would end at
  // the null byte and be just "a", which is a valid command.
  for (const std::string& command : {std::string("a\rb"), std::string("a\nb"),
                                    std::string("a\0b", 3)}) {
    SCOPED_TRACE(command);
    // The interval, timeout and retries are valid, so the command is left as the sole reason for
    // the error.
    Service service{.Healthcheck = command, .HealthInterval = "5s", .HealthTimeout = "5s"};
    EXPECT_THAT(ValidateHealthcheckOptions(service, "1"),
                ErrorIs("healthcheck contains invalid control characters or is too long"));
  }
  // 4096 characters is the longest accepted command; the row with 4097 in the service rules tests
  // the other side of this limit.
  Service service{.Healthcheck = std::string(4096, 'x'), .HealthInterval = "5s",
                  .HealthTimeout = "5s"};
  // The retries arrive as text and are written into the service as a number, which is why the
  // service is not const. A plus sign and a leading zero are accepted, and "+07" is read as
  // decimal 7.
  EXPECT_THAT(ValidateHealthcheckOptions(service, "+07"), IsOk());
  EXPECT_EQ(service.HealthRetries, 7);
}

// Checks services whose retries are already a number, unlike ValidateHealthcheckOptions, which
// still has to read them from text. The messages speak of fields instead of command-line options.
TEST(ValidateHealthcheck, FinishedServices) {
  Service valid{.Healthcheck = "true", .HealthInterval = "5s", .HealthTimeout = "2s",
                .HealthRetries = 1};
  EXPECT_THAT(ValidateHealthcheck(valid), IsOk());
  // With neither command nor timing set, a service simply has no healthcheck, which is allowed and
  // not treated as an incomplete one.
  EXPECT_THAT(ValidateHealthcheck(Service{}), IsOk());
  // Copying the valid service keeps the difference to one field, so the error can come from
  // nothing else.
  Service both = valid;
  both.HealthcheckExec = {"true"};
  EXPECT_THAT(ValidateHealthcheck(both), ErrorIs("command and exec healthcheck are mutually exclusive"));
  Service no_retries = valid;
  // Zero is also what a service without retries holds, so next to a command it counts as missing.
  no_retries.HealthRetries = 0;
  EXPECT_THAT(ValidateHealthcheck(no_retries),
              ErrorIs("command, interval, timeout, and retries must be valid"));
  // Retries alone and timeout alone are tried separately, so a check that looked at just one of
  // the timing fields would fail here.
  EXPECT_THAT(ValidateHealthcheck(Service{.HealthRetries = 2}),
              ErrorIs("timing is set without a command"));
  EXPECT_THAT(ValidateHealthcheck(Service{.HealthTimeout = "1s"}),
              ErrorIs("timing is set without a command"));
}

// A colon means a port in the registry part and a tag at the end: "reg.example.com:5000/shop/app"
// passes, while "app:5000:v1" and "reg/sub:1/app" have one where neither reading fits. A tag and a
// digest may appear together, and a digest one digit short of 64 is refused.
TEST(ValidDockerImage, References) {
  const std::string digest = "@sha256:" + std::string(64, 'a');
  // The prefix "reg.example.com/" has 16 characters, so 239 more make 255, the longest accepted
  // name. The row that adds "a" has 256.
  const std::string long_name = "reg.example.com/" + std::string(255 - 16, 'a');
  const std::vector<std::pair<std::string, bool>> cases = {
      {"app", true},
      {"app:1.2", true},
      {"reg.example.com/shop/app:1", true},
      {"reg.example.com:5000/shop/app", true},
      {"reg.example.com:5000/shop/app:v1" + digest, true},
      {"app" + digest, true},
      {"app@sha256:" + std::string(63, 'a'), false},
      {"app:5000:v1", false},
      {"reg/sub:1/app", false},
      {"App", false},
      {"app:", false},
      {long_name, true},
      {long_name + "a", false},
  };
  // Guards the arithmetic above: if the prefix were edited without adjusting the 16, the two
  // boundary rows would test other lengths than intended.
  ASSERT_EQ(long_name.size(), 255u);
  for (const auto& [image, valid] : cases) {
    SCOPED_TRACE(image);
    EXPECT_EQ(ValidDockerImage(image), valid);
  }
}

// A scope needs at least two labels, which is why "shop" alone fails. Empty labels, hyphens at
// either end of a label, underscores, upper case and non-ASCII bytes are refused as well.
TEST(ValidateScope, DnsNames) {
  // The parentheses matter: with braces this would be a string of the two characters 63 and 'a'.
  // 63 is the longest accepted label, and the row with one more "a" is refused.
  const std::string label63(63, 'a');
  // In the last two rows no label is over 63, so the total length alone decides: 3 * 64 + 62 = 254
  // fails and 3 * 64 + 61 = 253 passes.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"shop.example.com", true},
      {"a-b.c1", true},
      {label63 + ".com", true},
      {label63 + "a.com", false},
      {"shop", false},
      {"Shop.example.com", false},
      {"shop..com", false},
      {"-shop.com", false},
      {"shop-.com", false},
      {"sh_op.com", false},
      {"sh\xc3\xb6p.com", false},
      {".shop.com", false},
      {label63 + "." + label63 + "." + label63 + "." + std::string(62, 'a'), false},  // 254
      {label63 + "." + label63 + "." + label63 + "." + std::string(61, 'a'), true},  // 253
  };
  for (const auto& [scope, valid] : cases) {
    SCOPED_TRACE(scope);
    // The faults share one message, so the table needs just a flag and no error text per row.
    if (valid) {
      EXPECT_THAT(ValidateScope(scope), IsOk());
    } else {
      EXPECT_THAT(ValidateScope(scope), ErrorIs("--scope must be a lowercase DNS name"));
    }
  }
}

// Two kinds of fault are kept apart. "a/../../x" leads out of the root and is reported as such,
// whereas "a/../b" would stay inside but is still refused for its ".." component. "..cache" is an
// ordinary name that happens to begin with two dots.
TEST(ValidateDeploymentRelativePath, BindSources) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"data", "./data"},
      {"./data/sub", "./data/sub"},
      {"..cache", "./..cache"},
      {"", "bind source must be relative to the deployment root"},
      {"/data", "bind source must be relative to the deployment root"},
      {"~/data", "bind source must be relative to the deployment root"},
      {"a\\b", "bind source must be relative to the deployment root"},
      {".", "bind source must stay inside the deployment root"},
      {"./", "bind source must stay inside the deployment root"},
      {"../x", "bind source must stay inside the deployment root"},
      {"a/../../x", "bind source must stay inside the deployment root"},
      {"a/../b", "bind source contains an unsafe path component"},
      {"a//b", "bind source contains an unsafe path component"},
      {"././a", "bind source contains an unsafe path component"},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    const Expected<std::string> got = ValidateDeploymentRelativePath(path);
    // The second column holds either the normalized path or an error text. The "./" prefix can
    // tell them apart because accepted paths come back with it and the messages do not start that
    // way.
    if (want.starts_with("./")) {
      EXPECT_THAT(got, ::vorn::testing::HasValue(want));
    } else {
      EXPECT_THAT(got, ErrorIs(want));
    }
  }
  // Only bind sources are held to plain name characters.
  EXPECT_THAT(ValidateDeploymentRelativePath("a b"), ::vorn::testing::HasValue("./a b"));
  // The same input that has just passed the general path check fails here because of its space.
  // The next line shows characters that remain allowed: letters, digits, dot, underscore, hyphen
  // and the slash between components.
  EXPECT_THAT(ValidateBindSource("a b"), ErrorIs("bind source contains an unsafe path component"));
  EXPECT_THAT(ValidateBindSource("./a.b_c-1/d"), ::vorn::testing::HasValue("./a.b_c-1/d"));
}

// A comma separates items and does not end them, so " a , b,," has three commas and four items,
// the last two empty. Items are trimmed, but empty ones are kept for the caller to judge.
TEST(SplitList, Items) {
  EXPECT_EQ(SplitList(""), std::vector<std::string>{});
  EXPECT_EQ(SplitList(" a , b,,"), (std::vector<std::string>{"a", "b", "", ""}));
  // Blank text differs from empty text: it holds one item that trims to nothing, while "" holds
  // none.
  EXPECT_EQ(SplitList("  "), std::vector<std::string>{""});
}

// The services are listed with worker before app, so the expected result shows sorting by name and
// not declaration order. An image that no service uses gives an empty list, not an error.
TEST(ServicesForImage, SortedNames) {
  const std::vector<Service> services = {
      {.Name = "worker", .Image = "a"}, {.Name = "app", .Image = "a"}, {.Name = "db", .Image = "b"}};
  EXPECT_EQ(ServicesForImage(services, "a"), (std::vector<std::string>{"app", "worker"}));
  EXPECT_TRUE(ServicesForImage(services, "c").empty());
}

}  // namespace
}  // namespace vorn::deployc
