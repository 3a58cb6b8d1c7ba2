/*
 * Turns the text of a query block into a tree of conditions. ParseQueryAt runs the text through a
 * table of statements, each of which checks its options against the entity and appends one
 * condition to a shared builder. The combining statements run their own option text as another
 * block through the same table, with a new builder, and store the result as children, which is how
 * nesting arises. The first error ends the parse, and a successful non-blank query has exactly one
 * root condition.
 */
#include "scripts/sservices/smodel/smodelcommands/moduleaddc/query.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "app/terminal/command.h"
#include "app/terminal/statement.h"
#include "app/terminal/syntax/option_words.h"
#include "platform/base/no_destructor.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/sservices/smodel/smodelcommands/moduleaddc/module_value.h"

namespace vorn::moduleaddc {

using gentypes::EntityModuleQueryCondition;

namespace {

// The one context value that eq accepts. It is both the text compared with the option and the text
// stored in the condition.
constexpr std::string_view kUserContext = "user.id";

bool IsBlank(std::string_view text) { return gosem::TrimSpace(text).empty(); }

// The written name is normalized first and the map is searched by the inner name. Callers
// therefore store the found property's own snake-case name, not the user's spelling. The result is
// null when there is no match; otherwise it points into `entity` and is valid only as long as that
// entry is.
const gentypes::Property* FindProperty(const gentypes::Structure& entity, std::string_view name) {
  const gencomm::Name key = gencomm::NameFromUnderscore(name);
  const auto it = entity.Properties.find(key.InnerName);
  return it == entity.Properties.end() ? nullptr : &it->second;
}

// Same lookup and same pointer lifetime as FindProperty, over the entity's relations.
const gentypes::Relation* FindRelation(const gentypes::Structure& entity, std::string_view name) {
  const gencomm::Name key = gencomm::NameFromUnderscore(name);
  const auto it = entity.Relations.find(key.InnerName);
  return it == entity.Relations.end() ? nullptr : &it->second;
}

// Declared ahead because the dependency is circular: the table names the statement classes,
// WhereStatement calls RunBlock, and RunBlock needs the table.
const terminal::StatementTable<QueryBuilder>& QueryStatements();

// Runs `text` as a query block over a fresh builder for the same entity and roles; returns
// the conditions it appended.
Expected<std::vector<EntityModuleQueryCondition>> RunBlock(
    const Context& ctx, const gentypes::Structure& entity, std::span<const gentypes::Role> roles,
    std::string_view text, const terminal::SourceLocation& location) {
  // A new builder keeps a nested block's conditions apart from those of the enclosing block. It
  // borrows the entity and roles, which must outlive the run.
  QueryBuilder builder{.entity = &entity, .roles = roles, .conditions = {}};
  // On failure the builder goes away with whatever earlier statements had appended, so no partial
  // list gets out.
  VORN_TRY(QueryStatements().Run(ctx, builder, text, location), "");
  return std::move(builder.conditions);
}

// ---- where:and, where:or, andWhere, orWhere ---------------------------------------------------

struct WhereOptions {
  std::string conditions;
};

// The name a combination is registered under and the operator it makes.
struct WhereAnd {
  static constexpr std::string_view kName = "where:and";
  static constexpr std::string_view kOperator = "and";
};
struct WhereOr {
  static constexpr std::string_view kName = "where:or";
  static constexpr std::string_view kOperator = "or";
};
// Differs from WhereAnd only in the registered name; the condition it makes is the same.
struct AndWhere {
  static constexpr std::string_view kName = "andWhere";
  static constexpr std::string_view kOperator = "and";
};
struct OrWhere {
  static constexpr std::string_view kName = "orWhere";
  static constexpr std::string_view kOperator = "or";
};

// Combines a nested block under one operator. For example, a where:or whose conditions hold two eq
// statements appends a single "or" condition with two children to the enclosing builder.
template <class Names>
class WhereStatement
    : public terminal::StatementBase<WhereStatement<Names>, QueryBuilder, WhereOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = Names::kName,
                                               .short_desc = "Combine query conditions"};
  static terminal::OptionFields<WhereOptions> DescribeOptions() {
    return terminal::OptionFields<WhereOptions>().Option("Conditions", &WhereOptions::conditions,
                                                         "conditions", "nested query conditions");
  }
  std::string Doc() const override { return ""; }

  Status Apply(const Context& ctx, QueryBuilder& builder) {
    // Error messages are built from the operator and not from the registered name, so a failing
    // andWhere reports itself as "where:and".
    const std::string_view op = Names::kOperator;
    const WhereOptions& o = this->options();
    if (IsBlank(o.conditions)) return FailInvalid("where:{} requires non-empty --conditions", op);
    // The nested text runs against the same entity and roles. OptionSource supplies the location
    // for that text, so the nested run is given the place of the option and not that of the whole
    // statement.
    VORN_ASSIGN_OR_RETURN(std::vector<EntityModuleQueryCondition> nested,
                          RunBlock(ctx, *builder.entity, builder.roles, o.conditions,
                                   this->OptionSource("conditions")),
                          "");
    // Tests what the block produced, not its text, so a combination without children is never
    // stored. A single child is enough.
    if (nested.empty()) return FailInvalid("where:{} requires at least one condition", op);
    builder.conditions.push_back(
        EntityModuleQueryCondition{.Operator = std::string(op), .Conditions = std::move(nested)});
    return Ok();
  }
};

// ---- eq ---------------------------------------------------------------------------------------

struct EqOptions {
  std::string field;
  std::string property;
  std::string relation;
  std::string value;
  std::string context_value;
};

// Which options the line names, whatever their values.
struct EqPresence {
  bool field = false;
  bool relation = false;
  bool value = false;
  bool context = false;
};

// Works in two phases: BeforeDecode notes which options were written, then Apply reads the decoded
// values and picks a property or relation comparison. For example, --field owner_id with
// --value:context user.id gives operator "eq", field "owner_id", value "user.id" and source
// "context", provided that property has the built-in ID type.
class EqStatement : public terminal::StatementBase<EqStatement, QueryBuilder, EqOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "eq", .short_desc = "Compare an entity field for equality"};
  static terminal::OptionFields<EqOptions> DescribeOptions() {
    return terminal::OptionFields<EqOptions>()
        .Option("Field", &EqOptions::field, "field", "entity field")
        .Option("Property", &EqOptions::property, "property", "entity property (alias for field)")
        .Option("Relation", &EqOptions::relation, "relation", "entity relation")
        .Option("Value", &EqOptions::value, "value", "comparison value")
        .Option("ContextValue", &EqOptions::context_value, "value:context",
                "context comparison value");
  }
  EqStatement() = default;
  std::string Doc() const override { return ""; }

  Status Apply(const Context&, QueryBuilder& builder) {
    const EqOptions& o = options();
    // A non-blank --property takes the place of --field; from here on both are the same thing.
    const std::string_view field = gosem::TrimSpace(IsBlank(o.property) ? o.field : o.property);
    const std::string_view relation = gosem::TrimSpace(o.relation);
    // The written flag matters when the value is empty: --field "" still counts as a field and
    // gets the clearer "cannot be empty" error from PropertyCondition.
    const bool has_field = presence_.field || !field.empty();
    const bool has_relation = presence_.relation || !relation.empty();
    // Equal flags mean both or neither was given, so this one test covers both mistakes.
    if (has_field == has_relation) {
      return FailInvalid("eq requires exactly one of --field or --relation");
    }
    const std::string_view context = gosem::TrimSpace(o.context_value);
    // The literal is not trimmed, and an explicitly empty --value counts as given. Whether an
    // empty literal is acceptable is left to the check for the property's type.
    const bool has_value = presence_.value || !o.value.empty();
    const bool has_context = presence_.context || !context.empty();
    if (has_value == has_context) {
      return FailInvalid("eq requires exactly one of --value or --value:context");
    }
    // Exactly one of field and relation is set by now, so `has_field` alone decides. Nothing is
    // appended unless the chosen helper succeeds.
    VORN_ASSIGN_OR_RETURN(EntityModuleQueryCondition condition,
                          has_field ? PropertyCondition(builder, field, has_context, context)
                                    : RelationCondition(builder, relation, has_context, context),
                          "");
    builder.conditions.push_back(std::move(condition));
    return Ok();
  }

 protected:
  // eq looks at its words before they are decoded: an option counts as given even with an
  // empty value, and --property after --field is refused whatever else the line holds.
  Status BeforeDecode(terminal::ArgDecoder&, const terminal::WrittenOptions& written) override {
    for (const terminal::OptionWord& option : written.options()) {
      if (option.name == "field") {
        presence_.field = true;
      } else if (option.name == "property") {
        // The flag is shared with --property itself, so a second --property on the line is refused
        // here too.
        if (presence_.field) return FailInvalid("eq accepts only one of --field and --property");
        presence_.field = true;
      } else if (option.name == "relation") {
        presence_.relation = true;
      } else if (option.name == "value") {
        presence_.value = true;
      } else if (option.name == "value:context") {
        presence_.context = true;
      }
    }
    // Success here only means the words were noted; the rules on which options go together wait
    // for Apply.
    return Ok();
  }

 private:
  Expected<EntityModuleQueryCondition> PropertyCondition(const QueryBuilder& builder,
                                                         std::string_view field, bool by_context,
                                                         std::string_view context) const {
    // Reached when the option was written with a blank value.
    if (field.empty()) return FailInvalid("eq --field cannot be empty");
    const gentypes::Property* property = FindProperty(*builder.entity, field);
    if (property == nullptr) {
      return FailInvalid("eq references missing property {} on entity {}", gosem::Quoted(field),
                         gosem::Quoted(builder.entity->Name.SnakeCase));
    }
    // Stores the entity's own name for the property, while the error messages quote the name the
    // user wrote.
    EntityModuleQueryCondition condition{.Operator = "eq", .Field = property->Name.SnakeCase};
    if (by_context) {
      // The user context is an identifier, so only a property of the built-in ID type can be
      // compared with it. The type is tested before the context name, so a line wrong in both ways
      // reports the type.
      if (!(property->Type == gentypes::Builtin(gentypes::BuiltinType::kID))) {
        return FailInvalid("eq property {} cannot compare context user.id; expected ID",
                           gosem::Quoted(field));
      }
      if (context != kUserContext) {
        return FailInvalid("eq property {}: unsupported context {}", gosem::Quoted(field),
                           gosem::Quoted(context));
      }
      condition.Value = kUserContext;
      // The source sets this apart from a literal that happens to read "user.id".
      condition.ValueSource = "context";
      return condition;
    }
    const Status valid = ValidateQueryValue(options().value, builder.roles, *property);
    // Adds the property name to the error, because ValidateQueryValue's messages name the type or
    // the value but not the property.
    if (!valid) return Fail(Wrapf(valid.error(), "eq property {}", gosem::Quoted(field)));
    // Stored exactly as written, even when the check cleaned a copy: an email literal with outer
    // blanks passes and keeps them.
    condition.Value = options().value;
    condition.ValueSource = "literal";
    return condition;
  }

  Expected<EntityModuleQueryCondition> RelationCondition(const QueryBuilder& builder,
                                                         std::string_view name, bool by_context,
                                                         std::string_view context) const {
    if (name.empty()) return FailInvalid("eq --relation cannot be empty");
    const gentypes::Relation* relation = FindRelation(*builder.entity, name);
    if (relation == nullptr) {
      return FailInvalid("eq references missing relation {} on entity {}", gosem::Quoted(name),
                         gosem::Quoted(builder.entity->Name.SnakeCase));
    }
    EntityModuleQueryCondition condition{.Operator = "eq", .Relation = relation->Name.SnakeCase};
    if (by_context) {
      // A relation may have no target. The empty name used then does not equal "user", so such a
      // relation is refused below without a null pointer being followed.
      const gencomm::Name target = relation->To ? relation->To->Name : gencomm::Name{};
      if (target.InnerName != "user") {
        return FailInvalid("eq relation {} cannot use user.id context; relation targets {}",
                           gosem::Quoted(name), gosem::Quoted(target.SnakeCase));
      }
      if (context != kUserContext) {
        return FailInvalid("eq relation {}: unsupported context {}", gosem::Quoted(name),
                           gosem::Quoted(context));
      }
      condition.Value = kUserContext;
      condition.ValueSource = "context";
      return condition;
    }
    // A relation is compared by identifier whatever entity it targets, so the literal must be a
    // UUID and ValidateQueryValue is not involved.
    if (!ValidIDLiteral(options().value)) {
      return FailInvalid("eq relation {} requires a valid ID literal", gosem::Quoted(name));
    }
    // Stored trimmed: the generated code reads the stored text as the identifier it compares,
    // and the check above let blanks around it through.
    condition.Value = gosem::TrimSpace(options().value);
    condition.ValueSource = "literal";
    return condition;
  }

  // BeforeDecode only ever turns these flags on. Apply combines them with the decoded text, so an
  // option counts when either says it is there.
  EqPresence presence_;
};

// ---- notnull ----------------------------------------------------------------------------------

struct NotNullOptions {
  std::string field;
};

// Appends a condition that has an operator and a field but no value and no value source.
class NotNullStatement
    : public terminal::StatementBase<NotNullStatement, QueryBuilder, NotNullOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{
      .name = "notnull", .short_desc = "Require an entity field to be non-null"};
  static terminal::OptionFields<NotNullOptions> DescribeOptions() {
    return terminal::OptionFields<NotNullOptions>().Option("Field", &NotNullOptions::field, "field",
                                                           "entity field");
  }
  std::string Doc() const override { return ""; }

  Status Apply(const Context&, QueryBuilder& builder) {
    const std::string_view field = gosem::TrimSpace(options().field);
    // An absent --field and a blank one give the same error; unlike eq, this statement does not
    // track which options were written.
    if (field.empty()) return FailInvalid("notnull requires --field");
    const gentypes::Property* property = FindProperty(*builder.entity, field);
    if (property == nullptr) {
      return FailInvalid("notnull references missing property {} on entity {}",
                         gosem::Quoted(field), gosem::Quoted(builder.entity->Name.SnakeCase));
    }
    builder.conditions.push_back(
        EntityModuleQueryCondition{.Operator = "notnull", .Field = property->Name.SnakeCase});
    return Ok();
  }
};

// ---- in, lt, gte ------------------------------------------------------------------------------

struct ComparisonOptions {
  std::string field;
  std::string value;
  std::string values;
};

// The property types lt and gte can order.
constexpr std::array<std::string_view, 5> kOrderedTypes = {
    "quantity", "stock_quantity", "date_time", "created_at", "modified_at"};

// The operator a comparison makes, also the name it is registered under.
struct In {
  static constexpr std::string_view kName = "in";
};
struct Lt {
  static constexpr std::string_view kName = "lt";
};
struct Gte {
  static constexpr std::string_view kName = "gte";
};

// The operator type supplies the registered name, the stored operator and the prefix of the error
// messages, so one class covers in, lt and gte.
template <class Op>
class ComparisonStatement
    : public terminal::StatementBase<ComparisonStatement<Op>, QueryBuilder, ComparisonOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = Op::kName,
                                               .short_desc = "Compare an entity field"};
  static terminal::OptionFields<ComparisonOptions> DescribeOptions() {
    return terminal::OptionFields<ComparisonOptions>()
        .Option("Field", &ComparisonOptions::field, "field", "entity field")
        .Option("Value", &ComparisonOptions::value, "value", "comparison value")
        .Option("Values", &ComparisonOptions::values, "values", "comparison values");
  }
  std::string Doc() const override { return ""; }

  Status Apply(const Context&, QueryBuilder& builder) {
    const ComparisonOptions& o = this->options();
    if (IsBlank(o.field)) return FailInvalid("{} requires --field", Op::kName);
    // The field is looked up as written: a leading blank is refused as a name.
    const gentypes::Property* property = FindProperty(*builder.entity, o.field);
    if (property == nullptr) {
      return FailInvalid("{} references missing property {} on entity {}", Op::kName,
                         gosem::Quoted(o.field), gosem::Quoted(builder.entity->Name.SnakeCase));
    }
    // The source is fixed because these operators have no context option. The value or the list is
    // filled in below, once it has passed its checks.
    EntityModuleQueryCondition condition{.Operator = std::string(Op::kName),
                                         .Field = property->Name.SnakeCase,
                                         .ValueSource = "literal"};
    // An ordinary branch, so both sides must compile for each operator even though only one of
    // them runs.
    if (Op::kName == "in") {
      VORN_ASSIGN_OR_RETURN(condition.Values, InValues(builder, *property), "");
    } else {
      VORN_TRY(CheckOrdered(builder, *property), "");
      // Kept as written; CheckOrdered only judges the literal.
      condition.Value = o.value;
    }
    builder.conditions.push_back(std::move(condition));
    return Ok();
  }

 private:
  // Splits at commas, then trims and checks each item: "paid, shipped" on an order status gives
  // "paid" and "shipped". Order and duplicates are kept. A comma cannot be part of an item, as
  // there is no escape for it.
  Expected<std::vector<std::string>> InValues(const QueryBuilder& builder,
                                              const gentypes::Property& property) const {
    const ComparisonOptions& o = this->options();
    if (!IsBlank(o.value) || IsBlank(o.values)) return FailInvalid("in requires --values");
    std::vector<std::string> values;
    for (const std::string_view raw : gosem::SplitString(o.values, ",")) {
      const std::string_view item = gosem::TrimSpace(raw);
      // Catches doubled, leading and trailing commas: "paid," splits into "paid" and an empty
      // item, and the whole statement fails.
      if (item.empty()) return FailInvalid("in values cannot contain empty value");
      // Each item follows the same type rules as an eq literal, so types refused for equality are
      // refused here too.
      const Status valid = ValidateQueryValue(item, builder.roles, property);
      if (!valid) return Fail(Wrapf(valid.error(), "in property {}", gosem::Quoted(o.field)));
      values.emplace_back(item);
    }
    return values;
  }

  // The checks run from general to specific: the options given, then whether the type has an
  // order, then the literal itself.
  Status CheckOrdered(const QueryBuilder& builder, const gentypes::Property& property) const {
    const ComparisonOptions& o = this->options();
    if (IsBlank(o.value) || !IsBlank(o.values)) {
      return FailInvalid("{} requires exactly one --value", Op::kName);
    }
    const std::string& type = property.Type.Name.SnakeCase;
    if (std::find(kOrderedTypes.begin(), kOrderedTypes.end(), type) == kOrderedTypes.end()) {
      return FailInvalid("{} property {} must be numeric or date-time", Op::kName,
                         gosem::Quoted(o.field));
    }
    // The type's own minimum applies to the bound as well: lt with "0" fails on a quantity but
    // passes on a stock quantity.
    const Status valid = ValidateQueryValue(o.value, builder.roles, property);
    if (!valid) {
      return Fail(Wrapf(valid.error(), "{} property {}", Op::kName, gosem::Quoted(o.field)));
    }
    return Ok();
  }
};

// The table is built once, on first use, and serves the root block and every nested one, so a
// statement added here works at any depth.
const terminal::StatementTable<QueryBuilder>& QueryStatements() {
  // Never destroyed: nested blocks may run until the process exits.
  static const NoDestructor<terminal::StatementTable<QueryBuilder>> table(
      terminal::StatementTable<QueryBuilder>()
          .Add<WhereStatement<WhereAnd>>()
          .Add<WhereStatement<WhereOr>>()
          .Add<WhereStatement<AndWhere>>()
          .Add<WhereStatement<OrWhere>>()
          .Add<EqStatement>()
          .Add<ComparisonStatement<In>>()
          .Add<ComparisonStatement<Lt>>()
          .Add<ComparisonStatement<Gte>>()
          .Add<NotNullStatement>());
  return *table;
}

}  // namespace

Expected<std::optional<EntityModuleQueryCondition>> ParseQueryAt(
    const Context& ctx, std::string_view text, const terminal::SourceLocation& location,
    const gentypes::Structure& entity, std::span<const gentypes::Role> roles) {
  // Blank text is a success with an empty optional, meaning no query. A blank nested block, by
  // contrast, is an error in WhereStatement.
  if (IsBlank(text)) return std::optional<EntityModuleQueryCondition>();
  VORN_ASSIGN_OR_RETURN(std::vector<EntityModuleQueryCondition> conditions,
                        RunBlock(ctx, entity, roles, text, location), "");
  // Sibling statements at the root are not joined implicitly: two eq lines fail with "got 2" and
  // have to be wrapped in where:and or where:or. Text that appends nothing fails with "got 0".
  if (conditions.size() != 1) {
    return FailInvalid("query requires exactly one root condition, got {}", conditions.size());
  }
  return std::optional<EntityModuleQueryCondition>(std::move(conditions.front()));
}

Expected<std::optional<EntityModuleQueryCondition>> ParseQueryForEntity(
    const Context& ctx, const gentypes::Structure& entity, std::span<const gentypes::Role> roles,
    std::string_view text) {
  // For callers that have no source position for the text; a default location is passed on, and
  // the parsing is otherwise the same.
  return ParseQueryAt(ctx, text, terminal::SourceLocation{}, entity, roles);
}

}  // namespace vorn::moduleaddc
