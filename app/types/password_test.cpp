/*
 * Checks clear-text rules, bcrypt hashing and comparison, the JSON forms, the SQL columns and the
 * test printers of the password types. Fixed hashes from other implementations test Compare on its
 * own, and HashText is then tested by feeding its result back to Compare. Several tests start from
 * filled fields, so that a failed call which changes its object, or a successful one which leaves
 * old data behind, shows up. No state is shared between tests, but within a test later checks
 * often build on the fields left by earlier ones.
 */
#include "app/types/password.h"

#include <gtest/gtest.h>

#include "testing/expected_matchers.h"

namespace vorn::types {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::IsOk;

// Repeated here rather than taken from password.cpp, where the constant sits in an unnamed
// namespace; a change of the wording there must be made here too.
constexpr std::string_view kMismatch =
    "crypto/bcrypt: hashedPassword is not the hash of the given password";
// Published hashes made by other bcrypt implementations: Spring Security's example of
// "password" at cost 10, and crypt_blowfish's test vector for "U*U" at cost 5.
constexpr std::string_view kSpringHash =
    "$2a$10$dXJ3SW6G7P50lGmMkkmwe.20cQQubK3.HZWzG3YB1tlRy.fqvM/BG";
// The cost is a power of two: cost 5 means 32 rounds against 1024 at cost 10, which keeps the
// tables built on this hash fast.
constexpr std::string_view kBlowfishHash =
    "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";

TEST(PasswordText, ValidNeedsEightBytes) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", false},
      {"1234567", false},
      {"12345678", true},
      {"\xc4\x85\xc4\x85\xc4\x85\xc4\x85", true},  // four two-byte letters are eight bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(PasswordText(c.text).Valid().empty(), c.valid);
    // "ignored" is no bcrypt hash, so this also shows that Valid of the pair looks at the clear
    // text alone.
    EXPECT_EQ((Password{PasswordText(c.text), PasswordHash("ignored")}).Valid().empty(), c.valid);
  }
  // Nine bytes with the spaces, which would pass the length rule; Clean leaves seven, which do
  // not. Validating before cleaning would therefore accept this text.
  PasswordText padded(" 1234567 ");
  padded.Clean();
  EXPECT_EQ(padded.String(), "1234567");
  EXPECT_EQ(padded.Valid(), I18NErrors{IncorrectErr()});
}

TEST(PasswordHash, CompareAcceptsHashesOfOtherImplementationsInEveryPrefix) {
  EXPECT_THAT(PasswordHash(std::string(kSpringHash)).Compare("password"), IsOk());
  EXPECT_THAT(PasswordHash(std::string(kBlowfishHash)).Compare("U*U"), IsOk());
  for (std::string_view prefix : {"$2b$", "$2y$"}) {
    SCOPED_TRACE(prefix);
    std::string hash(kBlowfishHash);
    // Only the four prefix characters change; salt and hash stay. Compare matches the whole
    // string, so this passes only if crypt_r writes back the prefix it was given.
    hash.replace(0, 4, prefix);
    EXPECT_THAT(PasswordHash(hash).Compare("U*U"), IsOk());
  }
}

TEST(PasswordHash, CompareFailsWithGoMessages) {
  std::string damaged(kBlowfishHash);
  // The length stays 60 and the prefix and cost stay valid, so this hash passes CheckHashShape and
  // fails only at the final comparison.
  damaged.back() = 'X';
  // The rows follow the order of checks in CheckHashShape. 58 characters is one below the minimum,
  // and costs 3 and 32 lie just outside the range. "$2x" and "$1$" pass the version check, as
  // neither '2' nor '1' is above '2', and fail on the prefix. The text with a NUL byte needs its
  // explicit length 5: built from the bare literal it would end at the NUL, become "U*U" and
  // match.
  struct Case {
    std::string hash, clear, want;
  } cases[] = {
      {std::string(kBlowfishHash), "U*U*", std::string(kMismatch)},
      {std::string(kBlowfishHash), std::string("U*U\0x", 5), std::string(kMismatch)},
      {damaged, "U*U", std::string(kMismatch)},
      {"", "x", "crypto/bcrypt: hashedSecret too short to be a bcrypted password"},
      {std::string(kBlowfishHash.substr(0, 58)), "U*U",
       "crypto/bcrypt: hashedSecret too short to be a bcrypted password"},
      {"x" + std::string(kBlowfishHash.substr(1)), "U*U",
       "crypto/bcrypt: bcrypt hashes must start with '$', but hashedSecret started with 'x'"},
      {"$3a" + std::string(kBlowfishHash.substr(3)), "U*U",
       "crypto/bcrypt: bcrypt algorithm version '3' requested is newer than current version '2'"},
      {"$2x" + std::string(kBlowfishHash.substr(3)), "U*U", std::string(kMismatch)},
      {"$1$" + std::string(kBlowfishHash.substr(3)), "U*U", std::string(kMismatch)},
      {"$2a$ab" + std::string(kBlowfishHash.substr(6)), "U*U",
       "strconv.Atoi: parsing \"ab\": invalid syntax"},
      {"$2a$03" + std::string(kBlowfishHash.substr(6)), "U*U",
       "crypto/bcrypt: cost 3 is outside allowed range (4,31)"},
      {"$2a$32" + std::string(kBlowfishHash.substr(6)), "U*U",
       "crypto/bcrypt: cost 32 is outside allowed range (4,31)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hash);
    EXPECT_THAT(PasswordHash(c.hash).Compare(c.clear), ErrorIs(c.want));
  }
}

TEST(Password, HashTextRoundTripsAtTheLimitAndRefusesBeyondIt) {
  // Hashing at cost 10 is slow by design: three hashes in all.
  const std::string at_limit(kMaxPasswordBytes, 'p');
  // 72 bytes is the last length accepted, as the check in BcryptHash is "greater than".
  Password password{PasswordText(at_limit), PasswordHash()};
  ASSERT_THAT(password.HashText(), IsOk());
  const std::string hash = password.Hash.String();
  // 7 characters of "$2a$10$", 22 of salt and 31 of hash.
  EXPECT_EQ(hash.size(), 60u);
  EXPECT_EQ(hash.substr(0, 7), "$2a$10$");
  EXPECT_EQ(password.Text.String(), at_limit);  // the clear text stays
  EXPECT_THAT(password.Hash.Compare(at_limit), IsOk());
  EXPECT_THAT(password.Hash.Compare(at_limit.substr(1)), ErrorIs(std::string(kMismatch)));
  // bcrypt reads 72 bytes of a clear text: comparing a longer one looks at those only, as Go's
  // CompareHashAndPassword does.
  EXPECT_THAT(password.Hash.Compare(at_limit + "q"), IsOk());

  // 73 bytes. HashText assigns Hash only after BcryptHash has succeeded, so the old hash survives
  // the error.
  Password over{PasswordText(at_limit + "q"), PasswordHash("old")};
  EXPECT_THAT(over.HashText(), ErrorIs("bcrypt: password length exceeds 72 bytes"));
  EXPECT_EQ(over.Hash.String(), "old");

  // The length 9 counts the NUL byte: 3 letters, the NUL and 5 letters. Without it the string
  // would stop at "abc" and hash normally.
  Password with_nul{PasswordText(std::string("abc\0defgh", 9)), PasswordHash("old")};
  EXPECT_THAT(with_nul.HashText(), ErrorIs("bcrypt: password contains a NUL byte"));
  EXPECT_EQ(with_nul.Hash.String(), "old");

  // HashText returns before hashing, so a record without a clear text keeps its stored hash
  // instead of getting the hash of an empty password.
  Password empty{PasswordText(), PasswordHash("old")};
  EXPECT_THAT(empty.HashText(), IsOk());
  EXPECT_EQ(empty.Hash.String(), "old");

  // A fresh salt every time: the same clear text gives another hash.
  Password again{PasswordText(at_limit), PasswordHash()};
  ASSERT_THAT(again.HashText(), IsOk());
  EXPECT_NE(again.Hash.String(), hash);
  EXPECT_THAT(again.Hash.Compare(at_limit), IsOk());
}

TEST(Password, UnmarshalJsonTakesAStringOrTheFormObject) {
  struct Case {
    std::string json;
    std::string want;  // the clear text, or the error
  } cases[] = {
      {R"("secret12")", "secret12"},
      {"null", ""},
      {R"({"text":"","password":"fromform"})", "fromform"},
      {R"({"text":"t","password":"p"})", "t"},
      {R"({"TEXT":"upper"})", "upper"},
      {R"({"password":"a","password":"b"})", "b"},
      {R"({})", ""},
      {"12", "json: cannot unmarshal number into Go value of type struct { Text string "
             R"("json:\"text\""; Password string "json:\"password\"" })"},
      {R"({"text":1})", "json: cannot unmarshal number into Go struct field .text of type string"},
      {R"({"password":[]})",
       "json: cannot unmarshal array into Go struct field .password of type string"},
      {"{", "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Both fields start filled: success must replace the text and drop the hash, even for null and
    // {}, while failure must leave both as they were.
    Password password{PasswordText("before"), PasswordHash("hash")};
    const Status status = password.UnmarshalJSON(c.json);
    // `want` has two meanings, and the status picks which one applies. A row that fails where it
    // should succeed is still caught, because its error message is then compared with the expected
    // clear text.
    if (status) {
      EXPECT_EQ(password.Text.String(), c.want);
      EXPECT_TRUE(password.Hash.Empty());
    } else {
      EXPECT_EQ(status.error().message(), c.want);
      EXPECT_EQ(password.Text.String(), "before");
      EXPECT_EQ(password.Hash.String(), "hash");
    }
  }
}

TEST(Password, JsonAndStringGiveTheClearTextOnly) {
  Password password{PasswordText("a<b"), PasswordHash(std::string(kSpringHash))};
  EXPECT_EQ(password.String(), "a<b");
  // The writer escapes "<" as Go's encoding/json does by default, so the JSON text differs from
  // String() though both carry the same clear text.
  EXPECT_EQ(password.MarshalJSON(), R"("a\u003cb")");
  password.ClearText();
  EXPECT_EQ(password.MarshalJSON(), R"("")");
  // ClearText leaves the hash in place, and Empty needs both fields to be empty.
  EXPECT_FALSE(password.Empty());
  password.Hash = PasswordHash();
  EXPECT_TRUE(password.Empty());
  EXPECT_TRUE(password.IsZero());
}

TEST(Password, ColumnsHoldTheHashOnly) {
  // "$2a$10$x" is far too short for a bcrypt hash. Value and Scan pass it through unchecked; the
  // shape is examined only in Compare.
  Password password{PasswordText("clear-text"), PasswordHash("$2a$10$x")};
  EXPECT_EQ(password.Value(), sql::Value::Text("$2a$10$x"));
  EXPECT_EQ(password.Values(), std::vector<sql::Value>{sql::Value::Text("$2a$10$x")});
  EXPECT_EQ(Password().Value(), sql::Value::Text(""));

  ASSERT_THAT(password.Scan(sql::Value::Bytes("$2b$10$y")), IsOk());
  EXPECT_EQ(password.Hash.String(), "$2b$10$y");
  EXPECT_TRUE(password.Text.Empty());

  // The text is filled again because the Scan above emptied it; otherwise the NULL case could not
  // show that it clears both fields.
  password.Text = PasswordText("typed");
  ASSERT_THAT(password.Scan(sql::Value::Null()), IsOk());
  EXPECT_TRUE(password.Empty());

  password = Password{PasswordText("typed"), PasswordHash("h")};
  // Password::Scan tests the kind before it touches a field, hence the message with its own name
  // and the unchanged pair below.
  EXPECT_THAT(password.Scan(sql::Value::Int64(1)), ErrorIs("invalid type for Password"));
  EXPECT_EQ(password, (Password{PasswordText("typed"), PasswordHash("h")}));

  PasswordHash hash("h");
  EXPECT_THAT(hash.Scan(sql::Value::Bool(true)), ErrorIs("invalid type for PasswordHash"));
  EXPECT_EQ(hash.String(), "h");
  ASSERT_THAT(hash.Scan(sql::Value::Null()), IsOk());
  EXPECT_TRUE(hash.Empty());

  // The target holds a pointer to `password`, which must stay alive and in place while the target
  // is used. Unlike Password::Scan it calls Hash.Scan directly, so "typed" from the failed scan
  // above remains.
  std::vector<sql::ScanTarget> targets = password.Pointers();
  ASSERT_EQ(targets.size(), 1u);
  ASSERT_THAT(targets[0](sql::Value::Text("stored")), IsOk());
  EXPECT_EQ(password.Hash.String(), "stored");
  EXPECT_EQ(password.Text.String(), "typed");  // the target fills the hash alone
}

TEST(Password, PrintersNeverShowTheClearText) {
  const Password password{PasswordText("hunter22"), PasswordHash("$2a$10$x")};
  // Google Test finds the PrintTo overloads by argument-dependent lookup and uses them in the
  // messages of failed assertions too, so a failing test does not put the password in a log.
  const std::string printed = ::testing::PrintToString(password);
  EXPECT_EQ(printed, "Password(text set, hash set)");
  EXPECT_EQ(::testing::PrintToString(password.Text), "PasswordText(set)");
}

}  // namespace
}  // namespace vorn::types
