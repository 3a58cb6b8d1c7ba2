// Field lookups (a service operation offering the values of a writer field) and the editor form
// body of one writer.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/context.h"
#include "platform/json/writer.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/foundation_write.h"
#include "scripts/viewdocument/syntax.h"

namespace vorn::viewdocument {

namespace {

using namespace detail;

// Two quote characters, not a string of length zero: the quoted form of an empty text, as the
// state commands take it.
constexpr std::string_view kEmptyText = R"("")";

// Whether `text` holds a dot and the parts before and after its first dot both match `part`.
bool Qualified(std::string_view text, const RE2& part) {
  // `shop.tag` is tested as `shop` and `tag`. Only the first dot splits, so in `a.b.c` the second
  // part tested is `b.c`.
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos) return false;
  return Matches(part, text.substr(0, dot)) && Matches(part, text.substr(dot + 1));
}

// Names the lookup's resource, and with `Query` appended its search state. Writer `main` and field
// `tag` give `mainTagLookup` or `maintagLookup`, depending on how the field's name is written,
// since nothing is recased here. State, search and bindings must all take the name from this
// function.
std::string LookupName(const FoundationWriter& writer, const FoundationField& field) {
  return writer.Name + field.Name + "Lookup";
}

// Lists the types that are not scalar; a type missing from the list counts as scalar and may have
// a lookup.
bool ScalarType(std::string_view type) {
  return type != "file_set" && type != "image" && type != "block_content" && type != "password";
}

}  // namespace

Expected<FoundationLookupTable> FoundationLookups(std::string_view text) {
  FoundationLookupTable table;
  VORN_ASSIGN_OR_RETURN(const auto declarations,
                        Declarations(Context::Background(), text, FoundationLookupCommands()), "");
  // Keyed by manager and field together: a field may have one lookup in each module, and a second
  // one in the same module is an error.
  std::set<std::pair<std::string, std::string>, std::less<>> seen;
  for (const Declaration& d : declarations) {
    const std::string_view entity = d.Arg("entity");
    const std::string_view module = d.Arg("module");
    const std::string_view field = d.Arg("field");
    const std::string_view type = d.Arg("type");
    const std::string_view operation = d.Arg("operation");
    if (!Matches(IdentifierPattern(), entity) || !Matches(IdentifierPattern(), module) ||
        !Matches(IdentifierPattern(), field) || !Qualified(type, IdentifierPattern()) ||
        !Qualified(operation, LowerCamelPattern())) {
      return FailInvalid(
          "field:lookup requires entity, module, field, a qualified type and a qualified "
          "operation");
    }
    // For entity `item` and module `crud` the key is `foundation.item.crud`. It is copied into
    // `seen` and moved into the table at the end of the pass, so it must not be read after that.
    std::string manager = "foundation." + std::string(entity) + "." + std::string(module);
    if (!seen.emplace(manager, std::string(field)).second) {
      return FailInvalid("duplicate lookup for {}.{}", manager, field);
    }
    table[std::move(manager)].push_back(FoundationLookup{.Field = std::string(field),
                                                         .Type = std::string(type),
                                                         .Operation = std::string(operation)});
  }
  return table;
}

// One suitable field is enough: a field of the right name that fails the test is passed over and
// the search goes on. A name that no writable field has ends in the same error as an unsuitable
// field.
Status ValidateFoundationLookup(const FoundationLookup& lookup, const FoundationSurface& surface) {
  for (const FoundationField& field : WritableFields(surface)) {
    if (field.ModelName != lookup.Field) continue;
    if (!field.Required && !field.Nullable && ScalarType(field.Type)) return Ok();
  }
  return FailInvalid("foundation {} lookup {} requires an optional, writable scalar field",
                     surface.ID, lookup.Field);
}

// Matches on the model's name for the field, not on `Name`, which the drafts use. The result
// points into `surface.Lookups`, so it is valid only while the surface lives and that list is
// unchanged; null means that the field has no lookup.
const FoundationLookup* FoundationLookupOf(const FoundationSurface& surface,
                                           const FoundationField& field) {
  for (const FoundationLookup& lookup : surface.Lookups) {
    if (lookup.Field == field.ModelName) return &lookup;
  }
  return nullptr;
}

std::string FoundationLookupCatalogues(const FoundationSurface& surface) {
  std::string out;
  std::set<std::string, std::less<>> seen;
  for (const FoundationLookup& lookup : surface.Lookups) {
    // `shop.tag` gives `shop`. Several lookups may share a catalogue, so each one is written once,
    // at its first use.
    std::string catalogue = lookup.Type.substr(0, lookup.Type.find('.'));
    if (!seen.insert(catalogue).second) continue;
    out += FoundationCommand("catalog:use", {{"id", std::move(catalogue)}});
  }
  return out;
}

std::string FoundationLookupState(const FoundationLookup& lookup, std::string_view entity,
                                  const FoundationWriter& writer, const FoundationField& field) {
  const std::string name = LookupName(writer, field);
  // The arguments are bindings to state: a search reads the query and the field's draft value from
  // there, so callers change the state and then load instead of passing values.
  const std::string arguments =
      Value("entity", json::Quote(entity)) + Bind("query", "state." + name + "Query") +
      Bind("current", "state." + writer.Name + "Draft." + field.Name);
  // Loading is manual, so adding the state fetches nothing. The first load comes from
  // FoundationLookupSearch, when the writer is opened or the user searches.
  return FoundationCommand("state:add", {{"name", name + "Query"},
                                         {"type", "short_text"},
                                         {"initial-value", std::string(kEmptyText)}}) +
         FoundationCommand("resource:add", {{"name", name},
                                            {"from", lookup.Operation},
                                            {"load", "manual"},
                                            {"concurrency", "latest"},
                                            {"cache", "none"},
                                            {"arguments", arguments}});
}

std::string FoundationLookupSearch(const FoundationLookup& /*lookup*/, std::string_view source,
                                   const FoundationWriter& writer, const FoundationField& field) {
  const std::string name = LookupName(writer, field);
  // Opening a writer passes no source and clears the query; the search event passes `event` and
  // stores what it carries. Either way the query is set before the load that reads it.
  const std::string set =
      source.empty() ? SetValue(name + "Query", std::string(kEmptyText))
                     : FoundationCommand("state:set",
                                         {{"name", name + "Query"}, {"from", std::string(source)}});
  return set + FoundationCommand("resource:load", {{"name", name}});
}

std::string FoundationLookupBindings(const FoundationLookup& lookup, const FoundationWriter& writer,
                                     const FoundationField& field) {
  const std::string resource = "resource." + LookupName(writer, field);
  // These property and event names are what a picker component has to offer. The tag picker in the
  // matrix test declares the inputs `options`, `loading` and `failed` and the event `search`.
  return FoundationCommand("bind:add", {{"property", "options"},
                                        {"from", resource + ".data.items"},
                                        {"fallback", "empty"}}) +
         FoundationCommand("bind:add", {{"property", "loading"}, {"from", resource + ".pending"}}) +
         FoundationCommand("bind:add", {{"property", "failed"}, {"from", resource + ".failed"}}) +
         FoundationCommand("on:event",
                           {{"name", "search"},
                            {"body", FoundationLookupSearch(lookup, "event", writer, field)}});
}

namespace {

// The editor of one field, by the first that applies: block editor, media editor, lookup-backed
// masked field, plain masked field.
std::string FieldEditor(const FoundationEditorContext& c, const FoundationField& field,
                        const std::string& key) {
  const std::string id =
      std::string(c.mode) + "-" + c.writer.Name + "-" + field.Name;
  const std::string source = "state." + std::string(c.draft) + "." + field.Name;
  // Both the editor and the type must match. Block content on a surface without a block editor
  // falls through to the masked field, as media does without a media setup.
  if (c.surface.BlockEditor && field.Type == "block_content") {
    return BlockEditorField(*c.surface.BlockEditor, id, source, key, c.writer.Name + field.Name);
  }
  if (c.surface.Media && IsMedia(field)) {
    return MediaEditor(*c.surface.Media, c.draft, id, c.surface, field, c.writer, key);
  }
  std::vector<std::string> extra;
  if (const FoundationLookup* lookup = FoundationLookupOf(c.surface, field)) {
    extra.push_back(FoundationLookupBindings(*lookup, c.writer, field));
  }
  // The `edit` here is fixed and also applies in create forms; the context's mode only enters the
  // id.
  return FoundationMaskedField(id, source, "edit", key, c.surface, field, extra);
}

// The whole group of `first` (the first field met of its group): the checkbox member's editor
// ahead of the group component holding the other members.
std::string Group(const FoundationEditorContext& c, std::span<const FoundationField> fields,
                  const gentypes::PropertyGroup& group) {
  const std::string& snake = group.Name.SnakeCase;
  const std::string prefix(c.prefix);
  std::string out;
  std::string body;
  std::string checkbox;
  bool found = false;
  for (const FoundationField& field : fields) {
    if (!field.Group || field.Group->Name.SnakeCase != snake) continue;
    // Group `shipping` looks for the field `shipping_checkbox`, and only if it declares a
    // checkbox; otherwise such a field is an ordinary member. Its editor goes to `out`, not
    // `body`, so it stays visible while the group is hidden.
    if (!found && !group.Checkbox.empty() && field.ModelName == snake + "_checkbox") {
      found = true;
      checkbox = field.Name;
      out += FieldEditor(c, field, prefix + ".group_" + snake + "_checkbox");
      continue;
    }
    body += FieldEditor(c, field, prefix + "." + field.ModelName);
  }
  std::string component =
      Text("label", prefix + ".group_" + snake) +
      FoundationCommand("prop:set",
                        {{"name", "expanded"}, {"value", group.Optional ? "false" : "true"}}) +
      FoundationCommand("content:set", {{"body", std::move(body)}});
  // Without the checkbox field among this writer's fields no condition is written, since nothing
  // in the form could reveal the group.
  if (found) {
    component += When("visible:when", "state." + std::string(c.draft) + "." + checkbox, "true");
  }
  out += Component(std::string(c.mode) + "-" + c.writer.Name + "-group-" + group.Name.KebabCase,
                   "core.group", std::move(component));
  return out;
}

}  // namespace

// A group appears whole where its first member stands. Fields `a`, `b` in group `g`, `c`, `d` in
// group `g` come out as `a`, the group with `b` and `d`, then `c`.
std::string FoundationEditorFields(const FoundationEditorContext& context,
                                   std::span<const FoundationField> fields) {
  std::string out;
  std::set<std::string, std::less<>> groups;
  for (const FoundationField& field : fields) {
    if (!field.Group) {
      out += FieldEditor(context, field, std::string(context.prefix) + "." + field.ModelName);
      continue;
    }
    if (!groups.insert(field.Group->Name.SnakeCase).second) continue;
    // Gets all the fields, not just the remaining ones, because Group picks out its members
    // itself.
    out += Group(context, fields, *field.Group);
  }
  return out;
}

}  // namespace vorn::viewdocument
