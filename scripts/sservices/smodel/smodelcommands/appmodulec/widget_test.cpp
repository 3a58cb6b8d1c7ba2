/*
 * Runs small scripts of the dashboard language and compares the widgets they build, or the error
 * they end in, as plain text. Widgets puts a section before a script, runs it through Read of the
 * test model and strips the result down to its widget lines; Check does this for a table of cases.
 * The cases pin the exact wording of errors and, where an input has several faults, which one is
 * reported. The last two tests use no script and call DashboardWidgetFields, ExposedFields and
 * ValidateModuleWidgetFields on values built in place.
 */
#include "scripts/sservices/smodel/smodelcommands/appmodulec/widget.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "scripts/sservices/smodel/smodelcommands/appmodulec/dashboard_test_model.h"
#include "testing/expected_matchers.h"

namespace vorn::appmodulec {
namespace {

using testmodel::Read;

// Ends in a line feed so that the first statement of a script can be put right behind it.
constexpr std::string_view kSection = "section:add --name=top --type=cards\n";

// One script and its expected outcome. A want for a successful run ends each widget line with a
// line feed, since Widgets adds one to every line it keeps; a want for an error has none, unless
// just the first line of the message is to be matched.
struct Case {
  std::string home;  // run after kSection, unless it begins with "!"
  std::string want;  // the widgets of the first section, one a line, or "error: " and the message
};

// Turns a script into the text that a Case compares. An error comes back whole; otherwise
// everything up to and including the first section line is cut off and the rest loses two spaces
// of indent, so "  name=find type=search label=Find" becomes "name=find type=search label=Find".
// The line of a second section would stay in the text, so a script whose widgets are compared
// should leave one section.
std::string Widgets(std::string_view home) {
  const bool bare = home.starts_with('!');
  // A bare script is run without its mark and without the section, which is how a test reaches the
  // state where no section has been added yet.
  const std::string script =
      bare ? std::string(home.substr(1)) : std::string(kSection) + std::string(home);
  const std::string got = Read("", script);
  // An error holds no section line to search for, so it must leave before the cutting below.
  if (got.starts_with("error: ")) return got;
  // Drop the route and the first section line; keep what follows, unindented.
  std::string out;
  // The line feed is part of the search text so that the word counts just at the start of a line,
  // not inside a label or a name. The route line before it supplies that line feed.
  std::size_t start = got.find("\nsection ");
  // Searching from start + 1 steps over the line feed just found; the next one ends the section
  // line, and the position after it is where the widgets begin. If nothing follows the section
  // line, start equals got.size() and the loop is not entered.
  start = got.find('\n', start + 1) + 1;
  for (std::size_t at = start; at < got.size();) {
    // Each line of the text must end in a line feed, because both the length of the line and the
    // start of the next one are taken from its position.
    const std::size_t end = got.find('\n', at);
    const std::string line = got.substr(at, end - at);
    // At most two spaces are removed, so a line indented more deeply would still differ from the
    // want.
    out += (line.starts_with("  ") ? line.substr(2) : line) + "\n";
    at = end + 1;
  }
  return out;
}

// Goes on to the next case after a mismatch, since EXPECT macros do not end the test, and the
// trace prints the script that belongs to each failure.
void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    const std::string got = Widgets(c.home);
    // A want ending in a line feed after "error: " is the first line of a decoder failure,
    // followed by its usage listing.
    if (c.want.starts_with("error: ") && c.want.ends_with('\n')) {
      // Beyond the first line just the opening words of the listing are compared, so adding an
      // option to the statement does not break the case. For a want ending in "-size" and a line
      // feed, the text has to go on with "Usage of ".
      EXPECT_TRUE(got.starts_with(c.want + "Usage of ")) << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

// The scripts leave out options such as --aggregate, and gauge is no widget type at all, yet the
// answer is the same for each type. This pins that a missing section is reported ahead of faults
// in the widget itself.
TEST(WidgetAdd, NeedsSection) {
  for (const std::string type : {"metric", "chart", "table", "ai_chat", "search", "gauge"}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(Widgets("!widget:add --name=w --label=W --entity=order --type=" + type),
              "error: home: widget:add requires a preceding section:add");
  }
}

// Each case is a single statement that fails, and the want holds the message with its "home: "
// prefix. An omitted --type is reported as an empty type name, and types match by exact case, so
// Metric is refused as gauge is. The --size case fails while options are decoded, which is why its
// want ends in a line feed and a usage listing follows.
TEST(WidgetAdd, SourceAndCommonChecks) {
  Check({
      {"widget:add --name=w --type=metric --label=W --aggregate=count",
       "error: home: requires exactly one of --entity or --module"},
      // The source is checked before the name and the type.
      {"widget:add --type=gauge", "error: home: requires exactly one of --entity or --module"},
      {"widget:add --name=w --type=metric --label=W --entity=order --module=order.crud "
       "--aggregate=count",
       "error: home: requires exactly one of --entity or --module"},
      {"widget:add --name=w --type=metric --label=W --entity=invoice --aggregate=count",
       "error: home: unknown entity \"invoice\""},
      {"widget:add --name=w --type=metric --label=W --module=order --aggregate=count",
       "error: home: module must use entity.module form, got \"order\""},
      {"widget:add --type=metric --label=W --entity=order --aggregate=count",
       "error: home: widget:add requires --name and --label"},
      {"widget:add --name=w --type=metric --entity=order --aggregate=count",
       "error: home: widget:add requires --name and --label"},
      {"widget:add --name=w --type=gauge --label=W --entity=order",
       "error: home: unsupported widget type \"gauge\""},
      {"widget:add --name=w --label=W --entity=order", "error: home: unsupported widget type \"\""},
      {"widget:add --name=w --type=Metric --label=W --entity=order",
       "error: home: unsupported widget type \"Metric\""},
      {"widget:add --name=w --type=metric --label=W --entity=order --aggregate=count --size=2",
       "error: home: flag provided but not defined: -size\n"},
  });
}

// The cases show count without a field and sum, min and max with one, while count with a field is
// refused. Whether a field suits an aggregate depends on the field: sum takes total but not
// status, and avg does not take placed_at. Aggregates match by exact case, so Sum is invalid.
// Leaving out --field for sum has no message of its own; the empty name fails when it is parsed,
// and the panic is reported as an error.
TEST(WidgetAdd, Metric) {
  Check({
      {"widget:add --name=orders --type=metric --label=Orders --entity=order --aggregate=count",
       "name=orders type=metric label=Orders entity=order aggregate=count\n"},
      {"widget:add --name=revenue --type=metric --label=Revenue --entity=order --aggregate=sum "
       "--field=total",
       "name=revenue type=metric label=Revenue entity=order aggregate=sum field=total\n"},
      // The field is found in any name form and stored as written.
      {"widget:add --name=low --type=metric --label=Low --entity=product --aggregate=min "
       "--field=Stock",
       "name=low type=metric label=Low entity=product aggregate=min field=Stock\n"},
      {"widget:add --name=n --type=metric --label=N --entity=review --aggregate=max "
       "--field=rating",
       "name=n type=metric label=N entity=review aggregate=max field=rating\n"},
      {"widget:add --name=n --type=metric --label=N --entity=order --aggregate=count "
       "--field=total",
       "error: home: count does not accept --field"},
      {"widget:add --name=n --type=metric --label=N --entity=order --aggregate=total",
       "error: home: invalid aggregate \"total\""},
      {"widget:add --name=n --type=metric --label=N --entity=order",
       "error: home: invalid aggregate \"\""},
      {"widget:add --name=n --type=metric --label=N --entity=order --aggregate=Sum",
       "error: home: invalid aggregate \"Sum\""},
      {"widget:add --name=n --type=metric --label=N --entity=order --aggregate=sum "
       "--field=status",
       "error: home: field \"status\" does not support sum"},
      {"widget:add --name=n --type=metric --label=N --entity=order --aggregate=avg "
       "--field=placed_at",
       "error: home: field \"placed_at\" does not support avg"},
      {"widget:add --name=n --type=metric --label=N --entity=order --aggregate=sum "
       "--field=paid",
       "error: home: entity \"order\" has no field \"paid\""},
      // A relation is no field.
      {"widget:add --name=n --type=metric --label=N --entity=order --aggregate=sum "
       "--field=customer",
       "error: home: entity \"order\" has no field \"customer\""},
      {"widget:add --name=n --type=metric --label=N --entity=order --aggregate=sum",
       "error: home: command panic: name first char must be a letter for name ''"},
      {"widget:add --name=n --type=metric --label=N --entity=order --aggregate=count "
       "--order-by='total desc'",
       "error: home: metric does not accept chart, group-by, bucket, fields, limit, or order-by"},
      {"widget:add --name=n --type=metric --label=N --entity=order --aggregate=count --limit=5",
       "error: home: metric does not accept chart, group-by, bucket, fields, limit, or order-by"},
      {"widget:add --name=n --type=metric --label=N --entity=order --aggregate=count --chart=bar",
       "error: home: metric does not accept chart, group-by, bucket, fields, limit, or order-by"},
  });
}

// A bucket needs two things, a known word and a date-time field to group by. With --bucket=year on
// placed_at the word is at fault; with --bucket=day on status the word is fine and the field is at
// fault. The aggregates min and max, which a metric takes, are refused for a chart, and a missing
// --chart gives the same message as an unknown one.
TEST(WidgetAdd, Chart) {
  // Ends in a space so that a case can append its options. The created_at case needs the product
  // entity and therefore writes its statement out in full.
  const std::string chart = "widget:add --name=c --type=chart --label=C --entity=order ";
  Check({
      {chart + "--aggregate=avg --field=total --chart=bar --group-by=status",
       "name=c type=chart label=C entity=order aggregate=avg field=total chart=bar "
       "group_by=status\n"},
      {chart + "--aggregate=count --chart=line --group-by=placed_at --bucket=day",
       "name=c type=chart label=C entity=order aggregate=count chart=line group_by=placed_at "
       "bucket=day\n"},
      {"widget:add --name=c --type=chart --label=C --entity=product --aggregate=count "
       "--chart=bar --group-by=created_at --bucket=month",
       "name=c type=chart label=C entity=product aggregate=count chart=bar group_by=created_at "
       "bucket=month\n"},
      // A chart takes fields and a limit and keeps neither; its order is kept unchecked.
      {chart + "--aggregate=count --chart=bar --group-by=status --fields=nope --limit=ten "
               "--order-by=whatever",
       "name=c type=chart label=C entity=order aggregate=count chart=bar group_by=status "
       "order_by=whatever\n"},
      {chart + "--aggregate=min --field=total --chart=bar --group-by=status",
       "error: home: chart aggregate \"min\" is not supported"},
      {chart + "--aggregate=max --field=total --chart=bar --group-by=status",
       "error: home: chart aggregate \"max\" is not supported"},
      {chart + "--aggregate=count --chart=pie --group-by=status",
       "error: home: chart requires --chart=line|bar"},
      {chart + "--aggregate=count --group-by=status",
       "error: home: chart requires --chart=line|bar"},
      {chart + "--aggregate=count --chart=bar --group-by=placed_at --bucket=year",
       "error: home: invalid bucket \"year\""},
      {chart + "--aggregate=count --chart=bar --group-by=status --bucket=day",
       "error: home: bucket requires a date-time group-by field"},
      {chart + "--aggregate=count --chart=bar --group-by=shipped_at",
       "error: home: entity \"order\" has no field \"shipped_at\""},
      {chart + "--aggregate=count --chart=bar",
       "error: home: command panic: name first char must be a letter for name ''"},
  });
}

// A limit has to read as a whole decimal number from 1 to 100. Text that is no number gets the
// same message as a number out of range, so 0, 101, ten, ' 5', 0x10 and a number with too many
// digits all end alike. A leading plus is accepted and +7 is stored as 7; an omitted limit becomes
// 10.
TEST(WidgetAdd, Table) {
  const std::string table = "widget:add --name=t --type=table --label=T --entity=product ";
  // Field names are trimmed but otherwise kept as written, so ' Name ,created_at' is stored as
  // Name|created_at. The order keeps its inner spaces, and 'price   desc' passes because it still
  // splits into two words. Repeats are judged after trimming, hence the failure of 'name, name'.
  // An empty item fails the table, whereas the lists of module:add drop it.
  Check({
      {table + "--fields='name, price'",
       "name=t type=table label=T entity=product fields=name|price limit=10\n"},
      {table + "--fields=' Name ,created_at' --limit=100 --order-by='price   desc'",
       "name=t type=table label=T entity=product fields=Name|created_at limit=100 "
       "order_by=price   desc\n"},
      {table + "--fields=name --limit=1 --order-by='name asc'",
       "name=t type=table label=T entity=product fields=name limit=1 order_by=name asc\n"},
      {table + "--fields=name --limit=+7",
       "name=t type=table label=T entity=product fields=name limit=7\n"},
      {table + "--fields=name --limit=0", "error: home: limit must be 1..100"},
      {table + "--fields=name --limit=101", "error: home: limit must be 1..100"},
      {table + "--fields=name --limit=ten", "error: home: limit must be 1..100"},
      {table + "--fields=name --limit=-5", "error: home: limit must be 1..100"},
      {table + "--fields=name --limit=' 5'", "error: home: limit must be 1..100"},
      {table + "--fields=name --limit=0x10", "error: home: limit must be 1..100"},
      {table + "--fields=name --limit=99999999999999999999", "error: home: limit must be 1..100"},
      {table + "--fields='name,,price'", "error: home: table fields must be non-empty and unique"},
      {table + "--fields='name, name'", "error: home: table fields must be non-empty and unique"},
      {table + "--fields=' '", "error: home: table fields must be non-empty and unique"},
      {table, "error: home: table requires --fields"},
      {table + "--fields='name,weight'", "error: home: entity \"product\" has no field \"weight\""},
      {table + "--fields=name --order-by=price", "error: home: order-by must be field asc|desc"},
      {table + "--fields=name --order-by='price up'",
       "error: home: order-by must be field asc|desc"},
      {table + "--fields=name --order-by='price desc name'",
       "error: home: order-by must be field asc|desc"},
      {table + "--fields=name --order-by='price DESC'",
       "error: home: order-by must be field asc|desc"},
      {table + "--fields=name --order-by='weight desc'",
       "error: home: entity \"product\" has no field \"weight\""},
      {table + "--fields=name --aggregate=count",
       "error: home: table does not accept aggregate, field, chart, group-by, or bucket"},
      {table + "--fields=name --bucket=day",
       "error: home: table does not accept aggregate, field, chart, group-by, or bucket"},
      {table + "--fields='name,9lives'",
       "error: home: command panic: name first char must be a letter for name '9lives'"},
  });
}

// The demand for exactly one of --entity and --module does not apply to these two types: a name
// and a label are enough for them, and leaving out either still fails.
TEST(WidgetAdd, ChatAndSearchTakeNoSource) {
  Check({
      {"widget:add --name=ask --type=ai_chat --label=Ask", "name=ask type=ai_chat label=Ask\n"},
      {"widget:add --name=find --type=search --label=Find", "name=find type=search label=Find\n"},
      {"widget:add --type=ai_chat --label=Ask",
       "error: home: widget:add requires --name and --label"},
      {"widget:add --name=find --type=search",
       "error: home: widget:add requires --name and --label"},
  });
  // Each option is tried alone, so a refusal comes from that option and not from another beside
  // it. The values with spaces carry quotes, which keeps them one word of the script.
  const std::string options[] = {"entity=order",
                                 "module=order.crud",
                                 "aggregate=count",
                                 "field=total",
                                 "chart=bar",
                                 "group-by=status",
                                 "bucket=day",
                                 "fields=name",
                                 "limit=5",
                                 "order-by='name asc'",
                                 "query='notnull --field=total'"};
  for (const std::string type : {"ai_chat", "search"}) {
    for (const std::string& option : options) {
      SCOPED_TRACE(type + " --" + option);
      // The message names the widget type but not the option, and it stays the same for options it
      // does not mention by name, such as --field, --limit or --order-by.
      EXPECT_EQ(Widgets("widget:add --name=w --label=W --type=" + type + " --" + option),
                "error: home: widget:add --type=" + type +
                    " does not accept entity, module, aggregate, chart, or query options");
    }
  }
}

// A query is itself a block of statements inside the text of an option. In the first case END
// closes the whole query and IN the conditions of where:and, so the two marks have to differ. The
// result shows a condition as operator(field) and puts the members of a group in braces; a group
// has no field, hence "and()". A block with nothing but a remark holds no condition and fails with
// a count of 0.
TEST(WidgetAdd, Query) {
  Check({
      {"widget:add --name=open --type=metric --label=Open --entity=order --aggregate=count "
       "--query=<<END\nwhere:and --conditions=<<IN\neq --field=status --value=open\n"
       "notnull --field=placed_at\nIN\nEND",
       "name=open type=metric label=Open entity=order aggregate=count "
       "query=and(){eq(status),notnull(placed_at)}\n"},
      {"widget:add --name=t --type=table --label=T --entity=order --fields=number "
       "--query='notnull --field=total'",
       "name=t type=table label=T entity=order fields=number limit=10 query=notnull(total)\n"},
      {"widget:add --name=n --type=metric --label=N --entity=order --aggregate=count "
       "--query='notnull --field=shipped'",
       "error: home: notnull references missing property \"shipped\" on entity \"order\""},
      {"widget:add --name=n --type=metric --label=N --entity=order --aggregate=count "
       "--query='# nothing'",
       "error: home: query requires exactly one root condition, got 0"},
  });
}

// Through a module, each name a widget reads has to be exposed, wherever it stands: the cases
// reach the check by table fields, by order, by group-by and by the query. A relation is looked
// for under its name plus "_id", so the same query on customer passes for order.mine and is
// refused for order.crud with "customer_id". In the sum case total is exposed and passes, and the
// error comes from placed_at in the query.
TEST(WidgetAdd, ModuleExposesFields) {
  Check({
      {"widget:add --name=t --type=table --label=T --module=order.crud --fields='number, total' "
       "--order-by='status desc' --query='notnull --field=total'",
       "name=t type=table label=T module=order.crud fields=number|total limit=10 "
       "order_by=status desc query=notnull(total)\n"},
      {"widget:add --name=m --type=metric --label=M --module=order.mine --aggregate=count "
       "--query='eq --relation=customer --value=7c9e6679-7425-40de-944b-e07fc1f90ae7'",
       "name=m type=metric label=M module=order.mine aggregate=count query=eq(customer)\n"},
      // "id" is always exposed.
      {"widget:add --name=c --type=chart --label=C --module=order.crud --aggregate=count "
       "--chart=bar --group-by=id",
       "name=c type=chart label=C module=order.crud aggregate=count chart=bar group_by=id\n"},
      {"widget:add --name=m --type=metric --label=M --module=order.crud --aggregate=count "
       "--query='eq --relation=customer --value=7c9e6679-7425-40de-944b-e07fc1f90ae7'",
       "error: home: module \"order.crud\" does not expose field \"customer_id\" to dashboard "
       "widgets"},
      {"widget:add --name=m --type=metric --label=M --module=order.crud --aggregate=sum "
       "--field=total --query='notnull --field=placed_at'",
       "error: home: module \"order.crud\" does not expose field \"placed_at\" to dashboard "
       "widgets"},
      {"widget:add --name=t --type=table --label=T --module=product.crud --fields='name, stock'",
       "error: home: module \"product.crud\" does not expose field \"stock\" to dashboard "
       "widgets"},
      // Through a module, fields must be written in snake case.
      {"widget:add --name=t --type=table --label=T --module=product.crud --fields=Price",
       "error: home: module \"product.crud\" does not expose field \"Price\" to dashboard "
       "widgets"},
      {"widget:add --name=t --type=table --label=T --module=product.crud --fields=name "
       "--order-by='description asc'",
       "error: home: module \"product.crud\" does not expose field \"description\" to dashboard "
       "widgets"},
      {"widget:add --name=c --type=chart --label=C --module=product.catalog --aggregate=count "
       "--chart=bar --group-by=created_at",
       "error: home: module \"product.catalog\" does not expose field \"created_at\" to dashboard "
       "widgets"},
  });
}

// A widget name is taken for the whole dashboard, whatever the section or the type of the second
// widget. Names are compared by exact case, so w and W can stand side by side.
TEST(WidgetAdd, NamesAreUniqueOverSections) {
  // Ends in a line feed because the cases put further statements behind it.
  const std::string metric =
      "widget:add --name=w --type=metric --label=W --entity=order --aggregate=count\n";
  Check({
      {metric + "section:add --name=more --type=grid\n" + metric,
       "error: home: duplicate widget \"w\""},
      {metric + "widget:add --name=w --type=ai_chat --label=Ask",
       "error: home: duplicate widget \"w\""},
      {metric + "widget:add --name=W --type=ai_chat --label=Ask",
       "name=w type=metric label=W entity=order aggregate=count\nname=W type=ai_chat label=Ask\n"},
  });
  // Both scripts given to Read add w, each in a section of its own. A widget from the first one
  // already counts when the second is run, and the error is reported under "home".
  EXPECT_EQ(Read("section:add --name=a --type=cards\n" + metric,
                 "section:add --name=b --type=cards\n" + metric),
            "error: home: duplicate widget \"w\"");
}

// The statement applies to the latest widget of the current section. After section:add the search
// widget of the section before no longer counts, and the message is the one for having no widget
// at all; a current widget of another type, such as ai_chat, gets a message of its own.
TEST(WidgetEntityAdd, Search) {
  const std::string search = "widget:add --name=find --type=search --label=Find\n";
  // A searched entity is shown as source:fields:limit. An omitted limit is stored as 0, yet a
  // written 0 is refused, as is 26, while 25 passes. Repeats are judged by the source, so product
  // twice fails and order beside order.crud passes. The entity's label has to be a property, and
  // through a module it must be exposed too: blog_post.bare fails on headlinetext although the
  // statement asks for body.
  Check({
      {search + "widget:entity:add --entity=product --fields='name, description' --limit=5\n"
                "widget:entity:add --module=order.crud --fields=number\n"
                "widget:entity:add --module=blog_post.crud --fields=body --limit=25",
       "name=find type=search label=Find search=product:name|description:5 "
       "search=order.crud:number:0 search=blog_post.crud:body:25\n"},
      // One entity may be searched by several search widgets.
      {search + "widget:entity:add --entity=product --fields=name\n"
                "widget:add --name=again --type=search --label=Again\n"
                "widget:entity:add --entity=product --fields=name",
       "name=find type=search label=Find search=product:name:0\n"
       "name=again type=search label=Again search=product:name:0\n"},
      // The same entity through a module is another search entity.
      {search + "widget:entity:add --entity=order --fields=number\n"
                "widget:entity:add --module=order.crud --fields=number",
       "name=find type=search label=Find search=order:number:0 search=order.crud:number:0\n"},
      {"widget:entity:add --entity=product --fields=name",
       "error: home: widget:entity:add requires a preceding widget:add --type=search"},
      {"!widget:entity:add --entity=product --fields=name",
       "error: home: widget:entity:add requires a preceding widget:add --type=search"},
      {search + "section:add --name=next --type=grid\nwidget:entity:add --entity=product "
                "--fields=name",
       "error: home: widget:entity:add requires a preceding widget:add --type=search"},
      {"widget:add --name=ask --type=ai_chat --label=Ask\n"
       "widget:entity:add --entity=product --fields=name",
       "error: home: widget:entity:add only applies to a --type=search widget"},
      {search + "widget:entity:add --fields=name",
       "error: home: requires exactly one of --entity or --module"},
      {search + "widget:entity:add --entity=customer --fields=full_name",
       "error: home: entity \"customer\" has no label property to use as a search result title"},
      {search + "widget:entity:add --entity=review --fields=rating",
       "error: home: entity \"review\" label \"product\" is a relation, not a property; it "
       "cannot be a search result title"},
      {search + "widget:entity:add --entity=product",
       "error: home: widget:entity:add requires --fields"},
      {search + "widget:entity:add --entity=product --fields='name,,price'",
       "error: home: search fields must be non-empty and unique"},
      {search + "widget:entity:add --entity=product --fields='name,name'",
       "error: home: search fields must be non-empty and unique"},
      {search + "widget:entity:add --entity=product --fields=weight",
       "error: home: entity \"product\" has no field \"weight\""},
      {search + "widget:entity:add --entity=product --fields=name --limit=26",
       "error: home: limit must be 1..25"},
      {search + "widget:entity:add --entity=product --fields=name --limit=0",
       "error: home: limit must be 1..25"},
      {search + "widget:entity:add --module=blog_post.bare --fields=body",
       "error: home: module \"blog_post.bare\" does not expose label field \"headlinetext\" to "
       "dashboard widgets"},
      {search + "widget:entity:add --module=product.catalog --fields='name, price'",
       "error: home: module \"product.catalog\" does not expose field \"price\" to dashboard "
       "widgets"},
      {search + "widget:entity:add --entity=product --fields=name\n"
                "widget:entity:add --entity=product --fields=price",
       "error: home: duplicate search entity \"product\""},
      {search + "widget:entity:add --module=order.crud --fields=number\n"
                "widget:entity:add --module=order.crud --fields=total",
       "error: home: duplicate search entity \"order.crud\""},
  });
}

TEST(DashboardWidgetFields, CollectsEveryReadField) {
  // The order has blanks in front and several between its words, and its field number is also in
  // Fields. The result therefore shows both that the first word is found past the blanks and that
  // a field read twice is listed once.
  gentypes::DashboardWidget widget{.Field = "total",
                                   .GroupBy = "placed_at",
                                   .Fields = {"number", "status"},
                                   .OrderBy = "  number   desc"};
  // The relation sits two levels down, inside an and within the or, so the whole tree has to be
  // walked. It comes out as customer_id, kind is found next to it, and status merges with the one
  // in Fields. Operators, Value and Values add nothing, so neither open nor user.id appears in the
  // set.
  widget.Query.Where = gentypes::EntityModuleQueryCondition{
      .Operator = "or",
      .Conditions = {
          {.Operator = "eq", .Field = "status", .Value = "open", .ValueSource = "literal"},
          {.Operator = "and",
           .Conditions = {{.Operator = "eq", .Relation = "customer", .Value = "user.id"},
                          {.Operator = "in", .Field = "kind", .Values = {"a", "b"}}}}}};
  EXPECT_EQ(DashboardWidgetFields(widget), (std::set<std::string>{"customer_id", "kind", "number",
                                                                  "placed_at", "status", "total"}));
  // An order made of blanks has no first word, and no empty name may enter the set in its place.
  EXPECT_TRUE(DashboardWidgetFields(gentypes::DashboardWidget{.OrderBy = " "}).empty());
}

TEST(ExposedFields, ListsOnly) {
  const appdef::Model model = testmodel::Shop();
  // Taken as a copy, because the model is const and the module is changed below.
  gentypes::EntityModule module = model.Entities[1].Modules.at("mine");
  // placed_at goes into a map and total into a list named "other". The expected set gains total
  // but not placed_at, so a list counts whatever its name, while being in a map is not enough.
  module.PropertyMap["map"]["placed"] = model.Entities[1].Properties.at("placedat");
  module.PropertyList["other"].push_back(model.Entities[1].Properties.at("total"));
  EXPECT_EQ(ExposedFields(module),
            (std::set<std::string, std::less<>>{"customer_id", "id", "number", "total"}));
  // Grouping by the field that is just in the map fails, so the check agrees with the set above.
  // The module name in the message is the text passed first; it is not taken from the module
  // value.
  EXPECT_THAT(ValidateModuleWidgetFields("order.mine", module,
                                         gentypes::DashboardWidget{.GroupBy = "placed_at"}),
              testing::ErrorIs("module \"order.mine\" does not expose field \"placed_at\" to "
                               "dashboard widgets"));
}

}  // namespace
}  // namespace vorn::appmodulec
