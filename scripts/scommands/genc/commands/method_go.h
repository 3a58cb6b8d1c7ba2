#pragma once
// The Go source of the generated back end's method contracts: constants, native validation,
// data-transfer types, one interface per service and the registry that dispatches by name.

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "scripts/viewdocument/project.h"

namespace vorn::commands {

/// The Go identifier of a dotted, hyphenated or underscored name: the name split at every
/// ".", "-" and "_" (empty pieces dropped), the first byte of each piece upper-cased, the
/// pieces joined ("foundation.blog-post" gives "FoundationBlogPost").
[[nodiscard]] std::string MethodGoName(std::string_view name);

/// `format` with each %s, %q, %d and %t replaced by the next of `args` in order: %q by the text
/// as a Go double-quoted string literal, the others by the text as it is. A placeholder without an
/// argument left stays as it is.
[[nodiscard]] std::string FillGoText(std::string_view format,
                                     std::initializer_list<std::string_view> args);

/// Lays out one whole Go file; its error is returned unchanged.
using MethodGoFormat = std::function<Expected<std::string>(std::string_view source)>;

/// The Go file of package generated that serves the methods of the project's portable
/// catalogue, laid out by `format`: exactly "package generated\n" without a runtime or
/// portable catalogue; otherwise the header and imports (the contract type package, the
/// adapters of implemented types and the packages of the registry literal only with native
/// validation; the repositories' base packages aliased "RepositoryBase%d" in byte order),
/// ContractSetID, NativeValidationError, Optional[T], ValidateNative, the model constants,
/// FoundationCompilationJSON, one "DTO" type per contract type a method's input or output
/// reaches (in byte order of ids), one interface per service and the Registry with Validate,
/// ValidateServices, UploadBodyLimit, UsesNativeTransactions, ResolvePendingReceipt,
/// AuthorizeCurrentReceipt, Call, AuthorizeResult and AuthorizeCompletion; services and
/// methods in byte order, dispatch cases only for methods published on the web or over MCP.
/// `core_module` is the Go module of the core library, whose "/app/typecontract" is imported
/// when the project has no Go prefix.
///
/// Failures, with no text: the Go literal writer's on the type registry, a JSON encoding
/// error of the model types, model names or foundation, "Go DTO collision %s and %s" (the
/// later id in byte order, then the earlier one) and `format`'s error. Reads the project only.
[[nodiscard]] Expected<std::string> MethodGoInterfaces(const viewdocument::Project& project,
                                                       std::string_view core_module,
                                                       const MethodGoFormat& format);

}  // namespace vorn::commands
