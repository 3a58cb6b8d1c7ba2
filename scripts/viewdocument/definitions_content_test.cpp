/*
 * Runs CollectContentOwners and NamespaceContent on small fragments written as command text and
 * compares the owner sets, the written declarations and the error texts in full or by telling
 * substrings. Most tests are tables whose cases run in one loop, with the case name or use id in a
 * trace so that a failure tells which row broke. The expected declarations are exact, so a change
 * in option order, quoting or block delimiters in the writer shows up here too. NestedComponents
 * builds the deep inputs that probe the limit of 40 from both sides.
 */
#include "scripts/viewdocument/definitions_content.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/portable_edit.h"
#include "testing/expected_matchers.h"

namespace vorn::viewdocument {
namespace {

using ::testing::HasSubstr;
using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

using OwnerSet = std::set<std::string, std::less<>>;

// `levels` component:add declarations, each the body of the one before, around a core.form
// "deep", so that the form stands in a block `levels` below the top.
std::string NestedComponents(int levels) {
  // The text grows from the inside out: the form is written first and each turn of the loop wraps
  // what is there so far. NestedComponents(2) puts the form in the block of n2 and that in the
  // block of n1, so the form is read at depth 2 when the whole text is read at depth 0.
  std::string text = "component:add --id=deep --type=core.form";
  for (int level = levels; level > 0; --level) {
    // A delimiter of its own for each level keeps the closing line of an inner block from ending
    // an outer one, since the nested text is not indented.
    const std::string delimiter = "D" + std::to_string(level);
    text = "component:add --id=n" + std::to_string(level) + " --type=core.stack --body=<<" +
           delimiter + "\n" + text + "\n" + delimiter;
  }
  return text;
}

// The want sets are complete, so an extra owner fails a case as well as a missing one. The near
// misses show that the type is compared whole and with case, that a field:add of type core.form is
// no owner, and that a content:use is not followed. With forty levels the form stands in the block
// read at depth 40, the last that passes the check `depth > 40`; the form has no body, so nothing
// is read at 41.
TEST(CollectContentOwners, FindsTheFormsAndDialogsAFragmentDeclares) {
  const struct {
    const char* name;
    std::string body;
    OwnerSet want;
  } cases[] = {
      {"a form in a slot of another component",
       "component:add --id=card --type=core.stack --body=<<B\n"
       "  slot:set --name=main --body=<<C\n"
       "    component:add --id=form1 --type=core.form\n"
       "  C\n"
       "B\n",
       {"form.form1"}},
      {"a dialog and a form inside it",
       "component:add --id=confirm --type=core.dialog --body=<<B\n"
       "  content:set --body=<<C\n"
       "    component:add --id=reason --type=core.form\n"
       "  C\n"
       "B\n",
       {"dialog.confirm", "form.reason"}},
      {"other types, near misses and other commands",
       "component:add --id=a --type=core.text\n"
       "component:add --id=b --type=core.formx\n"
       "component:add --id=c --type=Core.Dialog\n"
       "field:add --id=d --type=core.form\n"
       "content:use --id=e --name=core.form\n",
       {}},
      {"no declarations", "# only a comment\n", {}},
      {"forty levels below the top", NestedComponents(40), {"form.deep"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new set for each case, because the call under test only adds to the set it is given.
    OwnerSet owners;
    EXPECT_THAT(CollectContentOwners(c.body, owners, 0), IsOk());
    EXPECT_EQ(owners, c.want);
  }
}

// The second identical call inserts "form.a" again, which a set absorbs, and the two owners put in
// beforehand survive both calls. A caller can therefore gather the owners of several fragments in
// one set.
TEST(CollectContentOwners, AddsToTheOwnersAlreadyFound) {
  OwnerSet owners = {"dialog.z", "form.host"};
  ASSERT_THAT(CollectContentOwners("component:add --id=a --type=core.form\n", owners, 0), IsOk());
  ASSERT_THAT(CollectContentOwners("component:add --id=a --type=core.form\n", owners, 0), IsOk());
  EXPECT_EQ(owners, (OwnerSet{"dialog.z", "form.a", "form.host"}));
}

TEST(CollectContentOwners, RefusesDeepNestingAndUnreadableBlocks) {
  const struct {
    const char* name;
    std::string body;
    int depth;
    std::string want;
  } cases[] = {
      {"forty-one levels below the top", NestedComponents(41), 0, "content nesting exceeds 40"},
      {"a block that starts too deep", "", 41, "content nesting exceeds 40"},
      {"one level more than the depth allows", NestedComponents(1), 40,
       "content nesting exceeds 40"},
      {"a value apart from its option", "component:add --id form1", 0,
       "<content>:1: expected declaration option"},
      {"an unreadable nested block, counted from its own first line",
       "slot:set --name=main --body=<<B\n\ncomponent:add --id form1\nB\n", 0,
       "<content>:2: expected declaration option"},
      {"a repeated option", "component:add --id=a --id=b", 0, "duplicate option id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the error is compared; owners inserted before the failure may remain in the set.
    OwnerSet owners;
    EXPECT_THAT(CollectContentOwners(c.body, owners, c.depth), ErrorIs(c.want));
  }
}

// In the expected texts the options of a fragment node are sorted, so `body` comes before `id` and
// `type`, and these follow on the closing line of the block. The outer component:add is built from
// an option array instead and keeps the order id, type, body. Each enclosing block has one more
// underscore in its delimiter than the block inside it. In the form case "editor" and "done" are
// nodes of the fragment and gain the prefix "u--", while "hostForm" is not among the renamed ids
// and stays as written.
TEST(NamespaceContent, WrapsTheRenamedFragmentInOneStack) {
  const struct {
    const char* name;
    std::string body;
    std::string use_id;
    std::string current;
    std::string want;
  } cases[] = {
      {"one node",
       "component:add --id=total --type=core.text\n", "card", "",
       R"(component:add --id="card" --type="core.stack" --body=<<VORN_VIEW_
content:set --body=<<VORN_VIEW
component:add --id="card--total" --type="core.text"

VORN_VIEW
VORN_VIEW_
)"},
      {"comments are dropped",
       "# The total of the order.\n"
       "component:add --type=core.text --id=total --body=<<B\n"
       "  # shown large\n"
       "  prop:set --value=large --name=size\n"
       "B\n"
       "# end of the fragment\n",
       "card", "",
       R"(component:add --id="card" --type="core.stack" --body=<<VORN_VIEW__
content:set --body=<<VORN_VIEW_
component:add --body=<<VORN_VIEW
prop:set --name="size" --value="large"

VORN_VIEW --id="card--total" --type="core.text"

VORN_VIEW_
VORN_VIEW__
)"},
      {"the current action",
       "component:add --id=save --type=core.action --body=<<B\n"
       "  prop:set --name=label --value=Save\n"
       "B\n"
       "component:add --id=cancel --type=core.action\n",
       "bar", "save",
       R"(component:add --id="bar" --type="core.stack" --body=<<VORN_VIEW__
content:set --body=<<VORN_VIEW_
component:add --body=<<VORN_VIEW
prop:set --name="label" --value="Save"
prop:set --name="current" --value="true"

VORN_VIEW --id="bar--save" --type="core.action"
component:add --id="bar--cancel" --type="core.action"

VORN_VIEW_
VORN_VIEW__
)"},
      {"references to fragment nodes follow, a host form stays",
       "component:add --id=editor --type=core.form --body=<<B\n"
       "  on:submit --body=<<C\n"
       "    invoke --operation=orders.save --form-lock=editor\n"
       "    form:errors --form=hostForm --from=result.errors\n"
       "    dialog:open --id=done\n"
       "  C\n"
       "B\n"
       "component:add --id=done --type=core.dialog --body=<<B\n"
       "  prop:set --name=returnFocus --value=editor\n"
       "B\n",
       "u", "",
       R"(component:add --id="u" --type="core.stack" --body=<<VORN_VIEW___
content:set --body=<<VORN_VIEW__
component:add --body=<<VORN_VIEW_
on:submit --body=<<VORN_VIEW
invoke --form-lock="u--editor" --operation="orders.save"
form:errors --form="hostForm" --from="result.errors"
dialog:open --id="u--done"

VORN_VIEW

VORN_VIEW_ --id="u--editor" --type="core.form"
component:add --body=<<VORN_VIEW
prop:set --name="returnFocus" --value="u--editor"

VORN_VIEW --id="u--done" --type="core.dialog"

VORN_VIEW__
VORN_VIEW___
)"},
      {"an empty fragment", "# nothing here\n", "empty", "",
       R"(component:add --id="empty" --type="core.stack" --body="content:set --body=\"\""
)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Expected<std::string> got = NamespaceContent(c.body, c.use_id, c.current);
    // ASSERT stands before the dereference of `got` below, which needs a value. A failure here
    // leaves the whole test, so later cases do not run.
    ASSERT_THAT(got, HasValue(c.want));
    // The replacement stands in a content list where the content:use stood.
    EXPECT_THAT(PortableEditParse(*got, 0, ContentCommands()), IsOk());
  }
}

// The duplicate check looks at one call's fragment only: each call starts with an empty rename
// map, so the same field "x" becomes "a--x" in one use and "b--x" in the other without a clash.
TEST(NamespaceContent, GivesEachUseOfAFragmentItsOwnIds) {
  const std::string fragment = "field:add --id=x --from=state.name\n";
  const struct {
    const char* use_id;
    std::string want;
  } uses[] = {
      {"a", R"(component:add --id="a" --type="core.stack" --body=<<VORN_VIEW_
content:set --body=<<VORN_VIEW
field:add --from="state.name" --id="a--x"

VORN_VIEW
VORN_VIEW_
)"},
      {"b", R"(component:add --id="b" --type="core.stack" --body=<<VORN_VIEW_
content:set --body=<<VORN_VIEW
field:add --from="state.name" --id="b--x"

VORN_VIEW
VORN_VIEW_
)"},
  };
  for (const auto& use : uses) {
    SCOPED_TRACE(use.use_id);
    EXPECT_THAT(NamespaceContent(fragment, use.use_id, ""), HasValue(use.want));
  }
}

// The current id is compared with the id as written in the fragment, "save", and not with the
// renamed "form--save". The action stands two blocks deep and has no body of its own, so one is
// made to hold the added prop:set.
TEST(NamespaceContent, FindsTheCurrentActionAtAnyDepth) {
  const Expected<std::string> got = NamespaceContent(
      "component:add --id=bar --type=core.stack --body=<<B\n"
      "  slot:set --name=actions --body=<<C\n"
      "    component:add --id=save --type=core.action\n"
      "  C\n"
      "B\n",
      "form", "save");
  ASSERT_THAT(got, IsOk());
  EXPECT_THAT(*got, HasSubstr("component:add --body=<<VORN_VIEW\n"
                              "prop:set --name=\"current\" --value=\"true\"\n"
                              "\n"
                              "VORN_VIEW --id=\"form--save\" --type=\"core.action\"\n"));
  // The stack around the action is a node of the fragment as well and is renamed with it.
  EXPECT_THAT(*got, HasSubstr("--id=\"form--bar\""));
}

// One rename map serves the whole walk, so an id repeated in a sibling slot or a deeper block
// collides just as it does in one list. A missing id reads as empty and fails the identifier
// pattern. The unknown current action is reported only after the walk has ended, when no component
// of type core.action with that id was met. The last case fails earlier, while the text is read
// against the content commands.
TEST(NamespaceContent, RefusesBadNodesAndAnUnknownCurrentAction) {
  const struct {
    const char* name;
    std::string body;
    std::string current;
    std::string want;
  } cases[] = {
      {"a node id twice in one list",
       "component:add --id=a --type=core.text\ncomponent:add --id=a --type=core.text\n", "",
       R"(invalid or duplicate fragment node "a")"},
      {"a node id twice in different slots",
       "component:add --id=row --type=core.stack --body=<<B\n"
       "  slot:set --name=start --body=<<C\n"
       "    field:add --id=a --from=state.a\n"
       "  C\n"
       "  slot:set --name=end --body=<<C\n"
       "    component:add --id=a --type=core.text\n"
       "  C\n"
       "B\n",
       "", R"(invalid or duplicate fragment node "a")"},
      {"a node id twice at different depths",
       "component:add --id=a --type=core.stack --body=<<B\n"
       "  content:set --body=<<C\n"
       "    component:add --id=a --type=core.text\n"
       "  C\n"
       "B\n",
       "", R"(invalid or duplicate fragment node "a")"},
      {"a node without an id", "component:add --type=core.text\n", "",
       R"(invalid or duplicate fragment node "")"},
      {"an id that is no identifier", "component:add --id=\"a\\\"b\" --type=core.text\n", "",
       R"(invalid or duplicate fragment node "a\"b")"},
      {"an id one byte too long",
       "component:add --id=" + std::string(101, 'x') + " --type=core.text\n", "",
       "invalid or duplicate fragment node \"" + std::string(101, 'x') + "\""},
      {"no node of the current id", "component:add --id=total --type=core.text\n", "save",
       "unknown current action save"},
      {"a current node that is no core.action", "component:add --id=save --type=core.text\n",
       "save", "unknown current action save"},
      {"a current node that is a field", "field:add --id=save --from=state.save\n", "save",
       "unknown current action save"},
      {"a command that is no node content", "prop:set --name=x --value=y\n", "",
       "command prop:set is unavailable in this subterminal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The use id "use" appears in none of the wanted messages: ids are reported as the fragment
    // writes them, before the prefix is added.
    EXPECT_THAT(NamespaceContent(c.body, "use", c.current), ErrorIs(c.want));
  }
}

// Counterpart of the refused id of 101 bytes. The pattern is applied to the id before renaming, so
// the result may be longer than the limit: here "u--" and 100 letters make 103.
TEST(NamespaceContent, AcceptsTheLongestIdentifier) {
  const std::string id(100, 'x');
  EXPECT_THAT(NamespaceContent("component:add --id=" + id + " --type=core.text\n", "u", ""),
              HasValue(HasSubstr("--id=\"u--" + id + "\"")));
}

}  // namespace
}  // namespace vorn::viewdocument
