/*
 * Runs the Compose validator over small YAML texts and compares its result with success or with
 * the expected error message. The fixture builds a real project directory and a context whose
 * working directory it is, because path rules are resolved against the disk. App() wraps a few
 * lines in an otherwise valid service, so most cases show only the part they are about, and tables
 * of such texts go through Validate(). Two further tests skip the validator and read files through
 * a directory handle, and the last one checks deployment names alone.
 */
#include "scripts/scommands/runc/compose_validate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/terminal/working_dir.h"
#include "platform/fs/confined_file_system.h"
#include "platform/fs/resolve.h"
#include "scripts/scommands/runc/compose_commands.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::runc {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// A project directory on the disk with data/ and a link out of it (data/out -> /etc).
class ComposeValidateTest : public ::testing::Test {
 protected:
  // Runs before each test body. A failed ASSERT here is fatal, so the body is skipped and doesn't
  // run against a half-built project.
  void SetUp() override {
    // Rooted at "/" so that the absolute path of the temporary directory can be reached through
    // it. The target of data/out, /etc, also lies under this root, so a refusal to go there has to
    // come from the narrower working directory.
    auto opened = fs::ConfinedFileSystem::Open("/");
    ASSERT_THAT(opened, IsOk());
    disk_ = std::move(*opened);
    // data/ has to exist before the next step, which places a link inside it.
    ASSERT_EQ(::mkdir((dir_.path() + "/data").c_str(), 0755), 0);
    // The way out of the project: data/out/x reads like a path below data/, but on the disk it
    // leads to /etc/x.
    ASSERT_EQ(::symlink("/etc", (dir_.path() + "/data/out").c_str()), 0);
    // Needs disk_ to be set already, as it is dereferenced here. The file system goes into the
    // context first, then the working directory against which relative paths such as ./data are
    // resolved.
    ctx_ = terminal::WithWorkingDirectory(terminal::WithFileSystem(Context::Background(), *disk_),
                                          dir_.path());
  }
  // Hands the text over directly, so no Compose file has to exist on the disk. The Status is
  // returned unchecked, and each test applies its own matcher.
  Status Validate(const std::string& yaml) { return validateComposeFile(ctx_, yaml); }

  ::vorn::testing::ScopedTempDir dir_{"compose"};
  // Declared after dir_ and before ctx_. Members are destroyed in reverse order, so the context
  // goes first, then the file system, then the directory.
  std::unique_ptr<fs::ConfinedFileSystem> disk_;
  // Only a placeholder until SetUp replaces it with the context that carries the file system and
  // the working directory.
  Context ctx_ = Context::Background();
};

// One service "app" with `lines` (indented by four spaces) after its image.
std::string App(const std::string& lines) {
  return "services:\n  app:\n    image: acme/app:1\n" + lines;
}

// Ties the generator to the validator: if composeYAML starts to write a key or a form outside the
// subset, this fails.
TEST_F(ComposeValidateTest, TheGeneratedFilePasses) {
  EXPECT_THAT(Validate(composeYAML("acme/app:1", 48550, "demo")), IsOk());
}

TEST_F(ComposeValidateTest, Accepted) {
  // Many entries sit on an edge of a rule: port 65535, retry counts 0 and 65535, a quoted "1" as a
  // service name, a quoted empty string as an environment value. Others show what isn't required:
  // depends_on may name services the file doesn't define, and .env and data/pg pass although SetUp
  // creates neither. The %TAG entry points !! at its usual prefix, which leaves !!str and !!map
  // acceptable.
  const std::vector<std::string> accepted = {
      App(""),
      "name: web.prod-1\n" + App(""),
      "services:\n  app:\n    image: !!str acme/app:1\n",
      "%TAG !! tag:yaml.org,2002:\n---\nservices: !!map\n  app:\n    image: !!str acme/app:1\n",
      "services:\n  \"1\":\n    image: acme/app\n",
      App("    environment:\n      A_1: \"\"\n      B: 0\n"),
      App("    volumes:\n      - ./data:/var/lib/x\n      - ./data/pg:/var/lib/x:ro\n"
          "      - ./data/pg/:/x:rw\n"),
      App("    ports:\n      - \"8080:80\"\n      - 1:65535\n"),
      App("    healthcheck:\n      test: [CMD, true]\n      interval: 90s\n      timeout: 500ms\n"
          "      retries: 0\n"),
      App("    healthcheck:\n      test: curl -f localhost\n      retries: 65535\n"),
      App("    restart: on-failure\n"),
      App("    depends_on:\n      - db\n"),
      App("    depends_on:\n      missing:\n        condition: service_completed_successfully\n"
          "      other: {}\n"),
      App("    env_file: .env\n"),
  };
  for (const std::string& yaml : accepted) {
    // Adds the YAML text to a failure message, since the EXPECT below is shared by all entries and
    // doesn't stop the loop.
    SCOPED_TRACE(yaml);
    EXPECT_THAT(Validate(yaml), IsOk());
  }
}

// Pairs each text with its message. Where a text breaks several rules, the message also fixes
// which check comes first: "- !local x" isn't a mapping at the top level, yet the tag is reported,
// because node rules run over the whole tree before the structure is looked at.
TEST_F(ComposeValidateTest, Refused) {
  // Near misses matter here. ./database starts with the characters of ./data but is a different
  // directory, so the comparison can't be a bare prefix test. "A:" without a value is null and
  // refused, while the quoted empty string above is accepted. Unquoted 1, true and ~ aren't string
  // keys. "ports: *p" has no matching anchor and still gives the alias error, not a parse error. A
  // second image key with a bad tag reports the tag, not the duplicate.
  const std::vector<std::pair<std::string, std::string>> refused = {
      // The stream and the document.
      {"", "parse YAML: EOF"},
      {App("") + "---\n", "must contain exactly one YAML document"},
      {App("") + "---\n" + App(""), "must contain exactly one YAML document"},
      {"- a\n", "top level must be a mapping"},
      {"x\n", "top level must be a mapping"},
      {"name: demo\n", "services are required"},
      {"services: {}\n", "services must not be empty"},
      {"version: '3'\n" + App(""), "top-level key \"version\" is not allowed"},
      {"x-extra: 1\n" + App(""), "top-level key \"x-extra\" is not allowed"},
      {"name: Demo\n" + App(""),
       "name: --deployment must contain only lowercase letters, digits, dots, and hyphens"},
      {"name: null\n" + App(""), "name must be a single value"},
      // Node rules first, wherever they are, with their lines.
      {"services: &s\n  app: 1\n", "line 1: YAML anchors are not allowed"},
      {"a: &x 1\nservices: *x\n", "line 1: YAML anchors are not allowed"},
      {App("    ports: *p\n"), "line 4: YAML aliases are not allowed"},
      {App("    <<: {a: 1}\n"), "line 4: YAML merge keys are not allowed"},
      {App("    image: !local x\n"), "line 4: YAML tag \"!local\" is not allowed"},
      {"- !local x\n", "line 1: YAML tag \"!local\" is not allowed"},
      // A tag is judged as it was written, not by what it resolves to.
      {App("    image: !<tag:example.com,2000:x> x\n"),
       "line 4: YAML tag \"!<tag:example.com,2000:x>\" is not allowed"},
      {App("    image: !<tag:yaml.org,2002:str> x\n"),
       "line 4: YAML tag \"!<tag:yaml.org,2002:str>\" is not allowed"},
      {"%TAG !e! tag:yaml.org,2002:\n---\nservices:\n  app:\n    image: !e!str x\n",
       "line 5: YAML tag \"!e!str\" is not allowed"},
      {"%TAG !! tag:example.com,2000:\n---\nservices:\n  app:\n    image: !!str x\n",
       "line 5: YAML tag \"!!str\" is not allowed"},
      {App("    image: !%21str x\n"), "line 4: YAML tag \"!<!!str>\" is not allowed"},
      {"services: !<tag:yaml.org,2002:map>\n  app:\n    image: x\n",
       "line 1: YAML tag \"!<tag:yaml.org,2002:map>\" is not allowed"},
      // Keys.
      {"services:\n  app:\n    image: a\n    1: x\n",
       "service \"app\": keys must be strings (line 4)"},
      {"services:\n  app:\n    image: a\n    true: x\n",
       "service \"app\": keys must be strings (line 4)"},
      {"services:\n  app:\n    image: a\n    ~: x\n",
       "service \"app\": keys must be strings (line 4)"},
      {"services:\n  app:\n    image: a\n    image: b\n", "service \"app\": duplicate key \"image\""},
      {"services:\n  App:\n    image: a\n", "service name \"App\" is not allowed"},
      {"services:\n  app: 1\n", "service \"app\" must be a mapping"},
      {"services:\n  app:\n    ports: []\n", "service \"app\": image is required"},
      {App("    privileged: true\n"),
       "service \"app\": key \"privileged\" is not allowed (runs the container with full host "
       "privileges)"},
      {App("    network_mode: host\n"),
       "service \"app\": key \"network_mode\" is not allowed (can join the host network)"},
      {App("    build: .\n"), "service \"app\": key \"build\" is not allowed"},
      {App("    command: sh\n"), "service \"app\": key \"command\" is not allowed"},
      {"services:\n  app:\n    image: \"-x\"\n",
       "service \"app\": image: \"-x\" is not a Docker image reference"},
      {"services:\n  app:\n    image: null\n", "service \"app\": image must be a single value"},
      {App("    restart: on-failure:3\n"),
       "service \"app\": restart: unsupported restart policy \"on-failure:3\""},
      // Environment.
      {App("    environment:\n      - A=1\n"), "service \"app\": environment must be a mapping"},
      {App("    environment:\n      A:\n"),
       "service \"app\": environment.A must be a single value"},
      {App("    environment:\n      1A: x\n"),
       "service \"app\": environment: invalid variable name \"1A\""},
      // env_file and the path rule.
      {App("    env_file: [.env]\n"), "service \"app\": env_file must be a single value"},
      {App("    env_file: /etc/passwd\n"),
       "service \"app\": env_file: absolute path \"/etc/passwd\" is not allowed"},
      {App("    env_file: a/../.env\n"),
       "service \"app\": env_file: path \"a/../.env\" must not contain \"..\""},
      {App("    env_file: $HOME/.env\n"),
       "service \"app\": env_file: path \"$HOME/.env\" must be a plain relative path"},
      {App("    env_file: ~/.env\n"),
       "service \"app\": env_file: path \"~/.env\" must be a plain relative path"},
      // Volumes.
      {App("    volumes:\n      - pgdata:/var/lib/x\n"),
       "service \"app\": volumes: volume \"pgdata:/var/lib/x\" must mount a relative path below "
       "./data (named volumes and host paths are not allowed)"},
      {App("    volumes:\n      - /srv:/x\n"),
       "service \"app\": volumes: volume \"/srv:/x\" must mount a relative path below ./data "
       "(named volumes and host paths are not allowed)"},
      {App("    volumes:\n      - ./database:/x\n"),
       "service \"app\": volumes: path \"./database\" must be below ./data"},
      {App("    volumes:\n      - ./logs:/x\n"),
       "service \"app\": volumes: path \"./logs\" must be below ./data"},
      {App("    volumes:\n      - ./data/../x:/x\n"),
       "service \"app\": volumes: path \"./data/../x\" must not contain \"..\""},
      {App("    volumes:\n      - type: bind\n"),
       "service \"app\": volumes: long-form volume entries are not allowed; use "
       "\"./data/<dir>:<container path>\""},
      {App("    volumes:\n      - ./data:/x:ro:z\n"),
       "service \"app\": volumes: volume \"./data:/x:ro:z\" must be "
       "\"./data/<dir>:<container path>[:ro]\""},
      {App("    volumes:\n      - ./data\n"),
       "service \"app\": volumes: volume \"./data\" must be \"./data/<dir>:<container path>[:ro]\""},
      {App("    volumes:\n      - ./data:/x:z\n"),
       "service \"app\": volumes: volume \"./data:/x:z\" has an unsupported mode \"z\""},
      {App("    volumes:\n      - ./data:x\n"),
       "service \"app\": volumes: volume \"./data:x\" has an invalid container path"},
      {App("    volumes:\n      - ./data:/a/../b\n"),
       "service \"app\": volumes: volume \"./data:/a/../b\" has an invalid container path"},
      {App("    volumes: ./data:/x\n"), "service \"app\": volumes must be a list"},
      // Ports.
      {App("    ports:\n      - 8080\n"),
       "service \"app\": ports: port \"8080\" must be \"<host port>:<container port>\""},
      {App("    ports:\n      - 127.0.0.1:8080:80\n"),
       "service \"app\": ports: port \"127.0.0.1:8080:80\" must be \"<host port>:<container "
       "port>\""},
      {App("    ports:\n      - 8080:80/udp\n"),
       "service \"app\": ports: port \"8080:80/udp\" must be \"<host port>:<container port>\""},
      {App("    ports:\n      - 0:80\n"), "service \"app\": ports: port \"0:80\" is out of range"},
      {App("    ports:\n      - 8080:65536\n"),
       "service \"app\": ports: port \"8080:65536\" is out of range"},
      // Health check.
      {App("    healthcheck:\n      interval: 1m30s\n"),
       "service \"app\": healthcheck.interval: invalid duration \"1m30s\""},
      {App("    healthcheck:\n      retries: 65536\n"),
       "service \"app\": healthcheck.retries: invalid retry count \"65536\""},
      {App("    healthcheck:\n      retries: -1\n"),
       "service \"app\": healthcheck.retries: invalid retry count \"-1\""},
      {App("    healthcheck:\n      start_period: 5s\n"),
       "service \"app\": healthcheck: key \"start_period\" is not allowed"},
      {App("    healthcheck:\n      test: [CMD, ~]\n"),
       "service \"app\": healthcheck.test must be a single value"},
      // Dependencies.
      {App("    depends_on:\n      - Db\n"),
       "service \"app\": depends_on: invalid service name \"Db\""},
      {App("    depends_on:\n      db:\n        condition: service_ready\n"),
       "service \"app\": depends_on.db: unsupported condition \"service_ready\""},
      {App("    depends_on:\n      db:\n        restart: true\n"),
       "service \"app\": depends_on.db: key \"restart\" is not allowed"},
      {App("    depends_on: db\n"), "service \"app\": depends_on must be a mapping"},
  };
  for (const auto& [yaml, message] : refused) {
    SCOPED_TRACE(yaml);
    EXPECT_THAT(Validate(yaml), ErrorIs(message));
  }
}

// Keeps error messages short when the offending text is huge, whichever rule reports it: keys,
// service names, values and tags all go through here.
TEST_F(ComposeValidateTest, LongKeysAndValuesAreQuotedByTheirStart) {
  // A key of a megabyte is written in the explicit form: a plain one ends at 1024 characters.
  const std::string big(1 << 20, 'k');
  // The first 128 bytes in quotes, then the full size: 1 << 20 is 1048576. Where a "-" or "!"
  // precedes the run, that character counts too, so 127 letters are shown and the size becomes
  // 1048577.
  const std::string shown = "\"" + std::string(128, 'k') + "\"... (1048576 bytes)";
  // Upper case because the service name has to be refused for its characters, as "App" is in the
  // table of refused files.
  const std::string big_upper(1 << 20, 'K');
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"? " + big + "\n: 1\n" + App(""), "top-level key " + shown + " is not allowed"},
      {"services:\n  ? " + big_upper + "\n  : {image: a}\n",
       "service name \"" + std::string(128, 'K') + "\"... (1048576 bytes) is not allowed"},
      {App("    ? " + big + "\n    : x\n"), "service \"app\": key " + shown + " is not allowed"},
      {App("    ? " + big + "\n    : x\n    ? " + big + "\n    : y\n"),
       "service \"app\": duplicate key " + shown},
      {"services:\n  app:\n    image: \"-" + big + "\"\n",
       "service \"app\": image: \"-" + std::string(127, 'k') +
           "\"... (1048577 bytes) is not a Docker image reference"},
      {App("    environment:\n      ? " + big + "\n      : ~\n"),
       "service \"app\": environment." + shown + " must be a single value"},
      {App("    depends_on:\n      ? " + big + "\n      : {condition: x}\n"),
       "service \"app\": depends_on." + shown + ": unsupported condition \"x\""},
      {App("    restart: " + big + "\n"),
       "service \"app\": restart: unsupported restart policy " + shown},
      {App("    image: !" + big + " x\n"),
       "line 4: YAML tag \"!" + std::string(127, 'k') + "\"... (1048577 bytes) is not allowed"},
  };
  for (const auto& [yaml, message] : refused) {
    // Traces the start of the message instead of the YAML, which is over a megabyte in these
    // cases.
    SCOPED_TRACE(message.substr(0, 60));
    const Status status = Validate(yaml);
    EXPECT_THAT(status, ErrorIs(message));
    // A Status is true on success and then has no error to read, so 0 stands in for the size. That
    // case is already reported by the line above.
    EXPECT_LT(status ? 0u : status.error().message().size(), 300u);
  }
}

TEST_F(ComposeValidateTest, SyntaxErrorsKeepTheParsersLine) {
  EXPECT_THAT(Validate("services:\n  app: [a,\n"),
              ::vorn::testing::ErrorContains("parse YAML: yaml: line 3: "));
}

TEST_F(ComposeValidateTest, PathsAreResolvedInsideTheProject) {
  // The path is relative, has no ".." and is written below ./data, so the checks on its text let
  // it through. Only resolving the link data/out shows that it ends in /etc.
  EXPECT_THAT(Validate(App("    volumes:\n      - ./data/out/x:/x\n")),
              ::vorn::testing::ErrorContains("must be within the current working directory"));
}

TEST_F(ComposeValidateTest, TheComposeFileIsReadInsideTheWorkingDirectoryOnly) {
  // Opens a handle on the project directory itself. The reads below go through this handle and
  // don't use ctx_.
  auto dir = fs::OpenDirAt(*disk_, dir_.path());
  ASSERT_THAT(dir, IsOk());
  // data/out is a link to /etc: the handle refuses to follow it out.
  EXPECT_THAT(readComposeFile(**dir, "data/out/hostname", "docker-compose.yml"),
              ::vorn::testing::ErrorContains("generated Compose file is required: "));
  // Here the last component is the link, under the usual file name, whereas above the link was a
  // directory in the middle of the path. Both have to be refused.
  ASSERT_EQ(::symlink("/etc/hostname", (dir_.path() + "/docker-compose.yml").c_str()), 0);
  EXPECT_THAT(readComposeFile(**dir, "docker-compose.yml", "docker-compose.yml"),
              ::vorn::testing::ErrorContains("generated Compose file is required: "));
}

TEST_F(ComposeValidateTest, WhatIsNotARegularFileIsRefusedAsSuch) {
  auto dir = fs::OpenDirAt(*disk_, dir_.path());
  ASSERT_THAT(dir, IsOk());
  ASSERT_EQ(::mkdir((dir_.path() + "/adir").c_str(), 0755), 0);
  // A pipe that nobody writes to: an ordinary blocking open for reading would hang the test here.
  ASSERT_EQ(::mkfifo((dir_.path() + "/fifo").c_str(), 0644), 0);
  // Both links are relative and stay inside the directory, so they are followed and refused for
  // the type of their target, not for leaving the project.
  ASSERT_EQ(::symlink("fifo", (dir_.path() + "/to-fifo").c_str()), 0);
  ASSERT_EQ(::symlink("adir", (dir_.path() + "/to-dir").c_str()), 0);
  // Opened without waiting for a writer: none of these reads blocks.
  for (const char* name : {"adir", "fifo", "to-fifo", "to-dir", "data", "."}) {
    SCOPED_TRACE(name);
    // The second argument is what gets opened, the third is only the name shown in the message.
    // That is why every entry expects the same /p/docker-compose.yml, a path the test never
    // creates.
    EXPECT_THAT(readComposeFile(**dir, name, "/p/docker-compose.yml"),
                ErrorIs("Compose file \"/p/docker-compose.yml\" is not a regular file"));
  }
}

// Needs neither disk nor context, hence a plain TEST without the fixture.
TEST(ValidateDeployment, Names) {
  for (const char* good : {"a", "web.prod-1", "0"}) EXPECT_THAT(validateDeployment(good), IsOk());
  // One case for each way to fail: empty, an upper-case letter, a character outside the set, and a
  // hyphen or dot at an end. The same hyphen and dot are fine inside a name, as in web.prod-1.
  for (const char* bad : {"", "Web", "a_b", "-a", "a-", "a."}) {
    // The message is the same for every bad name and doesn't quote it, so the name is streamed
    // into the failure output.
    EXPECT_THAT(validateDeployment(bad),
                ErrorIs("--deployment must contain only lowercase letters, digits, dots, and "
                        "hyphens"))
        << bad;
  }
}

}  // namespace
}  // namespace vorn::runc
