/*
 * Walks the contract types that published methods use and turns each into a record of Go function
 * names for a template. PublishedMethodTypes collects and sorts the reachable types,
 * NewNormalizationType converts one of them, and GoNormalizers runs the two in that order and
 * stops at the first failure. NormalizerName supplies the function names both where a function is
 * defined and where another record calls it, so the two agree. The BindRecord overloads and the
 * closing macros expose the records to templates.
 */
#include "scripts/scommands/genc/commands/go_normalization.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/typecontract/registry.h"
#include "scripts/scommands/genc/commands/go_check_text.h"
#include "scripts/scommands/genc/commands/method_go.h"

namespace vorn::commands {

namespace text = go_check_text;

// An absent base, element or field type has an empty id, and the empty result lets callers pass it
// on without a test of their own. The id order.code gives normalizeOrderCode.
std::string NormalizerName(std::string_view id) {
  if (id.empty()) return "";
  return std::string(text::kNormalizePrefix) + MethodGoName(id);
}

Expected<std::vector<typecontract::Type>> PublishedMethodTypes(
    const viewdocument::Project& project) {
  std::vector<typecontract::Type> out;
  if (!project.Runtime || !project.Runtime->Portable) return out;
  const viewdocument::PortableCatalogue& catalogue = *project.Runtime->Portable;
  std::map<std::string, std::string, std::less<>> taken;  // normalizer name to type id
  // Depth first, as a recursive walk would go: a type's base, element and fields in turn.
  std::vector<std::string> pending;
  for (const auto& [service, container] : catalogue.Services) {
    for (const auto& [name, method] : container.Methods) {
      if (!method.Web && !method.MCP) continue;
      // The vector is a stack read from its end, so the input is walked before the output.
      pending = {method.Output, method.Input};
      while (!pending.empty()) {
        const std::string id = std::move(pending.back());
        pending.pop_back();
        if (id.empty()) continue;
        const std::string function = NormalizerName(id);
        // A repeated id is skipped, which also ends cycles such as order.tree, order.trees,
        // order.tree. A different id under the same name, such as a-b after a.b, would define one
        // Go function twice.
        if (const auto at = taken.find(function); at != taken.end()) {
          if (at->second == id) continue;
          return FailInvalid(FillGoText(text::kNamesCollide, {id, at->second}));
        }
        const typecontract::Type* type = catalogue.Types.Find(id);
        if (type == nullptr) return FailInvalid(FillGoText(text::kNoContract, {id}));
        taken.emplace(function, id);
        out.push_back(*type);
        // Pushed in reverse so that they pop in contract order: the base comes off first, then the
        // element type, then the first field.
        for (auto field = type->Fields.rbegin(); field != type->Fields.rend(); ++field) {
          pending.push_back(field->Type);
        }
        pending.push_back(type->ElementType);
        pending.push_back(type->Base);
      }
    }
  }
  std::sort(out.begin(), out.end(),
            [](const typecontract::Type& a, const typecontract::Type& b) { return a.ID < b.ID; });
  return out;
}

Expected<NormalizationType> NewNormalizationType(std::string_view id,
                                                 const typecontract::Type& type) {
  NormalizationType out{.ID = std::string(id),
                        .Function = NormalizerName(id),
                        .Base = NormalizerName(type.Base),
                        .Object = type.Kind == typecontract::kKindObject};
  // The walk follows element and field ids whatever the kind; the record keeps them for a list or
  // an object alone.
  if (type.Kind == typecontract::kKindList) out.Element = NormalizerName(type.ElementType);
  if (out.Object) {
    for (const typecontract::Field& field : type.Fields) {
      out.Fields.push_back({.Name = field.Name, .Function = NormalizerName(field.Type)});
    }
  }
  for (const std::string& step : type.Normalization) {
    // A row pairs a contract step with its Go function: trim-space becomes strings.TrimSpace.
    const auto* row = std::find_if(text::kSteps.begin(), text::kSteps.end(),
                                   [&](const auto& r) { return r[0] == step; });
    if (row == text::kSteps.end()) {
      return FailInvalid(FillGoText(text::kUnsupportedStep, {id, step}));
    }
    out.Steps.emplace_back((*row)[1]);
  }
  return out;
}

Expected<std::vector<NormalizationType>> GoNormalizers(const viewdocument::Project& project) {
  VORN_ASSIGN_OR_RETURN(const std::vector<typecontract::Type> types, PublishedMethodTypes(project),
                        "");
  std::vector<NormalizationType> out;
  out.reserve(types.size());
  for (const typecontract::Type& type : types) {
    VORN_ASSIGN_OR_RETURN(NormalizationType record, NewNormalizationType(type.ID, type), "");
    out.push_back(std::move(record));
  }
  return out;
}

void BindRecord(gotemplate::Binding<NormalizationField>& b) {
  b.Name("commands.normalizationField")
      .Field("Name", &NormalizationField::Name)
      .Field("Function", &NormalizationField::Function);
}

void BindRecord(gotemplate::Binding<NormalizationType>& b) {
  using N = NormalizationType;
  b.Name("commands.normalizationType")
      .Field("ID", &N::ID)
      .Field("Function", &N::Function)
      .Field("Base", &N::Base)
      .Field("Element", &N::Element)
      .Field("Object", &N::Object)
      .Field("Fields", &N::Fields)
      .Field("Steps", &N::Steps);
}

}  // namespace vorn::commands

VORN_GOTEMPLATE_RECORD(vorn::commands::NormalizationField);
VORN_GOTEMPLATE_RECORD(vorn::commands::NormalizationType);
