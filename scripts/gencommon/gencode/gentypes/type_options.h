#pragma once
// The options that each type declaration command of the model language accepts.

#include <map>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vorn::gentypes {

/// Option name to its value, as a declaration gives them.
using TypeOptionMap = std::map<std::string, std::string, std::less<>>;

/// The option names `command` accepts, separated by single spaces; empty for a command that
/// is not a type declaration command:
///   type:simple:add       name catalog-id base body doc
///   type:enum:add         name catalog-id base body values invalid-message-key doc
///   type:object:add       name catalog-id body fields doc
///   type:list:add         name catalog-id body element-type doc
///   type:implemented:add  name catalog-id base body go-package go-name ts-module ts-name
///                         ts-schema field-module field-name initial search-column doc
std::string_view AcceptedTypeOptions(std::string_view command);

/// Whether every option of `options` is one that `command` accepts. The first one that is not,
/// in ascending byte order, fails with "%s: unknown option --%s" (kInvalidArgument; the command
/// and the option name). A command outside the table accepts anything.
[[nodiscard]] Status ValidateTypeOptions(std::string_view command, const TypeOptionMap& options);

}  // namespace vorn::gentypes
