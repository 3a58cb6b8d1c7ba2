#pragma once
// The contract sources of a generated application: the contract registry as a Go package and a
// TypeScript module, the adapters of natively implemented contracts, the zod schema of a
// contract, the Go value type of a scalar contract type and the SQL type of a contract column.

#include <functional>
#include <string>
#include <string_view>

#include "app/typecontract/registry.h"
#include "platform/base/error.h"
#include "scripts/appdef/model.h"
#include "scripts/gencommon/app_gen.h"

namespace vorn::commands {

/// Formats one Go source file (gofmt's layout); the formatter's error is returned unchanged.
using GoFormatFn = std::function<Expected<std::string>(std::string_view source)>;

/// The most look-ups along bases, and the deepest zod shape, before giving up.
inline constexpr int kMaxContractLookups = 40;

/// The SQL type of the single column of contract `id` without storage: BOOLEAN, DATE, TEXT
/// (enum, short_text), DOUBLE PRECISION, BIGINT (integer, quantity, stock_quantity),
/// TIMESTAMP WITH TIME ZONE, the base's type for simple and implemented contracts (at most 40
/// look-ups), JSONB for anything else or a missing identifier.
std::string ContractColumnType(const typecontract::Registry& registry, std::string_view id);

/// The zod expression of contract `id` at `depth` (callers start at 0); "z.never()" past
/// depth 40, "z.unknown()" for a missing identifier.
std::string PortableZodShape(const typecontract::Registry& registry, std::string_view id,
                             int depth);

/// The texts that plug natively implemented contracts into both registries: the implemented
/// contracts with an implementation, in ascending identifier order, aliased PortableNative0,
/// PortableNative1, ...
struct PortableAdapters {
  std::string GoImports;
  std::string GoValidators;
  std::string TSImports;
  std::string TSValidators;
};
PortableAdapters PortableImplementedAdapters(const typecontract::Registry& registry);

/// The formatted Go source of the scalar contract type `type`, or `format`'s error.
[[nodiscard]] Expected<std::string> PortableScalarGoSource(const appdef::Model& model,
                                                           const gentypes::Type& type,
                                                           const GoFormatFn& format);

/// The registry package, the registry module and the three files of every scalar contract
/// type, requested from `gen` in force mode; nothing for a model without contract types.
/// Registry, check, encoding and formatting errors are returned unchanged.
[[nodiscard]] Status GeneratePortableTypes(gencommon::AppGen& gen, const appdef::Model& model,
                                           const GoFormatFn& format);

/// The TypeScript schema module of a scalar contract type.
std::string PortableScalarTSSource(const typecontract::Registry& registry,
                                   const gentypes::Type& type);

/// The ".superRefine(...)" and ".transform(...)" calls that turn the contract errors of
/// `quoted_id` (a quoted contract identifier) into zod issues and normalise the value.
std::string ContractRefinement(std::string_view quoted_id);

namespace detail {
/// The path elements joined with "/", empty elements skipped.
std::string JoinPath(std::initializer_list<std::string_view> parts);
}  // namespace detail

}  // namespace vorn::commands
