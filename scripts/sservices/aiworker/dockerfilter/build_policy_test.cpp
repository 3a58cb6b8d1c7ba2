/*
 * Runs the Dockerfile policy on short literal Dockerfiles and compares either the images it finds
 * or the text of its refusal. Apart from one test of build variables, the cases are table rows,
 * and SCOPED_TRACE names the row that fails. CheckDockerfile is driven end to end, while
 * instructionArguments is also called directly to pin how it splits flags from sources.
 * RefusalText turns a result into plain text, so a wrongly accepted input shows up as an ordinary
 * mismatch.
 */
#include "scripts/sservices/aiworker/dockerfilter/build_policy.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/gosem/strconv.h"
#include "scripts/sservices/aiworker/dockerfilter/error.h"
#include "testing/expected_matchers.h"

namespace vorn::dockerfilter {
namespace {

using vorn::testing::IsOk;

BuildImage Base(std::string ref) { return {std::move(ref), true}; }
BuildImage Copied(std::string ref) { return {std::move(ref), false}; }

// A refusal's text without the prefix, checking its status and prefix; "" for success.
template <class T>
std::string RefusalText(const Expected<T>& result) {
  if (result) return "";
  const Error* refusal = result.error().template As<Error>();
  EXPECT_NE(refusal, nullptr);
  // EXPECT_NE records a failure but lets the function go on, so the pointer needs this guard
  // before the status is read.
  if (refusal != nullptr) {
    EXPECT_EQ(refusal->Status, 403);
  }
  const std::string message = result.error().message();
  EXPECT_TRUE(message.starts_with("vorn sandbox: ")) << message;
  // The prefix "vorn sandbox: " is 14 characters long. The min keeps substr from throwing when a
  // message is shorter than that; the result is then "".
  return message.substr(std::min<std::size_t>(message.size(), 14));
}

TEST(DockerfileCheck, Images) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<BuildImage> images;
  };
  // The images are listed in the order the Dockerfile names them, duplicates kept. Stage names and
  // stage numbers are not images, so "FROM build" and "--from=0" add nothing. In "quoted default"
  // both layers of quotes go and B, which has no default, counts as empty: "$A:2$B" becomes
  // "ubuntu:2". Under ONBUILD the stage "s" is unknown, so it is reported as an image.
  const Case cases[] = {
      {"stages", "FROM --platform=$BUILDPLATFORM alpine AS build\nFROM build\nCOPY --from=build /a /b\n"
                 "COPY --from=0 /a /b\nCOPY --from=-1 /a /b\n",
       {Base("alpine")}},
      {"stage names in any case", "FROM alpine as Build\nFROM BUILD\nCOPY --FROM=build / /\n", {Base("alpine")}},
      {"scratch", "FROM SCRATCH\n", {}},
      {"copy from an image", "FROM alpine\nCOPY --from=ghcr.io/a/b:1 /x /y\n",
       {Base("alpine"), Copied("ghcr.io/a/b:1")}},
      {"global ARG", "ARG BASE=alpine\nFROM ${BASE} AS b\nFROM b\n", {Base("alpine")}},
      {"quoted default", "ARG A=\"'ubuntu'\" B\nFROM $A:2$B\n", {Base("ubuntu:2")}},
      {"ARG after FROM is ignored", "FROM alpine\nARG X=quay.io/x\nFROM busybox\n",
       {Base("alpine"), Base("busybox")}},
      {"comments inside a continuation", "FROM \\\n# comment\n  \\\n alpine\n", {Base("alpine")}},
      {"CR LF", "FROM \\\r\n alpine\r\nCOPY --from=x\\\r\n / /\r\n", {Base("alpine"), Copied("x")}},
      {"lower-case keywords", "from alpine\ncopy --from=x / /\n", {Base("alpine"), Copied("x")}},
      {"ONBUILD", "FROM alpine\nONBUILD COPY --from=quay.io/q / /\nONBUILD ONBUILD FROM busybox\n",
       {Base("alpine"), Copied("quay.io/q"), Base("busybox")}},
      {"ONBUILD has fresh tables", "ARG X=alpine\nFROM alpine AS s\nONBUILD COPY --from=s / /\n",
       {Base("alpine"), Copied("s")}},
      {"ADD of local files", "FROM alpine\nADD a.tar.gz /x\nADD [\"b c\", \"/y\"]\nADD --chown=1 d /\n",
       {Base("alpine")}},
      {"ADD with only a destination", "FROM alpine\nADD http://x\n", {Base("alpine")}},
      {"both escape characters",
       "# escape=`\nFROM alpine `\n  AS x\nFROM busybox\n",
       // The backslash pass reads "FROM alpine `" and "AS x"; the backtick pass joins them.
       {Base("alpine"), Base("busybox"), Base("alpine"), Base("busybox")}},
      {"no FROM", "RUN true\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto images = CheckDockerfile(c.text, nullptr);
    // The ASSERT leaves the test at the first refused case, so the dereference below never meets
    // an error.
    ASSERT_THAT(images, IsOk());
    EXPECT_EQ(*images, c.images);
  }
}

TEST(DockerfileCheck, BuildVariablesWinOverDefaults) {
  const BuildVariables variables{{"BASE", "debian"}, {"TAG", "12"}};
  // BASE is in both tables and the build variable wins, giving "debian". TAG has no ARG line at
  // all and still resolves, as the build variables are enough by themselves.
  const auto images = CheckDockerfile("ARG BASE=alpine\nFROM ${BASE}:$TAG\nCOPY --from=$BASE / /\n", &variables);
  ASSERT_THAT(images, IsOk());
  EXPECT_EQ(*images, (std::vector<BuildImage>{Base("debian:12"), Copied("debian")}));
}

TEST(DockerfileCheck, Refusals) {
  // "$NOPE" is a well-formed reference to a name in neither table, while "${BASE:-alpine}" is not
  // a plain reference, so its "$" is left over and gets the other message. The expected texts are
  // quoted: one backslash in "alp\ine" appears as two.
  const std::pair<std::string, std::string> cases[] = {
      {"FROM --platform=x\n", "FROM without an image"},
      {"FROM\n", "FROM without an image"},
      {"FROM $NOPE\n", R"(image name "$NOPE" uses an unknown variable)"},
      {"FROM ${BASE:-alpine}\n", R"(image name "${BASE:-alpine}" cannot be resolved)"},
      {"FROM alp\\ine\n", R"(image name "alp\\ine" cannot be resolved)"},
      {"FROM alpine\nCOPY --from=$X / /\n", R"(image name "$X" uses an unknown variable)"},
      {"FROM alpine\nADD --from=x / /\n", "ADD --from is not allowed"},
      {"FROM alpine\nADD https://x/y /z\n",
       R"(ADD "https://x/y" is not allowed: the daemon would fetch it from the host network; download it in a RUN step)"},
      {"FROM alpine\nADD a GIT@github.com:x/y /z\n",
       R"(ADD "GIT@github.com:x/y" is not allowed: the daemon would fetch it from the host network; download it in a RUN step)"},
      {"FROM alpine\nADD $URL /z\n",
       R"(ADD "$URL" is not allowed: the daemon would fetch it from the host network; download it in a RUN step)"},
      {"FROM alpine\nADD [\"a\", 1]\n", R"(invalid instruction "[\"a\", 1]")"},
      {"FROM alpine\nONBUILD ADD http://x /y\n",
       R"(ADD "http://x" is not allowed: the daemon would fetch it from the host network; download it in a RUN step)"},
      // Only the backtick pass sees this URL as ADD's source.
      {"#escape=`\nFROM alpine\nADD `\n  http://x /y\n",
       R"(ADD "http://x" is not allowed: the daemon would fetch it from the host network; download it in a RUN step)"},
  };
  for (const auto& [text, refusal] : cases) {
    SCOPED_TRACE(text);
    // No expected text is empty, so a Dockerfile that passes the check, for which RefusalText
    // gives "", fails here.
    EXPECT_EQ(RefusalText(CheckDockerfile(text, nullptr)), refusal);
  }
}

TEST(DockerfileCheck, InstructionArguments) {
  struct Case {
    std::string text;
    std::vector<std::string> sources;
    std::map<std::string, std::string> flags;
  };
  // The last argument is the destination, so "only" has no sources. Flags count just at the front:
  // in "a --from=x b" the flag is an ordinary source. A lone "-" is a source too, but "--" is a
  // flag with an empty name. Text after the closing bracket of a JSON array is dropped.
  const Case cases[] = {
      {"a b c", {"a", "b"}, {}},
      {"only", {}, {}},
      {"", {}, {}},
      {"--From=x --chown=1:2 --link a b", {"a"}, {{"chown", "1:2"}, {"from", "x"}, {"link", ""}}},
      {"--from=x --from=y a b", {"a"}, {{"from", "y"}}},
      {"- a b", {"-", "a"}, {}},
      {"-- a b", {"a"}, {{"", ""}}},
      {"a --from=x b", {"a", "--from=x"}, {}},
      {"[\"a b\", \"c\", \"/d\"] ignored", {"a b", "c"}, {}},
      {"--chmod=7 [\"x\",\n\"y\"]", {"x"}, {{"chmod", "7"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = instructionArguments(c.text);
    ASSERT_THAT(parsed, IsOk());
    EXPECT_EQ(parsed->sources, c.sources);
    EXPECT_EQ(parsed->flags, c.flags);
  }
  // Each array is cut short or holds something other than strings. The refusal quotes the whole
  // argument text, so the flag in "--x [{}]" is part of it.
  for (const std::string_view text : {"[", "[\"a\"", "[1, 2]", "[\"a\", null]", "--x [{}]"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(RefusalText(instructionArguments(text)), "invalid instruction " + gosem::Quote(text));
  }
}

}  // namespace
}  // namespace vorn::dockerfilter
