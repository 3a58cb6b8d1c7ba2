// The declarations every foundation catalogue starts with: the shared query, record and entry
// types, the shared interface messages, and the enum of the roles that role fields hold.

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>

#include "scripts/viewdocument/foundation_access.h"

namespace vorn::viewdocument {

namespace {

// One message in the four languages, in the order en, pl, de, zh.
struct Texts {
  // The members are views and own nothing. The tables below point at literals, while
  // FoundationRoleCatalogue fills one from a role name that must outlive it.
  std::string_view key;
  std::string_view en, pl, de, zh;
};

// Keys are stored without the "foundation." prefix that CommonCatalogue adds. Some are named
// elsewhere: the direction and entry-action enums use theirs as labels, and the delete dialog
// shows confirm_delete. The array size must grow with the table; a size that is too large would
// leave entries with empty keys.
constexpr std::array<Texts, 15> kCommonMessages = {{
    {"search", "Search", "Szukaj", "Suchen", "搜索"},
    {"sort", "Sort by", "Sortuj według", "Sortieren nach", "排序字段"},
    {"direction", "Direction", "Kierunek", "Richtung", "排序方向"},
    {"ascending", "Ascending", "Rosnąco", "Aufsteigend", "升序"},
    {"descending", "Descending", "Malejąco", "Absteigend", "降序"},
    {"pages", "Pages", "Strony", "Seiten", "页码"},
    {"default_sort", "Default order", "Domyślna kolejność", "Standardreihenfolge", "默认排序"},
    {"confirm_delete", "Delete this record? This action cannot be undone.",
     "Usunąć ten rekord? Tej operacji nie można cofnąć.",
     "Diesen Datensatz löschen? Diese Aktion kann nicht rückgängig gemacht werden.",
     "删除此记录？此操作无法撤销。"},
    {"credentials_unknown", "The record may have been saved. Check it before trying again.",
     "Rekord mógł zostać zapisany. Sprawdź go przed ponowieniem próby.",
     "Der Datensatz wurde möglicherweise gespeichert. Prüfen Sie ihn vor einem erneuten Versuch.",
     "记录可能已保存。请在重试前检查记录。"},
    {"empty", "No records yet.", "Brak rekordów.", "Noch keine Datensätze.", "暂无记录。"},
    {"entry_none", "None", "Brak", "Keine", "无"},
    {"entry_create", "Create", "Utwórz", "Erstellen", "创建"},
    {"entry_edit", "Edit", "Edytuj", "Bearbeiten", "编辑"},
    {"entry_delete", "Remove", "Usuń", "Entfernen", "删除"},
    {"entry_view", "View", "Podgląd", "Ansehen", "查看"},
}};

// Searched from front to back, so the order does not matter. A role that is not listed here still
// gets a message, made from its own name.
constexpr std::array<Texts, 3> kRoleLabels = {{
    {"admin", "Administrator", "Administrator", "Administrator", "管理员"},
    {"manager", "Manager", "Menedżer", "Manager", "管理者"},
    {"user", "User", "Użytkownik", "Benutzer", "用户"},
}};

// The languages stand in a different order here than the members of Texts. Message passes the
// texts by position as en, pl, de, zh, so reordering this list does not reorder them.
constexpr std::string_view kLanguages = "pl,en,de,zh";

std::string Required(std::string_view name, std::string_view type) {
  return FoundationCommand(
      "add", {{"name", std::string(name)}, {"type", std::string(type)}, {"required", "true"}});
}

std::string ObjectType(std::string_view name, std::string fields) {
  return FoundationCommand("type:object:add",
                           {{"name", std::string(name)}, {"fields", std::move(fields)}});
}

std::string EnumType(std::string_view name, std::string values) {
  return FoundationCommand("type:enum:add", {{"name", std::string(name)},
                                             {"invalid-message-key", "core.error.validation"},
                                             {"values", std::move(values)}});
}

// The label key is the full message key with its prefix, and the same catalogue text must define a
// message for it.
std::string EnumValue(std::string_view value, std::string label_key) {
  return FoundationCommand("add", {{"value", std::string(value)}, {"label-key", std::move(label_key)}});
}

// The key is passed separately because it carries the prefix that texts.key lacks: "search"
// becomes "foundation.search", and a role "admin" becomes "foundation.role_admin".
std::string Message(std::string_view key, const Texts& texts) {
  return FoundationMessage(key, texts.en, texts.pl, texts.de, texts.zh);
}

// Both the common and the role catalogue are defined under the id "foundation", so their type
// names and message keys share one space and must not clash.
std::string Catalogue(std::string body, std::string messages) {
  return FoundationCommand("catalog:define", {{"id", "foundation"}, {"body", std::move(body)}}) +
         FoundationCommand("translations:define",
                           {{"languages", std::string(kLanguages)}, {"body", std::move(messages)}});
}

std::string CommonCatalogue() {
  // All four query members are required, so a caller has to send the search and order texts even
  // when they are empty.
  std::string types = ObjectType("query", Required("page", "quantity") +
                                              Required("search", "short_text") +
                                              Required("orderBy", "short_text") +
                                              Required("orderDirection", "short_text"));
  types += ObjectType("record-id", Required("id", "id"));
  // Written out instead of using Required because the id is also nullable: it must be present but
  // may be null.
  types += ObjectType("entry", FoundationCommand("add", {{"name", "id"},
                                                         {"type", "id"},
                                                         {"required", "true"},
                                                         {"nullable", "true"}}));
  std::string actions;
  // Each action takes its label from the message "foundation.entry_" plus its name, so a new
  // action also needs an entry in kCommonMessages.
  for (std::string_view action : {"none", "create", "edit", "delete", "view"}) {
    actions += EnumValue(action, "foundation.entry_" + std::string(action));
  }
  types += EnumType("entry-action", std::move(actions));
  types += EnumType("direction", EnumValue("asc", "foundation.ascending") +
                                     EnumValue("desc", "foundation.descending"));
  std::string messages;
  for (const Texts& texts : kCommonMessages) {
    messages += Message("foundation." + std::string(texts.key), texts);
  }
  return Catalogue(std::move(types), std::move(messages));
}

}  // namespace

const std::string& FoundationCommonCatalogue() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The language guarantees that concurrent first calls initialise it once.
  static const std::string text = CommonCatalogue();
  return text;
}

std::string FoundationRoleCatalogue(std::span<const FoundationSurface> surfaces) {
  // The set both sorts and removes duplicates. Fields offering user and admin on one surface and
  // manager and user on another give admin, manager, user, whatever the order of the surfaces.
  std::set<std::string, std::less<>> roles;
  for (const FoundationSurface& surface : surfaces) {
    // Both lists are scanned because a role field may stand in only one of them. Going through
    // pointers avoids copying the vectors.
    for (const auto* fields : {&surface.List, &surface.Persist}) {
      for (const FoundationField& field : *fields) {
        if (field.Type == "role") roles.insert(field.Options.begin(), field.Options.end());
      }
    }
  }
  // Also reached when role fields exist but offer no options, so an enum without values is never
  // emitted.
  if (roles.empty()) return "";
  std::string values;
  std::string messages;
  for (const std::string& role : roles) {
    const std::string key = "foundation.role_" + role;
    values += EnumValue(role, key);
    const auto known = std::ranges::find(kRoleLabels, role, &Texts::key);
    // An unknown role such as "editor" is shown as "editor" in all four languages. The views
    // borrow from the set's string, which outlives this loop step.
    const Texts texts = known != kRoleLabels.end() ? *known : Texts{role, role, role, role, role};
    messages += Message(key, texts);
  }
  return Catalogue(EnumType("role", std::move(values)), std::move(messages));
}

}  // namespace vorn::viewdocument
