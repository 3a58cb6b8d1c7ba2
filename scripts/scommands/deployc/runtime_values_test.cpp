/*
 * Tests the validation, proposal, generation, marshalling, writing and resolution of runtime
 * values. The pure functions are driven by tables and by a scripted random source, while the
 * fixture gives file and prompt tests a temporary directory, a real disk and a captured output.
 * Its Resolve helper turns a string into terminal input and collects the questions in out_, so a
 * test can compare both the values and the exact dialogue. Secret proposals there come from the
 * system's random source and are therefore checked by shape, not by content.
 */
#include "scripts/scommands/deployc/runtime_values.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/terminal/testing/terminal_fixture.h"
#include "platform/crypto/crypto.h"
#include "platform/dotenv/dotenv.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::deployc {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

// Gives the scripted bytes, then zeros.
class ScriptedRandom final : public crypto::RandomSource {
 public:
  // The position in `bytes` carries over from one Fill to the next, so the script can span several
  // blocks.
  explicit ScriptedRandom(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
  void Fill(std::span<unsigned char> out) override {
    ++fills;
    for (unsigned char& b : out) b = next_ < bytes_.size() ? bytes_[next_++] : 0;
  }
  // Counts calls, not bytes, which lets a test tell how many blocks were drawn.
  int fills = 0;

 private:
  std::vector<unsigned char> bytes_;
  std::size_t next_ = 0;
};

// Sets just the two fields that ResolveRuntimeValues reads: the scope for proposals and the
// declarations.
DeploymentSpec SpecWith(std::string scope, std::vector<EnvDeclaration> envs) {
  DeploymentSpec spec;
  spec.Scope = std::move(scope);
  spec.Envs = std::move(envs);
  return spec;
}

class RuntimeValuesTest : public ::testing::Test {
 protected:
  void SetUp() override { disk_ = terminal::testing::OpenDisk(); }
  // Writes to the same path on each call, so a second call in a test replaces the first content. A
  // case must be resolved before the next file is made.
  std::string File(std::string_view content) {
    const std::string path = dir_.path() + "/deploy.env";
    vorn::testing::WriteFile(path, content);
    return path;
  }
  // Names a file that the tests never create, which leads to the tolerated missing-file path and
  // leaves the required names unanswered.
  std::string Missing() const { return dir_.path() + "/none.env"; }

  // Resolves with `answers` piped in (null: no input), the questions collected in out_.
  Expected<std::pair<RuntimeValues, bool>> Resolve(const DeploymentSpec& spec, std::string path,
                                                   const std::optional<std::string>& answers,
                                                   bool no_prompt = false,
                                                   const EnvLookup* lookup = nullptr) {
    // Cleared so that out_ holds the dialogue of the latest call alone.
    out_.clear();
    // Declared outside the `if` because the sources hold a pointer to it until
    // ResolveRuntimeValues returns. No answers means a null input, which differs from "", an input
    // that is at its end from the start.
    std::optional<StringReader> in;
    if (answers) in.emplace(*answers);
    StringWriter out(out_);
    return ResolveRuntimeValues(spec, path,
                                {.disk = disk_.get(),
                                 .in = in ? &*in : nullptr,
                                 .out = &out,
                                 .no_prompt = no_prompt,
                                 .lookup = lookup,
                                 .random = &random_});
  }

  std::unique_ptr<fs::FileSystem> disk_;
  vorn::testing::ScopedTempDir dir_;
  crypto::SystemRandom random_;
  std::string out_;
};

TEST(ValidateRuntimeValue, AppliesTheCommonRuleThenTheType) {
  // One byte over the limit of 4096; the table also has a value of exactly 4096 bytes, which must
  // pass.
  const std::string long_value(4097, 'a');
  const struct {
    EnvType type;
    std::string value;
    std::string stored;  // empty: fails
    std::string error;
  } cases[] = {
      {EnvType::kOptionalSecret, "", "", ""},
      {EnvType::kShortText, "", "", "value must be non-empty and single-line"},
      {EnvType::kShortText, "a\nb", "", "value must be non-empty and single-line"},
      {EnvType::kShortText, "a\rb", "", "value must be non-empty and single-line"},
      {EnvType::kShortText, std::string("a\0b", 3), "", "value must be non-empty and single-line"},
      {EnvType::kShortText, long_value, "", "value is too long"},
      {EnvType::kDbName, long_value, "", "value is too long"},
      {EnvType::kSecret, long_value, "", "value is too long"},
      {EnvType::kShortText, std::string(4096, 'a'), std::string(4096, 'a'), ""},
      {EnvType::kShortText, " any text ", " any text ", ""},
      {EnvType::kEmail, "A@Example.COM , b@example.org", "a@example.com,b@example.org", ""},
      {EnvType::kEmail, "a@example.com,", "", "must be a comma-separated list of email addresses"},
      {EnvType::kEmail, "not-an-address", "", "must be a comma-separated list of email addresses"},
      {EnvType::kDbName, "shop_db", "shop_db", ""},
      {EnvType::kDbName, "Shop", "", "must be a lowercase PostgreSQL identifier"},
      {EnvType::kDbName, "1shop", "", "must be a lowercase PostgreSQL identifier"},
      {EnvType::kDbName, std::string(64, 'a'), "", "must be a lowercase PostgreSQL identifier"},
      {EnvType::kDbUser, "  shop1 ", "shop1", ""},
      {EnvType::kDbUser, "shop_user", "", "must be a lowercase alphanumeric PostgreSQL username"},
      {EnvType::kDbUser, "   ", "", "must be a lowercase alphanumeric PostgreSQL username"},
      {EnvType::kDbUser, "Shop", "", "must be a lowercase alphanumeric PostgreSQL username"},
      {EnvType::kSecret, "1234567", "", "must be a non-whitespace secret of at least 8 characters"},
      {EnvType::kSecret, " 12345678", "",
       "must be a non-whitespace secret of at least 8 characters"},
      {EnvType::kSecret, "12345678\t", "",
       "must be a non-whitespace secret of at least 8 characters"},
      {EnvType::kSecret, "1234 5678", "1234 5678", ""},
      {EnvType::kSecret, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       ""},  // eight bytes, four characters
      {EnvType::kOptionalSecret, "short", "",
       "must be a non-whitespace secret of at least 8 characters"},
  };
  for (const auto& c : cases) {
    // The value is shortened in the trace so that a failing 4096-byte case stays readable.
    SCOPED_TRACE(std::string(EnvTypeName(c.type)) + " " + c.value.substr(0, 40));
    const Expected<std::string> got = ValidateRuntimeValue(c.type, c.value);
    // The error column decides which outcome is expected, because the empty optional secret
    // succeeds with an empty stored value.
    if (c.error.empty()) {
      EXPECT_THAT(got, HasValue(c.stored));
    } else {
      EXPECT_THAT(got, ErrorIs(c.error));
      // A rule's message must not reveal the refused value. Very short values are left out: the
      // empty one, for instance, is contained in any message.
      if (!got && c.value.size() > 4) {
        EXPECT_THAT(got.error().message(), Not(HasSubstr(c.value)));
      }
    }
  }
}

TEST(ProposeRuntimeValue, DerivesFromTheScope) {
  crypto::SystemRandom random;
  // The last two rows sit at the length limit. A first label of 63 letters fills the name by
  // itself, and for the one starting with a digit "vorn_" takes five places, leaving "1" and 57 of
  // the 62 letters: 5 + 1 + 57 = 63.
  const struct {
    EnvType type;
    std::string scope;
    std::string proposal;
  } cases[] = {
      {EnvType::kEmail, "shop-1.example.com", "admin@shop-1.example.com"},
      {EnvType::kDbName, "shop-1.example.com", "shop_1_example_com"},
      {EnvType::kDbUser, "shop-1.example.com", "shop1"},
      {EnvType::kDbUser, "9shop.example.com", "vorn"},
      {EnvType::kDbName, "9shop.example.com", "vorn_9shop_example_com"},
      {EnvType::kDbUser, "---.example.com", "vorn"},
      {EnvType::kShortText, "shop.example.com", ""},
      {EnvType::kOptionalSecret, "shop.example.com", ""},
      {EnvType::kDbName, std::string(63, 'a') + ".example.com", std::string(63, 'a')},
      {EnvType::kDbName, "1" + std::string(62, 'a') + ".com", "vorn_1" + std::string(57, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(EnvTypeName(c.type)) + " " + c.scope);
    const Expected<std::string> got = ProposeRuntimeValue(c.type, c.scope, random);
    EXPECT_THAT(got, HasValue(c.proposal));
    // A proposal has to pass the validation of its own type unchanged, or an empty answer would be
    // refused. Empty proposals are skipped since short text does not accept an empty value.
    if (got && c.type != EnvType::kEmail && !got->empty()) {
      EXPECT_THAT(ValidateRuntimeValue(c.type, *got), HasValue(*got));
    }
  }
  // Random, so only the length and the alphabet can be checked.
  const Expected<std::string> secret = ProposeRuntimeValue(EnvType::kSecret, "a.b", random);
  ASSERT_THAT(secret, HasValue(::testing::SizeIs(40)));
  EXPECT_THAT(*secret, ::testing::MatchesRegex("[A-Za-z0-9]{40}"));
}

TEST(RandomAlphanumeric, SkipsTheUnevenBytesAndNeedsThirtyCharacters) {
  // An empty script is enough here: the length is refused before any byte is drawn, as the fill
  // count of 0 confirms.
  ScriptedRandom never_used({});
  EXPECT_THAT(RandomAlphanumeric(29, never_used),
              ErrorIs("secret proposals must contain at least 30 characters"));
  EXPECT_EQ(never_used.fills, 0);

  // 248 to 255 are skipped; 0, 61, 62 and 247 map to A, 9, A and 9 (247 % 62 == 61).
  std::vector<unsigned char> bytes = {248, 0, 255, 61, 62, 247};
  // Six scripted bytes yield four characters, and the 26 added here bring the first block to 30.
  bytes.resize(32, 1);                    // the rest of the first block: 'B'
  // Yields no character at all, so the loop has to fetch another block instead of stopping short.
  bytes.insert(bytes.end(), 32, 250);     // a whole block skipped
  // Only ten of these 32 bytes are needed to reach 40 characters; the others are dropped.
  bytes.insert(bytes.end(), 32, 25);      // 'Z'
  ScriptedRandom scripted(bytes);
  const Expected<std::string> got = RandomAlphanumeric(40, scripted);
  ASSERT_THAT(got, HasValue(::testing::SizeIs(40)));
  EXPECT_EQ(*got, "A9A9" + std::string(26, 'B') + std::string(10, 'Z'));
  // 30 characters from the first block, none from the second and ten from the third.
  EXPECT_EQ(scripted.fills, 3);
}

TEST(MarshalRuntimeValues, QuotesAllButCanonicalIntegersAndSortsWholeLines) {
  const std::vector<EnvDeclaration> envs = {{"VORN_A", EnvType::kShortText},
                                            {"VORN_A0", EnvType::kShortText},
                                            {"VORN_S", EnvType::kSecret},
                                            {"VORN_O", EnvType::kOptionalSecret}};
  // VORN_O is left out on purpose: as an optional secret it must still appear in the text, with an
  // empty value.
  const RuntimeValues values = {
      {"VORN_A", "42"}, {"VORN_A0", "042"}, {"VORN_S", "q\"d$b!t`s\\n\nr\r."}};
  // "042" is quoted because of its leading zero while "42" is bare. VORN_A0 comes first since its
  // '0' is compared with the '=' after VORN_A.
  EXPECT_THAT(MarshalRuntimeValues(envs, values),
              HasValue("VORN_A0=\"042\"\n"
                       "VORN_A=42\n"
                       "VORN_O=\"\"\n"
                       "VORN_S=\"q\\\"d\\$b\\!t\\`s\\\\n\\nr\\r.\"\n"));

  const std::vector<EnvDeclaration> required = {{"VORN_X", EnvType::kShortText}};
  EXPECT_THAT(MarshalRuntimeValues(required, {}), ErrorIs("runtime value VORN_X is missing"));
  // No declarations give an empty text, not a lone line feed.
  EXPECT_THAT(MarshalRuntimeValues({}, {}), HasValue(""));
}

TEST(MarshalRuntimeValues, OnlyCanonicalSixtyFourBitIntegersAreBare) {
  // The two extremes of the signed 64-bit range are bare, and the number one above the maximum is
  // quoted. The empty value is no integer either, so it gets quotes.
  const struct {
    std::string value;
    bool bare;
  } cases[] = {
      {"0", true},  {"-1", true},  {"9223372036854775807", true},
      {"-9223372036854775808", true}, {"9223372036854775808", false},
      {"-0", false}, {"+1", false}, {"01", false}, {"1.0", false}, {"-", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The type matters to marshalling only when a value is absent. Values are not validated here,
    // so strings that are no acceptable secrets can be used.
    const Expected<std::string> got =
        MarshalRuntimeValues(std::vector<EnvDeclaration>{{"VORN_N", EnvType::kOptionalSecret}},
                             {{"VORN_N", c.value}});
    EXPECT_THAT(got, HasValue(c.bare ? "VORN_N=" + c.value + "\n" : "VORN_N=\"" + c.value + "\"\n"));
  }
}

TEST(MarshalRuntimeValues, ReadsBackThroughDotenvUnchanged) {
  // Holds the characters that EscapeValue treats specially, together with others such as '#', '=',
  // the single quote and the space that could upset the reading of a line.
  constexpr std::string_view kAlphabet = "\"$!`\\\n\r'#= a0{}";
  // A fixed seed makes a failure repeatable with the same standard library.
  std::mt19937 rng(20261229);
  // Starts at 0 so that empty values are covered as well.
  std::uniform_int_distribution<std::size_t> length(0, 12);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  for (int round = 0; round < 500; ++round) {
    std::vector<EnvDeclaration> envs;
    RuntimeValues values;
    for (int i = 0; i < 4; ++i) {
      const std::string name = "VORN_V" + std::to_string(i);
      envs.push_back({name, EnvType::kOptionalSecret});
      std::string value;
      // Line breaks may occur in these values although validation would refuse them, so their
      // escapes are tested too.
      for (std::size_t n = length(rng); n > 0; --n) value += kAlphabet[pick(rng)];
      values[name] = value;
    }
    const Expected<std::string> text = MarshalRuntimeValues(envs, values);
    ASSERT_THAT(text, IsOk());
    const Expected<std::vector<dotenv::Entry>> entries = dotenv::Parse(*text);
    ASSERT_THAT(entries, IsOk()) << *text;
    RuntimeValues back;
    // Collected into a map because the lines come back sorted, not in declaration order.
    for (const dotenv::Entry& entry : *entries) back[entry.key] = entry.value;
    // The text is printed on failure, since the values alone do not show how they were escaped.
    ASSERT_EQ(back, values) << *text;
  }
}

TEST_F(RuntimeValuesTest, WriteRuntimeValuesLeavesThePrivateMode) {
  const std::string path = File("OLD=1\n");
  // Starts from a wider mode, so the 0600 expected below must come from the write and cannot be
  // left over from the old file.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  const std::vector<EnvDeclaration> envs = {{"VORN_A", EnvType::kShortText}};
  ASSERT_THAT(WriteRuntimeValues(*disk_, path, envs, {{"VORN_A", "x y"}}), IsOk());
  EXPECT_EQ(vorn::testing::ReadFile(path), "VORN_A=\"x y\"\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask removes the file type bits and keeps the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600);

  // Fails while marshalling, and the error carries no path prefix, unlike the disk failure below.
  EXPECT_THAT(WriteRuntimeValues(*disk_, path, envs, {}), ErrorIs("runtime value VORN_A is missing"));
  const std::string blocked = dir_.path() + "/file/below";
  // A regular file stands where the path needs a directory, so nothing can be written below it.
  vorn::testing::WriteFile(dir_.path() + "/file", "");
  const Status failed = WriteRuntimeValues(*disk_, blocked, envs, {{"VORN_A", "x"}});
  ASSERT_THAT(failed, Not(IsOk()));
  // Only the prefix is compared; the rest is the text of the underlying error.
  EXPECT_THAT(failed.error().message(),
              ::testing::StartsWith("write prompted runtime values to \"" + blocked + "\": "));
}

TEST_F(RuntimeValuesTest, FileValuesOnlyForDeclaredNames) {
  const DeploymentSpec spec = SpecWith(
      "shop.example.com", {{"VORN_DB", EnvType::kDbName}, {"VORN_MAIL", EnvType::kEmail},
                           {"VORN_OPT", EnvType::kOptionalSecret}});
  const std::string path =
      File("VORN_DB=shop\nVORN_MAIL=\"A@X.COM , b@y.org\"\nVORN_EXTRA=ignored\nOTHER=1\n");
  // Prompting is off and there is no input, so success shows that the optional secret does not
  // count as missing.
  const auto got = Resolve(spec, path, std::nullopt, /*no_prompt=*/true);
  ASSERT_THAT(got, IsOk());
  // The addresses are stored lowercased and without the spaces around the comma, and the two
  // undeclared names are gone.
  EXPECT_EQ(got->first, (RuntimeValues{{"VORN_DB", "shop"},
                                       {"VORN_MAIL", "a@x.com,b@y.org"},
                                       {"VORN_OPT", ""}}));
  EXPECT_FALSE(got->second);
  // Marshalling the resolved map writes the normalised addresses, not the text that the file held.
  EXPECT_THAT(MarshalRuntimeValues(spec.Envs, got->first),
              HasValue("VORN_DB=\"shop\"\nVORN_MAIL=\"a@x.com,b@y.org\"\nVORN_OPT=\"\"\n"));
}

TEST_F(RuntimeValuesTest, OptionalSecretsFromTheLookupOnly) {
  const DeploymentSpec spec = SpecWith("shop.example.com", {{"VORN_OPT", EnvType::kOptionalSecret},
                                                            {"VORN_SEC", EnvType::kSecret}});
  const std::string path = File("VORN_OPT=file-secret\nVORN_SEC=file-secret\n");
  // In order: the lookup finds nothing and the file's value stays; it finds an empty value, which
  // still replaces the file's; it finds a secret, which wins.
  const struct {
    std::map<std::string, std::string> env;
    std::string opt;
  } cases[] = {
      {{}, "file-secret"},
      {{{"VORN_OPT", ""}}, ""},
      {{{"VORN_OPT", "env-secret"}, {"VORN_SEC", "never-asked"}}, "env-secret"},
  };
  for (const auto& c : cases) {
    // Captures the row by reference, which is fine because the lookup is used only within this
    // iteration.
    const EnvLookup lookup = [&c](std::string_view key) -> std::optional<std::string> {
      const auto it = c.env.find(std::string(key));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    const auto got = Resolve(spec, path, std::nullopt, true, &lookup);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got->first.at("VORN_OPT"), c.opt);
    // The last row offers a value for this name too, but a required secret is never looked up, so
    // the file's value must remain.
    EXPECT_EQ(got->first.at("VORN_SEC"), "file-secret");
  }
}

TEST_F(RuntimeValuesTest, FileFailures) {
  const DeploymentSpec spec = SpecWith("shop.example.com", {{"VORN_SEC", EnvType::kSecret}});
  const std::string bad = File("VORN_SEC=short\n");
  // A value in the file that breaks its rule is an error of its own and is not treated as missing.
  // The message gives the name and the rule, not the value.
  EXPECT_THAT(Resolve(spec, bad, std::nullopt, true),
              ErrorIs("VORN_SEC: must be a non-whitespace secret of at least 8 characters"));
  const std::string unparsable = File("not a line\n");
  const auto parsed = Resolve(spec, unparsable, std::nullopt, true);
  ASSERT_THAT(parsed, Not(IsOk()));
  EXPECT_THAT(parsed.error().message(),
              ::testing::StartsWith("parse runtime environment \"" + unparsable + "\": "));
  // The path is a directory here. Reading it fails with something other than a missing entry, so
  // the error is reported instead of being taken as an empty file.
  const auto unreadable = Resolve(spec, dir_.path(), std::nullopt, true);
  ASSERT_THAT(unreadable, Not(IsOk()));
  EXPECT_THAT(unreadable.error().message(),
              ::testing::StartsWith("read runtime environment \"" + dir_.path() + "\": "));
}

TEST_F(RuntimeValuesTest, MissingValuesWithoutPrompting) {
  const DeploymentSpec spec = SpecWith(
      "shop.example.com", {{"VORN_Z", EnvType::kShortText}, {"VORN_B", EnvType::kSecret},
                           {"VORN_O", EnvType::kOptionalSecret}});
  // Input is available, yet no_prompt is checked first. The names come sorted although VORN_Z is
  // declared first, and VORN_O is not listed because it resolves to an empty value.
  EXPECT_THAT(Resolve(spec, Missing(), "x\n", /*no_prompt=*/true),
              ErrorIs("missing declared runtime values: VORN_B, VORN_Z"));
  // Prompting is allowed this time, but there is no input to read from.
  EXPECT_THAT(Resolve(spec, Missing(), std::nullopt),
              ErrorIs("interactive prompting requires input and output"));
}

TEST_F(RuntimeValuesTest, PromptsWithProposals) {
  const DeploymentSpec spec = SpecWith(
      "shop-1.example.com", {{"VORN_DB", EnvType::kDbName}, {"VORN_USER", EnvType::kDbUser},
                             {"VORN_MAIL", EnvType::kEmail}, {"VORN_SEC", EnvType::kSecret}});
  // One line per declaration, in order: three empty answers, the second ended by CR LF, take the
  // proposals, and the last one replaces the proposed secret.
  const auto got = Resolve(spec, Missing(), "\n\r\n\nmy-own-secret\r\n");
  ASSERT_THAT(got, IsOk());
  EXPECT_TRUE(got->second);
  EXPECT_EQ(got->first, (RuntimeValues{{"VORN_DB", "shop_1_example_com"},
                                       {"VORN_USER", "shop1"},
                                       {"VORN_MAIL", "admin@shop-1.example.com"},
                                       {"VORN_SEC", "my-own-secret"}}));
  // The questions follow each other without line breaks, since answers are not echoed to the
  // output. The comparison stops where the random proposal begins.
  EXPECT_THAT(out_, ::testing::StartsWith("VORN_DB [shop_1_example_com]: VORN_USER [shop1]: "
                                          "VORN_MAIL [admin@shop-1.example.com]: VORN_SEC ["));
  // The match covers the whole output, so nothing may follow the question for the secret.
  EXPECT_THAT(out_, ::testing::MatchesRegex(".*VORN_SEC \\[[A-Za-z0-9]{40}\\]: "));
}

TEST_F(RuntimeValuesTest, AnswersAtTheEdges) {
  // A row with a value succeeds, a row with only an error fails with it, and the last row has
  // neither and goes to the final branch.
  const struct {
    std::string name;
    EnvType type;
    std::string answers;
    std::string value;  // empty: fails with error
    std::string error;
    std::string out;
  } cases[] = {
      {"crlf answer loses both", EnvType::kShortText, "hello\r\n", "hello", "", "VORN_X: "},
      {"partial last line is an answer", EnvType::kShortText, "hello", "hello", "", "VORN_X: "},
      {"empty answer without proposal asks again", EnvType::kShortText, "\nlater\n", "later", "",
       "VORN_X: Invalid value for VORN_X: value must be non-empty and single-line\nVORN_X: "},
      {"invalid answer at the end fails", EnvType::kShortText, "", "",
       "cannot read a valid value for VORN_X",
       "VORN_X: Invalid value for VORN_X: value must be non-empty and single-line\n"},
      {"invalid then end", EnvType::kSecret, "short", "", "cannot read a valid value for VORN_X",
       "VORN_X [", },
      {"empty at the end takes the proposal", EnvType::kDbUser, "", "shop", "", "VORN_X [shop]: "},
      {"only one carriage return goes", EnvType::kShortText, "a\r\r\n", "", "",
       "VORN_X: Invalid value for VORN_X: value must be non-empty and single-line\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DeploymentSpec spec = SpecWith("shop.example.com", {{"VORN_X", c.type}});
    // No file exists, so VORN_X is always asked for.
    const auto got = Resolve(spec, Missing(), c.answers);
    if (!c.value.empty()) {
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(got->first.at("VORN_X"), c.value);
      // Exact comparison works here because no row that succeeds has a random proposal in its
      // question.
      EXPECT_EQ(out_, c.out);
    } else if (!c.error.empty()) {
      EXPECT_THAT(got, ErrorIs(c.error));
      // A prefix is enough for the secret row, whose question goes on with random characters.
      EXPECT_THAT(out_, ::testing::StartsWith(c.out));
      // The refused answer "short" must not be repeated at the end of the notice.
      EXPECT_THAT(out_, Not(HasSubstr("short\n")));
    } else {
      // "a\r" stays after one CR is removed: not single-line; the input then ends.
      EXPECT_THAT(got, ErrorIs("cannot read a valid value for VORN_X"));
      // Only the first question and notice are compared. The question is then put again, finds the
      // input at its end and fails on the empty answer.
      EXPECT_THAT(out_, ::testing::StartsWith(c.out));
    }
  }
}

}  // namespace
}  // namespace vorn::deployc
