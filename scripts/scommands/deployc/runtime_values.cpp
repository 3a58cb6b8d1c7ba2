/*
 * Resolves, checks, proposes and serialises the environment values of a deployment.
 * ResolveRuntimeValues gathers candidates from the file and the optional-secret lookup, passes the
 * non-empty ones through ValidateRuntimeValue, and asks on the terminal for what is still missing,
 * with ProposeRuntimeValue supplying the defaults. The resulting map then goes to
 * MarshalRuntimeValues, which quotes and sorts it, or to WriteRuntimeValues, which marshals first
 * and then replaces the file. No state outlives a call apart from the compiled patterns; the
 * answer buffer lives for one round of questions.
 */
#include "scripts/scommands/deployc/runtime_values.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "app/types/text_types.h"
#include "platform/base/no_destructor.h"
#include "platform/crypto/crypto.h"
#include "platform/dotenv/dotenv.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"

namespace vorn::deployc {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kLineBuffer = 4096;
// Must stay at 30 or more, or RandomAlphanumeric refuses the request and no secret can be
// proposed.
constexpr std::size_t kSecretProposalLength = 40;
// Equals the longest name the patterns below accept, one letter plus up to 62 further characters,
// so a proposal cut to this length still validates.
constexpr std::size_t kMaxIdentifier = 63;

// The pattern must cover the whole text. Pointer and length are passed, so the view needs no
// terminating NUL.
bool Matches(std::string_view text, const RE2& pattern) {
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

bool IsLowerLetter(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The answers of the terminal, a line at a time through a buffer of kLineBuffer bytes.
class AnswerReader {
 public:
  // Keeps a reference, so `in` must outlive the reader. Reads may run past the current line, so
  // one reader has to serve all questions; a second one would lose the answers already buffered.
  explicit AnswerReader(ByteReader& in) : in_(in) {}

  // The next line with its line feed; at the end of the input what is left (perhaps nothing)
  // and `ended` set.
  Expected<std::string> ReadLine(bool& ended) {
    std::string line;
    for (;;) {
      if (pos_ == end_) {
        if (!ended_) {
          VORN_ASSIGN_OR_RETURN(const std::size_t got, in_.Read(buffer_), "");
          pos_ = 0;
          end_ = got;
          // A read of zero bytes marks the end for good: later calls return at once without
          // touching the input again.
          ended_ = got == 0;
        }
        if (ended_) {
          ended = true;
          return line;
        }
      }
      const std::string_view rest(buffer_.data() + pos_, end_ - pos_);
      const std::size_t feed = rest.find('\n');
      // Without a line feed the whole rest is taken and the loop reads on, so a line longer than
      // the buffer is joined from several reads.
      const std::size_t take = feed == std::string_view::npos ? rest.size() : feed + 1;
      line.append(rest.substr(0, take));
      pos_ += take;
      if (feed != std::string_view::npos) {
        ended = false;
        return line;
      }
    }
  }

 private:
  ByteReader& in_;
  std::array<char, kLineBuffer> buffer_{};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};

Expected<std::string> ValidateEmailList(std::string_view value) {
  std::vector<std::string> cleaned;
  for (const std::string_view item : gosem::SplitString(value, ",")) {
    types::Email email{std::string(gosem::TrimSpace(item))};
    email.Clean();
    if (email.Empty() || !email.Valid().empty()) {
      return FailInvalid("must be a comma-separated list of email addresses");
    }
    cleaned.push_back(email.String());
  }
  return gosem::JoinStrings(cleaned, ",");
}

// Outer whitespace is dropped from the stored name, unlike in a database name or a secret, where
// it is an error.
Expected<std::string> ValidateDbUser(std::string_view value) {
  static const NoDestructor<RE2> kPattern("^[a-z][a-z0-9]{0,62}$");
  const std::string trimmed(gosem::TrimSpace(value));
  if (trimmed.empty() || !types::Username(trimmed).Valid().empty() ||
      !Matches(trimmed, *kPattern)) {
    return FailInvalid("must be a lowercase alphanumeric PostgreSQL username");
  }
  return trimmed;
}

// The length counts bytes, not characters. Equal sizes after trimming mean no whitespace at either
// end; inside the secret it is allowed.
bool ValidSecret(std::string_view value) {
  return value.size() >= 8 && gosem::TrimSpace(value).size() == value.size();
}

// An optional minus sign and digits without a leading zero (0 itself, never -0) that fit a
// signed 64-bit integer.
bool CanonicalInteger(std::string_view value) {
  static const NoDestructor<RE2> kPattern("^-?(?:0|[1-9][0-9]*)$");
  // "-0" fits the pattern, so it is excluded by hand. The parse that follows only checks the
  // range: 9223372036854775808 matches but does not fit.
  if (value == "-0" || !Matches(value, *kPattern)) return false;
  return gosem::ParseInt(value, 10, 64).has_value();
}

// Escapes the content only; the caller adds the surrounding quotes. Line breaks become
// two-character escapes, which keeps a value on one line of the file.
std::string EscapeValue(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  for (const char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"':
      case '!':
      case '$':
      case '`':
        out += '\\';
        out += c;
        break;
      default: out += c;
    }
  }
  return out;
}

Expected<std::string> AbsoluteDiskName(std::string_view path) {
  VORN_ASSIGN_OR_RETURN(const std::string absolute, fs::Abs(path), "");
  return fs::DiskName(absolute);
}

}  // namespace

Expected<std::string> ValidateRuntimeValue(EnvType type, std::string_view value) {
  // Has to precede the non-empty rule below, which would otherwise refuse an unset optional
  // secret.
  if (type == EnvType::kOptionalSecret && value.empty()) return std::string();
  // The explicit length 3 keeps the NUL in the set; without it the literal would end at its first
  // byte and nothing would be searched for.
  if (value.empty() || value.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
    return FailInvalid("value must be non-empty and single-line");
  }
  if (value.size() > kMaxRuntimeValueBytes) return FailInvalid("value is too long");
  switch (type) {
    case EnvType::kEmail: return ValidateEmailList(value);
    case EnvType::kShortText: return std::string(value);
    case EnvType::kDbName: {
      static const NoDestructor<RE2> kPattern("^[a-z][a-z0-9_]{0,62}$");
      if (!Matches(value, *kPattern)) return FailInvalid("must be a lowercase PostgreSQL identifier");
      return std::string(value);
    }
    case EnvType::kDbUser: return ValidateDbUser(value);
    case EnvType::kSecret:
    case EnvType::kOptionalSecret:
      if (!ValidSecret(value)) {
        return FailInvalid("must be a non-whitespace secret of at least 8 characters");
      }
      return std::string(value);
  }
  // Reached only by a type the switch does not list, since each case above returns.
  return FailInvalid("unknown environment type {}", gosem::Quoted(EnvTypeName(type)));
}

Expected<std::string> ProposeRuntimeValue(EnvType type, std::string_view scope,
                                          crypto::RandomSource& random) {
  std::string label;
  // Keeps the lowercase letters and digits of the part before the first dot, or of the whole scope
  // if it has none: "shop-1.example.com" gives "shop1".
  for (const char c : scope.substr(0, scope.find('.'))) {
    if (IsLowerLetter(c) || IsDigit(c)) label += c;
  }
  if (label.empty() || !IsLowerLetter(label.front())) label = "vorn";
  switch (type) {
    case EnvType::kEmail: return "admin@" + std::string(scope);
    case EnvType::kSecret: return RandomAlphanumeric(kSecretProposalLength, random);
    case EnvType::kDbName: {
      std::string name(scope);
      std::replace(name.begin(), name.end(), '.', '_');
      std::replace(name.begin(), name.end(), '-', '_');
      if (name.empty() || !IsLowerLetter(name.front())) name = "vorn_" + name;
      // Cut after the prefix is added, so the prefix counts towards the 63 characters.
      return name.substr(0, kMaxIdentifier);
    }
    case EnvType::kDbUser: return label.substr(0, kMaxIdentifier);
    case EnvType::kShortText:
    case EnvType::kOptionalSecret: return std::string();
  }
  return FailInvalid("unknown environment type {}", gosem::Quoted(EnvTypeName(type)));
}

Expected<std::string> RandomAlphanumeric(std::size_t length, crypto::RandomSource& random) {
  if (length < 30) return FailInvalid("secret proposals must contain at least 30 characters");
  std::string out;
  out.reserve(length);
  std::array<unsigned char, 32> block{};
  while (out.size() < length) {
    random.Fill(block);
    for (const unsigned char byte : block) {
      // 248 is 4 * 62. Keeping 248 to 255 would map them to the first eight letters a fifth time
      // and make those more likely.
      if (byte >= 248) continue;
      out += kAlphabet[byte % kAlphabet.size()];
      if (out.size() == length) break;
    }
  }
  // The block still holds the bytes the secret was made from.
  crypto::Wipe(block);
  return out;
}

Expected<std::pair<RuntimeValues, bool>> ResolveRuntimeValues(const DeploymentSpec& spec,
                                                              std::string_view path,
                                                              const RuntimeValueSources& sources) {
  std::map<std::string, std::string, std::less<>> file;
  if (sources.disk != nullptr) {
    Expected<std::string> text = fs::ReadFileAt(*sources.disk, path, dotenv::kMaxFileBytes);
    // A missing file passes this test and simply leaves `file` empty; other read errors stop the
    // resolution.
    if (!text && !fs::IsMissing(text.error(), fs::Missing::kNoEntry)) {
      return Fail(Wrapf(text.error(), "read runtime environment {}", gosem::Quoted(path)));
    }
    if (text) {
      Expected<std::vector<dotenv::Entry>> entries = dotenv::Parse(*text);
      if (!entries) {
        return Fail(Wrapf(entries.error(), "parse runtime environment {}", gosem::Quoted(path)));
      }
      // If a name occurs twice among the entries, the later one wins.
      for (dotenv::Entry& entry : *entries) file[entry.key] = std::move(entry.value);
    }
  }

  RuntimeValues values;
  // Points into spec.Envs, which stays unchanged for the whole call.
  std::vector<const EnvDeclaration*> missing;
  for (const EnvDeclaration& env : spec.Envs) {
    std::string candidate;
    if (const auto it = file.find(env.Name); it != file.end()) candidate = it->second;
    if (env.Type == EnvType::kOptionalSecret && sources.lookup != nullptr && *sources.lookup) {
      if (std::optional<std::string> found = (*sources.lookup)(env.Name)) {
        candidate = *std::move(found);
      }
    }
    // An empty value in the file counts as missing, so a required name with one is asked for.
    if (!candidate.empty()) {
      Expected<std::string> stored = ValidateRuntimeValue(env.Type, candidate);
      if (!stored) return Fail(Wrapf(stored.error(), "{}", env.Name));
      values[env.Name] = *std::move(stored);
    } else if (env.Type == EnvType::kOptionalSecret) {
      // Stored explicitly so that the result has an entry for each declared name.
      values[env.Name] = "";
    } else {
      missing.push_back(&env);
    }
  }
  if (missing.empty()) return std::pair{std::move(values), false};

  if (sources.no_prompt) {
    std::vector<std::string> names;
    for (const EnvDeclaration* env : missing) names.push_back(env->Name);
    std::sort(names.begin(), names.end());
    return FailInvalid("missing declared runtime values: {}", gosem::JoinStrings(names, ", "));
  }
  if (sources.in == nullptr || sources.out == nullptr) {
    return FailInvalid("interactive prompting requires input and output");
  }
  // Needed before any question, even when no missing value is a secret.
  if (sources.random == nullptr) {
    return Fail("runtime value proposals require a random source", ErrorCode::kInternal);
  }

  AnswerReader answers(*sources.in);
  for (const EnvDeclaration* env : missing) {
    // Made once per name, outside the retry loop, so a repeated question offers the same secret
    // again.
    VORN_ASSIGN_OR_RETURN(const std::string proposal,
                          ProposeRuntimeValue(env->Type, spec.Scope, *sources.random), "");
    const std::string question = proposal.empty() ? fmt::format("{}: ", env->Name)
                                                  : fmt::format("{} [{}]: ", env->Name, proposal);
    for (;;) {
      VORN_TRY(sources.out->Write(question), "");
      bool ended = false;
      VORN_ASSIGN_OR_RETURN(std::string line, answers.ReadLine(ended), "");
      if (line.ends_with('\n')) line.pop_back();
      // The line feed goes first, then at most one carriage return: "a\r\r\n" becomes "a\r", which
      // validation refuses.
      if (line.ends_with('\r')) line.pop_back();
      const std::string& answer = line.empty() ? proposal : line;
      Expected<std::string> stored = ValidateRuntimeValue(env->Type, answer);
      if (stored) {
        values[env->Name] = *std::move(stored);
        break;
      }
      IgnoreError(sources.out->Write(fmt::format("Invalid value for {}: {}\n", env->Name,
                                                 stored.error().message())),
                  "a notice that cannot be shown changes nothing; the question follows");
      // Tested after validation, so a valid last answer without a line feed still counts. Without
      // this exit an exhausted input would repeat the question forever.
      if (ended) return FailInvalid("cannot read a valid value for {}", env->Name);
    }
  }
  return std::pair{std::move(values), true};
}

Expected<std::string> MarshalRuntimeValues(std::span<const EnvDeclaration> envs,
                                           const RuntimeValues& values) {
  std::vector<std::string> lines;
  lines.reserve(envs.size());
  for (const EnvDeclaration& env : envs) {
    const auto it = values.find(env.Name);
    if (it == values.end() && env.Type != EnvType::kOptionalSecret) {
      return FailInvalid("runtime value {} is missing", env.Name);
    }
    // An absent optional secret becomes an empty view, which is no integer and is written as
    // NAME="".
    const std::string_view value = it == values.end() ? std::string_view() : it->second;
    if (CanonicalInteger(value)) {
      lines.push_back(fmt::format("{}={}", env.Name, value));
    } else {
      lines.push_back(fmt::format("{}=\"{}\"", env.Name, EscapeValue(value)));
    }
  }
  // Whole lines are compared, not names: '0' sorts before '=', so VORN_A0=... precedes VORN_A=....
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text.append(line).append("\n");
  return text;
}

Status WriteRuntimeValues(fs::FileSystem& disk, std::string_view path,
                          std::span<const EnvDeclaration> envs, const RuntimeValues& values) {
  // Marshalling comes before any disk access, so a missing value leaves an existing file as it
  // was.
  VORN_ASSIGN_OR_RETURN(const std::string text, MarshalRuntimeValues(envs, values), "");
  Expected<std::string> name = AbsoluteDiskName(path);
  if (!name) return Fail(Wrapf(name.error(), "write prompted runtime values to {}", gosem::Quoted(path)));
  if (Status written = disk.WriteFile(*name, text, 0600, fs::WriteOptions{.sync = true}); !written) {
    return Fail(Wrapf(written.error(), "write prompted runtime values to {}", gosem::Quoted(path)));
  }
  return Ok();
}

}  // namespace vorn::deployc
