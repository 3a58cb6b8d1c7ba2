// The shell pages of the generated management interface and what they compile against.

#include "scripts/viewdocument/foundation_shell.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "scripts/viewdocument/foundation_write.h"

namespace vorn::viewdocument {

namespace {

using detail::Component;
using detail::Text;
using detail::When;

// One message in the four languages, in the order en, pl, de, zh.
struct Texts {
  // The views point at string literals, so entries need no ownership. ShellCatalogue puts the
  // prefix kKeyPrefix before the key, so the table holds bare suffixes such as home.
  std::string_view key;
  std::string_view en, pl, de, zh;
};

// The size is written out and must change with the rows. A surplus row does not compile, but a
// missing one leaves an empty entry at the end, which would be emitted as a message with the bare
// prefix as its key. Page code refers to these rows by suffix through Key, and the compiler does
// not check that a suffix exists.
constexpr std::array<Texts, 41> kShellMessages = {{
    {"home", "Your workspace", "Twój obszar roboczy", "Ihr Arbeitsbereich", "您的工作区"},
    {"home_description", "Choose where to work next.", "Wybierz kolejne miejsce pracy.", "Wählen Sie den nächsten Arbeitsbereich.", "选择下一步工作位置。"},
    {"administration", "Administration", "Administracja", "Verwaltung", "管理"},
    {"administration_description", "Manage the records available to your account.", "Zarządzaj rekordami dostępnymi dla Twojego konta.", "Verwalten Sie die für Ihr Konto verfügbaren Datensätze.", "管理您的账户可访问的记录。"},
    {"managers", "Managers", "Menedżery", "Verwaltungsbereiche", "管理器"},
    {"developer", "Developer resources", "Zasoby programistyczne", "Entwicklerressourcen", "开发者资源"},
    {"developer_description", "Explore shared components and navigation.", "Poznaj wspólne komponenty i nawigację.", "Entdecken Sie gemeinsame Komponenten und Navigation.", "探索共享组件和导航。"},
    {"components", "Explore UI kit", "Poznaj UI kit", "UI-Kit entdecken", "探索 UI 组件库"},
    {"open", "Open →", "Otwórz →", "Öffnen →", "打开 →"},
    {"directory", "Managers", "Menedżery", "Verwaltungsbereiche", "管理器"},
    {"directory_description", "Choose a manager available to your account.", "Wybierz menedżer dostępny dla Twojego konta.", "Wählen Sie einen für Ihr Konto verfügbaren Verwaltungsbereich.", "选择您的账户可访问的管理器。"},
    {"directory_navigation", "Entity managers", "Menedżery rekordów", "Datensatzverwaltung", "记录管理器"},
    {"no_access_title", "No managers available", "Brak dostępnych menedżerów", "Keine Verwaltungsbereiche verfügbar", "没有可用的管理器"},
    {"no_access_body", "Your account has no permission to manage these records.", "Twoje konto nie ma uprawnień do zarządzania tymi rekordami.", "Ihr Konto darf diese Datensätze nicht verwalten.", "您的账户无权管理这些记录。"},
    {"components_description", "Shared components work in standalone pages and embedded elements.", "Wspólne komponenty działają na stronach i w osadzonych elementach.", "Gemeinsame Komponenten funktionieren auf Seiten und in eingebetteten Elementen.", "共享组件适用于独立页面和嵌入式元素。"},
    {"why", "Why shared components", "Dlaczego wspólne komponenty", "Warum gemeinsame Komponenten", "为什么使用共享组件"},
    {"node", "One reusable component", "Jeden komponent wielokrotnego użytku", "Eine wiederverwendbare Komponente", "可复用组件"},
    {"payload", "Load the required payload", "Ładuj wymagane zasoby", "Benötigte Ressourcen laden", "加载所需资源"},
    {"shared", "One shared implementation", "Jedna wspólna implementacja", "Eine gemeinsame Implementierung", "共享实现"},
    {"navigation_layout", "Navigation and layout", "Nawigacja i układ", "Navigation und Layout", "导航和布局"},
    {"navigation_description", "Tabs keep visited forms. Links navigate. Switches choose a presentation.", "Karty zachowują odwiedzone formularze. Linki nawigują. Przełączniki wybierają prezentację.", "Registerkarten behalten besuchte Formulare. Links navigieren. Schalter wählen eine Darstellung.", "标签页保留已访问的表单。链接用于导航。切换按钮选择显示方式。"},
    {"example_pages", "Example pages", "Przykładowe strony", "Beispielseiten", "示例页面"},
    {"angular", "Angular", "Angular", "Angular", "Angular"},
    {"html", "HTML / SSR", "HTML / SSR", "HTML / SSR", "HTML / SSR"},
    {"presentation", "Presentation", "Prezentacja", "Darstellung", "显示方式"},
    {"editor", "Editor", "Edytor", "Editor", "编辑器"},
    {"preview", "Preview", "Podgląd", "Vorschau", "预览"},
    {"materials", "Example materials", "Przykładowe materiały", "Beispielmaterialien", "示例材料"},
    {"brief", "Brief", "Założenia", "Briefing", "概要"},
    {"sources", "Źródła / Sources / Quellen / 来源", "Źródła / Sources / Quellen / 来源", "Źródła / Sources / Quellen / 来源", "Źródła / Sources / Quellen / 来源"},
    {"unavailable", "Unavailable", "Niedostępne", "Nicht verfügbar", "不可用"},
    {"draft", "Draft", "Szkic", "Entwurf", "草稿"},
    {"created_once", "Created once, on first activation.", "Tworzone raz, przy pierwszym otwarciu.", "Einmalig bei der ersten Aktivierung erstellt.", "首次激活时创建一次。"},
    {"content", "Content", "Treść", "Inhalt", "内容"},
    {"grid", "Responsive grid", "Elastyczna siatka", "Responsives Raster", "响应式网格"},
    {"shrinking", "Safe shrinking", "Bezpieczne zmniejszanie", "Sicheres Verkleinern", "安全缩小"},
    {"assistant", "Assistant", "Asystent", "Assistent", "助手"},
    {"stack", "Stack", "Stos", "Stapel", "堆叠"},
    {"metadata", "Metadata", "Metadane", "Metadaten", "元数据"},
    {"actions", "Actions", "Akcje", "Aktionen", "操作"},
    {"same_classes", "The same classes work without JavaScript. Native links retain their destinations.", "Te same klasy działają bez JavaScript. Natywne linki zachowują cele.", "Dieselben Klassen funktionieren ohne JavaScript. Native Links behalten ihre Ziele.", "相同的样式类无需 JavaScript 即可工作。原生链接保留其目标。"},
}};

// This order, with pl first, is only the declared language list. The texts themselves are passed
// to FoundationMessage by position as en, pl, de, zh, so the two orders are independent.
constexpr std::string_view kLanguages = "pl,en,de,zh";
constexpr std::string_view kKeyPrefix = "foundation_shell.";

// How a page outside the application embeds a shared component as a custom element.
constexpr std::string_view kElementSample =
    "<script type=\"module\" src=\"/static/web-dist/elements/browser/main.js\"></script>\n"
    "<vorn-hero-badge logged-in=\"true\" panel-href=\"/app/\"></vorn-hero-badge>";

// The layout classes on a server-rendered page without scripts.
constexpr std::string_view kPageSample =
    "<main class=\"vorn-page-layout\" data-width=\"wide\">\n"
    "  <header class=\"vorn-page-header\"><h1>Title</h1></header>\n"
    "  <nav class=\"vorn-view-navigation\" aria-label=\"Pages\">\n"
    "    <a href=\"/overview\" aria-current=\"page\">Overview</a>\n"
    "    <a href=\"/settings\">Settings</a>\n"
    "  </nav>\n"
    "  <section class=\"vorn-grid\"><article class=\"vorn-surface\">Content</article></section>\n"
    "</main>";

// Key("home") gives foundation_shell.home. Message definitions and their uses both go through
// here, so changing the prefix keeps them in step.
std::string Key(std::string_view suffix) { return std::string(kKeyPrefix) + std::string(suffix); }

std::string Prop(std::string_view name, std::string value) {
  return FoundationCommand("prop:set", {{"name", std::string(name)}, {"value", std::move(value)}});
}

std::string Content(std::string body) {
  return FoundationCommand("content:set", {{"body", std::move(body)}});
}

// A component whose body is one content text with the shell key `suffix`.
std::string TextComponent(std::string id, std::string_view type, std::string_view suffix) {
  return Component(std::move(id), type, Text("content", Key(suffix)));
}

// The navigate command is rendered first and then becomes the body of on:activate. The destination
// must carry its catalogue, as in foundation.shell-directory.
std::string Navigate(std::string destination) {
  return FoundationCommand(
      "on:activate",
      {{"body", FoundationCommand("navigate", {{"destination", std::move(destination)}})}});
}

// A link-styled action labelled with the shell key `suffix` that opens `target`.
std::string LinkAction(std::string id, std::string_view suffix, std::string target) {
  // The label is a translation key, not a text, and the target goes to Navigate unchanged.
  return Component(std::move(id), "core.action",
                   Text("label", Key(suffix)) + Prop("intent", "link") +
                       Navigate(std::move(target)));
}

std::string State(std::string_view name, std::string_view type, std::string initial) {
  // The initial value is passed as text whatever the type: edit for the enum-based presentation,
  // false for a bool, and compact JSON for the labels object.
  return FoundationCommand("state:add", {{"name", std::string(name)},
                                         {"type", std::string(type)},
                                         {"initial-value", std::move(initial)}});
}

// The name is local to the page: conditions read it back as access.<name>. The permission is the
// qualified one, so it needs the foundation. prefix that Permission leaves out.
std::string Access(std::string name, std::string permission) {
  return FoundationCommand("access:use",
                           {{"name", std::move(name)}, {"permission", std::move(permission)}});
}

std::string CatalogueUse(std::string_view id) {
  return FoundationCommand("catalog:use", {{"id", std::string(id)}});
}

// Takes the bare name, because the command is placed inside the catalogue foundation. Pages ask
// for the same permission as foundation.<name>.
std::string Permission(std::string name) {
  return FoundationCommand("permission:define", {{"name", std::move(name)}});
}

std::string Destination(std::string_view page, std::string_view path) {
  // One page word yields both names: directory gives the destination shell-directory and the view
  // foundation-shell-directory. Page builds the view id and the context destination from the same
  // word, so the three must keep the same pattern.
  return FoundationCommand("destination:define", {{"name", "shell-" + std::string(page)},
                                                  {"view", "foundation-shell-" + std::string(page)},
                                                  {"path", std::string(path)},
                                                  {"access", "authenticated"}});
}

std::string CaptionField(std::string name) {
  // Each field is required, so Captions has to supply a value for every field declared here. Both
  // walk the same entries and use the same Manager names.
  return FoundationCommand("add", {{"name", std::move(name)},
                                   {"type", "foundation.shell-native-caption"},
                                   {"required", "true"}});
}

// Only underscores change: shop_order becomes shop-order. Permissions, component ids and caption
// keys all use this form, so definition and use have to go through the same function.
std::string Kebab(std::string_view entity) {
  std::string out(entity);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

// The position is zero-based in the sorted entries. This one name ties together an entry's access
// alias, its two caption fields, the members of the labels state and the field ids, so all loops
// must run over the same entries in the same order.
std::string Manager(size_t position) { return "manager" + std::to_string(position); }

// The page frame around `extra` declarations and the page's `content`.
std::string Page(std::string_view page, std::string_view title, std::string extra,
                 std::string content) {
  // The catalogues core and foundation are always declared here. Callers must leave them out of
  // their extra declarations, which is why DirectoryPage starts with both marked as seen.
  std::string body = CatalogueUse("core") + CatalogueUse("foundation");
  body += FoundationCommand("context:use", {{"destination", "foundation.shell-" + std::string(page)}});
  body += extra;
  // The screen comes after the extra declarations, so states and access names stand before the
  // content that reads them.
  body += FoundationCommand(
      "screen:add", {{"id", "main"}, {"body", Text("title", Key(title)) + Content(std::move(content))}});
  return FoundationCommand("view:add", {{"id", "foundation-shell-" + std::string(page)},
                                        {"format", "portable-ui/1.0"},
                                        {"body", std::move(body)}});
}

std::string FileName(std::string_view page) {
  return "foundation-shell-" + std::string(page) + ".view.vorn";
}

// Steps 1 to 5 of building the directory: default destinations, the navigation overrides, one
// entry per CRUD entity of the model, unknown navigation entities, then the sort.
Expected<std::vector<FoundationNavigation>> DirectoryEntries(
    std::span<const FoundationSurface> resolved, std::span<const FoundationSurface> managed,
    const FoundationNavigationMap& navigation) {
  // Filled in two passes, and the later assignment wins: first the generated lists, then the
  // explicit navigation.
  std::map<std::string, std::string, std::less<>> destinations;
  for (const FoundationSurface& surface : managed) {
    if (surface.Kind != "crud") continue;
    // A contract name of customer gives foundation.customer-list. With several managed crud
    // surfaces for one entity, the last one decides.
    destinations.insert_or_assign(surface.Entity, "foundation." + surface.ContractName() + "-list");
  }
  // Must follow the loop above so that an explicit destination replaces the generated one. It can
  // also supply a destination for an entity that has no managed surface at all.
  for (const auto& [entity, destination] : navigation) {
    destinations.insert_or_assign(entity, destination);
  }
  std::vector<FoundationNavigation> entries;
  // Entities that already have an entry. It removes duplicates in the loop below and afterwards
  // tells which navigation names are known, so it has to be complete before that second check.
  std::set<std::string, std::less<>> met;
  for (const FoundationSurface& surface : resolved) {
    // The kind is tested first, so an entity that appears only in other kinds, such as
    // nested_crud, never enters the set, and a navigation entry for it is reported as unknown.
    if (surface.Kind != "crud" || !met.insert(surface.Entity).second) continue;
    const auto it = destinations.find(surface.Entity);
    // An entity of the model must not silently drop out of the directory, so a missing destination
    // fails the whole build. Since resolved is walked in order, the first such entity is the one
    // reported.
    if (it == destinations.end()) {
      return FailInvalid(
          "foundation directory {} requires its generated manager or an explicit navigation:use "
          "destination",
          surface.Entity);
    }
    entries.push_back(FoundationNavigation{.Entity = surface.Entity, .Destination = it->second});
  }
  // The map iterates in byte order, so the same name is reported on every run when several are
  // unknown.
  for (const auto& [entity, destination] : navigation) {
    if (!met.contains(entity)) {
      return FailInvalid("foundation navigation references unknown CRUD entity {}", entity);
    }
  }
  // Entities are unique at this point, so sorting by entity alone gives one definite order. From
  // here on the position of an entry is its identity, because Manager numbers depend on it.
  std::ranges::sort(entries, {}, &FoundationNavigation::Entity);
  return entries;
}

std::string ShellCatalogue(std::span<const FoundationNavigation> entries, bool home_allowed) {
  // Defined even when there are no entries, because the directory page always asks for it to
  // choose its no-access message.
  std::string body = Permission("shell-directory-any");
  for (const FoundationNavigation& entry : entries) {
    body += Permission("shell-directory-" + Kebab(entry.Entity));
  }
  // The value held by this type is a translation key. The display component is told so through the
  // format, so the caption is shown as a translated message rather than as the raw key.
  body += FoundationCommand(
      "type:simple:add",
      {{"name", "shell-native-caption"},
       {"base", "short_text"},
       {"body", FoundationCommand("component:use", {{"mode", "display"},
                                                    {"name", "core.value"},
                                                    {"value-property", "value"},
                                                    {"settings", Prop("format", "translation-key")}})}});
  // These two values are the whole range of the presentation state. The initial value edit in
  // ComponentsPage has to remain one of them.
  body += FoundationCommand(
      "type:enum:add",
      {{"name", "shell-presentation-values"},
       {"invalid-message-key", "core.error.validation"},
       {"values", FoundationCommand("add", {{"value", "edit"}, {"label-key", Key("editor")}}) +
                      FoundationCommand("add", {{"value", "preview"}, {"label-key", Key("preview")}})}});
  // Builds on the enum declared just before and adds the edit component, so a field of this type
  // appears as a switch. The base is named with its catalogue even though it belongs to the same
  // one.
  body += FoundationCommand(
      "type:simple:add",
      {{"name", "shell-presentation"},
       {"base", "foundation.shell-presentation-values"},
       {"body", FoundationCommand("component:use", {{"mode", "edit"},
                                                    {"name", "core.choice-field"},
                                                    {"value-property", "value"},
                                                    {"settings", Prop("format", "switch")}})}});
  body += Destination("directory", "/admin");
  body += Destination("components", "/components");
  // Follows the same flag that decides in FoundationShellSources whether the home view is added.
  // If the two differed, the destination would name a view that is not there, or the view would
  // have no destination.
  if (home_allowed) body += Destination("home", "/");
  // Each entry gives two fields: entry 0 gives manager0Name and manager0Description. With no
  // entries the object type is still declared, with no fields, because the labels state refers to
  // it.
  std::string captions;
  for (size_t m = 0; m < entries.size(); ++m) {
    captions += CaptionField(Manager(m) + "Name");
    captions += CaptionField(Manager(m) + "Description");
  }
  body += FoundationCommand("type:object:add",
                            {{"name", "shell-captions"}, {"fields", std::move(captions)}});
  std::string messages;
  // All messages are emitted regardless of the flag for the home page, so its texts are present
  // even when that page is not.
  for (const Texts& texts : kShellMessages) {
    messages += FoundationMessage(Key(texts.key), texts.en, texts.pl, texts.de, texts.zh);
  }
  return FoundationCommand("catalog:define", {{"id", "foundation"}, {"body", std::move(body)}}) +
         FoundationCommand("translations:define",
                           {{"languages", std::string(kLanguages)}, {"body", std::move(messages)}});
}

// The page is the same for every model. Its two links go to the directory and the components page,
// whose destinations are defined whether or not home is allowed.
std::string HomePage() {
  std::string content = TextComponent("workspace-description", "core.text", "home_description");
  content += TextComponent("administration", "core.heading", "administration");
  content += TextComponent("administration-description", "core.text", "administration_description");
  content += LinkAction("open-managers", "managers", "foundation.shell-directory");
  content += TextComponent("developer", "core.heading", "developer");
  content += TextComponent("developer-description", "core.text", "developer_description");
  content += LinkAction("open-components", "components", "foundation.shell-components");
  return Page("home", "home", "", std::move(content));
}

// The captions state: two translation keys per entry, compact, members in byte order.
std::string Captions(std::span<const FoundationNavigation> entries) {
  // The map sorts names as bytes, not by number: manager0Description precedes manager0Name, and
  // with eleven or more entries manager10Name comes before manager1Name. That is harmless because
  // readers look members up by name.
  std::map<std::string, std::string, std::less<>> members;
  for (size_t m = 0; m < entries.size(); ++m) {
    // For shop_order the two values are entity.shop-order.manager.title and
    // entity.shop-order.manager.description. They are keys outside the shell's own messages, so
    // the shell does not define them.
    const std::string prefix = "entity." + Kebab(entries[m].Entity) + ".manager.";
    members.emplace(Manager(m) + "Name", prefix + "title");
    members.emplace(Manager(m) + "Description", prefix + "description");
  }
  return json::WriteCompact(json::Value::FromMap(members));
}

Expected<std::string> DirectoryPage(std::span<const FoundationNavigation> entries) {
  std::string extra;
  // Seeded with the catalogues that Page already declares, so they are not declared twice.
  std::set<std::string, std::less<>> catalogues = {"core", "foundation"};
  std::string managers;
  for (size_t m = 0; m < entries.size(); ++m) {
    const FoundationNavigation& entry = entries[m];
    const std::string manager = Manager(m);
    // The entry at position 0 for shop_order gets the alias manager0 on the permission
    // foundation.shell-directory-shop-order, which ShellCatalogue defines from the same entries.
    extra += Access(manager, "foundation.shell-directory-" + Kebab(entry.Entity));
    // The first dot separates the catalogue from the rest, so foundation.customer-list belongs to
    // foundation. Generated destinations always contain one; only a destination from the
    // navigation map can fail here.
    const size_t dot = entry.Destination.find('.');
    if (dot == std::string::npos) {
      return FailInvalid("foundation navigation requires a qualified destination: {}",
                         entry.Destination);
    }
    const std::string_view catalogue = std::string_view(entry.Destination).substr(0, dot);
    // The insert reports whether the catalogue is new, so several entries into one catalogue
    // declare it once, at the first of them.
    if (catalogues.insert(std::string(catalogue)).second) extra += CatalogueUse(catalogue);
    // The slot shows the entry's name and description from the labels state. The state is declared
    // after this loop but still before the content, because Page puts all extra declarations ahead
    // of the screen.
    const std::string slot =
        FoundationCommand("field:add", {{"id", manager + "Name"},
                                        {"from", "state.labels." + manager + "Name"},
                                        {"mode", "display"}}) +
        FoundationCommand("field:add", {{"id", manager + "Description"},
                                        {"from", "state.labels." + manager + "Description"},
                                        {"mode", "display"}});
    // An entry is shown only when its own access is true, so accounts see different subsets of one
    // generated page. The name and description fill the content slot, while the label is the
    // shared open text.
    managers += Component(
        "manager-" + Kebab(entry.Entity), "core.action",
        Text("label", Key("open")) + Prop("intent", "link") +
            When("visible:when", "access." + manager, "true") +
            FoundationCommand("slot:set", {{"name", "content"}, {"body", slot}}) +
            Navigate(entry.Destination));
  }
  // A permission of its own, not computed here from the individual ones. The no-access message
  // depends on this one alone, so whoever grants a single manager has to grant this one as well.
  extra += Access("anyManager", "foundation.shell-directory-any");
  extra += State("labels", "foundation.shell-captions", Captions(entries));

  std::string content = TextComponent("directory-description", "core.text", "directory_description");
  content += Component("manager-directory", "core.navigation",
                       Text("label", Key("directory_navigation")) + Content(std::move(managers)));
  // Sits beside the navigation and has the opposite condition to an entry, so it appears only when
  // the general directory access is false.
  content += Component(
      "directory-no-access", "core.stack",
      When("visible:when", "access.anyManager", "false") +
          Content(TextComponent("no-access-title", "core.heading", "no_access_title") +
                  TextComponent("no-access-body", "core.text", "no_access_body")));
  return Page("directory", "directory", std::move(extra), std::move(content));
}

std::string Anchor(std::string id, std::string_view suffix, std::string target) {
  // The target is the id of a component on the same page, not a destination. ComponentsPage
  // creates both targets, angular-layout and static-layout, further down; renaming one there means
  // changing it here too.
  return Component(std::move(id), "core.anchor", Text("label", Key(suffix)) + Prop("target", std::move(target)));
}

// The rest goes behind the label unchanged, which lets the disabled tab add a condition ahead of
// its content.
std::string Tab(std::string id, std::string_view label, std::string rest) {
  return Component(std::move(id), "core.tab", Text("label", Key(label)) + std::move(rest));
}

std::string Stack(std::string id, std::string body) {
  return Component(std::move(id), "core.stack", std::move(body));
}

std::string ComponentsPage() {
  // The four states drive the live examples. The starting tab, brief, equals the id of the first
  // tab, so the two must be renamed together.
  std::string extra = State("draft", "short_text", R"("")");
  extra += State("tab", "short_text", "brief");
  extra += State("presentation", "foundation.shell-presentation", "edit");
  // No command on this page writes this state, so it stays false and keeps the tab that requires
  // it disabled.
  extra += State("unavailable", "bool", "false");

  std::string content = TextComponent("component-description", "core.text", "components_description");
  content += Component("element-example", "core.code", Prop("content", std::string(kElementSample)));
  content += TextComponent("why-components", "core.heading", "why");
  content += TextComponent("benefit-node", "core.text", "node");
  content += TextComponent("benefit-payload", "core.text", "payload");
  content += TextComponent("benefit-shared", "core.text", "shared");
  content += TextComponent("navigation-layout", "core.heading", "navigation_layout");
  content += TextComponent("navigation-description", "core.text", "navigation_description");
  content += Component("example-links", "core.navigation",
                       Text("label", Key("example_pages")) +
                           Content(Anchor("angular-link", "angular", "angular-layout") +
                                   Anchor("static-link", "html", "static-layout")));
  // Only the label is given. Which control appears follows from the state's type,
  // foundation.shell-presentation, whose edit component is a switch.
  content += FoundationCommand("field:add", {{"id", "example-presentation"},
                                             {"from", "state.presentation"},
                                             {"mode", "edit"},
                                             {"body", Text("label", Key("presentation"))}});
  // Placed inside the brief tab below. The value lives in the page state, not in the tab's
  // content.
  const std::string draft = FoundationCommand("field:add", {{"id", "example-draft"},
                                                            {"from", "state.draft"},
                                                            {"mode", "edit"},
                                                            {"body", Text("label", Key("draft"))}});
  std::string tabs = Tab("brief", "brief", Content(draft));
  tabs += Tab("sources", "sources",
              Content(TextComponent("sources-content", "core.text", "created_once")));
  tabs += Tab("disabled", "unavailable",
              When("enabled:when", "state.unavailable", "true") +
                  Content(TextComponent("disabled-content", "core.text", "unavailable")));
  // The selection runs in a circle: bind:add feeds state.tab into the tabs, and on:change writes
  // the event's value back to it. Without the second part a click would leave the state at brief.
  content += Component(
      "example-tabs", "core.tabs",
      Text("label", Key("materials")) +
          FoundationCommand("bind:add", {{"property", "value"}, {"from", "state.tab"}}) +
          FoundationCommand("on:change",
                            {{"body", FoundationCommand("state:set", {{"name", "tab"}, {"from", "event"}})}}) +
          Content(std::move(tabs)));
  // This stack and the next are built first as plain text because both become children of one
  // adaptive layout below, main part before the aside.
  const std::string main_example =
      Stack("main-example", Content(TextComponent("content-example", "core.heading", "content") +
                                    TextComponent("grid-example", "core.text", "grid") +
                                    TextComponent("shrinking-example", "core.text", "shrinking")));
  const std::string aside_example =
      Stack("aside-example", Content(TextComponent("assistant-example", "core.heading", "assistant") +
                                     TextComponent("stack-example", "core.text", "stack") +
                                     TextComponent("metadata-example", "core.text", "metadata") +
                                     TextComponent("actions-example", "core.text", "actions")));
  content += Stack("angular-layout",
                   FoundationCommand("layout:set", {{"flow", "adaptive"}, {"spacing", "normal"}}) +
                       Content(main_example + aside_example));
  // The target of the static-link anchor. The sample markup is passed as the content property of a
  // core.code component, in the same way as the element sample above.
  content += Stack(
      "static-layout",
      Content(TextComponent("html-example", "core.heading", "html") +
              TextComponent("html-description", "core.text", "same_classes") +
              Component("static-example", "core.code", Prop("content", std::string(kPageSample)))));
  return Page("components", "components", std::move(extra), std::move(content));
}

}  // namespace

Expected<FoundationShell> FoundationShellSources(std::span<const FoundationSurface> resolved,
                                                 std::span<const FoundationSurface> managed,
                                                 const FoundationNavigationMap& navigation,
                                                 bool home_allowed) {
  // The two steps that can fail come first, so an error returns before any part of the result
  // exists. Entry errors therefore take precedence over a destination without a catalogue.
  VORN_ASSIGN_OR_RETURN(std::vector<FoundationNavigation> entries,
                        DirectoryEntries(resolved, managed, navigation), "");
  VORN_ASSIGN_OR_RETURN(std::string directory, DirectoryPage(entries), "");
  FoundationShell shell;
  shell.Catalogue = ShellCatalogue(entries, home_allowed);
  shell.Views.emplace(FileName("directory"), std::move(directory));
  shell.Views.emplace(FileName("components"), ComponentsPage());
  // The components page and the directory are added in any case; only home depends on the flag, in
  // step with its destination in the catalogue.
  if (home_allowed) shell.Views.emplace(FileName("home"), HomePage());
  // Moved last, because the catalogue and the directory page read the same entries above.
  shell.Navigation = std::move(entries);
  return shell;
}

// The map is taken by value and extended in place, so a caller that keeps its own copy sees no
// change. On failure the partly extended copy is dropped.
Expected<FoundationViewMap> AddFoundationShellViews(FoundationViewMap views,
                                                    const FoundationViewMap& shell) {
  for (const auto& [name, source] : shell) {
    // emplace leaves an existing view untouched and reports the clash, so a shell view never
    // replaces one from the caller. The shell map is walked in byte order, which fixes the name
    // that is reported.
    if (!views.emplace(name, source).second) {
      return FailInvalid("duplicate foundation shell view {}", name);
    }
  }
  return views;
}

}  // namespace vorn::viewdocument
