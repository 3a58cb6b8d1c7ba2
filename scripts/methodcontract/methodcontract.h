#pragma once
// Service and repository definitions: `service:define` and `repository:define` turned into a
// MethodContainer with every rule of method contracts enforced (Parse), and written back as
// their canonical script text (Declaration). The model language keeps each definition as that
// text; the view layer parses it again, so both see the same rules.
//
// A definition's body is a block of declarations in three vocabularies, read with
// typecontract::Declarations (a command outside the vocabulary, an option outside its list, a
// positional word or a repeated option is an error there; a bare option means "true"):
//   container body       implementation:use  name go-package go-name web-module web-name
//                                            mock-module mock-name body
//                        dependency:use      name
//                        method:add          name kind input output doc idempotency
//                                            result-authorization completion-authorization body
//   implementation body  go:bind             package name
//                        web:bind, mock:bind module name
//   method body          web:publish         access permission adapter resolve attempts
//                                            max-body-bytes
//                        transport:use       kind provider event
//                        mcp:publish         name profile scopes projects groups critical secret
//                                            repeatable-read membership-write content-paths
//                        error:add           code
//                        example:add         name input-value output-value error

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "app/methodtransport/protocol/protocol.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace vorn::methodcontract {

/// Option name to its text; a missing key reads as the empty text.
using OptionMap = std::map<std::string, std::string, std::less<>>;

/// The bounds of max-body-bytes, inclusive.
inline constexpr std::int64_t kMinBodyBytes = 65536;
inline constexpr std::int64_t kMaxBodyBytes = 12582912;

/// The heredoc marker of Declaration, lengthened by underscores while the value holds it.
inline constexpr std::string_view kHeredocMarker = "VORN_METHOD";

/// The container of a definition of `kind` ("service" or "repository") with the options
/// "name", "doc", "model" and "body". `options` is only read. Fails, with no container, at the
/// first rule broken, in this order: the kind, the name and doc, a service's model, then the
/// body line by line (its reading errors unchanged) with the messages of errors.h, and
/// MethodTransport::Check's errors unchanged. Every message has the code kInvalidArgument.
/// Thread-safe: the patterns and vocabularies are built once and only read. The bodies are
/// read under `ctx`, the caller's: a cancelled one stops them between lines.
[[nodiscard]] Expected<protocol::MethodContainer> Parse(const Context& ctx, std::string_view kind,
                                                        const OptionMap& options);

/// The canonical text of a definition: `<kind>:define` followed by --name, --doc, --body and,
/// when not empty, --model, each as a double-quoted value (backslashes doubled, quotes escaped)
/// or, for a value holding CR or LF, as a heredoc under kHeredocMarker (with one more "_" while
/// the value holds the marker) whose next option continues on the terminator's line; then a
/// final line feed. A value's CR before LF does not survive reading the text back. Fails with
/// Parse's error, and no text, when the definition does not parse.
[[nodiscard]] Expected<std::string> Declaration(const Context& ctx, std::string_view kind,
                                                const OptionMap& options);

}  // namespace vorn::methodcontract
