#pragma once
// Passwords: PasswordText (a clear text), PasswordHash (a bcrypt hash in its text form) and
// Password, the pair of both, with bcrypt at cost 10 through libcrypt. Hashes are written as
// "$2a$10$…" and compared in the forms "$2a$", "$2b$" and "$2y$", which agree for every clear
// text bcrypt accepts (at most 72 bytes).
//
// Only the hash ever reaches a column. The clear text is given out by String and MarshalJSON
// (forms echo it back), but nothing here prints it: the test printers show neither field, and
// no error message quotes it.

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "app/types/errors.h"
#include "platform/base/error.h"
#include "platform/sql/scan_target.h"
#include "platform/sql/value.h"

namespace vorn::types {

/// The bcrypt cost of new hashes.
inline constexpr int kPasswordHashCost = 10;
/// The longest clear text bcrypt takes, in bytes.
inline constexpr std::size_t kMaxPasswordBytes = 72;

/// A clear-text password.
class PasswordText {
 public:
  PasswordText() = default;
  explicit PasswordText(std::string text) : text_(std::move(text)) {}

  /// Trims white space.
  void Clean();
  /// At least 8 bytes, else "incorrect" (the empty text too).
  I18NErrors Valid() const;
  bool Empty() const { return text_.empty(); }
  /// The clear text.
  const std::string& String() const { return text_; }

  friend bool operator==(const PasswordText&, const PasswordText&) = default;

 private:
  std::string text_;
};

/// A bcrypt hash in its text form ("$2a$10$" then 53 characters), or empty.
class PasswordHash {
 public:
  PasswordHash() = default;
  explicit PasswordHash(std::string hash) : hash_(std::move(hash)) {}

  bool Empty() const { return hash_.empty(); }
  const std::string& String() const { return hash_; }

  /// The hash text, also when empty.
  sql::Value Value() const { return sql::Value::Text(hash_); }
  /// SQL NULL gives the empty hash; a text or bytes value becomes the hash; any other kind
  /// fails with "invalid type for PasswordHash" and changes nothing.
  [[nodiscard]] Status Scan(const sql::Value& value);

  /// Succeeds when `clear_text` is the password this hash was made from. Fails with
  /// "crypto/bcrypt: hashedPassword is not the hash of the given password" on a mismatch (also
  /// for a hash of another algorithm or a damaged one, and for a clear text with a NUL byte,
  /// which libcrypt cannot take), and with Go's messages for a hash too short, not starting
  /// with "$", of a version above 2 or with a cost outside 4 to 31. Code kInvalidArgument.
  [[nodiscard]] Status Compare(std::string_view clear_text) const;

  friend bool operator==(const PasswordHash&, const PasswordHash&) = default;

 private:
  std::string hash_;
};

/// A password as a record carries it: the clear text while it is known (from a form) and the
/// hash that is stored. JSON holds the clear text only (key "password"); the hash never leaves
/// through JSON.
struct Password {
  PasswordText Text;
  PasswordHash Hash;

  /// Both fields are empty.
  bool Empty() const { return Text.Empty() && Hash.Empty(); }
  bool IsZero() const { return Empty(); }
  /// Trims the clear text.
  void Clean() { Text.Clean(); }
  /// The rule of PasswordText on `Text`; `Hash` is not looked at.
  I18NErrors Valid() const { return Text.Valid(); }

  /// When `Text` is not empty, replaces `Hash` by a new bcrypt hash of it (cost 10, a fresh
  /// salt) and keeps `Text`. A clear text over 72 bytes fails with "bcrypt: password length
  /// exceeds 72 bytes" (libcrypt would cut it silently), one with a NUL byte with "bcrypt:
  /// password contains a NUL byte"; on failure `Hash` is unchanged. An empty `Text` leaves
  /// `Hash` alone and succeeds. Slow on purpose: about a tenth of a second.
  [[nodiscard]] Status HashText();
  /// Forgets the clear text.
  void ClearText() { Text = PasswordText(); }

  /// The clear text.
  const std::string& String() const { return Text.String(); }
  /// The clear text as a JSON string ("" once cleared).
  std::string MarshalJSON() const;
  /// null empties both fields; a JSON string becomes `Text`; an object gives `Text` its
  /// "text" member, or its "password" member when "text" is empty; `Hash` is emptied in every
  /// case. Anything else fails with Go's JSON error and changes nothing.
  [[nodiscard]] Status UnmarshalJSON(std::string_view json);

  /// SQL NULL empties `Hash`, a text or bytes value becomes `Hash`; `Text` is emptied in both
  /// cases. Any other kind fails with "invalid type for Password" and changes nothing.
  [[nodiscard]] Status Scan(const sql::Value& value);
  /// The hash text, also when empty: the clear text never reaches a column.
  sql::Value Value() const { return Hash.Value(); }
  std::vector<sql::Value> Values() const { return {Hash.Value()}; }
  /// One target scanning into `Hash` (this record must outlive it).
  std::vector<sql::ScanTarget> Pointers() {
    return {[this](const sql::Value& value) { return Hash.Scan(value); }};
  }

  friend bool operator==(const Password&, const Password&) = default;
};

/// Test printers that show that a value is there but never its content.
void PrintTo(const PasswordText& text, std::ostream* os);
void PrintTo(const Password& password, std::ostream* os);

}  // namespace vorn::types
