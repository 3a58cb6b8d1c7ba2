#pragma once
// Contract files of a catalogue source: the safe read of one file under the project, and the
// expansion of contracts:include into one canonical text (one command per line, options
// sorted, nested blocks reformatted, each included file spliced in where it was included).

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/fs/file_system.h"
#include "scripts/modeldocument/catalogue.h"
#include "scripts/viewdocument/definitions.h"
#include "scripts/viewdocument/portable_components.h"
#include "scripts/viewdocument/syntax.h"

namespace vorn::viewdocument {

/// The limit of a contract file, of one pass's source and of an expanded text.
inline constexpr std::size_t kMaxContractBytes = 2097152;
/// The deepest include nesting; a pass deeper than this fails.
inline constexpr int kMaxContractIncludeDepth = 20;

/// Maps a project path to the bytes of the file there, or an error.
using ContractReader = SourceReader;

/// The paths included so far in one expansion, across all its passes and nesting levels.
using IncludedContracts = std::map<std::string, bool, std::less<>>;

/// The bytes of the contract file at `path` (slash-separated, relative, without empty, "." or
/// ".." elements: else "invalid contract path"), read without following a symbolic link: a
/// link among the path's elements, a file that is not regular or larger than 2 MiB, or a
/// refusal of the link-free read all give "invalid contract file %s". Errors of lstat come
/// back unchanged.
[[nodiscard]] Expected<std::string> ReadContractFile(const fs::FileReader& files,
                                                     std::string_view path);

/// The commands of a contract source while includes are expanded: catalog:define,
/// translations:define, contracts:include, service:define, repository:define and the
/// definition commands.
const CommandTable& ContractSourceCommands();

/// One pass of include expansion over `source` at `depth` (0 for the catalogue source
/// itself). Each contracts:include of a path under herd/services/, herd/repositories/ or
/// herd/models/, clean, without a backslash and ending in ".vorn" is read with `reader` (which
/// may be empty), expanded one level deeper and appended; every other command is written again
/// with its options sorted and its nested blocks formatted. With `compile` the pass's output
/// goes through CompileDefinitions under `label`.
///
/// Errors: "contract include limit exceeded" (a source over 2 MiB or a depth over 20), the
/// declaration reader's, "invalid or unavailable contract include %q", "duplicate or cyclic
/// contract include %s", "%s: %w" (the included path over a read or nested failure), "expanded
/// contracts exceed 2 MiB", "%s --%s: %w" (command and option over a formatter failure).
[[nodiscard]] Expected<std::string> ExpandContractIncludesPass(
    std::string_view source, const ContractReader& reader, IncludedContracts& included, int depth,
    const PortableCatalogue* definitions, bool compile, std::string_view label);

/// The expansion of a catalogue source: pass 1 without compiling under "<contracts>", which
/// records its paths in `included`; a text without definition macros (or a failure) is the
/// result. For a text that uses them, pass 2 runs over `source` again with a copy of the
/// paths `included` held before pass 1, compiling under "<contracts>" against
/// DefinitionCatalogue of pass 1's text and `model`; its result is returned.
[[nodiscard]] Expected<std::string> ExpandContractIncludesWithModel(
    std::string_view source, const ContractReader& reader, IncludedContracts& included, int depth,
    const std::vector<modeldocument::TypeDescription>& model);

}  // namespace vorn::viewdocument
