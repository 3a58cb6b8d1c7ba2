/*
 * Checks the three registry queries that walk along bases: Path, Presentation and
 * ConstraintParameters. Each test starts from the registry that TestRegistry builds, adds types of
 * its own where needed, and runs a table of cases through one query. Long chains and cycles of
 * bases pin down the limit of kMaxChainSteps, which is 40, and the type that an error names once
 * the steps run out. The expected messages are compared in full, so a change of wording or of the
 * named type fails here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/typecontract/builtins.h"
#include "app/typecontract/registry.h"

namespace vorn::typecontract {
namespace {

using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Sets no fields, constraints or presentations, so whatever a query finds for such a type comes
// from further down its bases.
Type Simple(std::string id, std::string base) {
  return Type{.ID = std::move(id), .Kind = "simple", .Base = std::move(base)};
}

// The built-ins plus a few refinements and a chain of 45 simple types (deep01 over
// short_text, deep45 on top).
Registry TestRegistry() {
  Registry registry = Builtins();
  registry.Put(Simple("price", "money"));
  // Two refinements deep: wrapped leads to price and then to money, which shows that kind
  // implemented is followed just as simple is.
  registry.Put(Type{
      .ID = "wrapped", .Kind = "implemented", .Base = "price", .Implementation = Implementation{}});
  // Names tag_list before it is registered. That works because queries look types up by identifier
  // when they run, so the order of the Put calls does not matter here.
  registry.Put(Type{.ID = "order",
                    .Kind = "object",
                    .Fields = {{.Name = "total", .Type = "price"},
                               {.Name = "count", .Type = "quantity"},
                               {.Name = "tags", .Type = "tag_list"}}});
  registry.Put(Type{.ID = "tag_list", .Kind = "list", .ElementType = "short_text"});
  // The member's type "gone" is never registered, so a path fails only when it has to step into x,
  // not when it ends there.
  registry.Put(Type{.ID = "dangling", .Kind = "object", .Fields = {{.Name = "x", .Type = "gone"}}});
  // A type that is its own base, the shortest possible cycle; only the step limit ends a walk over
  // it.
  registry.Put(Simple("loop", "loop"));
  for (int i = 1; i <= 45; ++i) {
    // Adding 100 and dropping the first digit pads the number to two digits: i = 7 gives "107" and
    // so deep07, whose base comes from 99 + 7 = 106 as deep06.
    registry.Put(Simple("deep" + std::to_string(100 + i).substr(1),
                        i == 1 ? "short_text" : "deep" + std::to_string(99 + i).substr(1)));
  }
  return registry;
}

// A path is split at its dots, and refinements are resolved before each segment is looked up, so
// errors name the resolved type: price with "amount" reports money. An empty path or "$" returns
// the identifier without any lookup, which is why even ghost succeeds. From deep45 the 40th lookup
// is deep06 (45 - 39), and from deep39 it is short_text itself.
TEST(RegistryPath, FindsTheTypeAtAValuePath) {
  const Registry registry = TestRegistry();
  const struct {
    std::string id, path, want, error;
  } cases[] = {
      {"money", "", "money", ""},
      {"money", "$", "money", ""},
      {"money", "value", "integer", ""},
      {"money", "currency", "short_text", ""},
      {"price", "currency", "short_text", ""},
      {"wrapped", "value", "integer", ""},
      {"order", "total.value", "integer", ""},
      // The type at the end is not resolved further.
      {"order", "count", "quantity", ""},
      {"order", "total", "price", ""},
      {"ghost", "", "ghost", ""},
      {"money", "amount", "", "unknown path money.amount"},
      {"money", "value.x", "", "unknown path integer.value.x"},
      {"price", "amount", "", "unknown path money.amount"},
      {"money", "value.", "", "unknown path integer.value."},
      {"order", "total..value", "", "unknown path money.total..value"},
      {"money", ".value", "", "unknown path money..value"},
      {"money", "$.value", "", "unknown path money.$.value"},
      {"order", "tags.x", "", "unknown path tag_list.tags.x"},
      {"ghost", "x", "", "unknown type ghost"},
      {"dangling", "x.y", "", "unknown type gone"},
      // A refinement cycle runs out of steps instead of looping.
      {"loop", "x", "", "unknown path loop.x"},
      // After 40 lookups the search stops at the 40th type of the chain.
      {"deep45", "x", "", "unknown path deep06.x"},
      {"deep40", "x", "", "unknown path deep01.x"},
      {"deep39", "x", "", "unknown path short_text.x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.path);
    // An empty error in a case means success is expected; otherwise want is not looked at.
    const Expected<std::string> got = registry.Path(c.id, c.path);
    if (c.error.empty()) {
      // ASSERT leaves the whole test on failure, which keeps the next line from dereferencing an
      // empty result, but the cases after it do not run.
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

// The nearest declared key wins, and a variant is part of the key, so email_compact answers
// "edit/compact" itself but passes plain "edit" on to email. Without a declaration, enums, objects
// and lists fall back to a core component, though never for a variant. At the limit the error
// names the next base, not the last type looked up: deep45 looks up deep06 last and reports
// deep05, where Path reports deep06.
TEST(RegistryPresentation, SearchesAlongBases) {
  Registry registry = TestRegistry();
  registry.Put(Type{.ID = "email_compact",
                    .Kind = "simple",
                    .Base = "email",
                    .Presentations = {{"edit/compact",
                                       {.Component = "shop.compact",
                                        .ValueProperty = "v",
                                        .Properties = {{"size", json::Value(3)}}}}}});
  const struct {
    std::string id, mode, variant;
    std::string component, value_property;
    std::map<std::string, json::Value> properties;
    std::string error;
  } cases[] = {
      {"email", "edit", "", "core.text-field", "value", {}, ""},
      {"short_text", "display", "", "core.text", "content", {}, ""},
      {"date_time", "display", "", "core.value", "value", {}, ""},
      {"password", "display", "", "core.value", "value", {{"format", json::Value("secret")}}, ""},
      {"quantity", "edit", "", "core.number-field", "value", {}, ""},
      {"price", "display", "", "core.money-value", "value", {}, ""},
      {"wrapped", "edit", "", "core.money-field", "value", {}, ""},
      {"order_status", "display", "", "core.enum-value", "value", {}, ""},
      {"order_status", "edit", "", "core.choice-field", "value", {}, ""},
      {"order_status", "filter", "", "core.choice-field", "value", {}, ""},
      {"order", "display", "", "core.object-field", "value", {}, ""},
      {"tag_list", "edit", "", "core.list-field", "value", {}, ""},
      {"email_compact", "edit", "compact", "shop.compact", "v", {{"size", json::Value(3)}}, ""},
      {"email_compact", "edit", "", "core.text-field", "value", {}, ""},
      {"order_status",
       "display",
       "compact",
       "",
       "",
       {},
       R"(type order_status has no display presentation "compact")"},
      {"email",
       "edit",
       "compact",
       "",
       "",
       {},
       R"(type short_text has no edit presentation "compact")"},
      {"order", "edit", "wide", "", "", {}, R"(type order has no edit presentation "wide")"},
      {"json_value", "edit", "", "", "", {}, R"(type json_value has no edit presentation "")"},
      {"block_content",
       "display",
       "",
       "",
       "",
       {},
       R"(type block_content has no display presentation "")"},
      {"ghost", "edit", "", "", "", {}, R"(type ghost has no edit presentation "")"},
      {"loop", "edit", "", "", "", {}, R"(type loop has no edit presentation "")"},
      // 40 steps reach short_text from deep39 but not from deep40.
      {"deep39", "display", "", "core.text", "content", {}, ""},
      {"deep40", "display", "", "", "", {}, R"(type short_text has no display presentation "")"},
      {"deep45", "edit", "", "", "", {}, R"(type deep05 has no edit presentation "")"},
      {"email",
       "edit",
       "say \"hi\"",
       "",
       "",
       {},
       R"(type short_text has no edit presentation "say \"hi\"")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.mode + " " + c.variant);
    const Expected<Presentation> got = registry.Presentation(c.id, c.mode, c.variant);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(got->Component, c.component);
      EXPECT_EQ(got->ValueProperty, c.value_property);
      EXPECT_EQ(got->Properties, c.properties);
    } else {
      // The message prints the component that was found, which is read only when the assertion
      // fails and a value therefore exists.
      ASSERT_FALSE(got.has_value()) << got->Component;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

// Bounds are gathered over the whole chain and the stricter one is kept. For narrow, the maximum
// 10 beats the 20 of wide, but its minimum 1 loses to the 2 below it, giving 10 and 2. An unknown
// type ends the walk without an error, so from_ghost keeps its own 9.
TEST(RegistryConstraintParameters, KeepsTheTightestBounds) {
  Registry registry = TestRegistry();
  const auto bounded = [](std::string id, std::string base, std::vector<Constraint> rules) {
    Type type = Simple(std::move(id), std::move(base));
    type.Constraints = std::move(rules);
    return type;
  };
  registry.Put(bounded("wide", "short_text",
                       {{.Kind = "max-length", .Value = 20}, {.Kind = "min-length", .Value = 2}}));
  // The required rule carries Value 0 and is neither a minimum nor a maximum, so it must leave no
  // trace in the bounds.
  registry.Put(bounded("narrow", "wide",
                       {{.Kind = "max-length", .Value = 10},
                        {.Kind = "min-length", .Value = 1},
                        {.Kind = "required"}}));
  // Its maximum of 30 is met first and then replaced by the 10 of narrow: a refinement cannot
  // loosen what its base demands.
  registry.Put(bounded("looser", "narrow", {{.Kind = "max-length", .Value = 30}}));
  // Two maxima on one type show that tightening also works within a single constraint list: 5 is
  // stored, then lowered to 4.
  registry.Put(bounded("items", "tag_list",
                       {{.Kind = "min-items", .Value = 1},
                        {.Kind = "max-items", .Value = 5},
                        {.Kind = "max-items", .Value = 4}}));
  // The two types are each other's base and hold one bound each. Going round repeatedly changes
  // nothing, since an equal bound does not replace the stored one.
  registry.Put(bounded("cycle_a", "cycle_b", {{.Kind = "max-value", .Value = 7}}));
  registry.Put(bounded("cycle_b", "cycle_a", {{.Kind = "min-value", .Value = -3}}));
  registry.Put(bounded("from_ghost", "ghost", {{.Kind = "max-value", .Value = 9}}));
  registry.Put(bounded("on_deep", "deep45", {{.Kind = "max-length", .Value = 8}}));
  registry.Put(bounded("deep_base", "short_text", {{.Kind = "min-length", .Value = 3}}));
  // The chain hangs on deep_base, which holds the only bound, so the result shows whether the walk
  // got that far. From chain39 the 40th lookup is deep_base and gives the minimum 3; from chain40
  // it is chain01 and the map stays empty.
  registry.Put(bounded("chain01", "deep_base", {}));
  for (int i = 2; i <= 41; ++i) {
    registry.Put(bounded("chain" + std::to_string(100 + i).substr(1),
                         "chain" + std::to_string(99 + i).substr(1), {}));
  }
  using Bounds = std::map<std::string, double>;
  const struct {
    std::string id;
    Bounds want;
  } cases[] = {
      {"quantity", {{"min", 1}}},
      {"stock_quantity", {{"min", 0}}},
      {"short_text", {}},
      {"ghost", {}},
      {"wide", {{"max", 20}, {"min", 2}}},
      {"narrow", {{"max", 10}, {"min", 2}}},
      {"looser", {{"max", 10}, {"min", 2}}},
      {"items", {{"max", 4}, {"min", 1}}},
      {"cycle_a", {{"max", 7}, {"min", -3}}},
      {"from_ghost", {{"max", 9}}},
      {"on_deep", {{"max", 8}}},
      // 40 types from chain39 reach deep_base; from chain40 they do not.
      {"chain39", {{"min", 3}}},
      {"chain40", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Maps are compared whole, so an extra or missing bound fails the case as well as a wrong
    // number.
    EXPECT_EQ(registry.ConstraintParameters(c.id), c.want);
  }
}

}  // namespace
}  // namespace vorn::typecontract
