#include "platform/dotenv/errors.h"

#include <fmt/core.h>

#include "platform/dotenv/dotenv.h"
#include "platform/gosem/strconv.h"

namespace vorn::dotenv {

Error AtLine(std::string_view path, int line, const Error& error) {
  if (path.empty()) return Error(fmt::format("line {}: {}", line, error.message()), error.code());
  return Error(fmt::format("{}:{}: {}", path, line, error.message()), error.code());
}

Error MissingName() { return InvalidArgument("missing variable name before \"=\""); }

Error InvalidName(std::string_view key) {
  return InvalidArgument("invalid variable name {}", gosem::Quote(key));
}

Error DuplicateName(std::string_view key) {
  return InvalidArgument("duplicate variable name {}", gosem::Quote(key));
}

Error ExpectedEquals(std::string_view key) {
  return InvalidArgument("expected \"=\" after variable name {}", gosem::Quote(key));
}

Error UnterminatedSingleQuoted() { return InvalidArgument("unterminated single-quoted value"); }

Error UnterminatedDoubleQuoted() { return InvalidArgument("unterminated double-quoted value"); }

Error TextAfterClosingQuote() { return InvalidArgument("unexpected text after closing quote"); }

Error InvalidReference(std::string_view shown) {
  return InvalidArgument("invalid variable reference {}", gosem::Quote(shown));
}

Error ValueTooLarge(std::string_view key) {
  return Error(fmt::format("expanded value of {} too large (over {} bytes)", gosem::Quote(key),
                           kMaxValueBytes),
               ErrorCode::kResourceExhausted);
}

Error TotalTooLarge(std::string_view key) {
  return Error(fmt::format("expanded values too large in total at {} (over {} bytes)",
                           gosem::Quote(key), kMaxExpandedBytes),
               ErrorCode::kResourceExhausted);
}

Error TooManyNames(std::string_view key) {
  return Error(fmt::format("too many variables at {} (over {})", gosem::Quote(key), kMaxEntries),
               ErrorCode::kResourceExhausted);
}

}  // namespace vorn::dotenv
