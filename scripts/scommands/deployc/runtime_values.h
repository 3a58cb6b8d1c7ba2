#pragma once
// Runtime values: a value for every environment name a deployment declares, checked against
// its type. They come from the runtime values file, from the environment for optional
// secrets, or from questions on the terminal with generated proposals; MarshalRuntimeValues
// gives the text form written back to the file and into the bundle's .env. No message holds
// a value.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/byte_stream.h"
#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "scripts/scommands/deployc/credentials.h"
#include "scripts/scommands/deployc/declarations.h"
#include "scripts/scommands/deployc/spec.h"

namespace vorn::crypto {
class RandomSource;
}

namespace vorn::deployc {

/// Declared environment name to value.
using RuntimeValues = std::map<std::string, std::string>;

/// The longest runtime value, in bytes.
inline constexpr std::size_t kMaxRuntimeValueBytes = 4096;

/// What ResolveRuntimeValues reads from and asks through; the pointers are not owned and may
/// be null.
struct RuntimeValueSources {
  /// The whole disk; the runtime values file is read through it.
  const fs::FileReader* disk = nullptr;
  /// Answers to questions, read a line at a time.
  ByteReader* in = nullptr;
  /// Where questions and "Invalid value" notices go.
  ByteWriter* out = nullptr;
  /// When true, a missing value fails instead of being asked for.
  bool no_prompt = false;
  /// Asked for optional secrets only; null: nothing is looked up.
  const EnvLookup* lookup = nullptr;
  /// The source of secret proposals.
  crypto::RandomSource* random = nullptr;
};

/// The values of every declaration of `spec.Envs`: the file at `path` (missing: no values;
/// only declared names are taken), an optional secret's lookup (found, also empty, replaces
/// the file's), each non-empty value through ValidateRuntimeValue; the names still missing
/// are asked for in declaration order ("NAME [PROPOSAL]: " or "NAME: "), an empty answer
/// taking the proposal, an invalid one answered with "Invalid value for NAME: RULE\n" and the
/// question again. The flag tells whether anything was asked. Errors: "read runtime
/// environment %q: %w", "parse runtime environment %q: %w", "%s: %w", "missing declared
/// runtime values: %s" (sorted, ", "), "interactive prompting requires input and output",
/// "cannot read a valid value for %s" (an invalid answer at the end of the input); write and
/// read failures and ProposeRuntimeValue's errors unchanged.
[[nodiscard]] Expected<std::pair<RuntimeValues, bool>> ResolveRuntimeValues(
    const DeploymentSpec& spec, std::string_view path, const RuntimeValueSources& sources);

/// The stored form of `value` for `type`, or the rule's error (kInvalidArgument): "value must
/// be non-empty and single-line", "value is too long", then the type's own message.
[[nodiscard]] Expected<std::string> ValidateRuntimeValue(EnvType type, std::string_view value);

/// The proposal for `type` in `scope` (a valid scope): "admin@SCOPE" for email, the scope in
/// identifier form for db_name, the scope's first label for db_user, 40 random letters and
/// digits for secret, nothing for the others.
[[nodiscard]] Expected<std::string> ProposeRuntimeValue(EnvType type, std::string_view scope,
                                                        crypto::RandomSource& random);

/// `length` (at least 30, else "secret proposals must contain at least 30 characters")
/// characters of A-Z, a-z and 0-9, each equally likely, from 32-byte blocks of `random`.
[[nodiscard]] Expected<std::string> RandomAlphanumeric(std::size_t length,
                                                       crypto::RandomSource& random);

/// The dotenv text of the values of `envs`: one line per declaration, a canonical 64-bit
/// integer bare (NAME=42), anything else double-quoted with \\ \n \r \" \! \$ \` escaped; the
/// lines sorted in byte order, each ended by a line feed. An absent optional secret is
/// written empty; any other absent name fails with "runtime value %s is missing".
[[nodiscard]] Expected<std::string> MarshalRuntimeValues(std::span<const EnvDeclaration> envs,
                                                         const RuntimeValues& values);

/// MarshalRuntimeValues' text put at `path` (absolute, or relative to the working directory)
/// on `disk` with mode 0600, through a flushed temporary file renamed into place, so the
/// file is never seen half-written and an existing one ends up 0600. Errors: "write prompted
/// runtime values to %q: %w"; MarshalRuntimeValues' unchanged.
[[nodiscard]] Status WriteRuntimeValues(fs::FileSystem& disk, std::string_view path,
                                        std::span<const EnvDeclaration> envs,
                                        const RuntimeValues& values);

}  // namespace vorn::deployc
