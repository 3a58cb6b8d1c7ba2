/*
 * Builds message catalogues from two sources: JSON, used for the core messages, and declaration
 * text, used for messages, message keys and fields. The JSON path turns each member into a message
 * and then lays a fixed table of enum labels over the core set. The text path splits a body into
 * declarations by a command table, and nested bodies such as parameters and plural forms go
 * through the same splitter again. ParseMessages writes into the caller's catalogue and is where
 * overrides are checked against the message they replace.
 */
#include "scripts/viewdocument/portable_messages.h"

#include <algorithm>
#include <set>
#include <utility>

#include "app/typecontract/patterns.h"
#include "platform/base/context.h"
#include "platform/gosem/strconv.h"
#include "platform/json/unmarshal.h"
#include "scripts/viewdocument/syntax.h"

namespace vorn::viewdocument {

// Defined by the source the build generates from data/core_messages.json.
std::string_view CoreMessagesDocument();

namespace {

// A missing member and an explicit null both read as empty text. A member of another kind is an
// error from AsString, not a default.
Expected<std::string> TextMember(const json::Value& object, std::string_view key) {
  const json::Value* member = object.Find(key);
  if (member == nullptr || member->is_null()) return std::string();
  VORN_ASSIGN_OR_RETURN(std::string_view text, member->AsString(), "");
  return std::string(text);
}

// As with text, missing and null both mean the default, here false.
Expected<bool> FlagMember(const json::Value& object, std::string_view key) {
  const json::Value* member = object.Find(key);
  if (member == nullptr || member->is_null()) return false;
  return member->AsBool();
}

// Only the kinds of the members are checked. An absent name or type leaves that string empty, and
// names are not tested for form or repetition as PortableFields does for declaration text.
Expected<Field> FieldFromJson(const json::Value& value) {
  Field field;
  VORN_ASSIGN_OR_RETURN(field.Name, TextMember(value, "name"), "");
  VORN_ASSIGN_OR_RETURN(field.Type, TextMember(value, "type"), "");
  VORN_ASSIGN_OR_RETURN(field.LabelKey, TextMember(value, "labelKey"), "");
  VORN_ASSIGN_OR_RETURN(field.HelpKey, TextMember(value, "helpKey"), "");
  VORN_ASSIGN_OR_RETURN(field.Required, FlagMember(value, "required"), "");
  VORN_ASSIGN_OR_RETURN(field.Nullable, FlagMember(value, "nullable"), "");
  return field;
}

Expected<PortableMessage> MessageFromJson(const json::Value& value) {
  if (!value.is_object()) return FailInvalid("message is not an object");
  PortableMessage message;
  VORN_ASSIGN_OR_RETURN(message.Override, FlagMember(value, "override"), "");
  if (const json::Value* parameters = value.Find("parameters");
      parameters != nullptr && !parameters->is_null()) {
    const json::Array* list = parameters->IfArray();
    if (list == nullptr) return FailInvalid("message parameters are not a list");
    // Engages the optional before the loop, so an empty JSON list gives an engaged empty list,
    // while a missing or null member leaves Parameters unset.
    message.Parameters.emplace();
    for (const json::Value& parameter : *list) {
      VORN_ASSIGN_OR_RETURN(Field field, FieldFromJson(parameter), "");
      message.Parameters->push_back(std::move(field));
    }
  }
  const json::Value* locales = value.Find("locales");
  // Locales are optional: the message is returned with its flag and parameters and no texts.
  if (locales == nullptr || locales->is_null()) return message;
  if (!locales->is_object()) return FailInvalid("message locales are not an object");
  for (const json::Member& language : *locales->IfObject()) {
    if (!language.value.is_object()) return FailInvalid("message forms are not an object");
    // Taking the reference creates the language entry, so a language with an empty object is still
    // present, with no forms.
    NameMap<std::string>& forms = message.Locales[language.key];
    for (const json::Member& form : *language.value.IfObject()) {
      VORN_ASSIGN_OR_RETURN(std::string_view text, form.value.AsString(), "");
      forms[form.key] = std::string(text);
    }
  }
  return message;
}

// The parameter lists of an overridden message and of its replacement describe the same
// parameters: as many, and each name with the same type, required and nullable flags.
bool SameParameterSchema(const OptionalList<Field>& before, const OptionalList<Field>& after) {
  // Stands in for an unset list, so unset and empty compare as equal. The references below may
  // bind to it, so it must live as long as they do.
  const std::vector<Field> none;
  const std::vector<Field>& old_list = before ? *before : none;
  const std::vector<Field>& new_list = after ? *after : none;
  if (old_list.size() != new_list.size()) return false;
  // Order does not matter. Looking only for new parameters among the old is enough because the
  // sizes are equal and ParseMessages passes a new list whose names PortableFields has found
  // distinct. Old (a, b) against new (b, a) passes, while old (a, b) against new (a, c) fails at
  // c. Label and help keys are not compared, so an override may change them.
  return std::ranges::all_of(new_list, [&old_list](const Field& parameter) {
    return std::ranges::any_of(old_list, [&parameter](const Field& old) {
      return old.Name == parameter.Name && old.Type == parameter.Type &&
             old.Required == parameter.Required && old.Nullable == parameter.Nullable;
    });
  });
}

// The locales of one message:add body: language to plural form to text.
Expected<NameMap<NameMap<std::string>>> MessageLocales(std::string_view body) {
  static const CommandTable kLocales = {{"locale:add", "language text forms"}};
  static const CommandTable kForms = {{"form:add", "name text"}};
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> lines,
                        Declarations(Context::Background(), body, kLocales), "");
  NameMap<NameMap<std::string>> locales;
  for (const Declaration& line : lines) {
    const std::string_view language = line.Arg("language");
    if (locales.contains(language)) return FailInvalid("duplicate locale {}", language);
    NameMap<std::string> forms;
    // The text argument is the short way to write the "other" form, and it can be combined with a
    // forms list that adds further ones.
    if (const std::string_view text = line.Arg("text"); !text.empty()) {
      forms.emplace("other", text);
    }
    if (const std::string_view written = line.Arg("forms"); !written.empty()) {
      VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> entries,
                            Declarations(Context::Background(), written, kForms), "");
      for (const Declaration& entry : entries) {
        // The lookup creates a missing form as an empty string, so text already there means the
        // name was used before. With text "Items", a form named "other" is refused as a duplicate,
        // while a form named "one" is added beside it.
        std::string& text = forms[std::string(entry.Arg("name"))];
        if (!text.empty()) return FailInvalid("duplicate plural form");
        text = entry.Arg("text");
      }
    }
    locales.emplace(language, std::move(forms));
  }
  return locales;
}

// The rows of the table fill this by position, so the order en, pl, de, zh must match the columns.
// The views point at string literals, which live as long as the program.
struct EnumLabel {
  std::string_view key;
  std::string_view en, pl, de, zh;
};

// clang-format off
constexpr EnumLabel kEnumLabels[] = {
    {"core.product_status.draft", "Draft", "Szkic", "Entwurf", "草稿"},
    {"core.product_status.active", "Active", "Aktywny", "Aktiv", "有效"},
    {"core.product_status.archived", "Archived", "Archiwalny", "Archiviert", "已归档"},
    {"core.order_status.pending", "Pending", "Oczekujące", "Ausstehend", "待处理"},
    {"core.order_status.confirmed", "Confirmed", "Potwierdzone", "Bestätigt", "已确认"},
    {"core.order_status.paid", "Paid", "Opłacone", "Bezahlt", "已支付"},
    {"core.order_status.processing", "Processing", "W realizacji", "In Bearbeitung", "处理中"},
    {"core.order_status.shipped", "Shipped", "Wysłane", "Versendet", "已发货"},
    {"core.order_status.completed", "Completed", "Zakończone", "Abgeschlossen", "已完成"},
    {"core.order_status.cancelled", "Cancelled", "Anulowane", "Storniert", "已取消"},
    {"core.order_status.refunded", "Refunded", "Zwrócone", "Erstattet", "已退款"},
};
// clang-format on

}  // namespace

Expected<NameMap<PortableMessage>> PortableMessagesFromJson(const json::Value& value) {
  if (!value.is_object()) return FailInvalid("messages are not an object");
  NameMap<PortableMessage> messages;
  for (const json::Member& member : *value.IfObject()) {
    // The member key is handed to the macro along with the parse, unlike the empty text given
    // elsewhere, because MessageFromJson does not know which message it is reading.
    VORN_ASSIGN_OR_RETURN(PortableMessage message, MessageFromJson(member.value), member.key);
    messages.insert_or_assign(member.key, std::move(message));
  }
  return messages;
}

NameMap<PortableMessage> CorePortableMessages() {
  Expected<json::Value> document = json::Unmarshal(CoreMessagesDocument());
  // The document is part of the program, not user input, so a decoding failure is thrown as a
  // Panic and not returned to the caller.
  if (!document) throw Panic("core messages do not decode: " + document.error().message());
  Expected<NameMap<PortableMessage>> messages = PortableMessagesFromJson(*document);
  if (!messages) throw Panic("core messages do not decode: " + messages.error().message());
  for (const EnumLabel& label : kEnumLabels) {
    // Adds the message when the document lacks the key. When the document has it, the table
    // replaces its Locales as a whole, so forms and languages from the document are dropped, but
    // Parameters and Override are kept.
    PortableMessage& message = (*messages)[std::string(label.key)];
    message.Locales = {{"de", {{"other", std::string(label.de)}}},
                       {"en", {{"other", std::string(label.en)}}},
                       {"pl", {{"other", std::string(label.pl)}}},
                       {"zh", {{"other", std::string(label.zh)}}}};
  }
  // The map sits inside the Expected, so it is moved out explicitly to avoid copying the whole
  // catalogue.
  return std::move(*messages);
}

// The label names the owner of the keys and serves only to place errors. Keys are checked for form
// and repetition here, but not for whether a catalogue has them.
Expected<OptionalList<std::string>> PortableMessageKeys(std::string_view body,
                                                        std::string_view label) {
  static const CommandTable kTable = {{"message:use", "key"}};
  VORN_ASSIGN_OR_RETURN(std::vector<Declaration> lines,
                        Declarations(Context::Background(), body, kTable), std::string(label));
  OptionalList<std::string> keys;
  // A body without declarations gives an unset list, not an empty one, so an engaged result has at
  // least one key.
  if (lines.empty()) return keys;
  keys.emplace();
  std::set<std::string, std::less<>> seen;
  for (const Declaration& line : lines) {
    const std::string_view key = line.Arg("key");
    // The form is tested first, so a malformed key is rejected without entering the set. A second
    // use of a valid key fails because emplace reports that nothing was inserted.
    if (!typecontract::IsTranslationKey(key) || !seen.emplace(key).second) {
      return FailInvalid("invalid or duplicate message {} for {}", gosem::Quote(key), label);
    }
    keys->emplace_back(key);
  }
  return keys;
}

// Fields keep the order they are written in. The type is copied as text and not looked up, so an
// unknown type name passes here.
Expected<std::vector<Field>> PortableFields(std::string_view body) {
  static const CommandTable kTable = {{"add", "name type required nullable label-key help-key"}};
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> lines,
                        Declarations(Context::Background(), body, kTable), "");
  std::vector<Field> fields;
  fields.reserve(lines.size());
  // Holds views and not copies, so it relies on the declarations in lines staying unchanged until
  // the function returns.
  std::set<std::string_view> seen;
  for (const Declaration& line : lines) {
    const std::string_view name = line.Arg("name");
    if (!typecontract::IsFieldName(name) || !seen.insert(name).second) {
      return FailInvalid("invalid or duplicate field {}", gosem::Quote(name));
    }
    // A flag is set only by the exact text "true". Any other value, including "True" or "1", reads
    // as false.
    fields.push_back(Field{.Name = std::string(name),
                           .Type = std::string(line.Arg("type")),
                           .LabelKey = std::string(line.Arg("label-key")),
                           .HelpKey = std::string(line.Arg("help-key")),
                           .Required = line.Arg("required") == "true",
                           .Nullable = line.Arg("nullable") == "true"});
  }
  return fields;
}

// Lines are applied one at a time, so after an error the catalogue already holds the messages of
// the lines before it. A later line also sees those messages, so repeating a key within one body
// needs override just as replacing an older message does.
Status ParseMessages(PortableCatalogue& catalogue, std::string_view body) {
  static const CommandTable kTable = {{"message:add", "key parameters body override"}};
  VORN_ASSIGN_OR_RETURN(const std::vector<Declaration> lines,
                        Declarations(Context::Background(), body, kTable), "");
  for (const Declaration& line : lines) {
    const std::string_view key = line.Arg("key");
    const bool override = line.Arg("override") == "true";
    const auto existing = catalogue.Messages.find(key);
    const bool existed = existing != catalogue.Messages.end();
    // Override permits a replacement but does not demand one: an override line whose key is new is
    // added like any other message, with its Override flag set.
    if (existed && !override) return FailInvalid("duplicate message {}", key);
    PortableMessage message{.Override = override};
    VORN_ASSIGN_OR_RETURN(message.Parameters, PortableFields(line.Arg("parameters")), "");
    VORN_ASSIGN_OR_RETURN(message.Locales, MessageLocales(line.Arg("body")), "");
    if (existed) {
      // Compared before the assignment below, which overwrites the old parameters. Code that fills
      // in the old message must still fit the new one, so only texts and keys for labels and help
      // may differ.
      if (!SameParameterSchema(existing->second.Parameters, message.Parameters)) {
        return FailInvalid("override parameter schema mismatch for {}", key);
      }
      // The new message replaces the old one whole. Locales are not merged, so a language the
      // override leaves out is gone afterwards.
      existing->second = std::move(message);
      continue;
    }
    catalogue.Messages.emplace(key, std::move(message));
  }
  return Ok();
}

}  // namespace vorn::viewdocument
