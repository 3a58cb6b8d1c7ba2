/*
 * Runs ParseDashboard on small scripts and compares the outcome as text. Read parses a navigation
 * and a home script against one sample model and renders the dashboard, or its error, as lines, so
 * a case is only input strings and an expected string. Tables that vary the scripts go through
 * Check, while those that vary the route, the roles or the statement loop over a local table. The
 * expected strings are whole renderings, so a change to Describe's format or to the entities,
 * modules and roles in Shop shifts expectations in several tests. The model is const and built on
 * the first Read, so tests can run in any order.
 */
#include "scripts/sservices/smodel/smodelcommands/appmodulec/dashboard.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "scripts/sservices/smodel/smodelcommands/appmodulec/dashboard_test_model.h"

namespace vorn::appmodulec {
namespace {

using testmodel::Read;

// Rows are written positionally, so the field order is part of every table: reordering the strings
// would still compile and swap the scripts. An empty string stands for a script that is not run.
struct Case {
  std::string navigation;
  std::string home;
  std::string want;  // the description of the read, or "error: " and its message
};

// A want ending in "\n" after "error: " is the first line of a decoder failure, followed by
// its usage listing.
void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // All rows share the two expectations below, so the trace is what tells a failing row apart.
    SCOPED_TRACE("navigation: " + c.navigation + "\nhome: " + c.home);
    const std::string got = Read(c.navigation, c.home);
    // Both conditions are needed. A rendered dashboard also ends in a line feed, and the prefix
    // test keeps it on the exact comparison; an ordinary error has no line feed at its end. For
    // --icon=star the result must begin with the "-icon" line followed by "Usage of ", and the
    // listing after that is left to StatementOptions.
    if (c.want.starts_with("error: ") && c.want.ends_with('\n')) {
      EXPECT_TRUE(got.starts_with(c.want + "Usage of ")) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

// The route is trimmed before it is checked, so "  /admin \t" is stored as "/admin" and a route of
// blanks fails like an empty one. A lone "/" is enough to pass. The message has no "navigation: "
// or "home: " in front, because it belongs to neither script.
TEST(ParseDashboard, Route) {
  const struct {
    std::string route;
    std::string want;
  } cases[] = {
      {"/admin", "route /admin\n"},
      {"  /admin \t", "route /admin\n"},
      {"/", "route /\n"},
      {"admin", "error: --route must be an absolute SPA route"},
      {"", "error: --route must be an absolute SPA route"},
      {"  \n", "error: --route must be an absolute SPA route"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route);
    // The route is passed explicitly, since Read would otherwise fill in "/admin" and the rejected
    // routes would never be tried.
    EXPECT_EQ(Read("", "", c.route), c.want);
    // Blank scripts are not run at all.
    EXPECT_EQ(Read(" \n\t", "\n\n", c.route), c.want);
  }
}

// Items go to the group declared last and keep their written order. The targets pass because of
// what Shop gives them: product has a crud module for the entity link, product.catalog and
// order.mine are of types my_crud and personal_row_crud, and account is a settings module. In the
// second row the extra blanks in "group  g   G  []" are the stored ones next to Describe's
// separators, while --entity=Product comes out as "product", the name of the entity found.
TEST(ParseDashboard, Navigation) {
  Check({
      {R"(group:add --name=shop --label=Shop
link:add --label=Products --entity=product
link:add --label=Catalogue --module=product.catalog
link:add --label="My orders" --module=order.mine
link:add --label=Account --app-module=account
action:add --label=Password --action=iam.change_password
group:add --name=me --label="Signed in" --roles="admin, customer_service"
action:add --label="Log out" --action=iam.logout
)",
       "", R"(route /admin
group shop Shop []
  Products: entity=product
  Catalogue: module=product.catalog
  My orders: module=order.mine
  Account: app-module=account
  Password: action=iam.change_password
group me Signed in [admin|customer_service]
  Log out: action=iam.logout
)"},
      // Texts are stored as written; the entity is found by any name form.
      {"group:add --name=' g ' --label=' G '\nlink:add --label=' P ' --entity=Product", "",
       "route /admin\ngroup  g   G  []\n   P : entity=Product\n"},
      // A group and a section may share a name.
      {"group:add --name=main --label=Main\nsection:add --name=main --type=grid", "",
       "route /admin\ngroup main Main []\nsection main grid []\n"},
  });
}

TEST(ParseDashboard, NavigationErrors) {
  // Items need an open group, so most rows start with this valid one and the error then comes from
  // the line after it. The closing line feed lets a statement be appended directly, and writing
  // the string twice gives the duplicate group.
  const std::string group = "group:add --name=g --label=G\n";
  Check({
      {"link:add --label=P --entity=product", "",
       "error: navigation: link:add requires a preceding group:add"},
      {"action:add --label=Out --action=iam.logout", "",
       "error: navigation: action:add requires a preceding group:add"},
      {"group:add --label=G", "", "error: navigation: group:add requires --name and --label"},
      {"group:add --name=g", "", "error: navigation: group:add requires --name and --label"},
      {group + group, "", "error: navigation: duplicate group \"g\""},
      {group + "link:add --entity=product", "", "error: navigation: link:add requires --label"},
      {group + "link:add --label=P", "",
       "error: navigation: requires exactly one of --entity, --module or --app-module"},
      {group + "link:add --label=P --entity=product --module=product.catalog", "",
       "error: navigation: requires exactly one of --entity, --module or --app-module"},
      {group + "link:add --label=P --entity=product --app-module=account", "",
       "error: navigation: requires exactly one of --entity, --module or --app-module"},
      // A blank entity counts as given for the link, not for the source.
      {group + "link:add --label=P --entity=' '", "",
       "error: navigation: requires exactly one of --entity or --module"},
      {group + "link:add --label=P --entity=invoice", "",
       "error: navigation: unknown entity \"invoice\""},
      {group + "link:add --label=People --entity=customer", "",
       "error: navigation: entity link \"People\" requires entity \"customer\" to define crud"},
      {group + "link:add --label=Products --module=product.crud", "",
       "error: navigation: module link \"Products\" targets \"product.crud\", which has no "
       "generated SPA route"},
      {group + "link:add --label=Store --app-module=store", "",
       "error: navigation: app-module link \"Store\" must target a settings module"},
      {group + "link:add --label=Later --app-module=later_settings", "",
       "error: navigation: app-module link \"Later\" must target a settings module"},
      {group + "link:add --label=Account --app-module=Account", "",
       "error: navigation: app-module link \"Account\" must target a settings module"},
      {group + "action:add --action=iam.logout", "",
       "error: navigation: unsupported dashboard action \"iam.logout\""},
      {group + "action:add --label=Out --action=iam.Logout", "",
       "error: navigation: unsupported dashboard action \"iam.Logout\""},
      {group + "action:add --label=Out", "",
       "error: navigation: unsupported dashboard action \"\""},
      {"section:add --name=s --type=list", "",
       "error: navigation: section:add requires --name and --type=cards|grid"},
      {"section:add --type=cards", "",
       "error: navigation: section:add requires --name and --type=cards|grid"},
      {"section:add --name=s --type=Cards", "",
       "error: navigation: section:add requires --name and --type=cards|grid"},
      {"section:add --name=s --type=cards\nsection:add --name=s --type=grid", "",
       "error: navigation: duplicate section \"s\""},
      {"page:add --name=p", "", "error: navigation: Unknown command: page:add"},
      {"group:add --name=g --label=G --icon=star", "",
       "error: navigation: flag provided but not defined: -icon\n"},
      {group + "link:add --label=P --entity=1product", "",
       "error: navigation: command panic: name first char must be a letter for name "
       "'1product'"},
      // The first failing line ends the script: the second error is never reached.
      {"group:add --name=g\nsection:add --name=s --type=list", "",
       "error: navigation: group:add requires --name and --label"},
  });
}

// The text must hold exactly one dot with something on both sides. The entity is looked up before
// the module, so invoice.crud is reported for its entity, and product.Catalog fails because module
// names are matched with case. In the last row trimming serves the lookup only: the link keeps the
// text as written, blanks included.
TEST(ParseDashboard, ModuleForm) {
  const std::string group = "group:add --name=g --label=G\n";
  Check({
      {group + "link:add --label=P --module=product", "",
       "error: navigation: module must use entity.module form, got \"product\""},
      {group + "link:add --label=P --module=product.crud.extra", "",
       "error: navigation: module must use entity.module form, got \"product.crud.extra\""},
      {group + "link:add --label=P --module=product.", "",
       "error: navigation: module must use entity.module form, got \"product.\""},
      {group + "link:add --label=P --module='.catalog'", "",
       "error: navigation: module must use entity.module form, got \".catalog\""},
      {group + "link:add --label=P --module=invoice.crud", "",
       "error: navigation: module \"invoice.crud\" has unknown entity"},
      {group + "link:add --label=P --module=product.Catalog", "",
       "error: navigation: unknown module \"product.Catalog\""},
      // Blanks around the whole text are dropped before it is split.
      {group + "link:add --label=P --module=' product.catalog '", "",
       "route /admin\ngroup g G []\n  P: module= product.catalog \n"},
  });
}

// Groups and sections must treat roles alike, so each row is run through both statements. Items
// are trimmed and keep their order, and repeats are found after trimming, which is why "admin,
// admin " is refused. A malformed list is quoted whole in the error, an unknown role by itself.
TEST(ParseDashboard, Roles) {
  // The want is either the bracketed list that Describe prints or an error without its script
  // prefix, so that one string serves both statements.
  const struct {
    std::string roles;
    std::string want;
  } cases[] = {
      {"", "[]"},
      {"  ", "[]"},
      {"admin", "[admin]"},
      {"admin, editor", "[admin|editor]"},
      {" editor ,admin ", "[editor|admin]"},
      {"customer_service", "[customer_service]"},
      {"admin,,editor", "error: invalid roles \"admin,,editor\""},
      {"admin,admin", "error: invalid roles \"admin,admin\""},
      {"admin, admin ", "error: invalid roles \"admin, admin \""},
      {"admin,", "error: invalid roles \"admin,\""},
      // Every item is checked for emptiness and repeats before any is looked up.
      {"nobody,,admin", "error: invalid roles \"nobody,,admin\""},
      {"Admin", "error: unknown role \"Admin\""},
      {"admin,customerservice", "error: unknown role \"customerservice\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.roles);
    // The single quotes carry blanks and commas into the option as one value; unquoted, "admin,
    // editor" would be split at the blank.
    const std::string group = Read("group:add --name=g --label=G --roles='" + c.roles + "'", "");
    const std::string section =
        Read("section:add --name=s --type=cards --roles='" + c.roles + "'", "");
    if (c.want.starts_with("error: ")) {
      // Drops the 7 characters of "error: " so that the script name can go between: "error:
      // unknown role \"Admin\"" becomes "error: navigation: unknown role \"Admin\"".
      const std::string message = c.want.substr(7);
      EXPECT_EQ(group, "error: navigation: " + message);
      EXPECT_EQ(section, "error: navigation: " + message);
    } else {
      EXPECT_EQ(group, "route /admin\ngroup g G " + c.want + "\n");
      EXPECT_EQ(section, "route /admin\nsection s cards " + c.want + "\n");
    }
  }
}

// The home script adds to the dashboard that the navigation script began, and its errors start
// with "home: ".
TEST(ParseDashboard, HomeContinuesNavigation) {
  // Leaves group g and section top as the last ones declared, so the rows can tell which of the
  // two is still open when the home script starts.
  const std::string navigation =
      "group:add --name=g --label=G\nsection:add --name=top --type=cards\n";
  // The widget row has no section:add of its own and still lands in top, so the open section
  // carries over. In the row declaring group h, h is printed above top although it was declared
  // later, because Describe lists all groups before the sections.
  Check({
      // Only the current group is cleared between the scripts.
      {navigation, "link:add --label=P --entity=product",
       "error: home: link:add requires a preceding group:add"},
      {navigation, "action:add --label=Out --action=iam.logout",
       "error: home: action:add requires a preceding group:add"},
      {navigation,
       "widget:add --name=n --type=metric --label=Orders --entity=order --aggregate=count",
       "route /admin\ngroup g G []\nsection top cards []\n"
       "  name=n type=metric label=Orders entity=order aggregate=count\n"},
      // Names stay taken across the scripts; the home script may declare groups of its own.
      {navigation, "group:add --name=g --label=Again", "error: home: duplicate group \"g\""},
      {navigation, "section:add --name=top --type=grid", "error: home: duplicate section \"top\""},
      {navigation, "group:add --name=h --label=H\nlink:add --label=P --entity=product",
       "route /admin\ngroup g G []\ngroup h H []\n  P: entity=product\nsection top cards []\n"},
      // Both scripts know all six statements.
      {"section:add --name=s --type=cards\nwidget:add --name=w --type=ai_chat --label=Ask", "",
       "route /admin\nsection s cards []\n  name=w type=ai_chat label=Ask\n"},
      {"", "group:add --name=g --label=G\nlink:add --label=P --entity=product",
       "route /admin\ngroup g G []\n  P: entity=product\n"},
  });
}

// The options of the six statements and their help texts, as the usage listing of a line with
// an unknown option shows them.
TEST(ParseDashboard, StatementOptions) {
  // Builds the part after "Usage of group:add:". The pair {"label", "group label"} gives a line
  // feed, "  -label string", another line feed, and the help text after four blanks and a tab.
  // Putting the line feed first leaves none at the end, as the exact comparison requires. Pairs
  // are not sorted here, so they must be written in the listing's alphabetical order.
  const auto usage = [](std::initializer_list<std::pair<std::string, std::string>> options) {
    std::string out;
    for (const auto& [name, help] : options) out += "\n  -" + name + " string\n    \t" + help;
    return out;
  };
  const struct {
    std::string statement;
    std::string want;
  } cases[] = {
      {"group:add",
       usage({{"label", "group label"}, {"name", "group name"}, {"roles", "visible roles"}})},
      {"link:add", usage({{"app-module", "application module"},
                          {"entity", "entity"},
                          {"label", "label"},
                          {"module", "module"}})},
      {"action:add", usage({{"action", "action"}, {"label", "label"}})},
      {"section:add", usage({{"name", "name"}, {"roles", "roles"}, {"type", "type"}})},
      {"widget:add", usage({{"aggregate", "aggregate"},
                            {"bucket", "bucket"},
                            {"chart", "chart"},
                            {"entity", "entity"},
                            {"field", "field"},
                            {"fields", "fields"},
                            {"group-by", "group"},
                            {"label", "label"},
                            {"limit", "limit"},
                            {"module", "module"},
                            {"name", "name"},
                            {"order-by", "order"},
                            {"query", "query"},
                            {"type", "type"}})},
      {"widget:entity:add", usage({{"entity", "entity"},
                                   {"fields", "fields searched"},
                                   {"limit", "result limit"},
                                   {"module", "module"}})},
  };
  // The unknown option is reported even for link:add without a group and group:add without a name,
  // so options are parsed before a statement checks its own requirements.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    // Compared directly, because Check would stop at "Usage of " and let a changed option or help
    // text pass.
    EXPECT_EQ(Read(c.statement + " --bogus", ""),
              "error: navigation: flag provided but not defined: -bogus\nUsage of " + c.statement +
                  ":" + c.want);
  }
}

}  // namespace
}  // namespace vorn::appmodulec
