#pragma once
// The core messages every catalogue starts from, the JSON form of a message
// map, and the reader of message-key lists.

#include <string_view>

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

}  // namespace vorn::viewdocument
