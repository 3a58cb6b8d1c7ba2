#include "platform/flagset/errors.h"

#include <fmt/core.h>

#include "platform/gosem/strconv.h"

namespace vorn::flagset {

Error ParseErrorText() { return InvalidArgument("parse error"); }

Error ValueOutOfRange() { return Error("value out of range", ErrorCode::kOutOfRange); }

Error BadFlagSyntax(std::string_view arg) { return InvalidArgument("bad flag syntax: {}", arg); }

Error NotDefined(std::string_view name) {
  return InvalidArgument("flag provided but not defined: -{}", name);
}

Error NeedsArgument(std::string_view name) {
  return InvalidArgument("flag needs an argument: -{}", name);
}

Error InvalidValue(std::string_view value, std::string_view name, const Error& cause) {
  return Error::WithCause(fmt::format("invalid value {} for flag -{}: {}", gosem::Quote(value),
                                      name, cause.message()),
                          cause, ErrorCode::kInvalidArgument);
}

Error InvalidBooleanValue(std::string_view value, std::string_view name, const Error& cause) {
  return Error::WithCause(fmt::format("invalid boolean value {} for -{}: {}", gosem::Quote(value),
                                      name, cause.message()),
                          cause, ErrorCode::kInvalidArgument);
}

Error InvalidBooleanFlag(std::string_view name, const Error& cause) {
  return Error::WithCause(fmt::format("invalid boolean flag {}: {}", name, cause.message()), cause,
                          ErrorCode::kInvalidArgument);
}

Error NoSuchFlag(std::string_view name) {
  return Error(fmt::format("no such flag -{}", name), ErrorCode::kNotFound);
}

}  // namespace vorn::flagset
