// The SQL that the generated Go runs, run on a real PostgreSQL: the nested CRUD
// scope checks of the blog's API and the owner and personal row scopes of the
// task, each over a few rows that it must select or leave out.
//
// The scope functions build their SQL at run time from Go string literals and
// `strconv.Itoa(start+K)`; the test evaluates exactly that form (anything else
// fails the test) and binds the argument list in its order.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/gosem/strconv.h"
#include "platform/pg/pg.h"
#include "platform/sql/value.h"
#include "scripts/scommands/genc/commands/nested_crud_test_model.h"
#include "scripts/scommands/genc/commands/nested_services.h"
#include "scripts/scommands/genc/commands/personal_services.h"
#include "testing/expected_matchers.h"
#include "testing/postgres_server.h"

namespace vorn::commands {
namespace {

using gentypes::BuiltinType;
using gentypes::EntityModule;
using gentypes::EntityModuleQuery;
using Cond = gentypes::EntityModuleQueryCondition;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::HasSubstr;
using testmodel::Prop;
using testmodel::Rel;
using ::vorn::testing::IsOk;
using ::vorn::testing::PostgresServer;
using ::vorn::testing::PostgresSuite;

// Row n's ID: a UUID whose last byte is n.
sql::Value Id(int n) {
  sql::Uuid u{};
  u[15] = static_cast<std::uint8_t>(n);
  return sql::Value::FromUuid(u);
}

// One token of generated Go: a string literal (unquoted), a name or number, or
// one punctuation character.
struct Token {
  enum Kind { kString, kWord, kPunct } kind;
  std::string text;
};

Expected<std::vector<Token>> Tokenize(std::string_view go) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < go.size()) {
    const char c = go[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '"') {
      std::size_t j = i + 1;
      while (j < go.size() && go[j] != '"') j += go[j] == '\\' ? 2 : 1;
      VORN_ASSIGN_OR_RETURN(std::string text, gosem::Unquote(go.substr(i, j + 1 - i)), "literal");
      out.push_back({Token::kString, std::move(text)});
      i = j + 1;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.') {
      std::size_t j = i;
      while (j < go.size() && (std::isalnum(static_cast<unsigned char>(go[j])) || go[j] == '_' ||
                               go[j] == '.')) {
        ++j;
      }
      out.push_back({Token::kWord, std::string(go.substr(i, j - i))});
      i = j;
    } else {
      out.push_back({Token::kPunct, std::string(1, c)});
      ++i;
    }
  }
  return out;
}

bool IsPunct(const Token& t, char c) { return t.kind == Token::kPunct && t.text[0] == c; }

// What a generated scope function returns for (start, userID).
struct Scope {
  std::string sql;
  std::vector<sql::Value> args;
};

// One element of the argument list: userID, a string, a bool or a typed
// literal the compiler writes.
Expected<sql::Value> ArgValue(const std::vector<Token>& t, const sql::Value& user) {
  if (t.size() == 1 && t[0].kind == Token::kWord && t[0].text == "userID") return user;
  if (t.size() == 1 && t[0].kind == Token::kString) return sql::Value::Text(t[0].text);
  if (t.size() == 1 && (t[0].text == "true" || t[0].text == "false")) {
    return sql::Value::Bool(t[0].text == "true");
  }
  if (t.size() == 4 && t[0].text == "types.UnmarshalQuantity" && IsPunct(t[1], '(') &&
      IsPunct(t[3], ')')) {
    VORN_ASSIGN_OR_RETURN(int64_t n, gosem::ParseInt(t[2].text, 10, 64), "quantity");
    return sql::Value::Int64(n);
  }
  if (t.size() == 4 && t[0].text == "types.UnmarshalID" && t[2].kind == Token::kString) {
    return sql::Value::Text(t[2].text);
  }
  std::string shown;
  for (const Token& token : t) shown += token.text + " ";
  return Fail("unexpected scope argument: " + shown);
}

// Evaluates `func NAME(start int, userID types.ID) (string, []any) { args :=
// []any{...}; return EXPR, args }` as Go would.
Expected<Scope> RunScopeFunction(std::string_view go, int start, const sql::Value& user) {
  VORN_ASSIGN_OR_RETURN(std::vector<Token> tokens, Tokenize(go), "scope function");
  std::size_t i = 0;
  auto find = [&](std::string_view word) {
    while (i < tokens.size() && !(tokens[i].kind == Token::kWord && tokens[i].text == word)) ++i;
    return i < tokens.size();
  };
  Scope scope;
  if (!find("args") || i + 7 > tokens.size()) return Fail("no argument list");
  i += 7;  // args := []any {
  if (!IsPunct(tokens[i - 1], '{')) return Fail("no argument list");
  std::vector<Token> element;
  for (int depth = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (depth == 0 && (IsPunct(t, ',') || IsPunct(t, '}'))) {
      if (!element.empty()) {
        VORN_ASSIGN_OR_RETURN(sql::Value v, ArgValue(element, user), "");
        scope.args.push_back(std::move(v));
      }
      element.clear();
      if (IsPunct(t, '}')) break;
      continue;
    }
    if (IsPunct(t, '(')) ++depth;
    if (IsPunct(t, ')')) --depth;
    element.push_back(t);
  }
  if (!find("return")) return Fail("no return");
  for (++i; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (IsPunct(t, ',')) break;
    if (t.kind == Token::kString) {
      scope.sql += t.text;
    } else if (t.kind == Token::kWord && t.text == "strconv.Itoa") {
      if (i + 5 >= tokens.size() || !IsPunct(tokens[i + 1], '(') || tokens[i + 2].text != "start" ||
          !IsPunct(tokens[i + 3], '+') || !IsPunct(tokens[i + 5], ')')) {
        return Fail("unexpected placeholder form");
      }
      VORN_ASSIGN_OR_RETURN(int64_t k, gosem::ParseInt(tokens[i + 4].text, 10, 64), "offset");
      scope.sql += std::to_string(start + k);
      i += 5;
    } else if (!IsPunct(t, '(') && !IsPunct(t, ')') && !IsPunct(t, '+')) {
      return Fail("unexpected token in the scope expression: " + t.text);
    }
  }
  return scope;
}

// The quoted queries of the nested scope checks, with the ID count each
// checks first (len(ids) != N).
struct ScopeQuery {
  std::size_t ids = 0;
  std::string sql;
};

std::vector<ScopeQuery> NestedScopeQueries(std::string_view go) {
  std::vector<ScopeQuery> out;
  constexpr std::string_view kLen = "if len(ids) != ";
  constexpr std::string_view kQuery = "tx.QueryRow(ctx, ";
  for (std::size_t at = go.find(kLen); at != std::string_view::npos; at = go.find(kLen, at + 1)) {
    ScopeQuery q;
    q.ids = std::stoul(std::string(go.substr(at + kLen.size(), 2)));
    const std::size_t open = go.find(kQuery, at) + kQuery.size();
    const std::size_t close = go.find("\", idsToAny(ids)...)", open);
    auto text = gosem::Unquote(go.substr(open, close + 1 - open));
    EXPECT_THAT(text, IsOk());
    if (text) q.sql = *text;
    out.push_back(std::move(q));
  }
  return out;
}

// One PostgreSQL server for the suite; a server that cannot
// start fails the tests.
class ScopeSqlOnPostgres : public PostgresSuite {
 protected:
  void SetUp() override {
    ASSERT_NE(Server(), nullptr) << StartFailure();
    pool_ = pg::Pool::New({.host = Server()->socket_dir(),
                           .port = PostgresServer::kPort,
                           .user = PostgresServer::kSuperuser,
                           .dbname = "postgres"});
  }

  // Runs statements without arguments (the schema and the rows).
  void Exec(std::string_view statements) {
    auto conn = pool_->Acquire(Context::Background());
    ASSERT_THAT(conn, IsOk());
    EXPECT_THAT(conn->Exec(Context::Background(), statements), IsOk()) << statements;
  }

  // The first column of every row `query` returns with `args`, in a
  // transaction as the generated code runs it.
  std::vector<sql::Value> Select(const std::string& query, const std::vector<sql::Value>& args) {
    std::vector<sql::Value> out;
    auto tx = pool_->Begin(Context::Background());
    EXPECT_THAT(tx, IsOk());
    if (!tx) return out;
    auto rows = tx->Query(Context::Background(), query, args);
    EXPECT_THAT(rows, IsOk()) << query;
    if (!rows) return out;
    while (rows->Next()) {
      auto values = rows->Values();
      EXPECT_THAT(values, IsOk());
      if (values) out.push_back((*values)[0]);
    }
    rows->Close();
    EXPECT_THAT(tx->Commit(Context::Background()), IsOk());
    return out;
  }

  std::unique_ptr<pg::Pool> pool_;
};

// Posts 1 and 2; comment 11 on post 1, comment 12 on post 2.
constexpr std::string_view kBlogTables = R"sql(
CREATE TABLE blog_post_table (id uuid PRIMARY KEY, title text NOT NULL);
CREATE TABLE comment_table (id uuid PRIMARY KEY, body text NOT NULL,
                            post_id uuid NOT NULL REFERENCES blog_post_table (id));
CREATE TABLE reply_table (id uuid PRIMARY KEY, text text NOT NULL,
                          comment_id uuid NOT NULL REFERENCES comment_table (id));
INSERT INTO blog_post_table VALUES ('00000000-0000-0000-0000-000000000001', 'first'),
                                   ('00000000-0000-0000-0000-000000000002', 'second');
INSERT INTO comment_table VALUES ('00000000-0000-0000-0000-00000000000b', 'a', '00000000-0000-0000-0000-000000000001'),
                                 ('00000000-0000-0000-0000-00000000000c', 'b', '00000000-0000-0000-0000-000000000002');
)sql";

TEST_F(ScopeSqlOnPostgres, NestedScopeChecksFindOnlyALinkedChain) {
  Exec(kBlogTables);
  const auto model = testmodel::BlogModel();
  const std::vector<ScopeQuery> queries =
      NestedScopeQueries(NestedCRUDAPI(*model, model->Entities[0]));
  ASSERT_EQ(queries.size(), 2u);
  // The comments of a post: the post must exist.
  ASSERT_EQ(queries[0].ids, 1u);
  EXPECT_THAT(Select(queries[0].sql, {Id(1)}), ElementsAre(Id(1)));
  EXPECT_THAT(Select(queries[0].sql, {Id(11)}), IsEmpty());
  // The replies of a comment: ids are the comment, then its post.
  ASSERT_EQ(queries[1].ids, 2u);
  struct Case {
    const char* name;
    std::vector<sql::Value> ids;
    std::vector<sql::Value> want;
  };
  const std::vector<Case> cases = {
      {"linked chain", {Id(11), Id(1)}, {Id(11)}},
      {"other linked chain", {Id(12), Id(2)}, {Id(12)}},
      {"comment under a wrong root", {Id(11), Id(2)}, {}},
      {"missing root", {Id(11), Id(9)}, {}},
      {"missing comment", {Id(13), Id(1)}, {}},
      {"ids swapped", {Id(1), Id(11)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Select(queries[1].sql, c.ids), c.want);
  }
}

Cond Eq(std::string field, std::string value) {
  return Cond{.Operator = "eq", .Field = std::move(field), .Value = std::move(value)};
}
Cond Logic(std::string op, std::vector<Cond> operands) {
  return Cond{.Operator = std::move(op), .Conditions = std::move(operands)};
}
const Cond kOwnerIsUser{
    .Operator = "eq", .Relation = "owner", .Value = "user.id", .ValueSource = "context"};

// A task owned by a user, with module `type` whose query "for" is `where`.
gentypes::Structure Task(std::string type, Cond where) {
  gentypes::Structure user =
      gentypes::NewStructure("user", std::vector{Prop("id", BuiltinType::kID)});
  gentypes::Structure task = gentypes::NewStructure(
      "task", std::vector{Prop("id", BuiltinType::kID), Prop("status", BuiltinType::kShortText),
                          Prop("due_at", BuiltinType::kDateTime), Prop("done", BuiltinType::kBool),
                          Prop("qty", BuiltinType::kQuantity)});
  task.AddRelation(Rel("owner", user));
  task.AddRelation(Rel("project", gentypes::NewStructure("project")));
  EntityModule module{.Type = type, .OwnerRelation = "owner"};
  module.Queries["for"] = EntityModuleQuery{.Where = std::move(where)};
  task.Modules[type] = std::move(module);
  return task;
}

// Users 1 and 2; projects 1 and 2. Tasks (id: owner, status, due, done, qty,
// project): 21: 1 open due f 7 p1, 22: 1 open - f 3 p1, 23: 1 closed due t 7
// p1, 24: 2 open due f 7 p1, 25: 1 open due t 3 p2, 26: 1 "x' OR 1=1 --" due
// f 7 p1.
constexpr std::string_view kTaskTable = R"sql(
CREATE TABLE task_table (id uuid PRIMARY KEY, owner_id uuid NOT NULL, project_id uuid,
                         status text NOT NULL, due_at timestamptz, done boolean NOT NULL,
                         qty bigint NOT NULL);
INSERT INTO task_table VALUES
  ('00000000-0000-0000-0000-000000000015', '00000000-0000-0000-0000-000000000001', '00000000-0000-0000-0000-000000000001', 'open', '2030-01-01Z', false, 7),
  ('00000000-0000-0000-0000-000000000016', '00000000-0000-0000-0000-000000000001', '00000000-0000-0000-0000-000000000001', 'open', NULL, false, 3),
  ('00000000-0000-0000-0000-000000000017', '00000000-0000-0000-0000-000000000001', '00000000-0000-0000-0000-000000000001', 'closed', '2030-01-01Z', true, 7),
  ('00000000-0000-0000-0000-000000000018', '00000000-0000-0000-0000-000000000002', '00000000-0000-0000-0000-000000000001', 'open', '2030-01-01Z', false, 7),
  ('00000000-0000-0000-0000-000000000019', '00000000-0000-0000-0000-000000000001', '00000000-0000-0000-0000-000000000002', 'open', '2030-01-01Z', true, 3),
  ('00000000-0000-0000-0000-00000000001a', '00000000-0000-0000-0000-000000000001', '00000000-0000-0000-0000-000000000001', 'x'' OR 1=1 --', '2030-01-01Z', false, 7);
)sql";

TEST_F(ScopeSqlOnPostgres, OwnerScopesSelectOnlyTheOwnersMatchingRows) {
  Exec(kTaskTable);
  const Cond open_due = Logic("and", {Eq("status", "open"),
                                      Cond{.Operator = "notnull", .Field = "due_at"}});
  struct Case {
    const char* name;
    Expected<std::string> function;
    std::vector<sql::Value> want_user1;
  };
  const std::vector<Case> cases = {
      {"my_crud open and due", CompileMyCRUDSQLScope(Task("my_crud", open_due)),
       {Id(21), Id(25)}},
      {"personal row open",
       CompilePersonalRowCRUDSQLScope(
           Task("personal_row_crud", Logic("and", {kOwnerIsUser, Eq("status", "open")}))),
       {Id(21), Id(22), Id(25)}},
      {"personal row owner only", CompilePersonalRowCRUDSQLScope(
                                      Task("personal_row_crud", kOwnerIsUser)),
       {Id(21), Id(22), Id(23), Id(25), Id(26)}},
      // The literal is an argument, never SQL: it matches only its own row's text.
      {"injected literal", CompileMyCRUDSQLScope(Task("my_crud", Eq("status", "x' OR 1=1 --"))),
       {Id(26)}},
      {"injected literal matching nothing",
       CompileMyCRUDSQLScope(Task("my_crud", Eq("status", "open' OR 1=1 --"))), {}},
      {"or, in of three, bool and quantity literals",
       CompileMyCRUDSQLScope(Task(
           "my_crud",
           Logic("Or", {Cond{.Operator = "in", .Field = "status", .Values = {"closed", "none",
                                                                              "gone"}},
                        Logic("AND", {Eq("done", "yes"), Eq("qty", "003")})}))),
       {Id(22), Id(23)}},
      {"relation literal", CompileMyCRUDSQLScope(Task(
           "my_crud", Cond{.Operator = "eq", .Relation = "project",
                           .Value = "00000000-0000-0000-0000-000000000002"})),
       {Id(25)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_THAT(c.function, IsOk());
    // Alone, and after an argument of the enclosing query (placeholders from $2).
    auto alone = RunScopeFunction(*c.function, 1, Id(1));
    ASSERT_THAT(alone, IsOk());
    EXPECT_THAT(alone->sql, Not(HasSubstr("'")));
    EXPECT_EQ(Select("SELECT r.id FROM task_table AS r WHERE " + alone->sql + " ORDER BY r.id",
                     alone->args),
              c.want_user1)
        << alone->sql;
    auto after = RunScopeFunction(*c.function, 2, Id(1));
    ASSERT_THAT(after, IsOk());
    std::vector<sql::Value> args = {Id(1)};
    args.insert(args.end(), after->args.begin(), after->args.end());
    EXPECT_EQ(Select("SELECT r.id FROM task_table AS r WHERE r.project_id=$1 AND " + after->sql +
                         " ORDER BY r.id",
                     args),
              [&] {
                std::vector<sql::Value> in_project1 = c.want_user1;
                std::erase(in_project1, Id(25));
                return in_project1;
              }())
        << after->sql;
    // User 2 owns only task 24, which is open and due.
    auto other = RunScopeFunction(*c.function, 1, Id(2));
    ASSERT_THAT(other, IsOk());
    const std::vector<sql::Value> got =
        Select("SELECT r.id FROM task_table AS r WHERE " + other->sql, other->args);
    for (const sql::Value& id : got) EXPECT_EQ(id, Id(24));
  }
}

}  // namespace
}  // namespace vorn::commands
