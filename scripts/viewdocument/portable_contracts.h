#pragma once
// The whole-catalogue check (PortableCatalogue::Check, declared with the record) and the
// contract set id it stamps: the digest of the catalogue's JSON with an empty id; the import of
// the model's value types into a catalogue; and the reader of a project's catalogue source,
// which builds a checked catalogue from the default one.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "scripts/modeldocument/catalogue.h"
#include "scripts/viewdocument/method_files.h"
#include "scripts/viewdocument/portable_components.h"

namespace vorn::viewdocument {

/// The contract set id of `catalogue`: DigestHex of the JSON of a copy whose ContractSetID is
/// empty, so it does not depend on an id stored before. Fails only where the JSON does not
/// encode.
[[nodiscard]] Expected<std::string> PortableContractSetID(const PortableCatalogue& catalogue);

/// Brings the model's value types into `catalogue.Types`, then runs Check and returns its
/// result. In order: the descriptions indexed by name (a later one replaces an earlier one);
/// each description with a contract, in list order, adds the contract under its id, an alias
/// type ("simple", based on the contract) under a different model name, and the part of the
/// id before its first "." to Catalogs once; every implemented type that names a model type
/// (in byte order of ids) takes that description's code bindings; then the input, output and
/// transport event types of every method, and the field, base and element types of every type
/// present before that walk, are ensured: a missing name must be a model object or list type,
/// which is stored before its own field and element types are ensured in turn (so types that
/// refer to each other end), a relation field refused before the type is stored.
///
/// Errors, the first ending the import (what was imported before it stays): "type %s is
/// defined in both model and view catalogue", "type alias collision %s", "type %s has no
/// implemented model contract", "type %s: unknown model type %s" (only with a non-empty
/// list), "unknown model dependency %s", "entity relations require resource references",
/// "model type %s needs an explicit portable representation", and Check's.
[[nodiscard]] Status ImportModel(PortableCatalogue& catalogue,
                                 const std::vector<modeldocument::TypeDescription>& model);

/// The checked catalogue of a catalogue source (catalog:define, translations:define,
/// service:define and repository:define lines), built from NewPortableCatalogue. With
/// `expand`, contract includes are expanded first (only a source holding
/// "contracts:include"; `reader`, which may be null, reads the files) and then definition
/// macros (CompileDefinitions under "<catalogue>"). The declarations are applied in source
/// order, names inside a catalog:define qualified by its id unless they hold a "."; then the
/// destination aliases are resolved in byte order of their names, the model types imported
/// (ImportModel), the methods bound (BindMethods) and the whole checked.
///
/// `out` always receives a catalogue: the default one when the expansion fails, otherwise the
/// catalogue as built up to the failure; a failed parse leaves its ContractSetID empty.
///
/// Errors: the expansion's, the declaration readers', ParseMethodContainer's, ParseMessages',
/// PortableFields', PortableMessageKeys', the value and argument readers', the type body
/// reader's, NormalizePublishedRoute's, ImportModel's, BindMethods' and Check's unchanged;
/// "catalog id required", "duplicate catalog %s", "model value requires name and type",
/// "duplicate model value %s", "model value %s: %w", "duplicate type %s", "storage references
/// unknown type %s", "duplicate operation %s", "duplicate permission %s", "destination defaults
/// must be literals" (a bind or field entry), "duplicate destination %s", "duplicate
/// destination alias %s", "destination alias requires name, target and path", "invalid
/// transport provider name", "duplicate transport provider %s", "invalid live/mock transport
/// provider %s", "duplicate component %s", "invalid or duplicate component input %s.%s",
/// "alias %s must target a primary destination", "alias %s references unknown primary
/// destination %s".
[[nodiscard]] Status ParsePortableCatalogue(
    std::string_view source, const std::vector<modeldocument::TypeDescription>& model,
    const ContractReader* reader, bool expand, PortableCatalogue& out);

}  // namespace vorn::viewdocument
