#pragma once
// The decoding of a list statement that reads its words itself (to tell which options the
// line wrote) and then decodes them as the terminal would.

#include <span>
#include <string>
#include <string_view>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/option_fields.h"
#include "platform/base/error.h"

namespace vorn::smodelcommands::shared {

/// Decodes `args` into `options` against `fields` exactly as a declarations-only terminal
/// decodes the options of statement `name` (option set `name`, no environment, defaults the
/// current values of `options`). Decoding stops at the first word that is no option; it and
/// the words after it are ignored, as by every statement of the property and relation lists.
/// Errors: the decoder's.
template <class Options>
[[nodiscard]] Status DecodeStatementOptions(std::string_view name,
                                            const terminal::OptionFields<Options>& fields,
                                            Options& options, std::span<const std::string> args) {
  terminal::ArgDecoder decoder(
      terminal::ArgDecoderOptions{.set_name = std::string(name), .no_env = true});
  fields.Declare(decoder, options);
  return decoder.Parse(args);
}

}  // namespace vorn::smodelcommands::shared
