/*
 * Turns the query "for" of a my_crud or personal_row_crud module into Go source that assembles a
 * SQL condition at run time, and renders the personal row service from the entity's properties.
 * Two levels of text are in play: the compiler returns Go expressions, and those expressions join
 * pieces of SQL. Each scope entry point makes its own ScopeCompiler in builder or SQL mode, finds
 * the module by its type, compiles the condition tree left to right and wraps the result. The
 * first failure ends the compilation and travels up in the Expected value.
 */
#include "scripts/scommands/genc/commands/personal_services.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/gotemplate/binding.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/gencommon/gencode/gentypes/crud_child.h"
#include "scripts/gencommon/source_writer.h"
#include "scripts/scommands/genc/commands/skeleton.h"

namespace vorn::commands {

namespace {

using gentypes::EntityModule;
using gentypes::EntityModuleQueryCondition;
using gentypes::Property;
using gentypes::Relation;
using gentypes::Structure;
using gosem::Quote;

Error Failure(std::string message) {
  return Error(std::move(message), ErrorCode::kInvalidArgument);
}

// Goes by the target's inner name alone, so a relation counts as a user relation whatever the
// relation itself is called.
bool TargetsUser(const Relation& relation) {
  return gentypes::RelationTarget(relation).Name.InnerName == "user";
}

// The property or relation that `name` denotes by its snake-case, inner or
// camel-case name: the first in inner-name order that matches by any of the
// three.
template <class Map>
const typename Map::mapped_type* LookUp(const Map& entries, std::string_view name) {
  // A scan, not a find, because the wanted name may be any of three spellings: "due_at", "dueat"
  // and "dueAt" reach the same property. The returned pointer points into the map and is valid
  // only while the entity lives unchanged.
  for (const auto& [key, entry] : entries) {
    if (entry.Name.SnakeCase == name || entry.Name.InnerName == name ||
        entry.Name.CamelCase == name) {
      return &entry;
    }
  }
  return nullptr;
}

std::string PropertyColumn(const Property& p) { return p.Name.SnakeCase; }
// "owner" becomes the column owner_id, whereas a property's column is its plain snake-case name.
std::string RelationColumn(const Relation& r) { return r.Name.SnakeCase + "_id"; }

// L read as a base-10 signed 64-bit integer with an optional sign, written back
// in decimal; not an integer gives 0, and a number out of range the nearest
// bound.
std::string DecimalInteger(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Covers the empty text as well as a lone sign.
  if (digits.empty()) return "0";
  std::uint64_t magnitude = 0;
  // The negative range reaches one further than the positive: 2^63 against 2^63 - 1.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  bool clamped = false;
  for (const char c : digits) {
    // Checked even after clamping, so that a long run of digits followed by a letter still gives 0
    // and not a bound.
    if (c < '0' || c > '9') return "0";
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests magnitude * 10 + digit > limit without computing the product, which could wrap. With
    // the positive limit 9223372036854775807 and magnitude 922337203685477580, digit 7 gives the
    // quotient 922337203685477580 and passes, while digit 8 gives 922337203685477579 and clamps.
    if (!clamped && magnitude > (limit - digit) / 10) clamped = true;
    if (!clamped) magnitude = magnitude * 10 + digit;
  }
  if (clamped) magnitude = limit;
  // Keeps "-0" from being written with its sign; leading zeros are already gone, so "007" comes
  // out as "7".
  if (magnitude == 0) return "0";
  return (negative ? "-" : "") + std::to_string(magnitude);
}

std::string IDLiteralExpression(std::string_view literal) {
  return "types.UnmarshalID(" + Quote(literal) + ")";
}

// Chooses the Go expression for a literal by the snake-case name of the property's type. The
// result is source text to be placed in an argument position, so strings must come back quoted and
// numbers as bare digits.
Expected<std::string> LiteralExpression(std::string_view literal, const Property& property) {
  const std::string& type = property.Type.Name.SnakeCase;
  if (type == gentypes::Builtin(gentypes::BuiltinType::kID).Name.SnakeCase) {
    return IDLiteralExpression(literal);
  }
  if (type == "bool") {
    // These six spellings mean true; anything else, "yes" included, becomes false without an
    // error.
    for (const std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
      if (literal == yes) return std::string("true");
    }
    return std::string("false");
  }
  // The number is written into the Go source unquoted, so it first goes through DecimalInteger,
  // which can return nothing but an optional minus and digits: "12abc" becomes 0.
  if (type == "quantity") return "types.UnmarshalQuantity(" + DecimalInteger(literal) + ")";
  if (type == "stock_quantity") {
    return "types.UnmarshalStockQuantity(" + DecimalInteger(literal) + ")";
  }
  if (type == "date_time" || type == "created_at" || type == "modified_at") {
    return "types.UnmarshalTime(" + Quote(literal) + ")";
  }
  if (type == "order_status") return "types.UnmarshalOrderStatus(" + Quote(literal) + ")";
  if (type == "product_status") return "types.UnmarshalProductStatus(" + Quote(literal) + ")";
  // Types for which no literal can be written. The message names the property by its snake-case
  // name, which may differ from the spelling used in the condition.
  for (const std::string_view refused :
       {"image", "money", "file_set", "password", "block_content", "password_hash"}) {
    if (type == refused) {
      return Fail(Failure("my_crud query field " + Quote(property.Name.SnakeCase) +
                          " has unsupported type " + Quote(type)));
    }
  }
  // Every type not named above is compared as a plain string.
  return Quote(literal);
}

// The text becomes a quoted operand between two Go plus signs, so it joins expressions in the
// generated code: "," yields + "," + with a space at each end.
std::string Separator(std::string_view text) { return " + " + Quote(text) + " + "; }

// Writes two pairs of parentheses: the outer one groups the Go expression, the quoted inner one
// ends up in the SQL and keeps an OR inside an AND from regrouping. It needs at least one part,
// since an empty list would leave two plus signs with nothing between them. Compile refuses empty
// operand lists and MyCRUDScope supplies the owner comparison first.
std::string Logical(const std::vector<std::string>& parts, std::string_view word) {
  std::string out = "(" + Quote("(") + " + ";
  const std::string separator = Separator(" " + std::string(word) + " ");
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out + " + " + Quote(")") + ")";
}

bool IsLiteralSource(const EntityModuleQueryCondition& c) { return c.ValueSource != "context"; }

// The condition compiler: validation, name lookup and literals are shared; the
// back end decides the emitted text. The SQL back end collects the value
// expressions in placeholder order.
class ScopeCompiler {
 public:
  // The entity is held by reference and must outlive the compiler. Use one compiler per generated
  // function, because the placeholder offsets go on counting from call to call.
  ScopeCompiler(const Structure& entity, bool sql) : entity_(entity), sql_(sql) {}

  const std::vector<std::string>& Args() const { return args_; }

  // Emits "r.<column><op>" followed by the value. In builder mode the value goes to builder.Arg in
  // place; in SQL mode it moves to the argument list and the text gets a numbered placeholder.
  std::string Comparison(const std::string& column, std::string_view op, const std::string& value) {
    if (!sql_) {
      return "(" + Quote("r." + column + std::string(op)) + " + builder.Arg(" + value + "))";
    }
    // Taken before the push, so the offset is the value's own index in the list: the first value
    // gets start+0, the second start+1.
    const std::string k = std::to_string(args_.size());
    args_.push_back(value);
    return "(" + Quote("r." + column + std::string(op) + "$") + " + strconv.Itoa(start+" + k + "))";
  }

  // Each value gets its own placeholder or builder.Arg call, so in SQL mode three values use three
  // consecutive offsets. An empty list would give "IN ()"; CompileIn turns it away beforehand.
  std::string Membership(const std::string& column, const std::vector<std::string>& values) {
    std::string out = "(" + Quote("r." + column + " IN (") + " + ";
    const std::string separator = Separator(",");
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += separator;
      if (sql_) {
        const std::string k = std::to_string(args_.size());
        args_.push_back(values[i]);
        out += Quote("$") + " + strconv.Itoa(start+" + k + ")";
      } else {
        out += "builder.Arg(" + values[i] + ")";
      }
    }
    return out + " + " + Quote(")") + ")";
  }

  // Walks the condition tree recursively. Operands are compiled in their written order, which is
  // also the order of their arguments, so text and argument list stay in step.
  Expected<std::string> Compile(const EntityModuleQueryCondition& c) {
    // Only AND and OR are matched without regard to case. The operators below must be spelled
    // exactly, so "EQ" is refused.
    const std::string upper = gosem::ToUpperString(c.Operator);
    if (upper == "AND" || upper == "OR") {
      if (c.Conditions.empty()) {
        return Fail(Failure("my_crud query " + c.Operator + " requires conditions"));
      }
      std::vector<std::string> parts;
      for (const EntityModuleQueryCondition& operand : c.Conditions) {
        // The first operand that fails ends the whole tree, however deep it lies.
        VORN_ASSIGN_OR_RETURN(std::string part, Compile(operand), "");
        parts.push_back(std::move(part));
      }
      return Logical(parts, upper);
    }
    if (c.Operator == "eq") return CompileEq(c);
    if (c.Operator == "in") return CompileIn(c);
    if (c.Operator == "lt" || c.Operator == "gte") return CompileOrdered(c);
    if (c.Operator == "notnull") return CompileNotNull(c);
    return Fail(Failure("my_crud query operator " + Quote(c.Operator) + " is not supported"));
  }

 private:
  Expected<std::string> CompileEq(const EntityModuleQueryCondition& c) {
    // The two are equal when both are empty or both are set, and each of these is an error.
    if (c.Field.empty() == c.Relation.empty()) {
      return Fail(Failure("my_crud eq requires exactly one field or relation"));
    }
    // An absent source means a literal.
    const std::string source = c.ValueSource.empty() ? "literal" : c.ValueSource;
    if (source != "literal" && source != "context") {
      return Fail(
          Failure("my_crud query value source " + Quote(c.ValueSource) + " is not supported"));
    }
    if (source == "context") {
      if (c.Value != "user.id") {
        return Fail(Failure("my_crud query context " + Quote(c.Value) + " is not supported"));
      }
      if (!c.Field.empty()) {
        // Looked up directly and not through Field, so that a missing property and one that is not
        // an ID give the same message.
        const Property* p = LookUp(entity_.Properties, c.Field);
        if (p == nullptr || !(p->Type == gentypes::Builtin(gentypes::BuiltinType::kID))) {
          return Fail(
              Failure("my_crud query field " + Quote(c.Field) + " must be an ID for user.id"));
        }
        // userID is the parameter of the generated Go function, not a value known at generation
        // time.
        return Comparison(PropertyColumn(*p), "=", "userID");
      }
      const Relation* r = LookUp(entity_.Relations, c.Relation);
      if (r == nullptr || !TargetsUser(*r)) {
        return Fail(Failure("my_crud query relation " + Quote(c.Relation) +
                            " must target user for user.id"));
      }
      return Comparison(RelationColumn(*r), "=", "userID");
    }
    if (!c.Field.empty()) {
      VORN_ASSIGN_OR_RETURN(const Property* p, Field(c.Field), "");
      VORN_ASSIGN_OR_RETURN(std::string value, LiteralExpression(c.Value, *p), "");
      return Comparison(PropertyColumn(*p), "=", value);
    }
    const Relation* r = LookUp(entity_.Relations, c.Relation);
    if (r == nullptr) {
      return Fail(Failure("my_crud query relation " + Quote(c.Relation) + " does not exist"));
    }
    // A relation column holds the ID of its target, so the literal is read as an ID without
    // consulting a property type.
    return Comparison(RelationColumn(*r), "=", IDLiteralExpression(c.Value));
  }

  Expected<std::string> CompileIn(const EntityModuleQueryCondition& c) {
    if (c.Field.empty() || !c.Relation.empty() || !c.Value.empty() || !IsLiteralSource(c) ||
        c.Values.empty()) {
      return Fail(Failure("my_crud in requires one field and literal values"));
    }
    VORN_ASSIGN_OR_RETURN(const Property* p, Field(c.Field), "");
    std::vector<std::string> values;
    // Each literal is converted by the property's type, so one list can't mix kinds, and an
    // unsupported type fails on the first value.
    for (const std::string& literal : c.Values) {
      VORN_ASSIGN_OR_RETURN(std::string value, LiteralExpression(literal, *p), "");
      values.push_back(std::move(value));
    }
    return Membership(PropertyColumn(*p), values);
  }

  Expected<std::string> CompileOrdered(const EntityModuleQueryCondition& c) {
    // An empty value is refused here, although eq accepts one and compares with the empty string
    // on a text field.
    if (c.Field.empty() || !c.Relation.empty() || c.Value.empty() || !c.Values.empty() ||
        !IsLiteralSource(c)) {
      return Fail(Failure("my_crud " + c.Operator + " requires one literal field value"));
    }
    VORN_ASSIGN_OR_RETURN(const Property* p, Field(c.Field), "");
    const std::string& type = p->Type.Name.SnakeCase;
    // Ordering is limited to quantities and times; a text column fails here before its literal is
    // converted.
    if (type != "quantity" && type != "stock_quantity" && type != "date_time" &&
        type != "created_at" && type != "modified_at") {
      return Fail(Failure("my_crud " + c.Operator + " query field " + Quote(c.Field) +
                          " is not numeric or date-time"));
    }
    VORN_ASSIGN_OR_RETURN(std::string value, LiteralExpression(c.Value, *p), "");
    return Comparison(PropertyColumn(*p), c.Operator == "lt" ? "<" : ">=", value);
  }

  Expected<std::string> CompileNotNull(const EntityModuleQueryCondition& c) {
    if (c.Field.empty() || !c.Relation.empty() || !c.Value.empty() || !c.Values.empty() ||
        !IsLiteralSource(c)) {
      return Fail(Failure("my_crud notnull requires exactly one field"));
    }
    VORN_ASSIGN_OR_RETURN(const Property* p, Field(c.Field), "");
    // Adds no argument, so the next value takes the offset this condition would have had.
    return Quote("r." + PropertyColumn(*p) + " IS NOT NULL");
  }

  Expected<const Property*> Field(const std::string& name) const {
    const Property* p = LookUp(entity_.Properties, name);
    if (p == nullptr) {
      return Fail(Failure("my_crud query field " + Quote(name) + " does not exist"));
    }
    return p;
  }

  const Structure& entity_;
  bool sql_;
  // Value expressions in placeholder order; the size is also the offset of the next placeholder.
  std::vector<std::string> args_;
};

Expected<EntityModule> RequireModule(const Structure& entity, std::string_view type) {
  auto [module, found] = gentypes::ModuleForType(entity, type);
  if (!found) {
    return Fail(Failure("entity " + Quote(entity.Name.PascalCase) + " does not have module " +
                        std::string(type)));
  }
  // A structured binding is not moved from implicitly on return, so without the move the module
  // would be copied.
  return std::move(module);
}

// Null means no condition, either because there is no query "for" or because it has no Where. The
// pointer points into `module`, which must outlive its use.
const EntityModuleQueryCondition* ForCondition(const EntityModule& module) {
  const auto query = module.Queries.find("for");
  if (query == module.Queries.end() || !query->second.Where.has_value()) return nullptr;
  return &*query->second.Where;
}

// `start` is the number of the first placeholder. Called with 3, the generated function returns
// text with $3, $4 and so on, which lets a caller put its own arguments before these. With no
// arguments the list is written as []any{}.
std::string SQLFunction(std::string_view name, const std::vector<std::string>& args,
                        const std::string& expression) {
  gencommon::SourceWriter out;
  out.Open("func " + std::string(name) + "(start int, userID types.ID) (string, []any) {")
      .Line("args := []any{" + gosem::JoinStrings(args, ", ") + "}")
      .Line("return " + expression + ", args")
      .Close();
  return out.Take();
}

// The owner comparison and the query "for" of a my_crud entity, joined by AND.
Expected<std::string> MyCRUDScope(const Structure& entity, ScopeCompiler& compiler) {
  VORN_ASSIGN_OR_RETURN(EntityModule module, RequireModule(entity, "my_crud"), "");
  VORN_ASSIGN_OR_RETURN(Relation owner, MyCRUDOwner(entity, module), "");
  std::vector<std::string> parts;
  // Comes first, so userID takes offset 0 and the query's own values follow from offset 1.
  parts.push_back(compiler.Comparison(RelationColumn(owner), "=", "userID"));
  if (const EntityModuleQueryCondition* where = ForCondition(module)) {
    VORN_ASSIGN_OR_RETURN(std::string part, compiler.Compile(*where), "");
    parts.push_back(std::move(part));
  }
  // Used even for the owner alone, which then stands in SQL parentheses of its own.
  return Logical(parts, "AND");
}

// Unlike MyCRUDScope, adds no owner comparison: the query "for" is the entire restriction, so its
// absence is an error. A comparison with the user appears only where the query asks for "user.id"
// from the context.
Expected<std::string> PersonalScope(const Structure& entity, ScopeCompiler& compiler) {
  VORN_ASSIGN_OR_RETURN(EntityModule module, RequireModule(entity, "personal_row_crud"), "");
  const EntityModuleQueryCondition* where = ForCondition(module);
  if (where == nullptr) {
    return Fail(Failure("entity " + Quote(entity.Name.PascalCase) +
                        " personal_row_crud requires query for"));
  }
  return compiler.Compile(*where);
}

/// A column of the entity and the field and type its constraint failures name.
struct PersonalField {
  // The snake-case property name, the key by which the generated switch finds the other two.
  std::string Column;  // quoted, as every text below
  std::string Field;
  std::string Type;
};

/// What the personal row service skeleton (go/personal_service.go.tmpl) is rendered over.
struct PersonalServiceData {
  std::string Model;   // the model package's alias
  std::string Entity;  // Pascal case
  std::vector<PersonalField> Fields;
};

void BindRecord(gotemplate::Binding<PersonalField>& b) {
  b.Name("commands.PersonalField")
      .Field("Column", &PersonalField::Column)
      .Field("Field", &PersonalField::Field)
      .Field("Type", &PersonalField::Type);
}

void BindRecord(gotemplate::Binding<PersonalServiceData>& b) {
  b.Name("commands.PersonalServiceData")
      .Field("Model", &PersonalServiceData::Model)
      .Field("Entity", &PersonalServiceData::Entity)
      .Field("Fields", &PersonalServiceData::Fields);
}

}  // namespace

Expected<Relation> MyCRUDOwner(const Structure& entity, const EntityModule& module) {
  const std::string entity_name = Quote(entity.Name.PascalCase);
  const std::string& owner = module.OwnerRelation;
  // Trimming serves only this blank check. The comparison below uses the name as written, so "
  // owner" is reported as a relation that does not exist.
  if (gosem::TrimSpace(owner).empty()) {
    return Fail(Failure("entity " + entity_name + " my_crud owner relation is required"));
  }
  for (const auto& [key, relation] : entity.Relations) {
    // Only the exact snake-case name counts here; the inner and camel-case spellings that LookUp
    // accepts in queries do not.
    if (relation.Name.SnakeCase != owner) continue;
    if (!TargetsUser(relation)) {
      return Fail(Failure("entity " + entity_name + " my_crud owner relation " + Quote(owner) +
                          " must target user"));
    }
    return relation;
  }
  return Fail(Failure("entity " + entity_name + " my_crud owner relation " + Quote(owner) +
                      " does not exist"));
}

Expected<Relation> MyCrudOwnerRelation(const Structure& entity) {
  VORN_ASSIGN_OR_RETURN(EntityModule module, RequireModule(entity, "my_crud"), "");
  return MyCRUDOwner(entity, module);
}

std::string PersonalRowCRUDLabel(const Structure& entity) {
  // Neither a missing module nor a blank label is an error; both fall through to the Pascal-case
  // name.
  const auto [module, found] = gentypes::ModuleForType(entity, "personal_row_crud");
  if (found) {
    const auto [label, has_label] = module.Value("label");
    if (has_label) {
      const std::string_view text = gosem::TrimSpace(label.Value);
      if (!text.empty()) return std::string(text);
    }
  }
  return entity.Name.PascalCase;
}

std::string PersonalRowCRUDLabelKey(const Structure& entity) {
  return "entity." + entity.Name.KebabCase + ".personal_row_crud.label";
}

Expected<std::string> CompileMyCRUDBuilderScope(const Structure& entity) {
  ScopeCompiler compiler(entity, /*sql=*/false);
  VORN_ASSIGN_OR_RETURN(std::string expression, MyCRUDScope(entity, compiler), "");
  return "builder.Where(" + expression + ")";
}

Expected<std::string> CompileMyCRUDSQLScope(const Structure& entity) {
  ScopeCompiler compiler(entity, /*sql=*/true);
  VORN_ASSIGN_OR_RETURN(std::string expression, MyCRUDScope(entity, compiler), "");
  // The arguments must be read after the scope is compiled, since compiling is what fills them.
  return SQLFunction("myCRUDScopeSQL", compiler.Args(), expression);
}

Expected<std::string> CompilePersonalRowCRUDBuilderScope(const Structure& entity) {
  ScopeCompiler compiler(entity, /*sql=*/false);
  VORN_ASSIGN_OR_RETURN(std::string expression, PersonalScope(entity, compiler), "");
  return "builder.Where(" + expression + ")";
}

Expected<std::string> CompilePersonalRowCRUDSQLScope(const Structure& entity) {
  ScopeCompiler compiler(entity, /*sql=*/true);
  VORN_ASSIGN_OR_RETURN(std::string expression, PersonalScope(entity, compiler), "");
  return SQLFunction("personalRowCRUDScopeSQL", compiler.Args(), expression);
}

std::string PersonalCRUDService(const Structure& entity) {
  PersonalServiceData data{.Model = entity.Name.SnakeCase + "model",
                           .Entity = entity.Name.PascalCase};
  // Follows the order of the property map, not the order of declaration, so the generated cases
  // come out sorted by key.
  for (const auto& [key, property] : entity.Properties) {
    data.Fields.push_back({Quote(property.Name.SnakeCase), Quote(property.Name.CamelCase),
                           Quote(property.Type.Name.SnakeCase)});
  }
  // The template borrows `data` without copying it, so it has to stay alive until rendering
  // returns.
  return RenderSkeleton("go/personal_service.go.tmpl", gotemplate::Value::Borrow(data));
}

}  // namespace vorn::commands
