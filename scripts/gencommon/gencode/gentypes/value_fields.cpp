/*
 * Turns the text of a field body into a checked list of fields. ParseValueFields runs the add and
 * def lines against one ValueFieldBody: each add appends a field, and each def changes the default
 * that later add lines start from. The fields are checked together once all lines have run.
 */
#include "scripts/gencommon/gencode/gentypes/value_fields.h"

#include <utility>

#include "scripts/gencommon/gencode/gentypes/value_check.h"

namespace vorn::gentypes {

terminal::OptionFields<ValueFieldOptions> ValueFieldAddStatement::DescribeOptions() {
  using O = ValueFieldOptions;
  return terminal::OptionFields<O>()
      .Option("Name", &O::name, "name", "field name")
      .Option("Type", &O::type, "type", "field value type")
      .Option("Doc", &O::doc, "doc", "field documentation")
      .Option("LabelKey", &O::label_key, "label-key", "translation key for the composed field label")
      .Option("HelpKey", &O::help_key, "help-key", "translation key for field help")
      .Option("Nullable", &O::nullable, "nullable", "allow an explicit null field value")
      .Option("Required", &O::required, "required", "require a field value");
}

Status ValueFieldAddStatement::Apply(const Context&, ValueFieldBody& body) {
  // The required option already combines the body's default with the line's own --required, so no
  // merging is needed here. Relation has no option and stays false.
  const ValueFieldOptions& o = options();
  body.fields.push_back(ValueField{.Name = o.name,
                                   .Type = o.type,
                                   .Required = o.required,
                                   .Nullable = o.nullable,
                                   .LabelKey = o.label_key,
                                   .HelpKey = o.help_key,
                                   .Doc = o.doc});
  return Ok();
}

terminal::OptionFields<ValueFieldDefOptions> ValueFieldDefStatement::DescribeOptions() {
  return terminal::OptionFields<ValueFieldDefOptions>().Option(
      "Required", &ValueFieldDefOptions::required, "required", "require a field value");
}

Status ValueFieldDefStatement::Apply(const Context&, ValueFieldBody& body) {
  // A plain assignment, so a bare def writes false over an earlier true.
  body.default_required = options().required;
  return Ok();
}

Expected<std::vector<ValueField>> ParseValueFields(const Context& ctx, std::string_view body) {
  ValueFieldBody fields;
  // The add statement reads the flag of this body, so the table is made for the one run.
  terminal::StatementTable<ValueFieldBody> table;
  // The add statement keeps a pointer into `fields`, which is declared before the table and so
  // outlives it.
  table.Add(ValueFieldAddStatement(&fields.default_required)).Add<ValueFieldDefStatement>();
  VORN_TRY(table.Run(ctx, fields, body), "");
  ValueDefinition definition{.Kind = "object", .Fields = std::move(fields.fields)};
  // A body without add lines runs without error and is refused only here.
  VORN_TRY(ValidateValueDefinition(&definition), "");
  // The list is a member of a local, which a return does not move by itself; without std::move it
  // would be copied.
  return std::move(definition.Fields);
}

}  // namespace vorn::gentypes
