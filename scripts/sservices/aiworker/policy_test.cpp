/*
 * The cases check which payloads count as policy rejections and what a rejection writes to the run
 * log. The table calls codexPolicyFailure directly. The fixture tests pass payloads to
 * rejectCodexPolicy and read the result through Logged, which empties the captured log so that the
 * next rejection is judged alone. Quoting is compared with answers from a Go program built during
 * the test, so that test stops early when the program cannot be built or run.
 */
#include "scripts/sservices/aiworker/policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gosem/testing/oracle.h"
#include "scripts/sservices/aiworker/limits_fixture_test.h"

namespace vorn::aiworker {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(CodexPolicyFailure, OnlyTheErrorInfoOrCodeOfTheObjectOrItsErrorAndData) {
  const struct {
    const char* payload;
    bool policy;
  } cases[] = {
      {R"({"codexErrorInfo":"cyberPolicy"})", true},
      {R"({"code":"cyber_policy"})", true},
      {R"({"code":"CYBER_POLICY"})", true},
      {R"({"code":"c_y_b_e_r_p_o_l_i_c_y"})", true},
      {R"({"codexErrorInfo":{"cyberPolicy":{"reason":"x"}}})", true},
      {R"({"code":{"CyberPolicy":null}})", true},
      {R"({"error":{"data":{"code":"CYBER_POLICY"}}})", true},
      {R"({"data":{"error":{"codexErrorInfo":"cyberpolicy"}}})", true},
      {R"({"error":{"error":{"error":{"code":"cyber_policy"}}}})", true},
      {R"({"message":"cyberPolicy"})", false},
      {R"({"cyberPolicy":true})", false},
      {R"({"code":["cyberPolicy"]})", false},
      {R"({"error":[{"code":"cyberPolicy"}]})", false},
      {R"({"code":"cyber policy"})", false},
      {R"({"code":"cyber-policy"})", false},
      {R"({"Code":"cyberPolicy"})", false},
      {R"({"details":{"code":"cyberPolicy"}})", false},
      {R"({"codexErrorInfo":{"other":"cyberPolicy"}})", false},
      {R"("cyberPolicy")", false},
      {R"({"code":"cyberPolicy")", false},
  };
  // The trace names the payload, so a failed row can be found although all rows share one
  // expectation.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(codexPolicyFailure(c.payload), c.policy);
  }
}

class RejectCodexPolicyTest : public LimitsFixture {
 protected:
  // The logged text from "Codex policy rejection: " on, of the one line logged.
  std::string Logged() {
    const std::string log = log_.str();
    log_.str("");
    // Quoting must turn newlines inside the payload into escapes; a raw one would raise this count
    // above 1.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    const std::size_t at = log.find("Codex policy rejection: ");
    EXPECT_NE(at, std::string::npos) << log;
    if (at == std::string::npos) return "";
    // The length leaves out the last byte, the newline that ends the log line, so expectations
    // compare the text without it.
    return log.substr(at, log.size() - at - 1);
  }
};

// The log line quotes as Go 1.19's %q does: every case of testdata/policy_quote_cases.txt.
TEST_F(RejectCodexPolicyTest, TheLogLineQuotesAsGoDoes) {
  const std::string dir = VORN_SOURCE_DIR;
  const std::string cases_path = dir + "/testdata/policy_quote_cases.txt";
  const Expected<std::string> binary = gosem::oracle::BuildOracle(
      dir + "/testdata/policy_quote_oracle.go", std::string(VORN_BINARY_DIR) + "/oracle",
      "policy_quote_oracle");
  ASSERT_TRUE(binary) << binary.error().message();
  const auto table = gosem::oracle::ReadTable(cases_path);
  ASSERT_TRUE(table) << table.error().message();
  const auto answers = gosem::oracle::RunOracle(*binary, {cases_path});
  ASSERT_TRUE(answers) << answers.error().message();
  // Answers are matched to cases by index, so a differing count would compare unrelated rows or
  // read past the end.
  ASSERT_EQ(answers->size(), table->size());
  execution run = Run("execute");
  for (std::size_t i = 0; i < table->size(); ++i) {
    const gosem::oracle::TableCase& c = (*table)[i];
    SCOPED_TRACE("line " + std::to_string(c.line) + ": " + c.text);
    const Error rejected = rejectCodexPolicy(run, c.fields.at(0));
    EXPECT_TRUE(rejected.Is(errAgentPolicyRejected()));
    // The logged text is escaped before the comparison because the oracle's answers are held in
    // that form.
    EXPECT_EQ(gosem::oracle::Escape(Logged()), (*answers)[i]);
  }
}

TEST_F(RejectCodexPolicyTest, ALongPayloadIsRedactedThenCut) {
  execution run = Run("execute");
  const std::string long_payload = std::string(9000, 'a');
  EXPECT_TRUE(rejectCodexPolicy(run, long_payload).Is(errAgentPolicyRejected()));
  EXPECT_EQ(Logged(), "Codex policy rejection: \"" + std::string(8000, 'a') + " [truncated]\"");

  // Exactly 8,000 bytes is the longest payload logged whole: the cut applies only above the limit,
  // so no mark is added.
  const std::string exact = std::string(8000, 'b');
  (void)rejectCodexPolicy(run, exact);
  EXPECT_EQ(Logged(), "Codex policy rejection: \"" + exact + "\"");

  // The lease token straddles the cut: redacted first, so nothing of it is logged.
  const std::string secret = std::string(7995, 'c') + "LEASE-secret" + std::string(100, 'd');
  (void)rejectCodexPolicy(run, secret);
  const std::string logged = Logged();
  // Redaction turns the token into a bracketed word, of which 8000 - 7995 = 5 bytes, "[reda", fit
  // before the cut.
  EXPECT_THAT(logged, EndsWith(std::string(7995, 'c') + "[reda [truncated]\""));
  EXPECT_THAT(logged, Not(HasSubstr("LEASE")));
  // Three rejections have run by now and none has produced an event; the log is their only output
  // here.
  EXPECT_THAT(Events(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace vorn::aiworker
