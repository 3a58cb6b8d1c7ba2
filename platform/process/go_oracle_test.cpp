// Compares the process layer's Go-compatible texts (quoting, path cleaning, PATH lookup,
// exit statuses) with what Go's own os/exec prints for the same inputs.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/base/context.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/process/exit_status.h"
#include "platform/process/look_path.h"
#include "platform/process/posix_process_launcher.h"
#include "testing/expected_matchers.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::process {
namespace {

using ::vorn::testing::IsOk;
using ::vorn::testing::ScopedTempDir;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Runs testdata/exec_oracle.go with `table` on its standard input; its caches stay under
// the test's build directory and nothing is fetched.
Expected<std::string> RunOracle(const nlohmann::json& table) {
  const std::string cache = std::string(VORN_BINARY_DIR) + "/go-oracle";
  Command command;
  command.program = "go";
  command.args = {"run", std::string(VORN_SOURCE_DIR) + "/testdata/exec_oracle.go"};
  command.env = {{"GOCACHE", cache + "/cache"},
                 {"GOPATH", cache + "/path"},
                 {"GO111MODULE", "off"},
                 {"GOFLAGS", ""},
                 {"GOPROXY", "off"},
                 {"GOTOOLCHAIN", "local"},
                 {"CGO_ENABLED", "0"}};
  command.stdin_from = StringInput{table.dump()};
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::seconds(100));
  PosixProcessLauncher launcher;
  VORN_ASSIGN_OR_RETURN(Result result, launcher.Run(ctx, command), "go run");
  return result.captured_stdout;
}

TEST(GoOracle, ProcessTextsMatchOsExec) {
  ScopedTempDir dir;
  const std::string probe = dir.path() + "/vorn-probe";
  std::ofstream(probe) << "#!/bin/sh\n";
  ASSERT_EQ(chmod(probe.c_str(), 0755), 0);
  std::ofstream(dir.path() + "/vorn-plain") << "#!/bin/sh\n";
  std::filesystem::create_directory(dir.path() + "/vorn-dir");
  const std::string relative =
      std::filesystem::relative(dir.path(), std::filesystem::current_path()).string();

  const std::vector<std::string> quotes = {"gofmt",
                                           "",
                                           "say \"hi\"",
                                           "back\\slash",
                                           "a\nb\tc\r\v\f\a\b",
                                           std::string("nul\0x", 5),
                                           "\x01\x1f\x7f",
                                           "h\xc3\xa9llo w\xc3\xb6rld",
                                           "tab\there",
                                           "c1 \xc2\x85 control"};
  const std::vector<std::string> cleans = {
      "",         "/",          "//", "a//b", "./a/./b/",        "a/../..",          "/../x",
      "a/b/../c", "../../x/..", ".",  "..",   "/a/b/c/../../..", "abc/def/../../..", "a/./../b"};
  struct Lookup {
    std::string path;
    std::string file;
  };
  const std::vector<Lookup> lookups = {
      {dir.path(), "vorn-probe"},
      {"/nonexistent:" + dir.path(), "vorn-probe"},
      {dir.path() + "//", "vorn-probe"},
      {dir.path(), "vorn-plain"},
      {dir.path(), "vorn-dir"},
      {dir.path(), "vorn-missing"},
      {"", "vorn-probe"},
      {":", "vorn-probe"},
      {relative, "vorn-probe"},
      {relative + ":" + dir.path(), "vorn-probe"},
      {dir.path(), "we\"ird\nname"},
      {dir.path(), ""},
      {"", probe},
      {"", dir.path() + "/vorn-plain"},
      {"", dir.path() + "/vorn-dir"},
      {"", dir.path() + "/vorn-missing"},
      {"", "./vorn-missing"},
  };
  std::vector<std::string> scripts = {"exit 0", "exit 1", "exit 3", "exit 255", "true"};
  for (const int signal : {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                           14, 15, 16, 24, 25, 26, 27, 29, 30, 31, 34, 35, 64}) {
    scripts.push_back("ulimit -c 0; kill -" + std::to_string(signal) + " $$");
  }

  nlohmann::json table = {{"quote", quotes}, {"clean", cleans}, {"run", scripts}};
  table["lookpath"] = nlohmann::json::array();
  std::vector<std::string> inputs;  // one per output line, for the failure messages
  std::string ours;
  for (const std::string& s : quotes) {
    inputs.push_back("quote " + s);
    ours += "quote " + gosem::Quote(s) + "\n";
  }
  for (const std::string& s : cleans) {
    inputs.push_back("clean " + s);
    ours += "clean " + gosem::Clean(s) + "\n";
  }
  for (const Lookup& l : lookups) {
    table["lookpath"].push_back({{"path", l.path}, {"file", l.file}});
    inputs.push_back("lookpath " + l.path + " " + l.file);
    const Expected<std::string> found = LookPath(l.file, l.path);
    ours +=
        found ? "lookpath ok " + *found + "\n" : "lookpath err " + found.error().message() + "\n";
  }
  PosixProcessLauncher launcher;
  for (const std::string& script : scripts) {
    inputs.push_back("run " + script);
    Command command{.program = "/bin/sh", .args = {"-c", script}};
    command.stdout_to = Discard{};
    command.stderr_to = Discard{};
    const Expected<Result> result = launcher.Run(Context::Background(), command);
    if (result) {
      ours += "run ok\n";
    } else if (const auto* status = result.error().As<ExitStatus>()) {
      ours +=
          "run err " + result.error().message() + " code=" + std::to_string(status->code) + "\n";
    } else {
      ours += "run err " + result.error().message() + "\n";
    }
  }

  const Expected<std::string> go = RunOracle(table);
  ASSERT_THAT(go, IsOk());
  const std::vector<std::string> want = Lines(*go);
  const std::vector<std::string> got = Lines(ours);
  ASSERT_EQ(want.size(), got.size()) << *go;
  ASSERT_EQ(got.size(), inputs.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(inputs[i]);
    EXPECT_EQ(got[i], want[i]);
  }
}

}  // namespace
}  // namespace vorn::process
