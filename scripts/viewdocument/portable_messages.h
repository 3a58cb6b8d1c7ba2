#pragma once
// The core messages every catalogue starts from, the JSON form of a message
// map, the reader of message-key lists, and the readers of the field lists and
// translations of a catalogue source.

#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/value.h"
#include "scripts/viewdocument/portable_components.h"

namespace vorn::viewdocument {

/// A new map of the 56 core messages: the fixed table of 45 (decoded from the
/// embedded document on each call, with their parameter lists) and the labels
/// of the options of the built-in enums product_status and order_status
/// (without a parameter list), each in en, pl, de and zh under the form
/// "other".
[[nodiscard]] NameMap<PortableMessage> CorePortableMessages();

/// Messages read from the JSON shape of the catalogue's "messages" member: key
/// to an object with "parameters" (a list of fields, or null) and "locales"
/// (language to form to text) and an optional "override".
[[nodiscard]] Expected<NameMap<PortableMessage>> PortableMessagesFromJson(const json::Value& value);

/// The keys of a message-key list (message:use --key=... lines) in source
/// order; an empty body gives no list. Errors: "%s: %w" (the label, then the
/// reader's error) for a body that does not read; "invalid or duplicate message
/// %q for %s" for a key that is not a translation key or repeats an earlier
/// one.
[[nodiscard]] Expected<OptionalList<std::string>> PortableMessageKeys(std::string_view body,
                                                                      std::string_view label);

/// The fields of a field list (add lines with name, type, required, nullable,
/// label-key and help-key) in source order; an empty body gives an empty list.
/// Errors: the reader's unchanged; "invalid or duplicate field %q" for a name
/// that is not a field name or repeats an earlier one.
[[nodiscard]] Expected<std::vector<Field>> PortableFields(std::string_view body);

/// Adds the messages of a translations:define body (message:add lines with key,
/// parameters, body and override; locale:add lines with language, text and
/// forms; form:add lines with name and text) to `catalogue`, each replacing an
/// earlier message of its key. Which keys, languages and forms are valid is the
/// catalogue check's to judge. Errors, the first ending the read (messages
/// before it stay added): the readers' and PortableFields' unchanged,
/// "duplicate message %s" (a key already present without --override=true),
/// "duplicate locale %s", "duplicate plural form" (a form that already holds a
/// text, "other" from --text included), "override parameter schema mismatch for
/// %s" (parameters that differ from the replaced message's in number, or by name
/// in type, required or nullable).
[[nodiscard]] Status ParseMessages(PortableCatalogue& catalogue, std::string_view body);

}  // namespace vorn::viewdocument
