// The owner relation, the personal row label, the owner-scope compiler and the
// personal service source over in-memory entities.

#include "scripts/scommands/genc/commands/personal_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/gotemplate/template.h"
#include "scripts/scommands/genc/commands/go_template_funcs.h"
#include "scripts/scommands/genc/commands/nested_crud_test_model.h"
#include "testing/expected_matchers.h"
#include "testing/golden.h"

namespace vorn::commands {
namespace {

using gentypes::BuiltinType;
using gentypes::EntityModule;
using gentypes::EntityModuleQuery;
using Cond = gentypes::EntityModuleQueryCondition;
using ::testing::HasSubstr;
using testmodel::Prop;
using testmodel::Rel;
using ::vorn::testing::HasValue;

// Leaves ValueSource empty, which the compiler takes as a literal.
Cond Eq(std::string field, std::string value) {
  return Cond{.Operator = "eq", .Field = std::move(field), .Value = std::move(value)};
}
Cond NotNull(std::string field) { return Cond{.Operator = "notnull", .Field = std::move(field)}; }
Cond Logic(std::string op, std::vector<Cond> operands) {
  return Cond{.Operator = std::move(op), .Conditions = std::move(operands)};
}

// The name "user" is what makes a relation to this structure acceptable as an owner.
gentypes::Structure User() {
  return gentypes::NewStructure("user", std::vector{Prop("id", BuiltinType::kID)});
}

// A task owned by a user, with a field of every kind the literals care about.
gentypes::Structure Task() {
  // Besides the literal kinds, "image" stands for a type the compiler refuses, and "assignee" is
  // an ID property that can be compared with user.id without being a relation.
  gentypes::Structure task = gentypes::NewStructure(
      "task", std::vector{Prop("id", BuiltinType::kID), Prop("status", BuiltinType::kShortText),
                          Prop("due_at", BuiltinType::kDateTime), Prop("done", BuiltinType::kBool),
                          Prop("qty", BuiltinType::kQuantity), Prop("image", BuiltinType::kImage),
                          Prop("assignee", BuiltinType::kID)});
  task.AddRelation(Rel("owner", User()));
  // The counterpart to "owner": a relation that exists but does not target user, needed for the
  // failures about the target.
  task.AddRelation(Rel("project", gentypes::NewStructure("project")));
  return task;
}

// `entity` with a module of `type` under `key` whose query "for" is `where`.
gentypes::Structure WithModule(gentypes::Structure entity, std::string type,
                               std::optional<Cond> where, std::string owner = "owner",
                               std::string key = "") {
  // The owner relation is set for personal_row_crud too, where the scope compiler does not read
  // it.
  EntityModule module{.Type = type, .OwnerRelation = std::move(owner)};
  // With nullopt the query "for" exists but has no condition, which is not the same as a module
  // without queries.
  module.Queries["for"] = EntityModuleQuery{.Where = std::move(where)};
  // An empty key means the type doubles as the key. Passing another key lets a test show that
  // modules are found by type.
  entity.Modules[key.empty() ? type : key] = std::move(module);
  return entity;
}

// Written with a lower-case "and"; the compiled text carries the upper-case word.
const Cond kOpenDue = Logic("and", {Eq("status", "open"), NotNull("due_at")});

TEST(OwnerScopes, WorkedExample) {
  const gentypes::Structure task = WithModule(Task(), "my_crud", kOpenDue);
  // The owner comparison stands first and the whole query follows as a nested group, hence two
  // levels of SQL parentheses.
  EXPECT_THAT(
      CompileMyCRUDBuilderScope(task),
      HasValue(std::string(
          R"g(builder.Where(("(" + ("r.owner_id=" + builder.Arg(userID)) + " AND " + ("(" + ("r.status=" + builder.Arg("open")) + " AND " + "r.due_at IS NOT NULL" + ")") + ")")))g")));
  // With start = 1 the returned text reads (r.owner_id=$1 AND (r.status=$2 AND r.due_at IS NOT
  // NULL)). The null check takes no argument, so two values go with two placeholders.
  EXPECT_THAT(
      CompileMyCRUDSQLScope(task),
      HasValue(std::string("func myCRUDScopeSQL(start int, userID types.ID) (string, []any) {\n"
                           "\targs := []any{userID, \"open\"}\n"
                           "\treturn (\"(\" + (\"r.owner_id=$\" + strconv.Itoa(start+0)) + \" "
                           "AND \" + "
                           "(\"(\" + (\"r.status=$\" + strconv.Itoa(start+1)) + \" AND \" + "
                           "\"r.due_at IS "
                           "NOT NULL\" + \")\") + \")\"), args\n"
                           "}\n")));
}

// The task of the worked example with both owner modules; the personal row is
// the user's open task.
gentypes::Structure ScopedTask() {
  gentypes::Structure task = WithModule(Task(), "my_crud", kOpenDue);
  // The personal scope adds no owner comparison by itself, so the condition has to name the owner
  // relation with user.id from the context.
  return WithModule(task, "personal_row_crud",
                    Logic("and", {Cond{.Operator = "eq",
                                       .Relation = "owner",
                                       .Value = "user.id",
                                       .ValueSource = "context"},
                                  Eq("status", "open")}));
}

// The four scope texts and the personal service of the task, as reviewed Go
// (the builder statements inside functions that provide builder and userID).
TEST(OwnerScopes, GeneratedSourcesMatchTheirGoldens) {
  const gentypes::Structure task = ScopedTask();
  const Expected<std::string> my_builder = CompileMyCRUDBuilderScope(task);
  const Expected<std::string> my_sql = CompileMyCRUDSQLScope(task);
  const Expected<std::string> row_builder = CompilePersonalRowCRUDBuilderScope(task);
  const Expected<std::string> row_sql = CompilePersonalRowCRUDSQLScope(task);
  // The texts are dereferenced below, so a failed compilation has to stop the test here.
  ASSERT_TRUE(my_builder && my_sql && row_builder && row_sql);
  // The builder scopes are bare statements and need a function around them. The SQL scopes are
  // complete functions that already end in a newline, so one more is enough for the blank line
  // between them.
  const std::string scopes =
      "func myCRUDBuilderScope(builder Builder, userID types.ID) {\n" + *my_builder + "\n}\n\n" +
      "func personalRowCRUDBuilderScope(builder Builder, userID types.ID) {\n" + *row_builder +
      "\n}\n\n" + *my_sql + "\n" + *row_sql;
  const std::filesystem::path dir = std::filesystem::path(VORN_SOURCE_DIR) / "testdata";
  testing::ExpectGolden(dir, "owner_scopes.golden.go.txt", scopes);
  // The service is drawn from the entity's names and properties only; the two modules don't affect
  // it.
  testing::ExpectGolden(dir, "personal_service.golden.go.txt", PersonalCRUDService(task));
}

TEST(OwnerScopes, OwnerAloneWhenNoQueryCondition) {
  // Two ways of having no condition: a query "for" without a Where, and a module with no queries
  // at all. Both must give the same text.
  for (const gentypes::Structure& task : {WithModule(Task(), "my_crud", std::nullopt), [] {
                                            gentypes::Structure t = Task();
                                            t.Modules["my_crud"] = EntityModule{
                                                .Type = "my_crud", .OwnerRelation = "owner"};
                                            return t;
                                          }()}) {
    // The owner comparison keeps its SQL parentheses even though nothing is joined to it.
    EXPECT_THAT(CompileMyCRUDSQLScope(task),
                HasValue(std::string("func myCRUDScopeSQL(start int, userID types.ID) (string, "
                                     "[]any) {\n\targs := []any{userID}\n\treturn (\"(\" + "
                                     "(\"r.owner_id=$\" + strconv.Itoa(start+0)) + \")\"), "
                                     "args\n}\n")));
  }
}

TEST(OwnerScopes, PersonalRowScopes) {
  // A single comparison at the top of the query, without and/or around it.
  const gentypes::Structure profile = WithModule(
      Task(), "personal_row_crud",
      Cond{.Operator = "eq", .Relation = "owner", .Value = "user.id", .ValueSource = "context"});
  // No quoted "(" and ")" here: a personal scope returns its condition as compiled, while a
  // my_crud scope wraps even a single part.
  EXPECT_THAT(CompilePersonalRowCRUDBuilderScope(profile),
              HasValue(std::string(R"g(builder.Where(("r.owner_id=" + builder.Arg(userID))))g")));
  EXPECT_THAT(CompilePersonalRowCRUDSQLScope(profile),
              HasValue(std::string("func personalRowCRUDScopeSQL(start int, userID types.ID) "
                                   "(string, []any) {\n\targs := []any{userID}\n\treturn "
                                   "(\"r.owner_id=$\" + strconv.Itoa(start+0)), args\n}\n")));
  // A condition that uses no value has no arguments.
  EXPECT_THAT(
      CompilePersonalRowCRUDSQLScope(WithModule(Task(), "personal_row_crud", NotNull("due_at"))),
      HasValue(std::string("func personalRowCRUDScopeSQL(start int, userID types.ID) "
                           "(string, []any) {\n\targs := []any{}\n\treturn \"r.due_at IS "
                           "NOT NULL\", args\n}\n")));
}

// The SQL text of the compiled query "for" of a personal row entity, and its
// argument line.
Expected<std::string> PersonalSQL(const Cond& where) {
  // WithModule turns the condition into an optional, so this helper can't express a missing one;
  // the failure test builds that case itself.
  return CompilePersonalRowCRUDSQLScope(WithModule(Task(), "personal_row_crud", where));
}
// The same condition in builder mode, where the values stand inside the expression and can be
// checked in place.
Expected<std::string> PersonalBuilder(const Cond& where) {
  return CompilePersonalRowCRUDBuilderScope(WithModule(Task(), "personal_row_crud", where));
}

TEST(OwnerScopes, OperatorsNamesAndLiterals) {
  // The first two cases show that AND and OR ignore case and that a field answers to its inner and
  // camel-case names. The bool and quantity cases pin the lenient reading: "yes" is false, "12abc"
  // is 0, and numbers beyond 64 bits stop at the nearest bound. The rest cover one operator, name
  // kind or value source each.
  const struct {
    Cond where;
    std::string_view want;  // a part of the builder text
  } cases[] = {
      {Logic("AND", {NotNull("due_at")}), R"g(("(" + "r.due_at IS NOT NULL" + ")"))g"},
      {Logic("Or", {NotNull("dueat"), NotNull("dueAt")}),
       R"g(("(" + "r.due_at IS NOT NULL" + " OR " + "r.due_at IS NOT NULL" + ")"))g"},
      {Eq("done", "yes"), R"g(("r.done=" + builder.Arg(false)))g"},
      {Eq("done", "T"), R"g(("r.done=" + builder.Arg(true)))g"},
      {Eq("qty", "12abc"), "types.UnmarshalQuantity(0)"},
      {Eq("qty", "007"), "types.UnmarshalQuantity(7)"},
      {Eq("qty", "-99999999999999999999"), "types.UnmarshalQuantity(-9223372036854775808)"},
      {Eq("qty", "+99999999999999999999"), "types.UnmarshalQuantity(9223372036854775807)"},
      {Eq("due_at", "2024-01-02T00:00:00Z"), R"g(types.UnmarshalTime("2024-01-02T00:00:00Z"))g"},
      {Eq("assignee", "abc"), R"g(types.UnmarshalID("abc"))g"},
      {Cond{.Operator = "eq", .Relation = "project", .Value = "abc"},
       R"g(("r.project_id=" + builder.Arg(types.UnmarshalID("abc"))))g"},
      {Eq("status", "a\"b\nc"), R"g(builder.Arg("a\"b\nc"))g"},
      {Cond{.Operator = "gte", .Field = "qty", .Value = "3"},
       R"g(("r.qty>=" + builder.Arg(types.UnmarshalQuantity(3))))g"},
      {Cond{.Operator = "lt", .Field = "due_at", .Value = "x"}, R"g(("r.due_at<" + )g"},
      {Cond{.Operator = "in", .Field = "status", .Values = {"a", "b", "c"}},
       R"g(("r.status IN (" + builder.Arg("a") + "," + builder.Arg("b") + "," + builder.Arg("c") + ")"))g"},
      {Cond{.Operator = "eq", .Field = "assignee", .Value = "user.id", .ValueSource = "context"},
       R"g(("r.assignee=" + builder.Arg(userID)))g"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // Only a part is compared, since the builder.Where wrapper is the same for every case and is
    // pinned in full elsewhere.
    EXPECT_THAT(PersonalBuilder(c.where), HasValue(HasSubstr(std::string(c.want))));
  }
}

TEST(OwnerScopes, PlaceholdersFollowTheValues) {
  // Values at different depths: three in the list, one inside the nested "or" and one after it.
  // This shows that numbering runs on across levels and does not restart in a group.
  const Cond where =
      Logic("and", {Cond{.Operator = "in", .Field = "status", .Values = {"a", "b", "c"}},
                    Logic("or", {Eq("qty", "1"), NotNull("due_at")}), Eq("done", "true")});
  const Expected<std::string> got = PersonalSQL(where);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The argument order is the left-to-right order of the condition. "due_at" leaves no gap because
  // a null check has no value.
  EXPECT_THAT(*got, HasSubstr("\targs := []any{\"a\", \"b\", \"c\", types.UnmarshalQuantity(1), "
                              "true}\n"));
  EXPECT_THAT(
      *got,
      HasSubstr(
          R"g(("r.status IN (" + "$" + strconv.Itoa(start+0) + "," + "$" + strconv.Itoa(start+1) + "," + "$" + strconv.Itoa(start+2) + ")"))g"));
  // The nested comparison continues at 3, after the list took 0 to 2.
  EXPECT_THAT(
      *got,
      HasSubstr(
          R"g(("(" + ("r.qty=$" + strconv.Itoa(start+3)) + " OR " + "r.due_at IS NOT NULL" + ")"))g"));
  // Offset 4 and not 5, since the null check beside "qty" used none.
  EXPECT_THAT(*got, HasSubstr(R"g(("r.done=$" + strconv.Itoa(start+4)))g"));
  // No literal reaches the SQL text: it only ever stands in the argument list.
  const Expected<std::string> quoted = PersonalSQL(Eq("status", "x' OR 1=1 --"));
  ASSERT_TRUE(quoted.has_value());
  // The literal is a Go string in the argument list; the condition itself refers to it only by its
  // placeholder.
  EXPECT_THAT(*quoted, HasSubstr("args := []any{\"x' OR 1=1 --\"}"));
  // The first and last occurrence being the same means the text appears exactly once, and the
  // check above has already placed that one among the arguments.
  EXPECT_EQ(quoted->find("1=1"), quoted->rfind("1=1"));
}

TEST(OwnerScopes, EveryFailureStopsWithItsMessage) {
  using Compile = std::function<Expected<std::string>(const gentypes::Structure&)>;
  const Compile my_sql = CompileMyCRUDSQLScope;
  const Compile my_builder = CompileMyCRUDBuilderScope;
  const Compile personal = CompilePersonalRowCRUDSQLScope;
  // Returns the relation's name so that the owner lookup has the same signature as the scope
  // compilers and fits the table.
  const Compile owner = [](const gentypes::Structure& e) -> Expected<std::string> {
    VORN_ASSIGN_OR_RETURN(gentypes::Relation r, MyCrudOwnerRelation(e), "");
    return r.Name.SnakeCase;
  };
  // A personal row entity needs no owner to compile, so each failure in these cases comes from the
  // condition alone.
  const auto p = [](Cond where) { return WithModule(Task(), "personal_row_crud", where); };
  // No condition here, so that the owner relation is the only thing that can fail.
  const auto my = [](std::string owner_name) {
    return WithModule(Task(), "my_crud", std::nullopt, std::move(owner_name));
  };
  // The cases follow the order of the checks: module, owner relation, presence of the query,
  // operator, shape of the condition, then names and types. Owner names are matched exactly, so
  // "Owner" and " owner" don't exist, while a name of blanks only counts as not given. The
  // operators "EQ" and "Lt" fail because only and/or ignore case.
  const struct {
    Compile compile;
    gentypes::Structure entity;
    std::string_view want;
  } cases[] = {
      {my_sql, Task(), R"g(entity "Task" does not have module my_crud)g"},
      {owner, Task(), R"g(entity "Task" does not have module my_crud)g"},
      {my_builder, my(""), R"g(entity "Task" my_crud owner relation is required)g"},
      {owner, my("  \t"), R"g(entity "Task" my_crud owner relation is required)g"},
      {owner, my("Owner"), R"g(entity "Task" my_crud owner relation "Owner" does not exist)g"},
      {owner, my(" owner"), R"g(entity "Task" my_crud owner relation " owner" does not exist)g"},
      {owner, my("project"),
       R"g(entity "Task" my_crud owner relation "project" must target user)g"},
      {personal, Task(), R"g(entity "Task" does not have module personal_row_crud)g"},
      {personal, WithModule(Task(), "personal_row_crud", std::nullopt),
       R"g(entity "Task" personal_row_crud requires query for)g"},
      {personal, p(Logic("or", {})), "my_crud query or requires conditions"},
      {personal, p(Cond{.Operator = "EQ", .Field = "status", .Value = "x"}),
       R"g(my_crud query operator "EQ" is not supported)g"},
      {personal, p(Cond{.Operator = "Lt", .Field = "qty", .Value = "1"}),
       R"g(my_crud query operator "Lt" is not supported)g"},
      {personal, p(Cond{.Operator = "eq", .Field = "status", .Relation = "owner"}),
       "my_crud eq requires exactly one field or relation"},
      {personal, p(Cond{.Operator = "eq"}), "my_crud eq requires exactly one field or relation"},
      {personal, p(Cond{.Operator = "eq", .Field = "status", .ValueSource = "env"}),
       R"g(my_crud query value source "env" is not supported)g"},
      {personal,
       p(Cond{.Operator = "eq", .Field = "status", .Value = "user.name", .ValueSource = "context"}),
       R"g(my_crud query context "user.name" is not supported)g"},
      {personal,
       p(Cond{.Operator = "eq", .Field = "status", .Value = "user.id", .ValueSource = "context"}),
       R"g(my_crud query field "status" must be an ID for user.id)g"},
      {personal,
       p(Cond{.Operator = "eq", .Field = "nope", .Value = "user.id", .ValueSource = "context"}),
       R"g(my_crud query field "nope" must be an ID for user.id)g"},
      {personal,
       p(Cond{
           .Operator = "eq", .Relation = "project", .Value = "user.id", .ValueSource = "context"}),
       R"g(my_crud query relation "project" must target user for user.id)g"},
      {personal, p(Eq("nope", "x")), R"g(my_crud query field "nope" does not exist)g"},
      {personal, p(Cond{.Operator = "eq", .Relation = "nope", .Value = "x"}),
       R"g(my_crud query relation "nope" does not exist)g"},
      {personal, p(Cond{.Operator = "in", .Field = "status"}),
       "my_crud in requires one field and literal values"},
      {personal, p(Cond{.Operator = "in", .Field = "nope", .Values = {"a"}}),
       R"g(my_crud query field "nope" does not exist)g"},
      {personal, p(Cond{.Operator = "gte", .Field = "qty"}),
       "my_crud gte requires one literal field value"},
      {personal, p(Cond{.Operator = "lt", .Field = "status", .Value = "1"}),
       R"g(my_crud lt query field "status" is not numeric or date-time)g"},
      {personal, p(Cond{.Operator = "notnull", .Field = "due_at", .Value = "1"}),
       "my_crud notnull requires exactly one field"},
      {personal, p(NotNull("nope")), R"g(my_crud query field "nope" does not exist)g"},
      {personal, p(Eq("image", "x")),
       R"g(my_crud query field "image" has unsupported type "image")g"},
      // A failure deep in the tree ends the whole compilation.
      {my_sql, WithModule(Task(), "my_crud", Logic("and", {NotNull("due_at"), Eq("nope", "x")})),
       R"g(my_crud query field "nope" does not exist)g"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    const Expected<std::string> got = c.compile(c.entity);
    // A case that compiles by mistake ends the test here, printing the text it produced; a wrong
    // message below lets the remaining cases run.
    ASSERT_FALSE(got.has_value()) << *got;
    // Compared in full, not as a part, so a prefix added on the way up through the nested calls
    // would show.
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(OwnerScopes, OwnerRelationFoundByModuleType) {
  gentypes::Structure task = Task();
  // Both relations target user, so either would be a valid owner and only the choice of module
  // decides between them.
  task.AddRelation(Rel("creator", User()));
  // Two my_crud modules under other keys: the smallest key wins.
  task = WithModule(task, "my_crud", std::nullopt, "creator", "b_mine");
  // Added second but sorted first, so a lookup by order of insertion would return "creator" and
  // fail.
  task = WithModule(task, "my_crud", std::nullopt, "owner", "a_mine");
  const Expected<gentypes::Relation> got = MyCrudOwnerRelation(task);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // "owner" is the relation named by the module under "a_mine".
  EXPECT_EQ(got->Name.SnakeCase, "owner");
}

TEST(PersonalRows, LabelsAndKeys) {
  gentypes::Structure profile = gentypes::NewStructure("user_profile");
  // The entity has no modules yet, so this is the fallback to the Pascal-case name.
  EXPECT_EQ(PersonalRowCRUDLabel(profile), "UserProfile");
  // The key is built from the kebab-case name alone and needs no module either.
  EXPECT_EQ(PersonalRowCRUDLabelKey(profile), "entity.user-profile.personal_row_crud.label");
  // The first label loses its surrounding blanks and newline. The second is nothing but blanks and
  // counts as no label.
  for (const auto& [label, want] : std::vector<std::pair<std::string, std::string>>{
           {"  Profile \n", "Profile"}, {"   ", "UserProfile"}}) {
    SCOPED_TRACE(label);
    EntityModule module{.Type = "personal_row_crud"};
    module.Property["label"] = gentypes::EntityModuleValue{.Value = label};
    // Stored under a key other than the type, so the label is found only if the module is searched
    // by type. Each pass replaces the module of the one before.
    profile.Modules["mine"] = module;
    EXPECT_EQ(PersonalRowCRUDLabel(profile), want);
  }
  // The module stays but has no label variable at all, a separate path from the blank label above.
  profile.Modules["mine"].Property.clear();
  EXPECT_EQ(PersonalRowCRUDLabel(profile), "UserProfile");
}

TEST(PersonalRows, ServiceNamesAndColumnCases) {
  // "title" is declared before "due_at" on purpose: the switch checked below lists them the other
  // way round, in key order.
  gentypes::Structure profile = gentypes::NewStructure(
      "user_profile",
      std::vector{Prop("title", BuiltinType::kShortText), Prop("due_at", BuiltinType::kDateTime)});
  const std::string got = PersonalCRUDService(profile);
  // The package alias is the snake-case name followed by "model", underscore included, while the
  // type names use Pascal case.
  EXPECT_THAT(got, HasSubstr("repository "
                             "user_profilemodel.UserProfilePersonalRowCRUDRepository;"));
  EXPECT_THAT(got, HasSubstr("user_profilemodel.UserProfileSelect{"));
  // Each case maps a column to its camel-case field and snake-case type, as in "due_at" to "dueAt"
  // and "date_time". A column that is not listed falls through to two empty strings.
  EXPECT_THAT(got, HasSubstr("switch column{\ncase \"due_at\":return \"dueAt\",\"date_time\";\n"
                             "case \"title\":return \"title\",\"short_text\";\n};return "
                             "\"\",\"\""));
  EXPECT_EQ(got.find('@'), std::string::npos);
  // Without properties the switch has no cases, and the function must still end in its default
  // return.
  EXPECT_THAT(PersonalCRUDService(gentypes::NewStructure("note")),
              HasSubstr("switch column{\n};return \"\",\"\""));
}

TEST(OwnerScopes, ThroughTheTemplateEngine) {
  auto model = std::make_shared<appdef::Model>();
  // The first entity has the my_crud module and the second is a bare task, so the same template
  // can show calls that succeed and one that fails.
  model->Entities = {WithModule(Task(), "my_crud", kOpenDue), Task()};
  gotemplate::Template t = gotemplate::Template::New("t");
  // Registered before parsing because, as in Go's text/template, a function name has to be known
  // when the template is parsed.
  t.Funcs(NewGoTemplateFuncs(model));
  // Parsing succeeds although the last call is going to fail: whether the entity has the module is
  // only found out during execution.
  ASSERT_TRUE(t.Parse("{{ (myCrudOwnerRelation (index .Entities 0)).Name.SnakeCase }} "
                      "{{ personalRowCRUDLabelKey (index .Entities 0) }} "
                      "a{{ myCRUDSQLScope (index .Entities 1) }}b")
                  .has_value());
  std::string out;
  const Status status = t.Execute(out, gotemplate::Value::Borrow(*model));
  // Here the absence of a value is the expected outcome, and the message is read from the error
  // below.
  ASSERT_FALSE(status.has_value());
  // The engine puts the name of the called function in front, and the compiler's own message must
  // follow it unchanged.
  EXPECT_THAT(
      status.error().message(),
      HasSubstr(R"g(error calling myCRUDSQLScope: entity "Task" does not have module my_crud)g"));
  EXPECT_EQ(out.find('b'), std::string::npos);
}

}  // namespace
}  // namespace vorn::commands
