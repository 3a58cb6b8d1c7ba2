#include "app/types/password.h"

#include <crypt.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>

#include "app/types/go_json.h"
#include "platform/base/errno_error.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/utf8.h"
#include "platform/json/record.h"
#include "platform/json/writer.h"

namespace vorn::types {
namespace {

constexpr std::string_view kMismatch =
    "crypto/bcrypt: hashedPassword is not the hash of the given password";

// The shortest hash Go accepts: "$2a$10$", 22 salt characters, 31 hash characters.
constexpr std::size_t kMinHashSize = 59;
constexpr int kMinCost = 4;
constexpr int kMaxCost = 31;

// libcrypt's working area is large (about 32 KiB): on the heap, zeroed as crypt_r requires.
std::unique_ptr<crypt_data> NewCryptData() {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  return data;
}

// Go prints a byte with %c as the code point of that value.
std::string GoChar(char c) {
  std::string out;
  gosem::EncodeRune(out, static_cast<unsigned char>(c));
  return out;
}

// Equal without an early exit, so the time taken does not tell how much of a hash matched.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Go's checks of a hash's prefix and cost, in its order and with its messages.
Status CheckHashShape(std::string_view hash) {
  if (hash.size() < kMinHashSize) {
    return FailInvalid("crypto/bcrypt: hashedSecret too short to be a bcrypted password");
  }
  if (hash[0] != '$') {
    return FailInvalid(
        "crypto/bcrypt: bcrypt hashes must start with '$', but hashedSecret started with '" +
        GoChar(hash[0]) + "'");
  }
  if (hash[1] > '2') {
    return FailInvalid("crypto/bcrypt: bcrypt algorithm version '" + GoChar(hash[1]) +
                       "' requested is newer than current version '2'");
  }
  const std::string_view prefix = hash.substr(0, 4);
  if (prefix != "$2a$" && prefix != "$2b$" && prefix != "$2y$") {
    return FailInvalid(std::string(kMismatch));
  }
  // Go reads the two cost digits with strconv.Atoi (a sign is allowed, and then out of range).
  const std::string_view digits = hash.substr(4, 2);
  const Expected<std::int64_t> cost = gosem::ParseInt(digits, 10, 64);
  if (!cost) {
    return FailInvalid("strconv.Atoi: parsing " + gosem::Quote(digits) + ": invalid syntax");
  }
  if (*cost < kMinCost || *cost > kMaxCost) {
    return FailInvalid("crypto/bcrypt: cost " + std::to_string(*cost) +
                       " is outside allowed range (4,31)");
  }
  return Ok();
}

Expected<std::string> BcryptHash(std::string_view clear_text) {
  if (clear_text.size() > kMaxPasswordBytes) {
    return FailInvalid("bcrypt: password length exceeds 72 bytes");
  }
  if (clear_text.find('\0') != std::string_view::npos) {
    return FailInvalid("bcrypt: password contains a NUL byte");
  }
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // No random bytes given: libcrypt draws the salt from the system's random source.
  if (crypt_gensalt_rn("$2a$", kPasswordHashCost, nullptr, 0, setting, sizeof setting) ==
      nullptr) {
    return Fail(ErrnoError("bcrypt: make salt", "", errno));
  }
  const std::unique_ptr<crypt_data> data = NewCryptData();
  const std::string clear(clear_text);
  const char* hash = crypt_r(clear.c_str(), setting, data.get());
  if (hash == nullptr || hash[0] == '*') return Fail(ErrnoError("bcrypt: hash", "", errno));
  return std::string(hash);
}

}  // namespace

void PasswordText::Clean() { text_ = std::string(gosem::TrimSpace(text_)); }

I18NErrors PasswordText::Valid() const {
  if (text_.size() < 8) return {IncorrectErr()};
  return {};
}

Status PasswordHash::Scan(const sql::Value& value) {
  if (value.is_null()) {
    hash_.clear();
    return Ok();
  }
  if (const std::optional<std::string_view> text = value.IfTextOrBytes()) {
    hash_ = std::string(*text);
    return Ok();
  }
  return FailInvalid("invalid type for PasswordHash");
}

Status PasswordHash::Compare(std::string_view clear_text) const {
  VORN_TRY(CheckHashShape(hash_), "");
  if (clear_text.find('\0') != std::string_view::npos) return FailInvalid(std::string(kMismatch));
  const std::unique_ptr<crypt_data> data = NewCryptData();
  const std::string clear(clear_text);
  const char* computed = crypt_r(clear.c_str(), hash_.c_str(), data.get());
  // A damaged salt or hash makes libcrypt answer "*0" or "*1", which matches nothing.
  if (computed == nullptr || !ConstantTimeEqual(computed, hash_)) {
    return FailInvalid(std::string(kMismatch));
  }
  return Ok();
}

Status Password::HashText() {
  if (Text.Empty()) return Ok();
  VORN_ASSIGN_OR_RETURN(std::string hash, BcryptHash(Text.String()), "");
  Hash = PasswordHash(std::move(hash));
  return Ok();
}

std::string Password::MarshalJSON() const { return json::Quote(Text.String()); }

Status Password::UnmarshalJSON(std::string_view json) {
  VORN_ASSIGN_OR_RETURN(const json::Value value, detail::ReadJson(json), "");
  if (value.is_null()) {
    *this = Password();
    return Ok();
  }
  if (const std::optional<std::string_view> text = value.IfString()) {
    *this = Password{PasswordText(std::string(*text)), PasswordHash()};
    return Ok();
  }
  // The object form of a form post: {"text": …} or {"password": …}, members matched as Go
  // matches record fields (without regard to case, the last repeat wins). The messages name
  // the record as Go names an unnamed struct with these two tagged fields.
  constexpr std::string_view kRecord =
      R"(struct { Text string "json:\"text\""; Password string "json:\"password\"" })";
  if (!value.is_object()) return Fail(detail::CannotUnmarshal(value, kRecord));
  std::string members[2];
  constexpr std::string_view kNames[2] = {"text", "password"};
  for (int i = 0; i < 2; ++i) {
    const json::Value* member = value.FindFold(kNames[i]);
    if (member == nullptr || member->is_null()) continue;
    const std::optional<std::string_view> text = member->IfString();
    if (!text) {
      // The struct has no name: Go prints "Go struct field .text".
      return Fail(json::CannotUnmarshal(json::KindName(member->kind()), "string", "", kNames[i]));
    }
    members[i] = std::string(*text);
  }
  *this = Password{PasswordText(members[0].empty() ? members[1] : members[0]), PasswordHash()};
  return Ok();
}

Status Password::Scan(const sql::Value& value) {
  if (!value.is_null() && !value.IfTextOrBytes()) return FailInvalid("invalid type for Password");
  VORN_TRY(Hash.Scan(value), "");
  Text = PasswordText();
  return Ok();
}

void PrintTo(const PasswordText& text, std::ostream* os) {
  *os << (text.Empty() ? "PasswordText(empty)" : "PasswordText(set)");
}

void PrintTo(const Password& password, std::ostream* os) {
  *os << "Password(text " << (password.Text.Empty() ? "empty" : "set") << ", hash "
      << (password.Hash.Empty() ? "empty" : "set") << ")";
}

}  // namespace vorn::types
