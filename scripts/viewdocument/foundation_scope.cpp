// The pieces that keep a nested surface inside its parent record: the scope parameters of its
// types and destinations, their bindings from the view context, and the links between a record
// and its parent's and children's screens.

#include <algorithm>
#include <string>

#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/viewdocument/foundation_access.h"

namespace vorn::viewdocument {

namespace {

// The sample id every scope parameter of a destination defaults to.
constexpr std::string_view kSampleID = "11111111-1111-1111-1111-111111111111";

// Takes the text by value, so the caller's string is untouched; it switches between the dashes of
// contract names and the underscores of message keys.
std::string Replaced(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

std::string Bind(std::string_view name, std::string from) {
  return FoundationCommand("bind", {{"name", std::string(name)}, {"from", std::move(from)}});
}

std::string RequiredField(std::string_view name, std::string_view type) {
  return FoundationCommand(
      "add", {{"name", std::string(name)}, {"type", std::string(type)}, {"required", "true"}});
}

std::string Navigate(std::string destination, std::string arguments) {
  return FoundationCommand("navigate", {{"destination", std::move(destination)},
                                        {"history", "push"},
                                        {"arguments", std::move(arguments)}});
}

}  // namespace

// Writes one required id per context link, so a request on a nested surface cannot leave out a
// parent. A surface without links gets empty text, as with the two functions below.
std::string FoundationScopeFields(const FoundationSurface& surface) {
  std::string out;
  for (const FoundationContext& link : surface.Context) out += RequiredField(link.Name, "id");
  return out;
}

std::string FoundationScopeDefaults(const FoundationSurface& surface) {
  std::string out;
  for (const FoundationContext& link : surface.Context) {
    out += FoundationCommand("value", {{"name", link.Name}, {"value", std::string(kSampleID)}});
  }
  return out;
}

// Each parameter keeps its name on the way from the context, for example articleId from
// "context.articleId".
std::string FoundationScopeBindings(const FoundationSurface& surface) {
  std::string out;
  for (const FoundationContext& link : surface.Context) out += Bind(link.Name, "context." + link.Name);
  return out;
}

// A nested surface needs query and record types of its own because the parent ids are part of
// them. For "article-comments" these are "article-comments-query" and
// "article-comments-record-id", both with articleId.
std::string FoundationScopedCatalogue(std::string_view contract, const FoundationSurface& surface) {
  if (surface.Context.empty()) return "";
  const std::string scope = FoundationScopeFields(surface);
  const std::string query = scope + RequiredField("page", "quantity") +
                            RequiredField("search", "short_text") +
                            RequiredField("orderBy", "short_text") +
                            RequiredField("orderDirection", "short_text");
  return FoundationCommand("type:object:add",
                           {{"name", std::string(contract) + "-query"}, {"fields", query}}) +
         FoundationCommand("type:object:add", {{"name", std::string(contract) + "-record-id"},
                                               {"fields", scope + RequiredField("id", "id")}});
}

// The last link is the direct parent, whose own screen calls that value "id"; the links before it
// are the parent's scope and keep their names. With shopId and articleId, id comes from
// "context.articleId" and shopId from "context.shopId".
std::string FoundationParentArguments(const FoundationSurface& surface) {
  if (surface.Context.empty()) return "";
  std::string out = Bind("id", "context." + surface.Context.back().Name);
  // Writing the bound as i + 1 < size() avoids subtracting from an unsigned size.
  for (size_t i = 0; i + 1 < surface.Context.size(); ++i) {
    out += Bind(surface.Context[i].Name, "context." + surface.Context[i].Name);
  }
  return out;
}

// Writes an access and a link for each child. For contract "article" and key "comments" these are
// the access "childComments" on "foundation.article-comments-read" and a link to
// "foundation.article-comments-list".
Expected<FoundationChildLinkTexts> FoundationChildLinks(const FoundationSurface& surface) {
  const std::string contract = surface.ContractName();
  // The closing dot keeps an id that merely begins with the same letters from being taken for a
  // child of this surface.
  const std::string own = surface.ID + ".";
  FoundationChildLinkTexts out;
  for (const std::string& child : surface.Children) {
    const std::string key = child.starts_with(own) ? child.substr(own.size()) : child;
    const std::string underscored = Replaced(key, '-', '_');
    // The name builder raises on such a key; a surface handed in from outside the model may
    // hold one, so it is refused here with the builder's own words.
    if (!gencomm::StartsWithLetter(underscored)) {
      // Returns at the first bad key, dropping the texts gathered for earlier children, so a
      // caller gets all the links or none.
      return FailInvalid("name first char must be a letter for name '" + underscored + "'");
    }
    const std::string child_contract = contract + "-" + Replaced(key, '_', '-');
    const std::string access = "child" + gencomm::NameFromUnderscore(underscored).PascalCase;
    out.Accesses += FoundationCommand(
        "access:use",
        {{"name", access}, {"permission", "foundation." + child_contract + "-read"}});
    // The child's scope is this surface's scope plus this record's id under the entity's name, for
    // example articleId. It has to match the names in the child's Context.
    const std::string arguments = FoundationScopeBindings(surface) +
                                  Bind(surface.Structure.Name.CamelCase + "Id", "context.id");
    // The link shows only with read access to the child and is enabled once the record is
    // available.
    const std::string body =
        FoundationCommand(
            "text:set",
            {{"role", "label"},
             {"key", "foundation." + Replaced(child_contract, '-', '_') + ".heading"}}) +
        FoundationCommand("visible:when", {{"from", "access." + access}, {"equals", "true"}}) +
        FoundationCommand("enabled:when",
                          {{"from", "resource.record.available"}, {"equals", "true"}}) +
        FoundationCommand(
            "on:activate",
            {{"body", Navigate("foundation." + child_contract + "-list", arguments)}});
    out.Actions += FoundationCommand(
        "component:add", {{"id", "child-" + key}, {"type", "core.action"}, {"body", body}});
  }
  return out;
}

// The parent's contract is found by cutting the module from the end of this one:
// "article-comments" with module "comments" leaves "article", so the link leads to
// "foundation.article-details".
std::string FoundationParentLink(const FoundationSurface& surface) {
  if (surface.Context.empty()) return "";
  std::string parent = surface.ContractName();
  // Contract names use dashes, so a module written with underscores has to be converted before the
  // endings can match.
  const std::string own = "-" + Replaced(surface.Module, '_', '-');
  if (parent.ends_with(own)) parent.erase(parent.size() - own.size());
  const std::string body =
      FoundationCommand("text:set", {{"role", "label"}, {"key", "core.action.back"}}) +
      FoundationCommand("on:activate",
                        {{"body", Navigate("foundation." + parent + "-details",
                                           FoundationParentArguments(surface))}});
  return FoundationCommand("component:add",
                           {{"id", "parent"}, {"type", "core.action"}, {"body", body}});
}

}  // namespace vorn::viewdocument
