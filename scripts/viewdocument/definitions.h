#pragma once
// What the definition pass and its callers share: the light parse of declaration text into
// definition nodes, the writer of one node, the test whether a source uses definitions at all,
// the reader of a definition's parameters block, the provisional catalogue of a catalogue
// source, and the pass itself (CompileDefinitions, in definitions_compile.cpp).

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/syntax/source_location.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "scripts/viewdocument/syntax.h"

namespace vorn::modeldocument {
struct TypeDescription;
}  // namespace vorn::modeldocument

namespace vorn::viewdocument {

/// One parsed declaration of the definition pass.
struct DefinitionNode {
  /// The command word.
  std::string name;
  /// Option name (without the dashes) to its value; a bare option holds "true".
  std::map<std::string, std::string, std::less<>> args;
  /// The label and line of the declaration.
  terminal::SourceLocation at;
  /// Lower-case option name to where its value begins (a heredoc's first body line).
  std::map<std::string, terminal::SourceLocation> sources;

  friend bool operator==(const DefinitionNode&, const DefinitionNode&) = default;
};

/// The declarations of the top level of `text` (nested blocks stay text in their options),
/// located under `label` from line `first_line` (0 or less counts as 1). Every word after the
/// command must be an option: "--name=value" (the value after the first "=") or a bare
/// "--name" ("true"). Errors: the script reader's unchanged; "%s:%d: expected declaration
/// option" (label, the declaration's line) for a word that is not an option, such as a value
/// written apart from its option; "duplicate option %s".
[[nodiscard]] Expected<std::vector<DefinitionNode>> DefinitionNodesAt(std::string_view text,
                                                                      std::string_view label,
                                                                      int first_line);

/// The declaration line of `node` and a line feed: its options in byte order of their names,
/// written by Command. Locations are not written.
[[nodiscard]] std::string EncodeDefinitionNode(const DefinitionNode& node);

/// Whether a view, catalogue or contract source uses definition syntax: no when it holds none
/// of the definition marker words, otherwise HasDefinitionSyntax at depth 0. Never fails.
[[nodiscard]] bool HasDefinitions(std::string_view text);

/// The parse-based half of HasDefinitions: no above depth 40; yes for a text that does not
/// parse (so that the definition pass reports why), at a definition or use form (an
/// action:define only with --parameters, an action:use only with --arguments), or when a nested
/// block of a declaration holds one at the next depth.
[[nodiscard]] bool HasDefinitionSyntax(std::string_view text, int depth);

/// The parameter declarations of a --parameters block, in order. Errors: those of Declarations
/// over DefinitionParameterCommands unchanged; "invalid or duplicate parameter %s" (a name that
/// is not an identifier or repeats); "unknown parameter kind %s"; "parameter %s: type is
/// required only for state and value" (a state or value parameter without --type, or a --type
/// on another kind).
[[nodiscard]] Expected<std::vector<Declaration>> DefinitionParameters(const Context& ctx,
                                                                      std::string_view text);

struct PortableCatalogue;

/// The provisional catalogue that definitions of a catalogue or contract source are typed
/// against before the real catalogue exists: the top-level catalog:define and
/// translations:define lines of `source`, written again by EncodeDefinitionNode in source
/// order, read by ParsePortableCatalogue with `model`, no reader and no expansion. The
/// catalogue that parse leaves is kept even when it fails (the real parse of the whole source
/// reports why later); a source that does not read as definition nodes gives
/// NewPortableCatalogue. Never fails.
[[nodiscard]] PortableCatalogue DefinitionCatalogue(
    std::string_view source, const std::vector<modeldocument::TypeDescription>& model);

/// Maps a project path to the bytes of the file there, or an error.
using SourceReader = std::function<Expected<std::string>(std::string_view path)>;

/// A text with its definition macros expanded, and the shared definition files it read
/// (sorted, each once).
struct CompiledDefinitions {
  std::string text;
  std::vector<std::string> imports;
};

/// The one entry point of the definition pass (definitions_compile.cpp): `source` with every
/// definition macro expanded into plain declarations, each written by EncodeDefinitionNode
/// (options sorted, no comments), and the shared files it imported. A text without definition
/// syntax (HasDefinitions) comes back unchanged with no imports, whatever its size. With
/// `one_view` the source must be exactly one view:add ("expected one view:add"), whose body
/// alone is compiled and written back into it. `label` names the root text in messages;
/// imports (definitions:import of a clean "herd/shared/....vorn" path) are read through
/// `reader` (none refuses every import), at most 20 levels deep and 2 MiB in all; definitions
/// are typed against `catalogue` (none: the built-in types, no operations, no fields of states).
///
/// The pass: the view facts (states and their types, resources, requests, forms, dialogs, the
/// context destination), the scopes of the root and of every imported file, the check of every
/// definition and of the graph of uses (no cycle, every parameter and argument known), then
/// the expansion: definitions dropped (a root action:define without parameters kept, its body
/// expanded), uses replaced by their bodies with the arguments bound and substituted (options
/// visited in byte order of their names), every by one all, error sets merged by code per
/// text. Nesting stops at 40 levels, every text and result at 2 MiB, and so does the count of
/// everything the expansion produces, taken as it is produced and before equal error
/// declarations are merged ("expanded definitions exceed 2 MiB", without the chain of uses):
/// a definition reused with the same arguments at the same depth is expanded once, and each
/// reuse counts its expansion again. Errors are those of the
/// definition language's messages, each with the label and line it names; the first one ends
/// the pass and no text is returned with it.
[[nodiscard]] Expected<CompiledDefinitions> CompileDefinitions(std::string_view source,
                                                               std::string_view label,
                                                               const SourceReader& reader,
                                                               const PortableCatalogue* catalogue,
                                                               bool one_view);

}  // namespace vorn::viewdocument
