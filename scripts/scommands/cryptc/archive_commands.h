#pragma once
// encrypt and decrypt: files of the project packed into one password-encrypted archive and
// taken out again. Every path is confined to the working directory; the password comes from
// a private password file, VORN_ENCRYPT_PASSWORD or the console, and a mistyped one may be
// tried again.

#include <string>
#include <vector>

#include "app/terminal/command_base.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/outside/outside.h"
#include "scripts/scommands/cryptc/prompts.h"

namespace vorn::cryptc {

/// The options of encrypt, fields in the order of its option table.
struct EncryptOptions {
  std::string Root = ".";
  std::string PasswordFile;
  std::vector<std::string> Files;    // comma list: the last occurrence wins
  std::vector<std::string> Exclude;  // repeatable
  std::string Out;
};

/// encrypt --files=A,B --out=FILE [--root=DIR] [--exclude=GLOB]... [--password-file=FILE]
class EncryptCommand : public terminal::CommandBase<EncryptCommand, EncryptOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "encrypt", .short_desc = "Compress and encrypt files with a password"};
  static terminal::OptionFields<EncryptOptions> DescribeOptions();

  /// `world` (not owned) must outlive the command and its parsed copies.
  EncryptCommand(const outside::Outside& world, passwordReader password,
                 retryPrompter confirm_retry);

  /// Confinement of the root, the output and every input first; then the password (asked
  /// twice; "Passwords do not match. Try again?" after a mismatch), then the archive, which
  /// an interrupt no longer stops once it has begun.
  Status Run(const Context& ctx) override;

 protected:
  /// "encrypt requires --files and --out"; "--exclude %q: %w" for a malformed glob.
  Status Validate() override;

 private:
  const outside::Outside* world_;
  passwordReader password_;
  retryPrompter confirm_retry_;
};

/// The options of decrypt, fields in the order of its option table.
struct DecryptOptions {
  std::string To = ".";
  std::string PasswordFile;
  std::string From;
  bool Force = false;
};

/// decrypt --from=FILE [--to=DIR] [--force] [--password-file=FILE]
class DecryptCommand : public terminal::CommandBase<DecryptCommand, DecryptOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "decrypt", .short_desc = "Decrypt and extract a password-protected archive"};
  static terminal::OptionFields<DecryptOptions> DescribeOptions();

  /// `world` (not owned) must outlive the command and its parsed copies.
  DecryptCommand(const outside::Outside& world, passwordReader password,
                 retryPrompter confirm_retry);

  /// Confinement of the archive and the destination ("archive destination must remain inside
  /// the project"), the destination made (0700), then the password and the extraction;
  /// "Wrong password (or damaged file). Try again?" after a wrong password typed at the
  /// console, never when VORN_ENCRYPT_PASSWORD or a password file gave it.
  Status Run(const Context& ctx) override;

 protected:
  /// "decrypt requires --from".
  Status Validate() override;

 private:
  const outside::Outside* world_;
  passwordReader password_;
  retryPrompter confirm_retry_;
};

}  // namespace vorn::cryptc
