/*
 * Checks the masking of secrets in two ways: tables of chosen logs with their expected output, and
 * a comparison with a plain brute-force masker over many short logs. The brute-force pair marks
 * covered bytes position by position and then writes one marker per run, so it shares no code with
 * the function it judges. A long periodic log and the cleaning of bytes that are not text follow
 * at the end.
 */
#include "scripts/sservices/projectscript/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::projectscript {
namespace {

TEST(RedactLog, MasksEveryMaximalRun) {
  // The logs are std::string so that a row can hold NUL bytes, given with an explicit length
  // because a plain literal would end at the first one. In "aabaabaa" the secret "aabaa" occurs at
  // 0 and at 3, covering [0, 5) and [3, 8), which must come out as one marker.
  const struct {
    const char* name;
    std::string log;
    std::vector<std::string> secrets;
    std::string want;
  } cases[] = {
      {"two adjacent occurrences", "s3cr3ts3cr3t", {"s3cr3t"}, "[REDACTED]"},
      {"overlapping occurrences", "aaa", {"aa"}, "[REDACTED]"},
      {"between two characters, an empty secret ignored", "xTOKENy", {"TOKEN", ""},
       "x[REDACTED]y"},
      {"no secrets", "plain log\n", {}, "plain log\n"},
      {"only empty secrets", "plain", {"", ""}, "plain"},
      {"apart", "a=pw b=pw", {"pw"}, "a=[REDACTED] b=[REDACTED]"},
      {"different secrets touching", "userpass!", {"pass", "user"}, "[REDACTED]!"},
      {"different secrets overlapping", "abcde", {"abc", "cd"}, "[REDACTED]e"},
      {"one inside another", "xabcx", {"abc", "b"}, "x[REDACTED]x"},
      {"a long one over earlier runs", "xcbcbcbax", {"c", "b", "cbcbcba"}, "x[REDACTED]x"},
      {"longer than the log", "ab", {"abc"}, "ab"},
      {"byte-wise", "Secret secret", {"secret"}, "Secret [REDACTED]"},
      {"not UTF-8", "a\xff\xfe" "b", {"\xff"}, "a[REDACTED]\xfe" "b"},
      {"NUL bytes", std::string("a\0b\0c", 5), {std::string("\0", 1)}, "a[REDACTED]b[REDACTED]c"},
      // Periodic secrets: the occurrences after a run and those overlapping it by less than
      // a period are all found.
      {"a run of a periodic secret", "xabababay", {"aba"}, "x[REDACTED]y"},
      {"occurrences at a longer period", "aabaabaa!aabaa", {"aabaa"}, "[REDACTED]![REDACTED]"},
      {"overlap shorter than the period", "abcabxabcab", {"abcab"}, "[REDACTED]x[REDACTED]"},
      {"a border that is not a period", "aabaaabaa", {"aabaa"}, "[REDACTED]"},
      {"the whole log", "aaaa", {"a"}, "[REDACTED]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RedactLog(c.log, c.secrets), c.want);
  }
}

// Every byte that some occurrence covers, found by trying every position.
std::vector<bool> CoveredBruteForce(std::string_view log, const std::vector<std::string>& secrets) {
  std::vector<bool> covered(log.size(), false);
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    // Written as a sum because log.size() - secret.size() would wrap around for a secret longer
    // than the log.
    for (std::size_t p = 0; p + secret.size() <= log.size(); ++p) {
      if (log.substr(p, secret.size()) != secret) continue;
      for (std::size_t i = p; i < p + secret.size(); ++i) covered[i] = true;
    }
  }
  return covered;
}

std::string MaskBruteForce(std::string_view log, const std::vector<std::string>& secrets) {
  const std::vector<bool> covered = CoveredBruteForce(log, secrets);
  std::string out;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (!covered[i]) {
      out.push_back(log[i]);
    } else if (i == 0 || !covered[i - 1]) {
      // The marker is spelled out and not taken from kRedacted, so a change of that constant makes
      // the comparison fail.
      out.append("[REDACTED]");
    }
  }
  return out;
}

// Every log of up to 10 letters from {a, b} against secrets with repeats, borders and shared
// prefixes: the one pass over the log agrees with trying every secret at every position.
TEST(RedactLog, AgreesWithTryingEveryPosition) {
  const std::vector<std::vector<std::string>> secret_sets = {
      {"a"}, {"ab"}, {"aa"}, {"aba"}, {"abab"}, {"aab"}, {"aabaa"}, {"abaab"},
      {"baab", "aa"}, {"ab", "ba"}, {"aaa", "b"}, {"bab", "abba"}, {"a", "ab", "abb"},
      {"ab", "ab"}, {"b", "aab", "abaa", ""}, {"bbbab", "ba", "abab"},
  };
  // Lengths 0 to 10 give 2^11 - 1 = 2047 logs, the empty one included, each tried with the 16 sets
  // above.
  for (std::size_t length = 0; length <= 10; ++length) {
    for (std::size_t bits = 0; bits < (std::size_t{1} << length); ++bits) {
      std::string log;
      // Bit i picks letter i, lowest bit first: length 3 with bits = 1 gives "baa".
      for (std::size_t i = 0; i < length; ++i) log.push_back((bits >> i) & 1 ? 'b' : 'a');
      for (const std::vector<std::string>& secrets : secret_sets) {
        SCOPED_TRACE(log + " / " + secrets[0]);
        ASSERT_EQ(RedactLog(log, secrets), MaskBruteForce(log, secrets));
      }
    }
  }
}

TEST(RedactLog, ALongPeriodicLog) {
  // 65536 letters. The first secret occurs at each start from 0 to 64536, and these occurrences
  // merge into one run. The second occurs only at the very end, after the automaton has fallen
  // back at each further "a", so 65536 - 999 = 64537 letters stay unmasked.
  const std::string log(1 << 16, 'a');
  const std::vector<std::string> run{std::string(1000, 'a')};
  EXPECT_EQ(RedactLog(log + "b", run), "[REDACTED]b");
  const std::vector<std::string> end{std::string(999, 'a') + "b"};
  EXPECT_EQ(RedactLog(log + "b", end),
            std::string(log.size() - 999, 'a') + "[REDACTED]");
}

TEST(CleanRedactedLog, DropsWhatIsNoTextAndMasksWhatThatJoins) {
  using namespace std::string_literals;
  const std::vector<std::string> secrets = {"secret"};
  struct Row {
    const char* name;
    std::string log;
    std::string want;
  };
  // The rows with a split secret hold no plain "secret" until the byte between its halves is
  // dropped, so they pass only if masking follows the cleaning. A real U+FFFD is three valid bytes
  // and stays, while the bytes of a cut, overlong or surrogate sequence are dropped one at a time.
  const Row rows[] = {
      {"plain text", "ok\n", "ok\n"},
      {"a NUL inside a secret", "a sec\0ret b"s, "a [REDACTED] b"},
      {"an invalid byte inside a secret", "sec\xffret", "[REDACTED]"},
      {"a character cut at the end", "x\xe2\x82", "x"},
      {"an overlong form", "a\xc0\xafz", "az"},
      {"whole characters and U+FFFD kept", "\xe2\x82\xac \xef\xbf\xbd", "\xe2\x82\xac \xef\xbf\xbd"},
      {"a surrogate half", "a\xed\xa0\x80z", "az"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(CleanRedactedLog(row.log, secrets), row.want);
  }
}

}  // namespace
}  // namespace vorn::projectscript
