#include "scripts/viewdocument/portable_contracts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <tuple>
#include <utility>

#include "app/typecontract/patterns.h"
#include "scripts/viewdocument/commands.h"
#include "scripts/viewdocument/methods.h"
#include "scripts/viewdocument/routes.h"
#include "scripts/viewdocument/word_sets.h"

namespace vorn::viewdocument {
namespace {

using typecontract::Dynamic;
using typecontract::Registry;

constexpr std::array<std::string_view, 4> kRequiredLocales = {"pl", "en", "de", "zh"};
constexpr std::array<std::string_view, 6> kPluralForms = {"zero", "one",  "two",
                                                          "few",  "many", "other"};
constexpr std::array<std::string_view, 4> kTransportKinds = {"json", "upload", "download",
                                                             "subscription"};

bool Contains(const OptionalList<std::string>& list, std::string_view text) {
  return list && std::ranges::find(*list, text) != list->end();
}

bool Valid(const Registry& types, std::string_view id, const json::Value& value,
           std::string_view path) {
  return ValidContractValue(types, id, value, path);
}

bool Registered(const Registry& types, std::string_view id) { return types.Find(id) != nullptr; }

Status CheckFieldTypes(const Registry& types, const OptionalList<Field>& fields) {
  if (!fields) return Ok();
  for (const Field& field : *fields) {
    if (!Registered(types, field.Type)) return FailInvalid("unknown input type {}", field.Type);
  }
  return Ok();
}

const Field* FindField(const OptionalList<Field>& fields, std::string_view name) {
  if (!fields) return nullptr;
  const auto found =
      std::ranges::find_if(*fields, [name](const Field& field) { return field.Name == name; });
  return found == fields->end() ? nullptr : &*found;
}

// The plural forms a counted message must fill in `language`.
std::vector<std::string_view> RequiredPluralForms(std::string_view language) {
  if (language == "de" || language == "en") return {"other", "one"};
  if (language == "pl") return {"other", "one", "few", "many"};
  return {"other"};
}

// The one message parameter a constraint of this kind carries, or none.
std::string_view BoundParameter(std::string_view kind) {
  if (kind == "min-items" || kind == "min-value" || kind == "min-length") return "min";
  if (kind == "max-items" || kind == "max-value" || kind == "max-length") return "max";
  return {};
}

class CatalogueCheck {
 public:
  explicit CatalogueCheck(const PortableCatalogue& catalogue)
      : c_(catalogue), types_(catalogue.Types) {}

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
  Status MessageKey(std::string_view key) const {
    if (key.empty()) return Ok();
    if (!typecontract::IsTranslationKey(key)) return FailInvalid("invalid translation key {}", key);
    if (!c_.Messages.contains(key)) return FailInvalid("missing message {}", key);
    return Ok();
  }

  Status ModelValues() const {
    for (const auto& [name, value] : c_.Values) {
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
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) return false;
    const auto container = c_.Services.find(name.substr(0, dot));
    if (container == c_.Services.end()) return false;
    const auto method = container->second.Methods.find(name.substr(dot + 1));
    if (method == container->second.Methods.end()) return false;
    const protocol::MethodContract& contract = method->second;
    return contract.Web && contract.Web->Attempts == "memory" && contract.Web->Resolve.empty() &&
           !contract.MCP && operation.Kind == "write" && !operation.Idempotency;
  }

  Status Operation(const std::string& name, const PortableOperation& operation) const {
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
    if (operation.Kind == "write" && attempts != "memory" && !operation.Idempotency) {
      return FailInvalid("write {} requires idempotency", name);
    }
    if (!Registered(types_, operation.Result)) return FailInvalid("unknown result for {}", name);
    VORN_TRY(CheckFieldTypes(types_, operation.Input), "");
    const std::string& access = operation.Access;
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
    if (access != "public" && !c_.Permissions.contains(operation.Authorization)) {
      return FailInvalid("operation {} references unknown permission", name);
    }
    return Ok();
  }

  Status Alias(const std::string& name, const PortableDestination& alias) const {
    const auto found = c_.Destinations.find(alias.AliasOf);
    if (found == c_.Destinations.end() || !found->second.AliasOf.empty() ||
        found->second.Path.empty()) {
      return FailInvalid("alias {} references unknown primary destination", name);
    }
    const PortableDestination& primary = found->second;
    if (std::tie(alias.View, alias.Access, alias.Permission, alias.Identity, alias.Parameters,
                 alias.Defaults) != std::tie(primary.View, primary.Access, primary.Permission,
                                             primary.Identity, primary.Parameters,
                                             primary.Defaults)) {
      return FailInvalid("alias {} changes its target policy or context", name);
    }
    const RouteRegistration registration{.Route = {.Name = alias.AliasOf,
                                                   .Path = primary.Path,
                                                   .Context = alias.AliasOf,
                                                   .Access = primary.Access,
                                                   .Permission = primary.Permission},
                                         .Owner = primary.View};
    VORN_TRY(NewRouteRegistryWithAliases({registration}, {{name, alias.Path, alias.AliasOf}}), "");
    return Ok();
  }

  Status Destination(const std::string& name, const PortableDestination& destination) const {
    if (!destination.AliasOf.empty()) VORN_TRY(Alias(name, destination), "");
    const std::string& access = destination.Access;
    if (!access.empty() && access != "public" && access != "guest" && access != "authenticated") {
      return FailInvalid("invalid destination access {}", name);
    }
    if (!destination.Identity.empty() &&
        FindField(destination.Parameters, destination.Identity) == nullptr) {
      return FailInvalid("destination {} references unknown identity {}", name,
                         destination.Identity);
    }
    if (!destination.Path.empty()) {
      RouteRegistration route{.Route = {.Name = name,
                                        .Path = destination.Path,
                                        .Context = name,
                                        .Access = access.empty() ? "authenticated" : access,
                                        .Permission = destination.Permission}};
      VORN_TRY(NormalizePublishedRoute(route), "");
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
      if (field == nullptr) return FailInvalid("unknown destination default {}", key);
      if (SecretContractType(types_, field->Type)) {
        return FailInvalid("secret destination default {} cannot be published", key);
      }
      if (value.is_null() && field->Nullable) continue;
      if (!Valid(types_, field->Type, value, key)) {
        return FailInvalid("invalid destination default {}", key);
      }
    }
    return Ok();
  }

  Status DestinationLabels() const {
    using Labels = std::tuple<std::string_view, std::string_view, std::string_view>;
    std::map<std::string_view, Labels, std::less<>> by_view;
    for (const auto& [name, destination] : c_.Destinations) {
      VORN_TRY(MessageKey(destination.TitleKey), "");
      VORN_TRY(MessageKey(destination.NavKey), "");
      const Labels labels{destination.TitleKey, destination.NavKey, destination.NavLabel};
      const auto [at, added] = by_view.emplace(destination.View, labels);
      if (!added && at->second != labels) {
        return FailInvalid("inconsistent publication labels for {}", destination.View);
      }
    }
    return Ok();
  }

  Status Component(const std::string& name, const PortableComponent& component) const {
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
      if (key == presentation.ValueProperty || !Contains(component.Properties, key)) {
        return FailInvalid("invalid presentation setting {}.{}", presentation.Component, key);
      }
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
    const bool counted = parameters.contains("count");
    for (const std::string& language : *c_.Languages) {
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
      std::set<std::string> used;
      for (const auto& [form, text] : forms->second) {
        for (std::string& name : MessagePlaceholders(text)) used.insert(std::move(name));
      }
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
  std::set<std::string, std::less<>> languages_;
};

}  // namespace

Expected<std::string> PortableContractSetID(const PortableCatalogue& catalogue) {
  PortableCatalogue copy = catalogue;
  copy.ContractSetID.clear();
  VORN_ASSIGN_OR_RETURN(json::Value value, ToJson(copy), "");
  return DigestHex(value);
}

Status PortableCatalogue::Check() {
  VORN_TRY(CatalogueCheck(*this).Run(), "");
  VORN_ASSIGN_OR_RETURN(std::string id, PortableContractSetID(*this), "");
  ContractSetID = std::move(id);
  return Ok();
}

}  // namespace vorn::viewdocument
