/*
 * Turns the widget statements of a dashboard into widgets of the section being built, and works
 * out which fields a widget touches. The first statement checks its options by widget type,
 * appends the widget and records its index in the builder; the second uses that index to add
 * searched entities to a search widget. Both therefore depend on the order of statements, through
 * the section and widget indexes in the shared builder. Each finishes its checks on a local value
 * before storing it in the dashboard. When the source is a module, the fields used must be among
 * those the module exposes.
 */
#include "scripts/sservices/smodel/smodelcommands/appmodulec/widget.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/sservices/smodel/smodelcommands/moduleaddc/query.h"

namespace vorn::appmodulec {
namespace {

using gentypes::DashboardWidget;

bool IsBlank(std::string_view text) { return gosem::TrimSpace(text).empty(); }

// Compares exactly, including case, so "Sum" is not found among the aggregates. The array size is
// deduced from the argument.
template <std::size_t N>
bool OneOf(std::string_view value, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// Metrics accept the five; a chart is refused min and max further on.
constexpr std::array<std::string_view, 5> kAggregates = {"count", "sum", "avg", "min", "max"};
// Snake-case type names of the fields that an aggregate other than count may work on.
constexpr std::array<std::string_view, 3> kAggregateTypes = {"money", "quantity", "stock_quantity"};
constexpr std::array<std::string_view, 4> kBuckets = {"hour", "day", "week", "month"};
// Types a group-by field must have before a bucket may be given.
constexpr std::array<std::string_view, 3> kDateTimeTypes = {"date_time", "created_at",
                                                            "modified_at"};

// The limit of a table when --limit is not given.
constexpr long kDefaultTableLimit = 10;
// These two bounds are passed to ReadLimit, for the rows of a table and for the results of one
// searched entity.
constexpr long kMaxTableLimit = 100;
constexpr long kMaxSearchLimit = 25;

// Adds the names used by a condition and, by recursion, by the conditions nested in it. A relation
// is recorded with the suffix "_id", for instance customer as customer_id, because ExposedFields
// spells relations that way and the two sets are compared.
void CollectConditionFields(const gentypes::EntityModuleQueryCondition& condition,
                            std::set<std::string>& fields) {
  if (!condition.Field.empty()) fields.insert(condition.Field);
  if (!condition.Relation.empty()) fields.insert(condition.Relation + "_id");
  for (const auto& nested : condition.Conditions) CollectConditionFields(nested, fields);
}

// ---- widget:add -------------------------------------------------------------------------------

struct WidgetOptions {
  // Options are kept as text, so an empty string stands for "not given" in the checks below.
  std::string name;
  std::string type;
  std::string label;
  std::string entity;
  std::string module;
  std::string aggregate;
  std::string field;
  std::string chart;
  std::string group_by;
  std::string bucket;
  std::string fields;
  // Becomes a number only in ReadTable; until then an empty text is distinct from any number
  // written.
  std::string limit;
  std::string order_by;
  std::string query;
};

// Adds one widget to the current section. The type decides which of the other options are required
// and which are refused.
class WidgetStatement
    : public terminal::StatementBase<WidgetStatement, DashboardBuilder, WidgetOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = "widget:add",
                                               .short_desc = "dashboard widget"};
  static terminal::OptionFields<WidgetOptions> DescribeOptions() {
    return terminal::OptionFields<WidgetOptions>()
        .Option("Name", &WidgetOptions::name, "name", "name")
        .Option("Type", &WidgetOptions::type, "type", "type")
        .Option("Label", &WidgetOptions::label, "label", "label")
        .Option("Entity", &WidgetOptions::entity, "entity", "entity")
        .Option("Module", &WidgetOptions::module, "module", "module")
        .Option("Aggregate", &WidgetOptions::aggregate, "aggregate", "aggregate")
        .Option("Field", &WidgetOptions::field, "field", "field")
        .Option("Chart", &WidgetOptions::chart, "chart", "chart")
        .Option("GroupBy", &WidgetOptions::group_by, "group-by", "group")
        .Option("Bucket", &WidgetOptions::bucket, "bucket", "bucket")
        .Option("Fields", &WidgetOptions::fields, "fields", "fields")
        .Option("Limit", &WidgetOptions::limit, "limit", "limit")
        .Option("OrderBy", &WidgetOptions::order_by, "order-by", "order")
        .Option("Query", &WidgetOptions::query, "query", "query");
  }
  std::string Doc() const override { return ""; }

  // The order of steps decides which error is reported: the source is resolved before the name,
  // the label and the type are looked at. The widget reaches the builder in the last step.
  Status Apply(const Context& ctx, DashboardBuilder& builder) {
    const WidgetOptions& o = options();
    // A negative index means no section yet; Append later uses the index without testing it again.
    if (builder.current_section < 0) {
      return FailInvalid("widget:add requires a preceding section:add");
    }
    // These types leave before the source is resolved, as they must be given neither an entity nor
    // a module.
    if (o.type == "ai_chat" || o.type == "search") return AddPlain(builder);
    VORN_ASSIGN_OR_RETURN(const gentypes::Structure* entity, builder.Source(o.entity, o.module),
                          "");
    VORN_TRY(RequireNameAndLabel(), "");
    // After this test the branch below has only two kinds left for ReadAggregate, metric and
    // chart.
    if (o.type != "metric" && o.type != "chart" && o.type != "table") {
      return FailInvalid("unsupported widget type {}", gosem::Quoted(o.type));
    }
    DashboardWidget widget{
        .Name = o.name, .Label = o.label, .Type = o.type, .Entity = o.entity, .Module = o.module};
    if (o.type == "table") {
      VORN_TRY(ReadTable(builder, *entity, widget), "");
    } else {
      VORN_TRY(ReadAggregate(builder, *entity, widget), "");
    }
    // A query made of blanks only counts as none and leaves the condition unset.
    if (!IsBlank(o.query)) {
      VORN_ASSIGN_OR_RETURN(
          widget.Query.Where,
          moduleaddc::ParseQueryForEntity(ctx, *entity, builder.model->Roles.All, o.query), "");
    }
    // Has to follow the option readers and the query, since the fields are collected from the
    // finished widget. A table with --fields=title and --order-by="price desc" needs both title
    // and price exposed by the module.
    if (!o.module.empty()) {
      VORN_ASSIGN_OR_RETURN(const ModuleTarget target, builder.Module(o.module), "");
      VORN_TRY(ValidateModuleWidgetFields(o.module, *target.module, widget), "");
    }
    return Append(builder, std::move(widget));
  }

 private:
  Status RequireNameAndLabel() const {
    if (options().name.empty() || options().label.empty()) {
      return FailInvalid("widget:add requires --name and --label");
    }
    return Ok();
  }

  // The AI chat and search widgets read no entity of their own.
  Status AddPlain(DashboardBuilder& builder) const {
    const WidgetOptions& o = options();
    VORN_TRY(RequireNameAndLabel(), "");
    // Holds every option besides name, type and label. An option added to the struct is refused
    // for these widgets only if it is listed here as well. Pointers spare copying the strings.
    const std::array<const std::string*, 11> refused = {
        &o.entity, &o.module, &o.aggregate, &o.field,    &o.chart, &o.group_by,
        &o.bucket, &o.fields, &o.limit,     &o.order_by, &o.query};
    if (std::any_of(refused.begin(), refused.end(),
                    [](const std::string* v) { return !v->empty(); })) {
      return FailInvalid(
          "widget:add --type={} does not accept entity, module, aggregate, chart, or query options",
          o.type);
    }
    // A search widget starts without entities; the widget:entity:add statements after it supply
    // them.
    return Append(builder, DashboardWidget{.Name = o.name, .Label = o.label, .Type = o.type});
  }

  // Metrics and charts: an aggregate over the source entity; a chart also groups it.
  Status ReadAggregate(const DashboardBuilder& builder, const gentypes::Structure& entity,
                       DashboardWidget& widget) const {
    const WidgetOptions& o = options();
    if (!OneOf(o.aggregate, kAggregates)) {
      return FailInvalid("invalid aggregate {}", gosem::Quoted(o.aggregate));
    }
    // Count takes no field. The others need one of a summable type: sum over a money field passes,
    // sum over a web_title field is refused.
    if (o.aggregate == "count") {
      if (!o.field.empty()) return FailInvalid("count does not accept --field");
    } else {
      VORN_ASSIGN_OR_RETURN(const gentypes::Property* property, builder.Property(o.field, entity),
                            "");
      if (!OneOf(std::string_view(property->Type.Name.SnakeCase), kAggregateTypes)) {
        return FailInvalid("field {} does not support {}", gosem::Quoted(o.field), o.aggregate);
      }
    }
    // Anything that isn't a chart is a metric here, because Apply has refused the other types.
    const bool chart = o.type == "chart";
    if (chart && (o.aggregate == "min" || o.aggregate == "max")) {
      return FailInvalid("chart aggregate {} is not supported", gosem::Quoted(o.aggregate));
    }
    // Set before the two kinds part, as both carry an aggregate and its field; for count the field
    // is empty.
    widget.Aggregate = o.aggregate;
    widget.Field = o.field;
    if (!chart) {
      // The query isn't in this list, so a metric may be filtered.
      const std::array<const std::string*, 6> refused = {&o.chart,  &o.group_by, &o.bucket,
                                                         &o.fields, &o.limit,    &o.order_by};
      if (std::any_of(refused.begin(), refused.end(),
                      [](const std::string* v) { return !v->empty(); })) {
        return FailInvalid(
            "metric does not accept chart, group-by, bucket, fields, limit, or order-by");
      }
      return Ok();
    }
    // A chart without --chart fails here too, as an empty value is neither of the two.
    if (o.chart != "line" && o.chart != "bar") {
      return FailInvalid("chart requires --chart=line|bar");
    }
    // Grouping is resolved for every chart, with or without a bucket.
    VORN_ASSIGN_OR_RETURN(const gentypes::Property* group_by, builder.Property(o.group_by, entity),
                          "");
    if (!o.bucket.empty()) {
      if (!OneOf(o.bucket, kBuckets)) {
        return FailInvalid("invalid bucket {}", gosem::Quoted(o.bucket));
      }
      // A bucket divides time, so day over a created_at field is accepted and day over a money
      // field is not.
      if (!OneOf(std::string_view(group_by->Type.Name.SnakeCase), kDateTimeTypes)) {
        return FailInvalid("bucket requires a date-time group-by field");
      }
    }
    // A chart takes --fields and --limit but shows neither; its order is not checked here.
    widget.Chart = o.chart;
    widget.GroupBy = o.group_by;
    widget.Bucket = o.bucket;
    // Although nothing is checked here, a chart over a module still has the first word of this
    // text compared with the exposed fields, through DashboardWidgetFields.
    widget.OrderBy = o.order_by;
    return Ok();
  }

  // Requires a field list, while the limit and the order are optional.
  Status ReadTable(const DashboardBuilder& builder, const gentypes::Structure& entity,
                   DashboardWidget& widget) const {
    const WidgetOptions& o = options();
    const std::array<const std::string*, 5> refused = {&o.aggregate, &o.field, &o.chart,
                                                       &o.group_by, &o.bucket};
    if (std::any_of(refused.begin(), refused.end(),
                    [](const std::string* v) { return !v->empty(); })) {
      return FailInvalid("table does not accept aggregate, field, chart, group-by, or bucket");
    }
    if (o.fields.empty()) return FailInvalid("table requires --fields");
    VORN_ASSIGN_OR_RETURN(widget.Fields, FieldList(builder, o.fields, entity, "table fields"), "");
    // Stays when no limit is given; otherwise the number read from the option replaces it.
    widget.Limit = kDefaultTableLimit;
    if (!o.limit.empty()) {
      VORN_ASSIGN_OR_RETURN(widget.Limit, ReadLimit(o.limit, kMaxTableLimit), "");
    }
    if (!o.order_by.empty()) {
      const std::vector<std::string_view> words = gosem::Fields(o.order_by);
      // Exactly two words, the second in lower case: "price desc" passes, "price" and "price DESC"
      // are refused.
      if (words.size() != 2 || (words[1] != "asc" && words[1] != "desc")) {
        return FailInvalid("order-by must be field asc|desc");
      }
      // Only success matters here: the property must be found, but the widget stores its name, not
      // the property.
      VORN_TRY(builder.Property(words[0], entity), "");
      // Stored as written, with direction and spacing, so readers have to split it again to get
      // the field.
      widget.OrderBy = o.order_by;
    }
    return Ok();
  }

  // The one place where a widget enters the dashboard. A name already in the builder's set is
  // refused before anything changes.
  Status Append(DashboardBuilder& builder, DashboardWidget widget) const {
    if (builder.widgets.contains(widget.Name)) {
      return FailInvalid("duplicate widget {}", gosem::Quoted(widget.Name));
    }
    // Must come before the move below, after which the widget's name can no longer be relied on.
    builder.widgets.insert(widget.Name);
    auto& widgets = builder.dashboard->Sections[builder.current_section].Widgets;
    widgets.push_back(std::move(widget));
    // The position of the widget just added: with three widgets it is 2. An index stays valid when
    // the vector grows, where a pointer might not.
    builder.current_widget = static_cast<int>(widgets.size()) - 1;
    return Ok();
  }
};

// ---- widget:entity:add ------------------------------------------------------------------------

struct SearchEntityOptions {
  std::string entity;
  std::string module;
  std::string fields;
  std::string limit;
};

// Adds one entity to the search widget that was added last. The entity needs a label property,
// because the label serves as the title of a search result.
class SearchEntityStatement
    : public terminal::StatementBase<SearchEntityStatement, DashboardBuilder, SearchEntityOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = "widget:entity:add",
                                               .short_desc = "dashboard search widget entity"};
  static terminal::OptionFields<SearchEntityOptions> DescribeOptions() {
    return terminal::OptionFields<SearchEntityOptions>()
        .Option("Entity", &SearchEntityOptions::entity, "entity", "entity")
        .Option("Module", &SearchEntityOptions::module, "module", "module")
        .Option("Fields", &SearchEntityOptions::fields, "fields", "fields searched")
        .Option("Limit", &SearchEntityOptions::limit, "limit", "result limit");
  }
  std::string Doc() const override { return ""; }

  Status Apply(const Context&, DashboardBuilder& builder) {
    const SearchEntityOptions& o = options();
    // Both indexes are used to reach the widget below, and a negative one means there is nothing
    // to reach.
    if (builder.current_section < 0 || builder.current_widget < 0) {
      return FailInvalid("widget:entity:add requires a preceding widget:add --type=search");
    }
    // The reference holds throughout, since this method adds to the widget's entities but not to
    // the section's widgets.
    DashboardWidget& widget =
        builder.dashboard->Sections[builder.current_section].Widgets[builder.current_widget];
    // The index follows the last widget added: a metric placed after the search widget makes this
    // statement fail.
    if (widget.Type != "search") {
      return FailInvalid("widget:entity:add only applies to a --type=search widget");
    }
    VORN_ASSIGN_OR_RETURN(const gentypes::Structure* entity, builder.Source(o.entity, o.module),
                          "");
    const std::string& snake = entity->Name.SnakeCase;
    if (entity->Label.empty()) {
      return FailInvalid("entity {} has no label property to use as a search result title",
                         gosem::Quoted(snake));
    }
    const auto label = entity->Properties.find(entity->Label);
    // The label is a key that may also belong to a relation, in which case it isn't found among
    // the properties.
    if (label == entity->Properties.end()) {
      return FailInvalid(
          "entity {} label {} is a relation, not a property; it cannot be a search result title",
          gosem::Quoted(snake), gosem::Quoted(entity->Label));
    }
    if (o.fields.empty()) return FailInvalid("widget:entity:add requires --fields");
    // Filled and checked apart from the widget, so a refused statement leaves the widget's
    // entities as they were.
    gentypes::DashboardSearchEntity searched{.Entity = o.entity, .Module = o.module};
    VORN_ASSIGN_OR_RETURN(searched.Fields, FieldList(builder, o.fields, *entity, "search fields"),
                          "");
    // No default is set here: without the option the limit keeps the initial value of the struct.
    if (!o.limit.empty()) {
      VORN_ASSIGN_OR_RETURN(searched.Limit, ReadLimit(o.limit, kMaxSearchLimit), "");
    }
    if (!o.module.empty()) {
      VORN_ASSIGN_OR_RETURN(const ModuleTarget target, builder.Module(o.module), "");
      const auto exposed = ExposedFields(*target.module);
      // The label is a property key, while the exposed set holds snake-case names, so the name is
      // taken from the property found above. The label must be exposed even if it isn't among the
      // fields searched.
      if (!exposed.contains(label->second.Name.SnakeCase)) {
        return FailInvalid("module {} does not expose label field {} to dashboard widgets",
                           gosem::Quoted(o.module), gosem::Quoted(entity->Label));
      }
      for (const std::string& field : searched.Fields) {
        if (!exposed.contains(field)) {
          return FailInvalid("module {} does not expose field {} to dashboard widgets",
                             gosem::Quoted(o.module), gosem::Quoted(field));
        }
      }
    }
    // Entity and module are compared as a pair, so the same entity text with a different module
    // text is not a duplicate.
    const bool taken = std::any_of(
        widget.Entities.begin(), widget.Entities.end(),
        [&](const auto& e) { return e.Entity == searched.Entity && e.Module == searched.Module; });
    if (taken) {
      // When the source was given by module alone, the message names the module.
      return FailInvalid("duplicate search entity {}",
                         gosem::Quoted(o.entity.empty() ? o.module : o.entity));
    }
    widget.Entities.push_back(std::move(searched));
    return Ok();
  }
};

}  // namespace

// Registers the two statements for a table that works on a DashboardBuilder; the second call is
// chained on the result of the first.
void AddWidgetStatements(terminal::StatementTable<DashboardBuilder>& table) {
  table.Add<WidgetStatement>().Add<SearchEntityStatement>();
}

// Gathers the names a widget uses for its aggregate, grouping, columns, order and query. Being a
// set, it holds a name once: fields title and price with order "price desc" give price and title.
std::set<std::string> DashboardWidgetFields(const DashboardWidget& widget) {
  std::set<std::string> fields;
  if (!widget.Field.empty()) fields.insert(widget.Field);
  if (!widget.GroupBy.empty()) fields.insert(widget.GroupBy);
  for (const std::string& field : widget.Fields) {
    if (!field.empty()) fields.insert(field);
  }
  // Only the field counts, not the direction after it. An empty order has no words and adds
  // nothing.
  const std::vector<std::string_view> order = gosem::Fields(widget.OrderBy);
  if (!order.empty()) fields.emplace(order.front());
  if (widget.Query.Where) CollectConditionFields(*widget.Query.Where, fields);
  return fields;
}

// The names a widget over this module may use: "id" without being listed, the properties of all
// its lists, and the relations with the suffix "_id". The transparent comparison allows lookups by
// string view without building a string.
std::set<std::string, std::less<>> ExposedFields(const gentypes::EntityModule& module) {
  std::set<std::string, std::less<>> exposed = {"id"};
  for (const auto& [list, properties] : module.PropertyList) {
    for (const gentypes::Property& property : properties) exposed.insert(property.Name.SnakeCase);
  }
  for (const auto& [list, relations] : module.RelationList) {
    for (const gentypes::Relation& relation : relations) {
      exposed.insert(relation.Name.SnakeCase + "_id");
    }
  }
  return exposed;
}

// The text is the module reference as the statement wrote it and serves only the message. The set
// is sorted, so with price and title both unexposed the error names price.
Status ValidateModuleWidgetFields(std::string_view text, const gentypes::EntityModule& module,
                                  const DashboardWidget& widget) {
  const auto exposed = ExposedFields(module);
  for (const std::string& field : DashboardWidgetFields(widget)) {
    if (!exposed.contains(field)) {
      return FailInvalid("module {} does not expose field {} to dashboard widgets",
                         gosem::Quoted(text), gosem::Quoted(field));
    }
  }
  return Ok();
}

}  // namespace vorn::appmodulec
