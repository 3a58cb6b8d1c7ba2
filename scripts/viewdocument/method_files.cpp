/*
 * Reads contract files and expands their contracts:include commands into one text.
 * ExpandContractIncludesWithModel drives it: a first pass splices the files in, and if the result
 * uses definitions a second pass repeats the expansion and compiles against a catalogue built from
 * the first result. ExpandContractIncludesPass calls itself for each include, sharing one set of
 * included paths across siblings and levels, so a file can appear once per pass. ReadContractFile
 * does not take part directly; a caller can wrap it in the ContractReader it passes in.
 */
#include "scripts/viewdocument/method_files.h"

#include <utility>
#include <vector>

#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/definitions.h"
#include "scripts/viewdocument/encode.h"
#include "scripts/viewdocument/format.h"
#include "scripts/viewdocument/syntax.h"

namespace vorn::viewdocument {
namespace {

constexpr std::string_view kContractsLabel = "<contracts>";

// The prefix alone is not enough: "herd/services/../x.vorn" begins correctly but leaves the
// directory. Requiring the path to equal its cleaned form refuses it. It also leaves one spelling
// per file, which the duplicate check on included paths relies on.
bool IncludablePath(std::string_view path) {
  const bool under = path.starts_with("herd/services/") || path.starts_with("herd/repositories/") ||
                     path.starts_with("herd/models/");
  return under && gosem::Clean(path) == path && path.find('\\') == std::string_view::npos &&
         path.ends_with(".vorn");
}

std::unexpected<Error> InvalidContractFile(std::string_view path) {
  return FailInvalid("invalid contract file {}", path);
}

// The declaration written again: options in byte order, nested blocks formatted.
Expected<std::string> Reencoded(const Declaration& declaration) {
  std::vector<Option> options;
  options.reserve(declaration.Arguments.size());
  for (const auto& [key, value] : declaration.Arguments) {
    // A plain value is copied as it is. An option that holds nested commands is formatted, so that
    // sources differing just in layout give the same text.
    if (!DeclarationSubterminal(declaration.Name, key, value)) {
      options.push_back({key, value});
      continue;
    }
    VORN_ASSIGN_OR_RETURN(std::string formatted, FormatVornSource(value, false),
                          fmt::format("{} --{}", declaration.Name, key));
    options.push_back({key, std::move(formatted)});
  }
  std::string line = Command(declaration.Name, options);
  line.push_back('\n');
  return line;
}

}  // namespace

// Walks from the file up to the project root with lstat, so "herd/real/a.vorn" is checked as the
// file, then "herd/real", then "herd", and ends at ".". The path check must come first: the loop
// ends because a relative path shortens to ".", which an absolute one would never reach.
Expected<std::string> ReadContractFile(const fs::FileReader& files, std::string_view path) {
  if (!ValidTreePath(path)) return FailInvalid("invalid contract path");
  std::string element(path);
  bool first = true;
  while (element != ".") {
    VORN_ASSIGN_OR_RETURN(fs::FileInfo info, files.Lstat(element), "");
    if (info.type == fs::FileType::kSymlink) return InvalidContractFile(path);
    // Type and size apply to the first element, the file itself; the later ones are its parent
    // directories. A size of exactly kMaxContractBytes passes.
    if (first && (info.type != fs::FileType::kRegular ||
                  info.size_bytes > static_cast<int64_t>(kMaxContractBytes))) {
      return InvalidContractFile(path);
    }
    first = false;
    element = gosem::Dir(element);
  }
  // The checks above name the faults; the read itself follows no link either, so a link put in
  // place after them is refused as well.
  Expected<std::string> content = files.ReadFileNoLinks(path, kMaxContractBytes);
  // The reason for a failed read is dropped here, while an lstat error above keeps its code, so a
  // missing file is still reported as not found.
  if (!content) return InvalidContractFile(path);
  return content;
}

// The table is built on the first call and never freed, so the returned reference stays valid
// until the process ends. A definition command with the same name as a fixed entry replaces it.
const CommandTable& ContractSourceCommands() {
  static const CommandTable* const kTable = [] {
    auto* table = new CommandTable{{"catalog:define", "id body"},
                                   {"translations:define", "languages body"},
                                   {"contracts:include", "path"},
                                   {"service:define", "name doc body"},
                                   {"repository:define", "name model doc body"}};
    for (const auto& [name, options] : DefinitionCommands()) table->insert_or_assign(name, options);
    return table;
  }();
  return *kTable;
}

Expected<std::string> ExpandContractIncludesPass(std::string_view source,
                                                 const ContractReader& reader,
                                                 IncludedContracts& included, int depth,
                                                 const PortableCatalogue* definitions, bool compile,
                                                 std::string_view label) {
  // The source itself is depth 0, so files at depths 1 to 20 are accepted and one at depth 21
  // fails.
  if (source.size() > kMaxContractBytes || depth > kMaxContractIncludeDepth) {
    return FailInvalid("contract include limit exceeded");
  }
  VORN_ASSIGN_OR_RETURN(std::vector<Declaration> declarations,
                        Declarations(Context::Background(), source, ContractSourceCommands()), "");
  std::string out;
  for (const Declaration& declaration : declarations) {
    if (declaration.Name != "contracts:include") {
      VORN_ASSIGN_OR_RETURN(std::string line, Reencoded(declaration), "");
      out += line;
      continue;
    }
    const std::string path(declaration.Arg("path"));
    if (!reader || !IncludablePath(path)) {
      return FailInvalid("invalid or unavailable contract include {}", gosem::Quote(path));
    }
    if (included.contains(path)) {
      return FailInvalid("duplicate or cyclic contract include {}", path);
    }
    // The path is recorded before the file is read and expanded. A file that includes itself,
    // directly or through others, therefore meets its own entry. Entries are not removed
    // afterwards, so two siblings including the same file fail too.
    included.emplace(path, true);
    VORN_ASSIGN_OR_RETURN(std::string text, reader(path), path);
    // With compile set, the nested text is compiled under its own path before it is spliced in,
    // and the enclosing text is compiled again as a whole. Errors gain the path at each level,
    // outermost first.
    VORN_ASSIGN_OR_RETURN(
        std::string nested,
        ExpandContractIncludesPass(text, reader, included, depth + 1, definitions, compile, path),
        path);
    out += nested;
    if (out.size() > kMaxContractBytes) return FailInvalid("expanded contracts exceed 2 MiB");
  }
  if (!compile) return out;
  VORN_ASSIGN_OR_RETURN(CompiledDefinitions compiled,
                        CompileDefinitions(out, label, reader, definitions, false), "");
  return std::move(compiled.text);
}

Expected<std::string> ExpandContractIncludesWithModel(
    std::string_view source, const ContractReader& reader, IncludedContracts& included, int depth,
    const std::vector<modeldocument::TypeDescription>& model) {
  // Copied before the first pass fills the set. Reusing the filled set would make the second pass
  // report each include as a duplicate. The caller sees the paths of the first pass.
  IncludedContracts second = included;
  VORN_ASSIGN_OR_RETURN(
      std::string text,
      ExpandContractIncludesPass(source, reader, included, depth, nullptr, false, kContractsLabel),
      "");
  if (!HasDefinitions(text)) return text;
  // Pass 1's text holds the catalog:define and translations:define lines of every included
  // file, so the definitions are typed against all of them in the second pass.
  const PortableCatalogue definitions = DefinitionCatalogue(text, model);
  return ExpandContractIncludesPass(source, reader, second, depth, &definitions, true,
                                    kContractsLabel);
}

}  // namespace vorn::viewdocument
