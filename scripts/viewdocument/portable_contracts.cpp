/*
 * Reads catalogue source text into a PortableCatalogue and checks that the parts of a catalogue
 * agree with each other. ParsePortableCatalogue expands includes and definitions, then
 * CatalogueSource stores the declarations in a default catalogue, resolves the aliases, has
 * ModelImport bring in the model's types, binds the methods and checks the result. The order
 * matters, as each step looks up names that earlier steps stored. CatalogueCheck only reads and
 * stops at the first error; PortableCatalogue::Check stamps the contract set id once it has
 * passed. The classes hold references to the caller's catalogue, which has to outlive them.
 */
#include "scripts/viewdocument/portable_contracts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <tuple>
#include <utility>

#include "app/typecontract/body.h"
#include "app/typecontract/patterns.h"
#include "platform/base/context.h"
#include "platform/gosem/strings.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/definitions.h"
#include "scripts/viewdocument/method_bindings.h"
#include "scripts/viewdocument/methods.h"
#include "scripts/viewdocument/portable_messages.h"
#include "scripts/viewdocument/routes.h"
#include "scripts/viewdocument/word_sets.h"

namespace vorn::viewdocument {
namespace {

using typecontract::Dynamic;
using typecontract::Registry;

// Languages that no catalogue may drop. A translations:define line replaces the whole language
// list, so one that names only "pl,en" fails the check with "required locale de is missing".
constexpr std::array<std::string_view, 4> kRequiredLocales = {"pl", "en", "de", "zh"};
constexpr std::array<std::string_view, 6> kPluralForms = {"zero", "one",  "two",
                                                          "few",  "many", "other"};
// Used both when a transport line is read and by the check, because a catalogue built in code
// reaches Check without passing through the source reader.
constexpr std::array<std::string_view, 4> kTransportKinds = {"json", "upload", "download",
                                                             "subscription"};

// A list that was never made contains nothing, the same as an empty one.
bool Contains(const OptionalList<std::string>& list, std::string_view text) {
  return list && std::ranges::find(*list, text) != list->end();
}

bool Valid(const Registry& types, std::string_view id, const json::Value& value,
           std::string_view path) {
  return ValidContractValue(types, id, value, path);
}

bool Registered(const Registry& types, std::string_view id) { return types.Find(id) != nullptr; }

// Reports the first field whose type is not registered. A list never made passes, so callers hand
// over their optional lists as they are.
Status CheckFieldTypes(const Registry& types, const OptionalList<Field>& fields) {
  if (!fields) return Ok();
  for (const Field& field : *fields) {
    if (!Registered(types, field.Type)) return FailInvalid("unknown input type {}", field.Type);
  }
  return Ok();
}

// The pointer leads into the given list and holds as long as that list is unchanged. Where a name
// is repeated the first field is returned.
const Field* FindField(const OptionalList<Field>& fields, std::string_view name) {
  if (!fields) return nullptr;
  const auto found =
      std::ranges::find_if(*fields, [name](const Field& field) { return field.Name == name; });
  return found == fields->end() ? nullptr : &*found;
}

// The plural forms a counted message must fill in `language`.
std::vector<std::string_view> RequiredPluralForms(std::string_view language) {
  // A language not named here, zh or one that a project adds, needs "other" alone.
  if (language == "de" || language == "en") return {"other", "one"};
  if (language == "pl") return {"other", "one", "few", "many"};
  return {"other"};
}

// The one message parameter a constraint of this kind carries, or none.
std::string_view BoundParameter(std::string_view kind) {
  // The name returned must be the single parameter of the constraint's message: a min-length
  // constraint needs a message with the parameter min and no other.
  if (kind == "min-items" || kind == "min-value" || kind == "min-length") return "min";
  if (kind == "max-items" || kind == "max-value" || kind == "max-length") return "max";
  return {};
}

// Checks one catalogue without changing it. An instance serves a single Run, since Languages fills
// languages_ as it goes and a second run would take the first language for a duplicate.
class CatalogueCheck {
 public:
  explicit CatalogueCheck(const PortableCatalogue& catalogue)
      : c_(catalogue), types_(catalogue.Types) {}

  // The order decides which of several errors is reported. It also carries a dependency: Languages
  // must pass before Message runs, because Message reads languages_ and dereferences c_.Languages
  // without testing it.
  Status Run() {
    if (c_.RuntimeABI != kPortableRuntimeABI) {
      return FailInvalid("incompatible portable runtime adapter");
    }
    VORN_TRY(ModelValues(), "");
    VORN_TRY(Languages(), "");
    VORN_TRY(types_.Check(), "");
    VORN_TRY(Transports(), "");
    for (const auto& [name, operation] : c_.Operations) VORN_TRY(Operation(name, operation), "");
    for (const auto& [name, fields] : c_.Permissions) VORN_TRY(CheckFieldTypes(types_, fields), "");
    for (const auto& [name, destination] : c_.Destinations) {
      VORN_TRY(Destination(name, destination), "");
    }
    for (const auto& [name, provider] : c_.Transports) {
      if (!provider.Messages) continue;
      for (const std::string& key : *provider.Messages) {
        VORN_TRY(MessageKey(key), fmt::format("transport {}", name));
      }
    }
    VORN_TRY(DestinationLabels(), "");
    for (const auto& [name, component] : c_.Components) VORN_TRY(Component(name, component), "");
    for (const auto& [id, type] : types_.types()) VORN_TRY(TypeReferences(id, type), "");
    for (const auto& [key, message] : c_.Messages) VORN_TRY(Message(key, message), "");
    return Ok();
  }

 private:
  // An empty key means that no message was asked for and passes, so callers pass optional label
  // and help keys without testing them. Any other key must be well formed and present in the
  // catalogue.
  Status MessageKey(std::string_view key) const {
    if (key.empty()) return Ok();
    if (!typecontract::IsTranslationKey(key)) return FailInvalid("invalid translation key {}", key);
    if (!c_.Messages.contains(key)) return FailInvalid("missing message {}", key);
    return Ok();
  }

  Status ModelValues() const {
    for (const auto& [name, value] : c_.Values) {
      // The value is converted first because Representation works on a Dynamic. A failed
      // conversion gives the same error as a value that does not fit its type or a badly formed
      // name.
      const Expected<Dynamic> dynamic =
          Dynamic::FromJson(value.Value, Dynamic::JsonNumbers::kFloat64);
      if (!Matches(DottedNamePattern(), name) || !dynamic ||
          !types_.Representation(value.Type, *dynamic)) {
        return FailInvalid("invalid model value representation {} ({})", name, value.Type);
      }
      // A model value is copied into every view's catalogue and from there into generated
      // front-end sources, so a value of a secret type is never published.
      if (SecretContractType(types_, value.Type)) {
        return FailInvalid("secret model value {} cannot be published", name);
      }
    }
    return Ok();
  }

  // Collects the declared languages in languages_, where a failed insert reveals a duplicate, and
  // then looks for the required ones. A list never made fails at the first required language, so
  // after success c_.Languages is known to be set.
  Status Languages() {
    if (c_.Languages) {
      for (const std::string& language : *c_.Languages) {
        if (!Matches(LanguageCodePattern(), language) || !languages_.insert(language).second) {
          return FailInvalid("invalid or duplicate locale {}", language);
        }
      }
    }
    for (std::string_view language : kRequiredLocales) {
      if (!languages_.contains(language)) {
        return FailInvalid("required locale {} is missing", language);
      }
    }
    return Ok();
  }

  Status Transports() const {
    for (const auto& [name, provider] : c_.Transports) {
      if (!Matches(DottedNamePattern(), name) || !OneOf(provider.Kind, kTransportKinds) ||
          provider.WebModule.empty() || !Matches(LowerCamelPattern(), provider.WebName) ||
          provider.MockModule.empty() || !Matches(LowerCamelPattern(), provider.MockName)) {
        return FailInvalid("invalid live/mock transport provider {}", name);
      }
    }
    return Ok();
  }

  // Whether a memory-attempt operation is bound to a Web-only method with memory attempts.
  bool WebOnlyMemoryMethod(std::string_view name, const PortableOperation& operation) const {
    // The first dot separates the container from the method: "shop.cart.add" is looked up as
    // method "cart.add" of container "shop". A name without a dot cannot belong to a method.
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return false;
    const auto container = c_.Services.find(name.substr(0, dot));
    if (container == c_.Services.end()) return false;
    const auto method = container->second.Methods.find(name.substr(dot + 1));
    if (method == container->second.Methods.end()) return false;
    const protocol::MethodContract& contract = method->second;
    // The method must be offered on the Web with memory attempts, have an empty Resolve and not be
    // offered over MCP. The operation must be a write without idempotency, so a read with memory
    // attempts is refused.
    return contract.Web && contract.Web->Attempts == "memory" && contract.Web->Resolve.empty() &&
           !contract.MCP && operation.Kind == "write" && !operation.Idempotency;
  }

  Status Operation(const std::string& name, const PortableOperation& operation) const {
    // Stands before the check of the sample's form, so a sample of a secret type is refused
    // whether or not it fits that type.
    if (operation.HasSample && SecretContractType(types_, operation.Result)) {
      return FailInvalid("credential samples are forbidden for {}", name);
    }
    if (operation.HasSample && !Valid(types_, operation.Result, operation.Sample, "")) {
      return FailInvalid("invalid sample for {}", name);
    }
    if (operation.Kind != "read" && operation.Kind != "write") {
      return FailInvalid("invalid operation {}", name);
    }
    const std::string& attempts = operation.Attempts;
    if (!attempts.empty() && attempts != "durable" && attempts != "memory") {
      return FailInvalid("invalid attempt policy for {}", name);
    }
    if (attempts == "memory" && !WebOnlyMemoryMethod(name, operation)) {
      return FailInvalid("memory operation {} requires an explicit Web-only method", name);
    }
    // Writes need idempotency unless they run with memory attempts. For those the test above has
    // already demanded the opposite, so the two rules never overlap.
    if (operation.Kind == "write" && attempts != "memory" && !operation.Idempotency) {
      return FailInvalid("write {} requires idempotency", name);
    }
    if (!Registered(types_, operation.Result)) return FailInvalid("unknown result for {}", name);
    VORN_TRY(CheckFieldTypes(types_, operation.Input), "");
    const std::string& access = operation.Access;
    // A public operation has no session to hold a permission, so naming one is a contradiction.
    // The permission lookup at the end skips public operations for the same reason.
    if (access == "public" && !operation.Authorization.empty()) {
      return FailInvalid("public operation {} cannot require a session permission", name);
    }
    if (!access.empty() && access != "public" && access != "authenticated") {
      return FailInvalid("invalid operation access {}", name);
    }
    if (operation.Transport) {
      const protocol::MethodTransport& transport = *operation.Transport;
      VORN_TRY(ValidateMethodTransport(transport.Kind, transport.Provider, transport.Event, c_),
               fmt::format("operation {}", name));
    }
    // Applies to an operation with an empty Access as well as to an authenticated one. An empty
    // Authorization is looked up like any other name and is not taken as permission to skip the
    // test.
    if (access != "public" && !c_.Permissions.contains(operation.Authorization)) {
      return FailInvalid("operation {} references unknown permission", name);
    }
    return Ok();
  }

  // An alias is a second path to a primary destination. The target must exist, must not be an
  // alias itself, which rules out chains, and must have a path.
  Status Alias(const std::string& name, const PortableDestination& alias) const {
    const auto found = c_.Destinations.find(alias.AliasOf);
    if (found == c_.Destinations.end() || !found->second.AliasOf.empty() ||
        found->second.Path.empty()) {
      return FailInvalid("alias {} references unknown primary destination", name);
    }
    const PortableDestination& primary = found->second;
    // Everything that decides who may open the view and with what context has to match. The title,
    // the navigation key and the navigation label are left out here; DestinationLabels compares
    // them for all destinations of one view.
    if (std::tie(alias.View, alias.Access, alias.Permission, alias.Identity, alias.Parameters,
                 alias.Defaults) != std::tie(primary.View, primary.Access, primary.Permission,
                                             primary.Identity, primary.Parameters,
                                             primary.Defaults)) {
      return FailInvalid("alias {} changes its target policy or context", name);
    }
    // The route registry checks the alias path against the route it stands for, so a registration
    // of the primary destination is built just for this call. The registry is dropped and only its
    // status counts.
    const RouteRegistration registration{.Route = {.Name = alias.AliasOf,
                                                   .Path = primary.Path,
                                                   .Context = alias.AliasOf,
                                                   .Access = primary.Access,
                                                   .Permission = primary.Permission},
                                         .Owner = primary.View};
    VORN_TRY(NewRouteRegistryWithAliases({registration}, {{name, alias.Path, alias.AliasOf}}), "");
    return Ok();
  }

  // An alias is first compared with its target and then passes through the same checks as a
  // primary destination, since it carries its own copies of the parameters, defaults and
  // permission.
  Status Destination(const std::string& name, const PortableDestination& destination) const {
    if (!destination.AliasOf.empty()) VORN_TRY(Alias(name, destination), "");
    const std::string& access = destination.Access;
    if (!access.empty() && access != "public" && access != "guest" && access != "authenticated") {
      return FailInvalid("invalid destination access {}", name);
    }
    // The identity names one of the destination's own parameters, so it cannot refer to anything
    // outside Parameters.
    if (!destination.Identity.empty() &&
        FindField(destination.Parameters, destination.Identity) == nullptr) {
      return FailInvalid("destination {} references unknown identity {}", name,
                         destination.Identity);
    }
    if (!destination.Path.empty()) {
      // Works on a route of its own because normalising may change it, while the destination must
      // stay as it is. An empty access is read as "authenticated" here.
      RouteRegistration route{.Route = {.Name = name,
                                        .Path = destination.Path,
                                        .Context = name,
                                        .Access = access.empty() ? "authenticated" : access,
                                        .Permission = destination.Permission}};
      VORN_TRY(NormalizePublishedRoute(route), "");
      // Each ":name" segment must be a parameter of the destination. For "/home/:id" the segment
      // "home" is skipped and "id" is looked up in Parameters; a secret type is refused there, as
      // the value would show in the address.
      for (std::string_view segment : RouteSegments(destination.Path)) {
        if (!segment.starts_with(':')) continue;
        const std::string_view parameter = segment.substr(1);
        const Field* field = FindField(destination.Parameters, parameter);
        if (field != nullptr && SecretContractType(types_, field->Type)) {
          return FailInvalid("route {}: secret parameter {} cannot occur in a path", name,
                             parameter);
        }
        if (field == nullptr) {
          return FailInvalid("route {}: parameter {} is not in the destination context", name,
                             parameter);
        }
      }
    }
    if (!destination.Permission.empty()) {
      // Goes by the access as written in the destination, so a permission with an empty access is
      // refused even though the route above was checked as authenticated.
      if (access != "authenticated") {
        return FailInvalid("route permission requires authenticated access");
      }
      if (!c_.Permissions.contains(destination.Permission)) {
        return FailInvalid("unknown route permission {}", destination.Permission);
      }
    }
    VORN_TRY(CheckFieldTypes(types_, destination.Parameters), "");
    if (!destination.Defaults) return Ok();
    for (const auto& [key, value] : *destination.Defaults) {
      const Field* field = FindField(destination.Parameters, key);
      // A default has to belong to a declared parameter, because the parameter's type is what the
      // value is checked against.
      if (field == nullptr) return FailInvalid("unknown destination default {}", key);
      if (SecretContractType(types_, field->Type)) {
        return FailInvalid("secret destination default {} cannot be published", key);
      }
      // Null is accepted for a nullable parameter before the type is asked, as being nullable is a
      // property of the field and not of its type.
      if (value.is_null() && field->Nullable) continue;
      if (!Valid(types_, field->Type, value, key)) {
        return FailInvalid("invalid destination default {}", key);
      }
    }
    return Ok();
  }

  // Several destinations may show one view. The first one, in name order, sets the title key,
  // navigation key and navigation label for it, and each later one must repeat all three.
  Status DestinationLabels() const {
    using Labels = std::tuple<std::string_view, std::string_view, std::string_view>;
    std::map<std::string_view, Labels, std::less<>> by_view;
    for (const auto& [name, destination] : c_.Destinations) {
      VORN_TRY(MessageKey(destination.TitleKey), "");
      VORN_TRY(MessageKey(destination.NavKey), "");
      const Labels labels{destination.TitleKey, destination.NavKey, destination.NavLabel};
      // The keys and labels are views into the catalogue's strings, which stay put for the length
      // of the check. When the view is already known emplace changes nothing and gives back the
      // earlier entry to compare with.
      const auto [at, added] = by_view.emplace(destination.View, labels);
      if (!added && at->second != labels) {
        return FailInvalid("inconsistent publication labels for {}", destination.View);
      }
    }
    return Ok();
  }

  Status Component(const std::string& name, const PortableComponent& component) const {
    // Components outside "core." come from the project and must say where their Web implementation
    // is and which type of value they edit. A core component may leave all three empty.
    if (!name.starts_with("core.")) {
      if (component.WebModule.empty() || component.WebName.empty() || component.ValueType.empty()) {
        return FailInvalid("component {} requires a typed Web implementation", name);
      }
      if (component.Slots && !component.Slots->empty()) {
        return FailInvalid("custom Web value components cannot declare unsupported slots: {}",
                           name);
      }
    }
    if (!component.ValueType.empty() && !Registered(types_, component.ValueType)) {
      return FailInvalid("unknown component value type {}", component.ValueType);
    }
    if (component.Events) {
      for (const auto& [event, payload] : *component.Events) {
        if (!Registered(types_, payload)) {
          return FailInvalid("unknown event payload {}.{}", name, event);
        }
      }
    }
    for (const auto& [input, type] : component.Inputs) {
      if (!Registered(types_, type)) {
        return FailInvalid("unknown component input type {}.{}", name, input);
      }
    }
    if (component.Messages) {
      for (const std::string& key : *component.Messages) VORN_TRY(MessageKey(key), "");
    }
    return Ok();
  }

  // Checks how a type asks to be shown: the component must exist, its value property must be one
  // of its properties, and each further setting must be a property that the component takes.
  Status Presentation(const typecontract::Presentation& presentation) const {
    const auto found = c_.Components.find(presentation.Component);
    if (found == c_.Components.end()) {
      return FailInvalid("missing component {}", presentation.Component);
    }
    const PortableComponent& component = found->second;
    if (presentation.ValueProperty.empty() ||
        !Contains(component.Properties, presentation.ValueProperty)) {
      return FailInvalid("missing value property {}.{}", presentation.Component,
                         presentation.ValueProperty);
    }
    for (const auto& [key, value] : presentation.Properties) {
      // The value property receives the value being shown, so a fixed setting for it would compete
      // with that value and is refused.
      if (key == presentation.ValueProperty || !Contains(component.Properties, key)) {
        return FailInvalid("invalid presentation setting {}.{}", presentation.Component, key);
      }
      // Typed inputs are checked against their type. A property that is not an input has no type
      // to go by, so it meets only the rules of Setting.
      if (const auto input = component.Inputs.find(key);
          input != component.Inputs.end() && !Valid(types_, input->second, value, "")) {
        return FailInvalid("invalid typed presentation input {}.{}", presentation.Component, key);
      }
      VORN_TRY(Setting(key, value), "");
    }
    return Ok();
  }

  static Status Setting(std::string_view key, const json::Value& value) {
    if (key == "level") {
      const Expected<double> level = value.AsDouble();
      // Comparing with the truncated number admits whole numbers only: 2.5 truncates to 2 and is
      // refused, 3.0 passes, and 0 and 7 fall outside the range.
      if (!level || std::trunc(*level) != *level || *level < 1 || *level > 6) {
        return FailInvalid("invalid heading level setting");
      }
    }
    if ((key == "readOnly" || key == "multiline" || key == "singleLine") && !value.is_bool()) {
      return FailInvalid("presentation {} requires boolean", key);
    }
    if (key == "submitKey") {
      const std::optional<std::string_view> text = value.IfString();
      if (!text || (*text != "enter" && *text != "modifier-enter")) {
        return FailInvalid("invalid text submit key setting");
      }
    }
    return Ok();
  }

  // Follows the names a type uses outside the type registry, its components and messages.
  // References from type to type are not looked at here.
  Status TypeReferences(const std::string& id, const typecontract::Type& type) const {
    for (const auto& [key, presentation] : type.Presentations) {
      VORN_TRY(Presentation(presentation), "");
    }
    for (const Field& field : type.Fields) {
      VORN_TRY(MessageKey(field.LabelKey), "");
      VORN_TRY(MessageKey(field.HelpKey), "");
    }
    for (const typecontract::Constraint& constraint : type.Constraints) {
      VORN_TRY(MessageKey(constraint.MessageKey), "");
      const auto message = c_.Messages.find(constraint.MessageKey);
      const std::vector<Field> none;
      // A message that is missing or has no parameter list counts as one without parameters. A min
      // or max constraint whose message is not found therefore fails below, as it needs exactly
      // one.
      const std::vector<Field>& parameters =
          message == c_.Messages.end() || !message->second.Parameters ? none
                                                                      : *message->second.Parameters;
      const std::string_view bound = BoundParameter(constraint.Kind);
      if (bound.empty()) {
        if (!parameters.empty()) {
          return FailInvalid("unexpected constraint message parameters for {}", id);
        }
        continue;
      }
      const Expected<json::Value> value = json::Value::FromDouble(constraint.Value);
      // The bound itself must be a valid value of the parameter's type, because it is what the
      // message will show. A min-length constraint of 3 needs one required parameter min whose
      // type accepts 3.
      if (parameters.size() != 1 || parameters[0].Name != bound || !parameters[0].Required ||
          !value || !Valid(types_, parameters[0].Type, *value, "")) {
        return FailInvalid("constraint message schema mismatch for {}.{}", id, constraint.Kind);
      }
    }
    for (const typecontract::Option& option : type.Options) {
      VORN_TRY(MessageKey(option.LabelKey), "");
    }
    for (const auto& [code, key] : type.Errors) VORN_TRY(MessageKey(key), "");
    return Ok();
  }

  // Looks at a message from two sides: no locale may be present that the catalogue does not
  // declare, and each declared language must have a complete translation using exactly the
  // declared parameters.
  Status Message(const std::string& key, const PortableMessage& message) const {
    for (const auto& [locale, forms] : message.Locales) {
      if (!languages_.contains(locale)) {
        return FailInvalid("undeclared locale {} for {}", locale, key);
      }
      for (const auto& [form, text] : forms) {
        if (!OneOf(form, kPluralForms)) return FailInvalid("invalid plural form {}", form);
      }
    }
    if (!typecontract::IsTranslationKey(key)) return FailInvalid("invalid message {}", key);
    // Messages form a tree along the dots of their keys, so a key cannot be both a text and a
    // branch. For "a.b.c" the prefixes "a" and "a.b" are looked up and neither may be a message.
    for (std::size_t dot = key.find('.'); dot != std::string::npos; dot = key.find('.', dot + 1)) {
      const std::string_view prefix = std::string_view(key).substr(0, dot);
      if (c_.Messages.contains(prefix)) {
        return FailInvalid("translation tree collision {} and {}", prefix, key);
      }
    }
    VORN_TRY(CheckFieldTypes(types_, message.Parameters), "");
    std::set<std::string_view> parameters;
    if (message.Parameters) {
      for (const Field& parameter : *message.Parameters) parameters.insert(parameter.Name);
    }
    // A parameter named count makes the message a counted one. Its languages then need all their
    // plural forms, so Polish must fill one, few, many and other.
    const bool counted = parameters.contains("count");
    for (const std::string& language : *c_.Languages) {
      // "other" is demanded of messages without a count too, as it is where a text without plural
      // forms is held.
      const auto forms = message.Locales.find(language);
      if (forms == message.Locales.end() || !forms->second.contains("other") ||
          forms->second.at("other").empty()) {
        return FailInvalid("missing {} translation for {}", language, key);
      }
      if (counted) {
        for (std::string_view form : RequiredPluralForms(language)) {
          const auto text = forms->second.find(form);
          if (text == forms->second.end() || text->second.empty()) {
            return FailInvalid("missing plural {}.{} for {}", language, form, key);
          }
        }
      }
      // Placeholders are gathered over all forms of a language, so a form may leave one out if
      // another has it: "one item" beside "{{count}} items" still uses count.
      std::set<std::string> used;
      for (const auto& [form, text] : forms->second) {
        for (std::string& name : MessagePlaceholders(text)) used.insert(std::move(name));
      }
      // Equal sizes together with the loop below make the two sets equal. The size alone would
      // miss a misspelled name: parameters {count} and placeholders {cuont} both have size one,
      // and the loop then reports count as missing.
      if (used.size() != parameters.size()) {
        return FailInvalid("message parameters differ for {} in {}", key, language);
      }
      for (std::string_view parameter : parameters) {
        if (!used.contains(std::string(parameter))) {
          return FailInvalid("missing parameter {} for {}", parameter, key);
        }
      }
    }
    return Ok();
  }

  const PortableCatalogue& c_;
  const Registry& types_;
  // Filled by Languages and read by Message; empty until then.
  std::set<std::string, std::less<>> languages_;
};

}  // namespace

// Hashes a copy whose id is cleared, so the id depends only on the contracts. With the old id left
// in, checking a stamped catalogue again would give a different one.
Expected<std::string> PortableContractSetID(const PortableCatalogue& catalogue) {
  PortableCatalogue copy = catalogue;
  copy.ContractSetID.clear();
  VORN_ASSIGN_OR_RETURN(json::Value value, ToJson(copy), "");
  return DigestHex(value);
}

Status PortableCatalogue::Check() {
  VORN_TRY(CatalogueCheck(*this).Run(), "");
  VORN_ASSIGN_OR_RETURN(std::string id, PortableContractSetID(*this), "");
  // The assignment comes last, after both steps that can fail, so a refused catalogue keeps the id
  // it had.
  ContractSetID = std::move(id);
  return Ok();
}

}  // namespace vorn::viewdocument

// ---- the model type import ------------------------------------------------------------------

namespace vorn::viewdocument {
namespace {

using modeldocument::TypeDescription;

// Brings the project's model types into a catalogue: the contracts that model types declare, the
// implementations of view types bound to them, and the object and list types that methods and
// fields reach. The model must outlive the instance, which keeps pointers and views into it.
class ModelImport {
 public:
  ModelImport(PortableCatalogue& catalogue, const std::vector<TypeDescription>& model)
      : c_(catalogue), model_(model) {
    // The keys are views of the names inside the model. If a name is repeated the last description
    // wins.
    for (const TypeDescription& description : model) index_[description.Name] = &description;
  }

  // Contracts come first so that a type declared by the model is found by the later steps and not
  // built again from its description. The check at the end needs the registry complete.
  Status Run() {
    VORN_TRY(Contracts(), "");
    VORN_TRY(Bindings(), "");
    for (const auto& [name, container] : c_.Services) {
      for (const auto& [method_name, method] : container.Methods) {
        VORN_TRY(Ensure(method.Input), "");
        VORN_TRY(Ensure(method.Output), "");
        if (method.Transport) VORN_TRY(Ensure(method.Transport->Event), "");
      }
    }
    // The ids as they stand before the walk: the types it adds are completed by Ensure itself.
    std::vector<std::string> ids;
    ids.reserve(c_.Types.size());
    for (const auto& [id, type] : c_.Types.types()) ids.push_back(id);
    for (const std::string& id : ids) {
      std::vector<std::string> references;
      // Find cannot come back empty, as the id was read from this registry and no step removes
      // types. The referenced names are copied out before Ensure is called, because Ensure adds to
      // the registry being read.
      const typecontract::Type& type = *c_.Types.Find(id);
      for (const Field& field : type.Fields) references.push_back(field.Type);
      references.push_back(type.Base);
      references.push_back(type.ElementType);
      for (const std::string& reference : references) VORN_TRY(Ensure(reference), "");
    }
    return c_.Check();
  }

 private:
  const TypeDescription* Described(std::string_view name) const {
    const auto found = index_.find(name);
    return found == index_.end() ? nullptr : found->second;
  }

  Status Contracts() {
    for (const TypeDescription& description : model_) {
      if (!description.Implementation || !description.Implementation->Contract) continue;
      const typecontract::Type& contract = *description.Implementation->Contract;
      // Each type has one definition, so a contract that the view catalogue already holds is an
      // error and never replaces the earlier one.
      if (c_.Types.Find(contract.ID) != nullptr) {
        return FailInvalid("type {} is defined in both model and view catalogue", contract.ID);
      }
      c_.Types.Put(contract);
      if (description.Name != contract.ID) {
        if (c_.Types.Find(description.Name) != nullptr) {
          return FailInvalid("type alias collision {}", description.Name);
        }
        // Fields in the model refer to the type by its model name and views by its contract id. A
        // simple type based on the contract makes the model name resolve as well, so Ensure does
        // not try to build it from the description.
        c_.Types.Put({.ID = description.Name,
                      .ModelName = description.Name,
                      .Kind = std::string(typecontract::kKindSimple),
                      .Base = contract.ID});
      }
      // The part of the id before the first dot is listed as a catalog: "shop.money" adds "shop",
      // once however many types share it.
      if (const std::size_t dot = contract.ID.find('.'); dot != std::string::npos) {
        const std::string prefix = contract.ID.substr(0, dot);
        if (!c_.Catalogs) c_.Catalogs.emplace();
        if (std::ranges::find(*c_.Catalogs, prefix) == c_.Catalogs->end()) {
          c_.Catalogs->push_back(prefix);
        }
      }
    }
    return Ok();
  }

  // Fills in the implementation of types of the implemented kind that name a model type. The
  // model's own description replaces whatever the source line gave.
  Status Bindings() {
    for (auto& [id, type] : c_.Types.types()) {
      if (type.Kind != typecontract::kKindImplemented || type.ModelName.empty()) continue;
      const TypeDescription* description = Described(type.ModelName);
      if (description == nullptr) {
        // Without any model there is nothing to bind to, so the written implementation stays. With
        // a model, a name it does not know is an error.
        if (model_.empty()) continue;
        return FailInvalid("type {}: unknown model type {}", id, type.ModelName);
      }
      if (!description->Implementation) {
        return FailInvalid("type {} has no implemented model contract", id);
      }
      type.Implementation = gentypes::ContractImplementation(*description->Implementation);
    }
    return Ok();
  }

  // Makes `name` a type of the catalogue: each model type reached is stored, then its field
  // types in order, then its element type, depth first. The walk keeps its own stack, so a long
  // chain of model types costs heap, not native stack.
  Status Ensure(std::string_view name) {
    std::vector<std::string> pending{std::string(name)};
    while (!pending.empty()) {
      const std::string next = std::move(pending.back());
      pending.pop_back();
      // Skips empty names, which is why callers pass Base, ElementType and Event without testing
      // them. A type is stored before its dependencies are taken up, so one that refers back to
      // itself is found here and the walk ends.
      if (next.empty() || c_.Types.Find(next) != nullptr) continue;
      const TypeDescription* description = Described(next);
      if (description == nullptr) return FailInvalid("unknown model dependency {}", next);
      // Only objects and lists can be described by their fields and elements alone. Any other kind
      // must already have a contract in the catalogue.
      if (description->Kind != typecontract::kKindObject &&
          description->Kind != typecontract::kKindList) {
        return FailInvalid("model type {} needs an explicit portable representation", next);
      }
      typecontract::Type type{.ID = next,
                              .ModelName = next,
                              .Kind = description->Kind,
                              .ElementType = description->ElementType};
      type.Fields.reserve(description->Fields.size());
      for (const gentypes::ValueField& field : description->Fields) {
        if (field.Relation) return FailInvalid("entity relations require resource references");
        type.Fields.push_back(Field{.Name = field.Name,
                                    .Type = field.Type,
                                    .LabelKey = field.LabelKey,
                                    .HelpKey = field.HelpKey,
                                    .Required = field.Required,
                                    .Nullable = field.Nullable});
      }
      c_.Types.Put(std::move(type));
      // Last pushed, first followed: the fields in order, then the element type.
      pending.push_back(description->ElementType);
      for (auto field = description->Fields.rbegin(); field != description->Fields.rend();
           ++field) {
        pending.push_back(field->Type);
      }
    }
    return Ok();
  }

  PortableCatalogue& c_;
  const std::vector<TypeDescription>& model_;
  std::map<std::string_view, const TypeDescription*, std::less<>> index_;
};

}  // namespace

// Changes the catalogue in place and on success leaves it checked and stamped. After a failure the
// types added so far remain, so the caller must not use it as a finished catalogue.
Status ImportModel(PortableCatalogue& catalogue, const std::vector<TypeDescription>& model) {
  return ModelImport(catalogue, model).Run();
}

// ---- the catalogue source -------------------------------------------------------------------

namespace {

constexpr std::string_view kCatalogueLabel = "<catalogue>";

// The commands allowed at the top level of a catalogue source, each with its argument names. What
// may stand inside a catalog:define body comes from CatalogueBodyCommands.
const CommandTable& CatalogueSourceCommands() {
  static const CommandTable kTable = {{"catalog:define", "id body"},
                                      {"translations:define", "languages body"},
                                      {"service:define", "name doc body"},
                                      {"repository:define", "name model doc body"}};
  return kTable;
}

// The pieces of a properties, slots or text-roles value: split at every ",", empty pieces
// dropped, nothing trimmed; a value without a piece gives a list never made.
OptionalList<std::string> NamePieces(std::string_view text) {
  OptionalList<std::string> pieces;
  // "label,,items" gives label and items, and " a" keeps its space. The list is made only when the
  // first piece is found, so "," gives the same as no value at all.
  for (const std::string_view piece : gosem::SplitString(text, ",")) {
    if (piece.empty()) continue;
    if (!pieces) pieces.emplace();
    pieces->emplace_back(piece);
  }
  return pieces;
}

// The pieces of a languages value: split at every ",", empty pieces kept.
std::vector<std::string> AllPieces(std::string_view text) {
  std::vector<std::string> pieces;
  // Empty pieces are kept so that a stray comma, as in "pl,,en", reaches the language check and
  // does not vanish unnoticed.
  for (const std::string_view piece : gosem::SplitString(text, ",")) pieces.emplace_back(piece);
  return pieces;
}

// A destination path published without a name of its own unless an access is written.
bool BuiltInRoutePath(std::string_view path) {
  return path == "/search" || path.starts_with("/views/") || path.starts_with("/pilot/");
}

// An alias as written, held back until all declarations have been read. The target is already
// qualified with the catalog id.
struct DestinationAlias {
  std::string target;
  std::string path;
};

// Reads one expanded source into a catalogue. An instance is good for one Run, as the aliases
// gathered from the declarations stay in aliases_.
class CatalogueSource {
 public:
  explicit CatalogueSource(PortableCatalogue& catalogue) : c_(catalogue) {}

  // Steps 4 to 8: the declarations, the aliases, the model types, the methods, the check.
  Status Run(std::string_view source, const std::vector<TypeDescription>& model) {
    VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> declarations,
                          Declarations(Context::Background(), source, CatalogueSourceCommands()),
                          "");
    // Declarations take effect in the order written, so a duplicate is reported at its second
    // occurrence. Aliases alone wait for ResolveAliases.
    for (const Declaration& declaration : declarations) VORN_TRY(TopLevel(declaration), "");
    VORN_TRY(ResolveAliases(), "");
    // Comes after the aliases because it ends with a full check of the catalogue, and before
    // BindMethods. The check below is still needed: the id stamped by the import does not cover
    // what binding the methods adds.
    VORN_TRY(ImportModel(c_, model), "");
    VORN_TRY(BindMethods(c_), "");
    return c_.Check();
  }

 private:
  Status TopLevel(const Declaration& declaration) {
    const std::string& command = declaration.Name;
    if (command == "catalog:define") return Catalog(declaration);
    if (command == "translations:define") {
      if (const std::string_view languages = declaration.Arg("languages"); !languages.empty()) {
        // Replaces the language list of the default catalogue and does not extend it. An empty
        // argument leaves the list as it is.
        c_.Languages = AllPieces(languages);
      }
      return ParseMessages(c_, declaration.Arg("body"));
    }
    // The command table holds four commands and two are handled above, so what is left is a
    // service or a repository. A new top-level command needs a test of its own before this line.
    const std::string_view kind = command == "service:define" ? "service" : "repository";
    return ParseMethodContainer(c_, kind, declaration.Arguments);
  }

  Status Catalog(const Declaration& declaration) {
    const std::string_view id = declaration.Arg("id");
    if (id.empty()) return FailInvalid("catalog id required");
    // "core" is in the list of the default catalogue already. Leaving it out of the duplicate test
    // lets a source add to the core catalog.
    if (id != "core") {
      if (!c_.Catalogs) c_.Catalogs.emplace();
      if (std::ranges::find(*c_.Catalogs, id) != c_.Catalogs->end()) {
        return FailInvalid("duplicate catalog {}", id);
      }
      c_.Catalogs->emplace_back(id);
    }
    // Must be set before the body is read, since Qualified uses it for the names on the lines that
    // follow.
    id_ = id;
    VORN_ASSIGN_OR_RETURN(
        const std::vector<Declaration> lines,
        Declarations(Context::Background(), declaration.Arg("body"), CatalogueBodyCommands()), "");
    for (const Declaration& line : lines) VORN_TRY(BodyLine(line), "");
    return Ok();
  }

  // A name of the catalog being read: one without a "." is qualified by the catalog id.
  std::string Qualified(std::string_view name) const {
    // In the catalog "shop" the name "paid" becomes "shop.paid", while "core.money" stays. An
    // empty name becomes "shop.", so callers that must refuse a missing name test the argument and
    // not the result.
    if (name.find('.') != std::string_view::npos) return std::string(name);
    std::string qualified = id_;
    qualified += '.';
    qualified += name;
    return qualified;
  }

  Status BodyLine(const Declaration& line) {
    const std::string& command = line.Name;
    if (command == "value:define") return ModelValue(line);
    if (command.starts_with("type:")) return TypeLine(line);
    if (command == "storage:define") return StorageLine(line);
    if (command == "operation:define") return Operation(line);
    if (command == "permission:define") return Permission(line);
    if (command == "destination:define") return Destination(line);
    if (command == "destination:alias") return Alias(line);
    if (command == "transport:define") return Transport(line);
    // Whatever the tests above do not name is read as a component, so a new body command needs its
    // own test before this line.
    return Component(line);
  }

  Status ModelValue(const Declaration& line) {
    const std::string name = Qualified(line.Arg("name"));
    if (!Matches(DottedNamePattern(), name) || line.Arg("name").empty() ||
        line.Arg("type").empty()) {
      return FailInvalid("model value requires name and type");
    }
    if (c_.Values.contains(name)) return FailInvalid("duplicate model value {}", name);
    // The duplicate test comes first, so a repeated name is reported even when the second body
    // would not compile.
    VORN_ASSIGN_OR_RETURN(json::Value value, PortableValueInitializer(line.Arg("body")),
                          fmt::format("model value {}", name));
    c_.Values.emplace(
        name, PortableModelValue{.Type = std::string(line.Arg("type")), .Value = std::move(value)});
    return Ok();
  }

  // type:simple:add, type:enum:add, type:object:add, type:list:add, type:implemented:add.
  Status TypeLine(const Declaration& line) {
    std::string name = Qualified(line.Arg("name"));
    if (c_.Types.Find(name) != nullptr) return FailInvalid("duplicate type {}", name);
    // Cuts the kind out of the command by dropping the five characters of "type:" and the four of
    // ":add": "type:simple:add" has 15, which leaves the six of "simple".
    const std::string_view kind = std::string_view(line.Name).substr(
        5, line.Name.size() - 5 - std::string_view(":add").size());
    typecontract::Type type{.ID = std::move(name),
                            .ModelName = std::string(line.Arg("model-type")),
                            .Kind = std::string(kind),
                            .Base = std::string(line.Arg("base")),
                            .ElementType = std::string(line.Arg("element-type"))};
    if (kind == typecontract::kKindObject) {
      VORN_ASSIGN_OR_RETURN(type.Fields, PortableFields(line.Arg("fields")), "");
    }
    if (kind == typecontract::kKindEnum) {
      VORN_ASSIGN_OR_RETURN(
          type.Options, typecontract::ParseOptions(Context::Background(), line.Arg("values")), "");
      // An enum carries the message for a value outside its options. The entry is made from the
      // argument before the body is parsed.
      type.Errors.emplace(typecontract::kCodeInvalidOption, line.Arg("invalid-message-key"));
    }
    if (kind == typecontract::kKindImplemented) {
      type.Implementation =
          typecontract::Implementation{.GoPackage = std::string(line.Arg("go-package")),
                                       .GoName = std::string(line.Arg("go-name")),
                                       .TSModule = std::string(line.Arg("ts-module")),
                                       .TSName = std::string(line.Arg("ts-name")),
                                       .TSSchema = std::string(line.Arg("ts-schema")),
                                       .FieldModule = std::string(line.Arg("field-module")),
                                       .FieldName = std::string(line.Arg("field-name"))};
    }
    VORN_TRY(typecontract::ParseBody(Context::Background(), type, line.Arg("body")), "");
    // Stored only after the body has parsed, so a type that fails half way never enters the
    // registry.
    c_.Types.Put(std::move(type));
    return Ok();
  }

  Status StorageLine(const Declaration& line) {
    const std::string name = Qualified(line.Arg("type"));
    typecontract::Type* type = c_.Types.Find(name);
    // The storage line changes the registered type in place, so it has to stand after the line
    // that defines the type.
    if (type == nullptr) return FailInvalid("storage references unknown type {}", name);
    return typecontract::ApplyStorage(Context::Background(), *type, line);
  }

  Status Operation(const Declaration& line) {
    std::string name = Qualified(line.Arg("name"));
    if (c_.Operations.contains(name)) return FailInvalid("duplicate operation {}", name);
    // Without a sample-value the sample is an empty string and HasSample stays false. The sample
    // is part of the JSON either way, so another starting value would change the contract set id.
    PortableOperation operation{.Sample = json::Value(""),
                                .Kind = std::string(line.Arg("kind")),
                                .Result = std::string(line.Arg("result")),
                                .Authorization = std::string(line.Arg("authorization")),
                                .Idempotency = line.Arg("idempotency") == "required"};
    VORN_ASSIGN_OR_RETURN(operation.Input, PortableFields(line.Arg("input")), "");
    // Asks whether the argument was written, not whether it is empty, so an empty sample-value
    // still counts as a sample and is checked against the result type.
    if (line.Arguments.contains("sample-value")) {
      operation.Sample = PortableLiteral(line.Arg("sample-value"));
      operation.HasSample = true;
    }
    c_.Operations.emplace(std::move(name), std::move(operation));
    return Ok();
  }

  Status Permission(const Declaration& line) {
    VORN_ASSIGN_OR_RETURN(std::vector<Field> input, PortableFields(line.Arg("input")), "");
    std::string name = Qualified(line.Arg("name"));
    if (c_.Permissions.contains(name)) return FailInvalid("duplicate permission {}", name);
    c_.Permissions.emplace(std::move(name), std::move(input));
    return Ok();
  }

  Status Destination(const Declaration& line) {
    std::string name = Qualified(line.Arg("name"));
    // Defaults is made at once, so it is written as {} when none are given, and the loop below can
    // add to it without testing it.
    PortableDestination destination{.Access = std::string(line.Arg("access")),
                                    .Permission = std::string(line.Arg("permission")),
                                    .TitleKey = std::string(line.Arg("title-key")),
                                    .NavKey = std::string(line.Arg("nav-key")),
                                    .NavLabel = std::string(line.Arg("nav-label")),
                                    .View = std::string(line.Arg("view")),
                                    .Defaults = NameMap<json::Value>(),
                                    .Identity = std::string(line.Arg("identity")),
                                    .Path = std::string(line.Arg("path"))};
    VORN_ASSIGN_OR_RETURN(destination.Parameters, PortableFields(line.Arg("parameters")), "");
    VORN_ASSIGN_OR_RETURN(NameMap<PortableBinding> defaults,
                          PortableArguments(line.Arg("defaults")), "");
    if (!destination.Path.empty()) {
      // A path such as "/views/orders" without an access is normalised without a name. Once an
      // access is written, the same path goes under the destination's own name.
      const bool unnamed = BuiltInRoutePath(destination.Path) && destination.Access.empty();
      RouteRegistration route{.Route = {.Name = unnamed ? std::string() : name,
                                        .Path = destination.Path,
                                        .Context = name,
                                        .Access = destination.Access,
                                        .Permission = destination.Permission}};
      VORN_TRY(NormalizePublishedRoute(route), "");
      // Keeps the access that normalising left in the route. Aliases are copied from the
      // destination later and take over this settled value, which the check compares.
      destination.Access = route.Route.Access;
    } else if (destination.Access.empty()) {
      // A destination without a path has no route to settle its access, so it falls back to
      // requiring a session.
      destination.Access = "authenticated";
    }
    for (auto& [key, binding] : defaults) {
      // A default is published with the destination: a state path or a value tree has no
      // value to publish.
      if (!binding.From.empty() || binding.Tree != nullptr) {
        return FailInvalid("destination defaults must be literals");
      }
      destination.Defaults->emplace(key, std::move(binding.Value));
    }
    if (c_.Destinations.contains(name)) return FailInvalid("duplicate destination {}", name);
    c_.Destinations.emplace(std::move(name), std::move(destination));
    return Ok();
  }

  // Only records the alias. The target may be declared further down or in another catalog, so it
  // is not looked up yet.
  Status Alias(const Declaration& line) {
    std::string name = Qualified(line.Arg("name"));
    if (aliases_.contains(name)) return FailInvalid("duplicate destination alias {}", name);
    if (line.Arg("name").empty() || line.Arg("target").empty() || line.Arg("path").empty()) {
      return FailInvalid("destination alias requires name, target and path");
    }
    aliases_.emplace(std::move(name), DestinationAlias{.target = Qualified(line.Arg("target")),
                                                       .path = std::string(line.Arg("path"))});
    return Ok();
  }

  Status Transport(const Declaration& line) {
    std::string name = Qualified(line.Arg("name"));
    if (!Matches(DottedNamePattern(), name)) return FailInvalid("invalid transport provider name");
    if (c_.Transports.contains(name)) return FailInvalid("duplicate transport provider {}", name);
    TransportProvider provider{.Kind = std::string(line.Arg("kind")),
                               .WebModule = std::string(line.Arg("web-module")),
                               .WebName = std::string(line.Arg("web-name")),
                               .MockModule = std::string(line.Arg("mock-module")),
                               .MockName = std::string(line.Arg("mock-name"))};
    // The same conditions as in the check, tested here so that the error comes while the line is
    // being read.
    if (!OneOf(provider.Kind, kTransportKinds) || provider.WebModule.empty() ||
        provider.MockModule.empty() || !Matches(LowerCamelPattern(), provider.WebName) ||
        !Matches(LowerCamelPattern(), provider.MockName)) {
      return FailInvalid("invalid live/mock transport provider {}", name);
    }
    VORN_ASSIGN_OR_RETURN(provider.Messages,
                          PortableMessageKeys(line.Arg("messages"), "transport " + name), "");
    c_.Transports.emplace(std::move(name), std::move(provider));
    return Ok();
  }

  Status Component(const Declaration& line) {
    static const CommandTable kEvents = {{"event:add", "name type"}};
    static const CommandTable kInputs = {{"input:add", "name type"}};
    std::string name = Qualified(line.Arg("name"));
    if (c_.Components.contains(name)) return FailInvalid("duplicate component {}", name);
    VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> events,
                          Declarations(Context::Background(), line.Arg("events"), kEvents), "");
    PortableComponent component{.ValueType = std::string(line.Arg("value-type")),
                                .Events = NameMap<std::string>(),
                                .Properties = NamePieces(line.Arg("properties")),
                                .Slots = NamePieces(line.Arg("slots")),
                                .TextRoles = NamePieces(line.Arg("text-roles")),
                                .WebModule = std::string(line.Arg("web-module")),
                                .WebName = std::string(line.Arg("web-name"))};
    VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> inputs,
                          Declarations(Context::Background(), line.Arg("inputs"), kInputs), "");
    for (const Declaration& input : inputs) {
      const std::string_view input_name = input.Arg("name");
      // "value", "label" and "disabled" are reserved names. Each accepted input is appended to
      // Properties, so looking there catches a clash with a written property and also an input
      // that is declared twice.
      if (!Matches(LowerCamelPattern(), input_name) || input_name == "value" ||
          input_name == "label" || input_name == "disabled" ||
          (component.Properties &&
           std::ranges::find(*component.Properties, input_name) != component.Properties->end())) {
        return FailInvalid("invalid or duplicate component input {}.{}", name, input_name);
      }
      // An input is recorded with its type and also as a property, since presentation settings are
      // accepted only for names in Properties. Inputs follow the written properties in the order
      // they were declared.
      component.Inputs.insert_or_assign(std::string(input_name), std::string(input.Arg("type")));
      if (!component.Properties) component.Properties.emplace();
      component.Properties->emplace_back(input_name);
    }
    for (const Declaration& event : events) {
      // An event that is repeated keeps the type of its last line, unlike inputs, where a repeat
      // is an error.
      component.Events->insert_or_assign(std::string(event.Arg("name")),
                                         std::string(event.Arg("type")));
    }
    VORN_ASSIGN_OR_RETURN(component.Messages,
                          PortableMessageKeys(line.Arg("messages"), "component " + name), "");
    c_.Components.emplace(std::move(name), std::move(component));
    return Ok();
  }

  // The aliases in byte order of their names, each a copy of its primary destination.
  Status ResolveAliases() {
    for (const auto& [name, alias] : aliases_) {
      if (c_.Destinations.contains(name)) return FailInvalid("duplicate destination {}", name);
      // Tested against the recorded aliases and not the catalogue, so that the answer does not
      // depend on which aliases have been added already.
      if (aliases_.contains(alias.target)) {
        return FailInvalid("alias {} must target a primary destination", name);
      }
      const auto target = c_.Destinations.find(alias.target);
      if (target == c_.Destinations.end() || target->second.Path.empty()) {
        return FailInvalid("alias {} references unknown primary destination {}", name,
                           alias.target);
      }
      // Copying the target gives the alias the same view, access, permission, parameters, defaults
      // and labels. The check demands this agreement, so a new member of the record needs no extra
      // line here.
      PortableDestination copy = target->second;
      copy.AliasOf = alias.target;
      copy.Path = alias.path;
      c_.Destinations.emplace(name, std::move(copy));
    }
    return Ok();
  }

  PortableCatalogue& c_;
  // The id of the catalog:define being read.
  std::string id_;
  NameMap<DestinationAlias> aliases_;
};

// Steps 2 and 3: the source with its includes and definition macros expanded.
Expected<std::string> ExpandedSource(std::string_view source,
                                     const std::vector<TypeDescription>& model,
                                     const ContractReader* reader) {
  // Stands in when the caller gave no reader, so the calls below can take a reference. It lives
  // until the function returns.
  const ContractReader none;
  const ContractReader& files = reader != nullptr ? *reader : none;
  std::string text(source);
  // Includes come before definitions because an included text may bring definitions of its own;
  // the test below looks at the text with the includes already in place.
  if (text.find("contracts:include") != std::string::npos) {
    IncludedContracts included;
    VORN_ASSIGN_OR_RETURN(text, ExpandContractIncludesWithModel(text, files, included, 0, model),
                          "");
  }
  if (HasDefinitions(text)) {
    // The definitions are compiled against a catalogue taken from this text, which has to be built
    // before the text is replaced by the compiled one.
    const PortableCatalogue definitions = DefinitionCatalogue(text, model);
    VORN_ASSIGN_OR_RETURN(CompiledDefinitions compiled,
                          CompileDefinitions(text, kCatalogueLabel, files, &definitions, false),
                          "");
    text = std::move(compiled.text);
  }
  return text;
}

}  // namespace

// Writes out on success and on failure alike. A source that does not expand gives the default
// catalogue; a later error gives what had been read until then, with an empty ContractSetID, so
// the status must be looked at before the catalogue is used.
Status ParsePortableCatalogue(std::string_view source, const std::vector<TypeDescription>& model,
                              const ContractReader* reader, bool expand, PortableCatalogue& out) {
  std::string expanded;
  if (expand) {
    Expected<std::string> text = ExpandedSource(source, model, reader);
    if (!text) {
      out = NewPortableCatalogue();
      return std::unexpected(text.error());
    }
    expanded = std::move(*text);
    // From here on source is a view into expanded, which is declared outside the block so that it
    // outlives the parsing below.
    source = expanded;
  }
  PortableCatalogue catalogue = NewPortableCatalogue();
  Status status = CatalogueSource(catalogue).Run(source, model);
  // ImportModel stamps an id before the methods are bound; a later failure must not hand back
  // an id that names another contract set.
  if (!status) catalogue.ContractSetID.clear();
  // The work is done on a local catalogue, so whatever out held before plays no part in the
  // result.
  out = std::move(catalogue);
  return status;
}

}  // namespace vorn::viewdocument
