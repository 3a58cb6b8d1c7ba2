// The names every generated artefact of a surface takes.

#include <algorithm>
#include <string>

#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/viewdocument/foundation.h"

namespace vorn::viewdocument {

namespace {

// Takes the text by value, so the caller's alias or module stays unchanged.
std::string Replaced(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

// A surface without its child counts as having no ancestors. The empty list is static so that the
// returned reference stays valid after the call.
const std::vector<gentypes::CRUDChild>& AncestorsOf(const FoundationSurface& s) {
  static const std::vector<gentypes::CRUDChild> kNone;
  return s.Nested != nullptr ? s.Nested->AncestorList() : kNone;
}

constexpr std::string_view kServicePrefix = "foundation";

}  // namespace

// Nested names start from the root, not the entity: root order, ancestor order_lines and module
// notes give order-order-lines-notes.
std::string FoundationSurface::ContractName() const {
  const std::string& entity = Structure.Name.KebabCase;
  if (Kind == "my_crud") return entity + "-my";
  if (Kind == "personal_row_crud") return entity + "-personal";
  if (Kind != "nested_crud") return entity;
  std::string name = gencomm::NameFromUnderscore(Root).KebabCase;
  for (const gentypes::CRUDChild& ancestor : AncestorsOf(*this)) {
    name += "-" + Replaced(ancestor.Alias, '_', '-');
  }
  return name + "-" + Replaced(Module, '_', '-');
}

// Follows the same order as ContractName in Pascal case, so the same surface gives
// foundationOrderOrderLinesNotes.
std::string FoundationSurface::ServiceName() const {
  std::string name(kServicePrefix);
  if (Kind == "my_crud") return name + Structure.Name.PascalCase + "My";
  if (Kind == "personal_row_crud") return name + Structure.Name.PascalCase + "Personal";
  if (Kind != "nested_crud") return name + Structure.Name.PascalCase;
  name += gencomm::NameFromUnderscore(Root).PascalCase;
  for (const gentypes::CRUDChild& ancestor : AncestorsOf(*this)) name += ancestor.AliasPascal();
  // Hyphens become underscores first, because NameFromUnderscore expects underscore-separated
  // words.
  return name + gencomm::NameFromUnderscore(Replaced(Module, '-', '_')).PascalCase;
}

// Derived from ServiceName by cutting the prefix, so the two cannot drift apart.
std::string FoundationSurface::FactoryName() const {
  std::string name = ServiceName();
  if (name.starts_with(kServicePrefix)) name.erase(0, kServicePrefix.size());
  return name;
}

// Leaves the root out: comments above reactions gives NestedCommentsReactionsService. A surface of
// another kind without a child gives an empty name.
std::string FoundationSurface::NativeServiceName() const {
  if (Kind == "my_crud") return "MyService";
  if (Kind == "personal_row_crud") return "PersonalService";
  if (Nested == nullptr) return "";
  std::string name = "Nested";
  for (const gentypes::CRUDChild& ancestor : Nested->AncestorList()) {
    name += ancestor.AliasPascal();
  }
  return name + Nested->AliasPascal() + "Service";
}

// A nested surface belongs to the package of its root, so its own entity does not appear in the
// path.
std::string FoundationSurface::APIPackageEntity() const {
  return Kind == "nested_crud" ? Root : Entity;
}

std::string FoundationSurface::APIPackagePath() const {
  std::string_view base = "modelapi";
  if (Kind == "my_crud") base = "myapi";
  if (Kind == "personal_row_crud") base = "personalapi";
  return std::string(base) + "/" + APIPackageEntity() + "_api";
}

// The nested form is the contract name with underscores, such as blog_post_comments.
std::string FoundationToolName(const FoundationSurface& surface) {
  if (surface.Kind == "my_crud") return "my_" + surface.Entity;
  if (surface.Kind == "nested_crud") return Replaced(surface.ContractName(), '-', '_');
  return surface.Entity;
}

}  // namespace vorn::viewdocument
