/*
 * Checks the lookup of model references, the typing of source paths and the rewriting pass against
 * a small catalogue that each test builds for itself. Most cases are rows of source text with the
 * exact text or error wanted, since the pass promises byte-for-byte results. Others feed the
 * output back in: into the pass, to show that a second run changes nothing, or into the readers of
 * literals, arguments and value trees, to show that the written JSON still means the model value.
 * The last tests pin the nesting and size limits at their exact edges.
 */
#include "scripts/viewdocument/model_values.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "scripts/viewdocument/definitions.h"
#include "scripts/viewdocument/method_bindings.h"
#include "testing/expected_matchers.h"
#include "testing/files.h"
#include "testing/golden.h"

namespace vorn::viewdocument {
namespace {

using ::vorn::testing::ErrorIs;
using ::vorn::testing::HasValue;
using ::vorn::testing::IsOk;

// Meant for literals whose spelling differs from the text the pass writes, such as 1.50. A literal
// that does not parse fails the test but does not stop it: ASSERT macros need a void function, so
// a default value is returned instead.
json::Value Number(std::string_view literal) {
  Expected<json::Value> value = json::Value::FromNumberLiteral(literal);
  EXPECT_THAT(value, IsOk());
  return value ? std::move(*value) : json::Value();
}

// The default catalogue with a few model values, two object types and two destinations.
PortableCatalogue Catalogue() {
  PortableCatalogue catalogue = NewPortableCatalogue();
  catalogue.Types.Put({.ID = "signup",
                       .Kind = "object",
                       .Fields = {{.Name = "email", .Type = "short_text", .Required = true},
                                  {.Name = "age", .Type = "integer"}}});
  // A simple type over short_text makes assignability one-way: a title fits a short_text state,
  // while a short_text value is refused by a title state. The "widened" and "narrowed" rows rest
  // on this pair.
  catalogue.Types.Put({.ID = "title", .Kind = "simple", .Base = "short_text"});
  catalogue.Types.Put(
      {.ID = "profile",
       .Kind = "object",
       .Fields = {{.Name = "name", .Type = "short_text"}, {.Name = "age", .Type = "integer"}}});
  catalogue.Values["limit"] = {.Type = "integer", .Value = json::Value(5)};
  catalogue.Values["support"] = {.Type = "short_text", .Value = json::Value("help@example.com")};
  catalogue.Values["slug"] = {.Type = "title", .Value = json::Value("abc")};
  catalogue.Values["greeting"] = {.Type = "short_text", .Value = json::Value("<b>&")};
  // Written as 1.5 by the pass, so a row can show that the spelling of the literal is not carried
  // over.
  catalogue.Values["price"] = {.Type = "number", .Value = Number("1.50")};
  // The lookup takes everything after "model." as one name, so a dot in the name does not start an
  // inner path as it does for states.
  catalogue.Values["a.b"] = {.Type = "integer", .Value = json::Value(7)};
  // A value of this type fits a password state but not a short_text one; the rows for secrets need
  // both outcomes.
  catalogue.Values["apiKey"] = {.Type = "password", .Value = json::Value("s3cret")};
  // The members are listed with name first, while the wanted text has age first, so the order in
  // the output cannot come from this list.
  catalogue.Values["profile"] = {
      .Type = "profile",
      .Value = json::Value(json::Object{{"name", json::Value("Ann")}, {"age", json::Value(3)}})};
  // orderId appears twice on purpose. The search over the parameters does not stop at the first
  // match, so the later entry wins and context.orderId is an integer, not a short_text.
  catalogue.Destinations["shop.order"] = {
      .Parameters = std::vector<Field>{{.Name = "orderId", .Type = "short_text"},
                                       {.Name = "orderId", .Type = "integer"},
                                       {.Name = "form", .Type = "signup"}}};
  // Known to the catalogue but without parameters, unlike shop.gone, which is absent. Both must
  // end in the same "cannot infer" error, and the parameter list must not be dereferenced here.
  catalogue.Destinations["shop.cart"] = {};
  return catalogue;
}

// The name must match whole and in the same case: model.a fails although a.b exists, and
// Model.limit fails on the prefix. "model." passes the prefix check and then looks for the empty
// name, which the catalogue does not hold.
TEST(ModelValue, LooksUpTheNameAfterModel) {
  const PortableCatalogue catalogue = Catalogue();
  const struct {
    std::string_view reference;
    std::string_view type;  // empty when the lookup fails
  } rows[] = {
      {"model.limit", "integer"},
      {"model.a.b", "integer"},
      {"model.a", ""},
      {"model.", ""},
      {"limit", ""},
      {"Model.limit", ""},
      {"state.limit", ""},
      {"", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reference);
    const Expected<const PortableModelValue*> value = ModelValue(catalogue, row.reference);
    if (row.type.empty()) {
      // The message carries the reference as given, prefix included, even when the prefix itself
      // is what was wrong.
      EXPECT_THAT(value, ErrorIs(fmt::format("unknown model value {}", row.reference)));
      continue;
    }
    ASSERT_THAT(value, IsOk());
    EXPECT_EQ((*value)->Type, row.type);
  }
}

// A path is cut at its first two dots: state.form.email gives the head state, the name form and
// the inner path email, which is then followed from signup to short_text. An unknown head, state
// or parameter yields "cannot infer", whereas a bad inner path keeps the registry's own "unknown
// path" message.
TEST(InitialSourceType, StateContextAndModelPaths) {
  const PortableCatalogue catalogue = Catalogue();
  const NameMap<std::string> states = {{"form", "signup"}, {"count", "integer"}};
  const struct {
    std::string_view context;
    std::string_view path;
    std::string_view want;  // a type, or the error
    bool ok;
  } rows[] = {
      {"", "model.slug", "title", true},
      {"", "model.nope", "unknown model value model.nope", false},
      {"", "state.form", "signup", true},
      {"", "state.form.email", "short_text", true},
      {"", "state.count", "integer", true},
      {"", "state.form.nope", "unknown path signup.nope", false},
      {"", "state.count.digits", "unknown path integer.digits", false},
      {"", "state.ghost", "cannot infer state type from state.ghost", false},
      {"", "state", "cannot infer state type from state", false},
      {"shop.order", "context.orderId", "integer", true},
      {"shop.order", "context.form.email", "short_text", true},
      {"shop.order", "context.missing", "cannot infer state type from context.missing", false},
      {"shop.cart", "context.orderId", "cannot infer state type from context.orderId", false},
      {"shop.gone", "context.orderId", "cannot infer state type from context.orderId", false},
      {"", "context.orderId", "cannot infer state type from context.orderId", false},
      {"shop.order", "resource.orderId", "cannot infer state type from resource.orderId", false},
      {"", "", "cannot infer state type from ", false},
  };
  for (const auto& row : rows) {
    // The {:?} format quotes the context, so a row without a destination shows "" in the trace
    // rather than nothing.
    SCOPED_TRACE(fmt::format("{} in {:?}", row.path, row.context));
    const Expected<std::string> type = InitialSourceType(states, row.context, row.path, catalogue);
    if (row.ok) {
      EXPECT_THAT(type, HasValue(std::string(row.want)));
    } else {
      EXPECT_THAT(type, ErrorIs(std::string(row.want)));
    }
  }
}

// Level 0 holds the view:add and level 1 its body. The body changes first: count takes the type
// integer from the model value, and --initial-from gives way to --initial-value="5". That change
// makes level 0 be written again too, with its options sorted as body, format, id. The blank line
// before VORN_VIEW is the newline that ends the nested text followed by the one before the
// terminator.
TEST(CompileModelSource, WritesTheValueIntoAView) {
  const PortableCatalogue catalogue = Catalogue();
  EXPECT_THAT(CompileModelSource("view:add --id=v --format=portable-ui/1.0 --body=<<EOF\n"
                                 "state:add --name=count --initial-from=model.limit\nEOF\n",
                                 catalogue),
              HasValue(std::string("view:add --body=<<VORN_VIEW\n"
                                   "state:add --initial-value=\"5\" --name=\"count\" "
                                   "--type=\"integer\"\n\nVORN_VIEW --format=\"portable-ui/1.0\" "
                                   "--id=\"v\"\n")));
}

TEST(CompileModelSource, RewritesTheTestdataView) {
  const PortableCatalogue catalogue = Catalogue();
  const std::filesystem::path testdata =
      std::filesystem::path(VORN_SOURCE_DIR) / "testdata" / "model_values";
  const Expected<std::string> out =
      CompileModelSource(vorn::testing::ReadFile(testdata / "orders.vorn"), catalogue);
  ASSERT_THAT(out, IsOk());
  vorn::testing::ExpectGolden(testdata, "orders_rewritten.vorn", *out);
  // A rewritten view has no model reference and no untyped state left, so a second pass finds
  // nothing to change and must return the same bytes.
  EXPECT_THAT(CompileModelSource(*out, catalogue), HasValue(*out));
}

// Comments, uneven spacing, single quotes and heredoc tags survive only because no level is
// written again. state.other is declared nowhere, yet causes no error, since a state with a
// written type never has its source resolved. The state:set with both --from and --value also
// passes, because the check for a single source is reached only for model references.
TEST(CompileModelSource, UnchangedSourceComesBackAsItWas) {
  const PortableCatalogue catalogue = Catalogue();
  const std::string sources[] = {
      "",
      "# only a comment\n\n",
      "view:add --id=v --format=portable-ui/1.0 --body=<<EOF\n"
      "# states\n"
      "state:add   --type=integer --name=count --initial-value=5\n"
      "state:add --name='title' --type=short_text --initial-from=state.other\n"
      "screen:add --id=main --body=<<S\n"
      "  content:set --body=<<C\n"
      "  field:add --id=f --from=state.count\n"
      "  C\n"
      "S\n"
      "action:define --name=go --body=<<A\n"
      "state:set --name=count --from=state.count --value=1\n"
      "invoke --operation=op --arguments=<<R\nbind --name=q --from=state.count\nR\n"
      "A\n"
      "EOF\n",
  };
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    std::string input = source + std::string(64, '\n');  // long enough to live on the heap
    // Taken before the move, as the pointer is compared with the result's. A short string would
    // keep its characters inside the object, and its address would change even when moved.
    const char* buffer = input.data();
    const Expected<std::string> out = CompileModelSource(std::move(input), catalogue);
    ASSERT_THAT(out, HasValue(source + std::string(64, '\n')));
    EXPECT_EQ(out->data(), buffer);
  }
}

// Rows that expect success leave ok out; error rows end in false. The views point at string
// literals, which outlive the table.
struct Row {
  std::string_view name;
  std::string_view source;
  std::string_view want;  // the rewritten source, or the error
  bool ok = true;
};

// One catalogue serves the whole table, as the pass only reads it; states and contexts live in the
// pass and do not carry over from one row to the next.
void CheckRows(std::span<const Row> rows) {
  const PortableCatalogue catalogue = Catalogue();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Expected<std::string> out = CompileModelSource(std::string(row.source), catalogue);
    if (row.ok) {
      // Prints the raw text beside the matcher's message; the check on out is needed because a
      // failed result has no text to dereference.
      EXPECT_THAT(out, HasValue(std::string(row.want))) << (out ? *out : "");
    } else {
      EXPECT_THAT(out, ErrorIs(std::string(row.want)));
    }
  }
}

// Inferring a type is enough to write a level again, even when no model value is involved: in
// "only a type inferred" the comment disappears and the first state gains quotes. An unknown value
// is found in the first walk when the state has no type, and in the second when it has one; both
// rows must give the same message.
TEST(CompileModelSource, StateInitializers) {
  const Row rows[] = {
      {"inferred type", "state:add --name=count --initial-from=model.limit",
       R"(state:add --initial-value="5" --name="count" --type="integer")"
       "\n"},
      {"given type", "state:add --name=count --type=integer --initial-from=model.limit",
       R"(state:add --initial-value="5" --name="count" --type="integer")"
       "\n"},
      {"widened", "state:add --name=s --type=short_text --initial-from=model.slug",
       R"(state:add --initial-value="\"abc\"" --name="s" --type="short_text")"
       "\n"},
      {"record in byte order", "state:add --name=p --initial-from=model.profile",
       R"(state:add --initial-value="{\"age\":3,\"name\":\"Ann\"}" --name="p" --type="profile")"
       "\n"},
      {"escaped text", "state:add --name=g --initial-from=model.greeting",
       R"(state:add --initial-value="\"\\u003cb\\u003e\\u0026\"" --name="g" --type="short_text")"
       "\n"},
      {"shortest number", "state:add --name=p --initial-from=model.price",
       R"(state:add --initial-value="1.5" --name="p" --type="number")"
       "\n"},
      {"dotted name", "state:add --name=n --initial-from=model.a.b",
       R"(state:add --initial-value="7" --name="n" --type="integer")"
       "\n"},
      {"secret into a secret", "state:add --name=k --type=password --initial-from=model.apiKey",
       R"(state:add --initial-value="\"s3cret\"" --name="k" --type="password")"
       "\n"},
      {"only a type inferred",
       "state:add --name=a --type=integer --initial-value=1\n# later\n"
       "state:add   --name=b --initial-from=state.a\n",
       R"(state:add --initial-value="1" --name="a" --type="integer")"
       "\n"
       R"(state:add --initial-from="state.a" --name="b" --type="integer")"
       "\n"},
      {"inner state path",
       "state:add --name=f --type=signup\nstate:add --name=m --initial-from=state.f.email",
       "state:add --name=\"f\" --type=\"signup\"\n"
       R"(state:add --initial-from="state.f.email" --name="m" --type="short_text")"
       "\n"},
      {"context parameter",
       "context:use --destination=shop.order\nstate:add --name=id --initial-from=context.orderId",
       "context:use --destination=\"shop.order\"\n"
       R"(state:add --initial-from="context.orderId" --name="id" --type="integer")"
       "\n"},
      {"literal with a type", "state:add --name=c --type=integer --initial-value=5",
       "state:add --name=c --type=integer --initial-value=5"},
      {"literal without a type", "state:add --name=c --initial-value=5",
       "state c requires type for a literal or record initializer", false},
      {"record without a type", "state:add --name=c --initial=<<I\nrecord --fields=x\nI",
       "state c requires type for a literal or record initializer", false},
      {"context without context:use", "state:add --name=id --initial-from=context.orderId",
       "cannot infer state type from context.orderId", false},
      {"context:use of the last one",
       "context:use --destination=shop.order\ncontext:use --destination=shop.cart\n"
       "state:add --name=id --initial-from=context.orderId",
       "cannot infer state type from context.orderId", false},
      {"unknown value", "state:add --name=c --initial-from=model.nope",
       "unknown model value model.nope", false},
      {"unknown value with a type", "state:add --name=c --type=integer --initial-from=model.nope",
       "unknown model value model.nope", false},
      {"not assignable", "state:add --name=c --type=short_text --initial-from=model.limit",
       "model value model.limit is not assignable to short_text", false},
      {"secret into plain", "state:add --name=k --type=short_text --initial-from=model.apiKey",
       "model value model.apiKey is not assignable to short_text", false},
      {"narrowed", "state:add --name=s --type=title --initial-from=model.support",
       "model value model.support is not assignable to title", false},
      {"with an initial value",
       "state:add --name=c --type=integer --initial-from=model.limit --initial-value=3",
       "state needs one initializer", false},
      {"with an initial tree",
       "state:add --name=c --type=integer --initial-from=model.limit --initial=x",
       "state needs one initializer", false},
  };
  CheckRows(rows);
}

// The target of a state:set is typed as a state path, so form.email is checked against short_text
// and not against signup. In "from in a value tree" the change climbs three levels, and each outer
// heredoc gets a longer terminator so that the one inside cannot end it early.
TEST(CompileModelSource, AssignmentsAndBindings) {
  const Row rows[] = {
      {"state:set of a field",
       "state:add --name=form --type=signup\n"
       "state:set --name=form.email --from=model.support",
       "state:add --name=\"form\" --type=\"signup\"\n"
       R"(state:set --name="form.email" --value="\"help@example.com\"")"
       "\n"},
      {"state:set of a field of another type",
       "state:add --name=form --type=signup\n"
       "state:set --name=form.email --from=model.limit",
       "model value model.limit is not assignable to short_text", false},
      {"state:set with a value",
       "state:add --name=form --type=signup\n"
       "state:set --name=form.email --from=model.support --value=x",
       "state:set needs one value source", false},
      {"state:set with data",
       "state:add --name=form --type=signup\n"
       "state:set --name=form.email --from=model.support --data=x",
       "state:set needs one value source", false},
      {"state:set of an unknown state", "state:set --name=ghost --from=model.limit",
       "cannot infer state type from state.ghost", false},
      {"state:set of an unknown field",
       "state:add --name=form --type=signup\n"
       "state:set --name=form.nope --from=model.limit",
       "unknown path signup.nope", false},
      {"bind to value",
       "invoke --operation=op --arguments=<<A\nbind --name=q --from=model.limit\nA",
       "invoke --arguments=<<VORN_VIEW\nvalue --name=\"q\" --value=\"5\"\n\nVORN_VIEW "
       "--operation=\"op\"\n"},
      {"bind with a value", "bind --name=q --from=model.limit --value=1",
       "binding needs one value source", false},
      {"from to literal", "from --from=model.profile",
       R"(literal --value="{\"age\":3,\"name\":\"Ann\"}")"
       "\n"},
      {"from with a value", "from --from=model.limit --value=1", "binding needs one value source",
       false},
      {"from in a value tree",
       "state:add --name=n --type=integer\n"
       "state:set --name=n --value=<<V\nrecord --fields=<<F\nfield --name=x --initial=<<I\n"
       "from --from=model.limit\nI\nF\nV",
       "state:add --name=\"n\" --type=\"integer\"\n"
       "state:set --name=\"n\" --value=<<VORN_VIEW__\n"
       "record --fields=<<VORN_VIEW_\nfield --initial=<<VORN_VIEW\nliteral --value=\"5\"\n\n"
       "VORN_VIEW --name=\"x\"\n\nVORN_VIEW_\n\nVORN_VIEW__\n"},
      {"other sources stay", "bind --name=q --from=state.count\nfrom --from=context.x",
       "bind --name=q --from=state.count\nfrom --from=context.x"},
      {"visible:when", "visible:when --from=model.limit --equals=5",
       "model values are supported in state initializers, assignments and value bindings, not "
       "visible:when",
       false},
      {"field:add", "field:add --id=f --from=model.limit",
       "model values are supported in state initializers, assignments and value bindings, not "
       "field:add",
       false},
      {"unknown in a binding", "bind --name=q --from=model.nope", "unknown model value model.nope",
       false},
  };
  CheckRows(rows);
}

TEST(CompileModelSource, LevelsAndReading) {
  const Row rows[] = {
      {"nested states are typed first",
       "action:define --name=a --body=<<A\nstate:set --name=late --from=model.limit\nA\n"
       "state:add --name=late --type=integer",
       "action:define --body=<<VORN_VIEW\nstate:set --name=\"late\" --value=\"5\"\n\nVORN_VIEW "
       "--name=\"a\"\nstate:add --name=\"late\" --type=\"integer\"\n"},
      {"a value apart from its option", "state:add --name count",
       "<view>:1: expected declaration option", false},
      {"a nested value apart from its option",
       "action:define --name=a --body=<<A\n\nstate:set --name x\nA",
       "<view>:2: expected declaration option", false},
      {"a repeated option", "state:add --name=a --name=b", "duplicate option name", false},
      {"an unterminated heredoc", "view:add --body=<<EOF\nstate:add --name=a",
       "parse command on line 1: missing heredoc terminator \"EOF\"", false},
  };
  CheckRows(rows);
}

// The option `option` of the only declaration of `text`.
std::string OptionOf(std::string_view text, std::string_view option) {
  const Expected<std::vector<DefinitionNode>> nodes = DefinitionNodesAt(text, "<test>", 1);
  EXPECT_THAT(nodes, IsOk());
  // An empty result can also mean a missing option, so callers compare it with, or parse it into,
  // a value they expect.
  if (!nodes || nodes->size() != 1) return "";
  const auto it = nodes->front().args.find(option);
  return it == nodes->front().args.end() ? "" : it->second;
}

// Loops over the catalogue, so a value added there is covered without further work. The wanted
// value is the digest form, since that is what the pass encodes. Each is read back through the
// three places it can be written: a state's literal, an invoke argument and a value tree.
TEST(CompileModelSource, RewrittenValuesReadBackAsTheModelValues) {
  const PortableCatalogue catalogue = Catalogue();
  for (const auto& [name, model] : catalogue.Values) {
    SCOPED_TRACE(name);
    const Expected<json::Value> want = DigestValue(model.Value);
    ASSERT_THAT(want, IsOk());

    const Expected<std::string> state = CompileModelSource(
        fmt::format("state:add --name=s --type={} --initial-from=model.{}", model.Type, name),
        catalogue);
    ASSERT_THAT(state, IsOk());
    EXPECT_EQ(PortableLiteral(OptionOf(*state, "initial-value")), *want);

    const Expected<std::string> call = CompileModelSource(
        fmt::format("invoke --operation=op --arguments=<<A\nbind --name=q --from=model.{}\nA",
                    name),
        catalogue);
    ASSERT_THAT(call, IsOk());
    const Expected<NameMap<PortableBinding>> arguments =
        PortableArguments(OptionOf(*call, "arguments"));
    ASSERT_THAT(arguments, IsOk());
    ASSERT_TRUE(arguments->contains("q"));
    // An empty From together with the value shows that the bind became a value entry and no longer
    // points at the model.
    EXPECT_EQ(arguments->at("q").From, "");
    EXPECT_EQ(arguments->at("q").Value, *want);

    const Expected<std::string> tree =
        CompileModelSource(fmt::format("from --from=model.{}", name), catalogue);
    ASSERT_THAT(tree, IsOk());
    const Expected<PortableValue> node = PortableValueTree(*tree);
    ASSERT_THAT(node, IsOk());
    EXPECT_EQ(node->Kind, "literal");
    EXPECT_EQ(node->Value, *want);
  }
}

// `levels` blocks of group bodies around one declaration: that declaration is read at level
// `levels`.
std::string Nested(int levels, std::string_view innermost) {
  // Built from the inside out, with a tag numbered by level: the innermost block ends at E
  // followed by `levels`, the outermost at E1. Equal tags would let an inner terminator close an
  // outer block.
  std::string text(innermost);
  for (int level = levels; level > 0; --level) {
    text = fmt::format("group --body=<<E{}\n{}\nE{}", level, text, level);
  }
  return text;
}

TEST(CompileModelSource, NestsAtMost40Levels) {
  const PortableCatalogue catalogue = Catalogue();
  const std::string rewritten = "state:add --name=s --initial-from=model.limit";
  const std::string unchanged = "state:add --name=s --type=integer --initial-value=5";

  const Expected<std::string> deepest = CompileModelSource(Nested(40, rewritten), catalogue);
  ASSERT_THAT(deepest, IsOk());
  EXPECT_NE(deepest->find(R"(state:add --initial-value="5" --name="s" --type="integer")"),
            std::string::npos);
  EXPECT_THAT(CompileModelSource(*deepest, catalogue), HasValue(*deepest));
  EXPECT_THAT(CompileModelSource(Nested(40, unchanged), catalogue),
              HasValue(Nested(40, unchanged)));

  // The depth is checked on entering a block, before its text is read, so level 41 fails whether
  // or not anything in it would change.
  EXPECT_THAT(CompileModelSource(Nested(41, rewritten), catalogue),
              ErrorIs("model value nesting exceeds 40"));
  EXPECT_THAT(CompileModelSource(Nested(41, unchanged), catalogue),
              ErrorIs("model value nesting exceeds 40"));
}

TEST(CompileModelSource, RewrittenLevelHoldsAtMost2MiB) {
  PortableCatalogue catalogue = Catalogue();
  // Each call replaces the value "big" in the shared catalogue and returns the same short source.
  // The size in force is therefore that of the latest call, which matters for sources built first
  // and compiled later.
  const auto source_of = [&](std::size_t text_bytes) {
    catalogue.Values["big"] = {.Type = "short_text",
                               .Value = json::Value(std::string(text_bytes, 'x'))};
    return std::string("state:add --name=s --initial-from=model.big");
  };
  // With an empty value the output is only the text around it: 64 bytes, final newline included.
  // Each x adds one byte as it needs no escaping, so room is 2097152 - 64 = 2097088.
  const Expected<std::string> empty = CompileModelSource(source_of(0), catalogue);
  ASSERT_THAT(empty, IsOk());
  const std::size_t room = kMaxModelValueBytes - empty->size();

  const Expected<std::string> full = CompileModelSource(source_of(room), catalogue);
  ASSERT_THAT(full, IsOk());
  // Exactly 2 MiB is allowed, as the pass refuses only a larger size; one more byte in the next
  // check tips it over.
  EXPECT_EQ(full->size(), kMaxModelValueBytes);
  EXPECT_THAT(CompileModelSource(source_of(room + 1), catalogue),
              ErrorIs("expanded model values exceed 2 MiB"));

  // Each level is bounded on its own: the body of a view:add holds the value, the view:add
  // line adds its own options around it.
  const std::string view = "view:add --id=v --body=<<EOF\n" + source_of(room) + "\nEOF";
  EXPECT_THAT(CompileModelSource(view, catalogue), ErrorIs("expanded model values exceed 2 MiB"));
  // Each declaration takes 1048480 bytes of x and 64 around them, 1048544 in all. Two make
  // 2097088, just 64 below the limit, and a third goes past it. The value's text is encoded once
  // per pass, but its size counts every time it is written.
  const std::string two =
      source_of(room / 2 - 64) + "\nstate:add --name=t --initial-from=model.big";
  EXPECT_THAT(CompileModelSource(two, catalogue), IsOk());
  const std::string three = two + "\nstate:add --name=u --initial-from=model.big";
  EXPECT_THAT(CompileModelSource(three, catalogue), ErrorIs("expanded model values exceed 2 MiB"));
}

}  // namespace
}  // namespace vorn::viewdocument
