/*
 * Turns the text of a property list into an ordered vector of properties. ParsePropertiesLocal
 * trims the text and picks the syntax: compact specs are split and read one by one, while command
 * text is run as statements that add to a PropertyBuilder. A group statement reads its body
 * through the same ParseGroupLevel with a new builder, then hands the renamed properties to the
 * list around it. The first failure ends the read, and whatever was gathered until then is
 * dropped.
 */
#include "scripts/sservices/smodel/property_list.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "app/terminal/command_base.h"
#include "app/terminal/option_fields.h"
#include "app/terminal/statement.h"
#include "platform/base/context.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "scripts/gencommon/gencode/gencomm/name.h"
#include "scripts/gencommon/gencode/gentypes/builtin_types.h"
#include "scripts/sservices/smodel/smodelcommands/propertyaddc/property_add.h"
#include "scripts/sservices/smodel/smodelcommands/propertydefc/property_def.h"

namespace vorn::smodel {
namespace {

namespace shared = smodelcommands::shared;
namespace propertyaddc = smodelcommands::propertyaddc;
namespace propertydefc = smodelcommands::propertydefc;

// Declared ahead because the two call each other: PropertyGroupCommand::Apply reads its body with
// this function, which in turn registers a PropertyGroupCommand one level deeper.
Expected<std::vector<gentypes::Property>> ParseGroupLevel(const Context& ctx, std::string_view text,
                                                          std::span<const gentypes::Role> roles,
                                                          const TypeResolver& resolver,
                                                          const shared::PropertyDefaults& start,
                                                          std::size_t depth);

// The one PropertySink: the properties of one list (or one group body) in line order and the
// defaults its `def` lines set.
class PropertyBuilder final : public shared::PropertySink, public shared::PropertyTypeLookup {
 public:
  PropertyBuilder(const TypeResolver& resolver, shared::PropertyDefaults defaults)
      : resolver_(resolver), defaults_(std::move(defaults)) {}

  // Keeps the order of the calls and does not look for repeated names.
  Status AddProperty(gentypes::Property property) override {
    props_.push_back(std::move(property));
    return Ok();
  }
  shared::PropertyDefaults PropertyDefaults() const override { return defaults_; }
  // Replaces the whole set, so a caller that wants to change one default must start from what
  // PropertyDefaults() returns.
  void SetPropertyDefaults(shared::PropertyDefaults defaults) override {
    defaults_ = std::move(defaults);
  }
  // The caller's resolver when there is one, whose answer alone counts; else the keywords.
  std::optional<gentypes::Type> LookupType(std::string_view name) const override {
    if (resolver_) return resolver_(name);
    // The qualifier is needed: a plain LookupType would find this member and call itself without
    // end.
    return smodel::LookupType(name);
  }

  // Moves the list out, so it is meant as the last call on a builder.
  std::vector<gentypes::Property> TakeProperties() { return std::move(props_); }

 private:
  // Held by reference and not copied; the resolver has to outlive the builder.
  const TypeResolver& resolver_;
  std::vector<gentypes::Property> props_;
  shared::PropertyDefaults defaults_;
};

struct GroupOptions {
  std::string Name;
  std::string Label;
  // Also a switch: a text here makes Apply add a further bool property after those of the body.
  std::string Checkbox;
  std::string Body;
  bool Optional = false;
};

// `group`: a body of property lines whose properties are renamed under the group's name and
// belong to one shared group record (see ParsePropertiesCommandsLocal).
class PropertyGroupCommand
    : public terminal::StatementBase<PropertyGroupCommand, shared::PropertySink, GroupOptions> {
 public:
  static constexpr terminal::CommandInfo kInfo{.name = "group",
                                               .short_desc = "Add a group of related properties",
                                               .positional = terminal::PositionalArgs::kSome};
  static terminal::OptionFields<GroupOptions> DescribeOptions() {
    using O = GroupOptions;
    return terminal::OptionFields<O>()
        .Option("Name", &O::Name, "name", "group name")
        .Option("Label", &O::Label, "label", "group title")
        .Option("Checkbox", &O::Checkbox, "checkbox", "label for a checkbox which shows this group")
        .Option("Body", &O::Body, "body", "property subcommands, typically via heredoc")
        .Option("Optional", &O::Optional, "optional", "start this group closed");
  }

  // `depth` is the number of groups around the body the statement belongs to.
  PropertyGroupCommand(std::span<const gentypes::Role> roles, const TypeResolver* resolver,
                       std::size_t depth)
      : roles_(roles), resolver_(resolver), depth_(depth) {}

  // The help lists no options.
  std::string Doc() const override {
    return terminal::GenerateDoc(terminal::DocRecord{}, kInfo.name, kInfo.short_desc);
  }

  // Reads the body into a list of its own before touching the sink, so a failing body adds nothing
  // to the outer list. An option left out and one given as empty look the same here, as both leave
  // an empty string.
  Status Apply(const Context& ctx, shared::PropertySink& sink) {
    const GroupOptions& o = options();
    if (gosem::TrimSpace(o.Name).empty()) return FailInvalid("group name is required");
    if (gosem::TrimSpace(o.Body).empty()) {
      return FailInvalid("group {} body is required", gosem::Quote(o.Name));
    }
    // Tested before the body is read, which bounds the recursion. A group in the outermost list
    // has depth_ 0, so the 40th nested group has 39 and passes, while the 41st has 40 and fails.
    if (depth_ >= kMaxPropertyGroupNesting) {
      return Fail(Error(
          fmt::format("property groups nested too deep (over {} levels)", kMaxPropertyGroupNesting),
          ErrorCode::kResourceExhausted));
    }
    // A copy of the defaults in force at this line. The body starts from them, and since it has
    // its own builder, a `def` inside it does not reach the lines after the group.
    const shared::PropertyDefaults defaults = sink.PropertyDefaults();
    auto body = ParseGroupLevel(ctx, o.Body, roles_, *resolver_, defaults, depth_ + 1);
    if (!body) {
      // Each level puts its own name in front, so a failure two groups down reads: group "a":
      // group "b": and then the message.
      return Fail(Error::WithCause(
          fmt::format("group {}: {}", gosem::Quote(o.Name), body.error().message()), body.error()));
    }
    const auto group = std::make_shared<const gentypes::PropertyGroup>(
        gentypes::PropertyGroup{.Name = gencomm::NameFromUnderscore(o.Name),
                                .Label = o.Label,
                                .Checkbox = o.Checkbox,
                                .Optional = o.Optional});
    for (gentypes::Property& property : *body) {
      // Inner groups have already been applied, so prefixes build up from the inside: "lat" in
      // group "geo" within "address" becomes "geo_lat", then "address_geo_lat".
      property.Name = gencomm::NameFromUnderscore(o.Name + "_" + property.Name.SnakeCase);
      // Replaces the record an inner group has set, so after nested groups a property points to
      // the outermost one.
      property.Group = group;
      VORN_TRY(sink.AddProperty(std::move(property)), "");
    }
    if (o.Checkbox.empty()) return Ok();
    // Comes after the body's properties and takes its permissions from the outer defaults, not
    // from a `def` in the body. The checkbox text itself is kept in the group record.
    return sink.AddProperty(
        gentypes::Property{.Name = gencomm::NameFromUnderscore(o.Name + "_checkbox"),
                           .Type = gentypes::Builtin(gentypes::BuiltinType::kBool),
                           .Doc = "",
                           .Flags = {.Required = true},
                           .Perms = defaults.Perms,
                           .Group = group});
  }

 private:
  // Neither the roles nor the resolver is owned; both must stay alive while the statement table
  // runs.
  std::span<const gentypes::Role> roles_;
  const TypeResolver* resolver_;
  std::size_t depth_;
};

// One list or group body, `depth` groups deep.
Expected<std::vector<gentypes::Property>> ParseGroupLevel(const Context& ctx, std::string_view text,
                                                          std::span<const gentypes::Role> roles,
                                                          const TypeResolver& resolver,
                                                          const shared::PropertyDefaults& start,
                                                          std::size_t depth) {
  PropertyBuilder builder(resolver, start);
  terminal::StatementTable<shared::PropertySink> table;
  // The table is built anew for each body because the group statement carries the depth of the
  // body it is in.
  table.Add(propertyaddc::Command(roles))
      .Add(propertydefc::Command(roles))
      .Add(PropertyGroupCommand(roles, &resolver, depth));
  // A failure returns here, before TakeProperties, so the properties already read are lost with
  // the builder.
  VORN_TRY(table.Run(ctx, builder, text), "");
  return builder.TakeProperties();
}

}  // namespace

std::optional<gentypes::Type> LookupType(std::string_view name) {
  // The keywords are the built-in types' snake names, which the built-in lookup matches after
  // their keys; a lower-cased name can never be the one key that is not a snake name ("ID").
  const gentypes::Type* type =
      gentypes::LookupBuiltinType(gosem::ToLowerString(gosem::TrimSpace(name)));
  if (type == nullptr) return std::nullopt;
  return *type;
}

// Expects trimmed text, as a line feed at the end would otherwise decide the answer. A single line
// that starts with `def` or `group` counts as compact.
bool UsesCommandSyntax(std::string_view text) {
  return text.find('\n') != std::string_view::npos || text.starts_with("add ") ||
         text.starts_with("add\t");
}

// Empty pieces are kept, so the position of a piece stays meaningful: "a::b" gives "a", "" and
// "b".
std::vector<std::string> SplitAndTrim(std::string_view text, std::string_view sep) {
  std::vector<std::string> parts;
  for (const std::string_view part : gosem::SplitString(text, sep)) {
    parts.emplace_back(gosem::TrimSpace(part));
  }
  return parts;
}

// One compact spec: name:type[:flag...].
static Expected<gentypes::Property> ParsePropertySpec(std::string_view spec,
                                                      const TypeResolver& resolver) {
  // For "contact: Email :required:" the parts are "contact", "Email", "required" and "": name,
  // type, one flag and an empty part that is skipped below.
  const std::vector<std::string> parts = SplitAndTrim(spec, ":");
  if (parts.size() < 2) {
    return FailInvalid(
        "invalid property spec {}, expected name:type[:required][:unique][:system][:list]",
        gosem::Quote(spec));
  }
  std::optional<gentypes::Type> type = LookupType(parts[1]);
  // Overwrites the keyword's answer even with nullopt, so a resolver that does not know "email"
  // makes the spec fail. It gets the type trimmed but not lower-cased.
  if (resolver) type = resolver(parts[1]);
  if (!type) return FailInvalid("unknown property type {}", gosem::Quote(parts[1]));

  gentypes::PropertyFlags flags;
  for (std::size_t i = 2; i < parts.size(); ++i) {
    // Only the comparison uses the lower-cased form; the error quotes the flag as it was written.
    // Repeating a flag changes nothing.
    const std::string flag = gosem::ToLowerString(parts[i]);
    if (flag.empty()) continue;
    if (flag == "required") {
      flags.Required = true;
    } else if (flag == "unique") {
      flags.Unique = true;
    } else if (flag == "system") {
      flags.System = true;
    } else if (flag == "list") {
      flags.List = true;
    } else {
      return FailInvalid("unknown property flag {}", gosem::Quote(parts[i]));
    }
  }
  // The name is converted last, so a bad type or flag is reported before a bad name.
  return gentypes::Property{
      .Name = gencomm::NameFromUnderscore(parts[0]), .Type = std::move(*type), .Flags = flags};
}

Expected<std::vector<gentypes::Property>> ParsePropertiesLocal(
    const Context& ctx, std::string_view text, std::span<const gentypes::Role> roles,
    const TypeResolver& resolver) {
  // Trimming has to come before the syntax test: one compact line that ends in a line feed would
  // otherwise be run as commands.
  text = gosem::TrimSpace(text);
  if (text.empty()) return std::vector<gentypes::Property>{};
  if (UsesCommandSyntax(text)) return ParsePropertiesCommandsLocal(ctx, text, roles, resolver, {});
  std::vector<gentypes::Property> properties;
  // The roles play no part in this syntax. A comma at the end leaves an empty spec, which fails
  // for want of a type.
  for (const std::string_view spec : gosem::SplitString(text, ",")) {
    VORN_ASSIGN_OR_RETURN(gentypes::Property property, ParsePropertySpec(spec, resolver), "");
    properties.push_back(std::move(property));
  }
  return properties;
}

Expected<std::vector<gentypes::Property>> ParsePropertiesCommandsLocal(
    const Context& ctx, std::string_view text, std::span<const gentypes::Role> roles,
    const TypeResolver& resolver, const shared::PropertyDefaults& start) {
  // Depth 0 means that no group surrounds this text.
  return ParseGroupLevel(ctx, text, roles, resolver, start, 0);
}

}  // namespace vorn::smodel
