#pragma once
// Memory-form pages: a portable view that is one form editing a local record and submitting
// it once to a memory-only write operation is written as a page of its own. HasMemoryForm
// recognises the shape; AngularMemoryForm extracts everything the page needs and refuses,
// by name, every feature the page does not carry.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/methodtransport/protocol/protocol.h"
#include "app/typecontract/registry.h"
#include "platform/base/error.h"
#include "platform/gotemplate/binding.h"
#include "platform/json/value.h"
#include "scripts/scommands/genc/commands/views.h"
#include "scripts/viewdocument/portable_view.h"

namespace vorn::commands {

/// One field of a memory form.
struct AngularFormField {
  /// The field node's id.
  std::string ID;
  /// The input field it edits.
  std::string Name;
  /// Message keys; Help may be empty.
  std::string Label;
  std::string Help;
  /// The field's value type.
  std::string Type;
  /// "text" or "password".
  std::string Input;
  /// May be empty.
  std::string Autocomplete;
};

/// What a template writes a memory-form page from; it embeds the selected view.
struct AngularMemoryFormPage {
  SelectedView View;
  std::string Title;
  std::string FormID;
  /// The submit operation's name after its first "." and before it.
  std::string Method;
  std::string Owner;
  std::string InputType;
  std::string ResetMessage;
  std::string ButtonID;
  std::string ButtonLabel;
  std::string ButtonStyle;
  std::string WebModule;
  std::string WebProvider;
  std::string MockModule;
  std::string MockProvider;
  std::string DefaultError;
  /// The state's initial record; absent when it is not a JSON object.
  std::optional<viewdocument::NameMap<json::Value>> Initial;
  std::vector<AngularFormField> Fields;
  viewdocument::PortableOperation Operation;
  protocol::MethodImplementation Implementation;
  std::vector<std::string> Errors;
  /// Error code to message key; present and empty when no failure case shows a message.
  viewdocument::NameMap<std::string> ErrorMessages;
  /// The projected catalogue's messages, each with a parameter list.
  viewdocument::NameMap<viewdocument::PortableMessage> Messages;
  typecontract::Registry Types;
};

/// Whether `view` is a memory form: a portable document with no resources or actions, one
/// state and one screen laid out vertically at reading width, whose only content node is a
/// core.form submitting with one invoke of a write operation of attempts "memory" and access
/// "authenticated". Reads the view only.
[[nodiscard]] bool HasMemoryForm(const SelectedView& view);

/// The page of the memory form `view`, read from its renderer projection (not public). Every
/// failure is "FILE: MESSAGE": the projection's message, or the first failing check's
/// ("expected a local form record with a memory-only JSON method returning a boolean", "form
/// must require the published method permission", …, "unsupported custom form validator ID").
/// A view without the shape reads missing entries as empty and fails the first check that
/// needs them.
[[nodiscard]] Expected<AngularMemoryFormPage> AngularMemoryForm(const SelectedView& view);

/// The form field of node `node` editing the record of state `state`, `remaining` mapping the
/// inputs not yet taken to their types. Errors: "unsupported form field %s", "unsupported
/// form-field presentation %s" (the node id), "unsupported form-field component %s".
[[nodiscard]] Expected<AngularFormField> AngularFormControl(
    const viewdocument::PortableNode& node, std::string_view state,
    const viewdocument::NameMap<std::string>& remaining);

void BindRecord(gotemplate::Binding<AngularFormField>& b);
void BindRecord(gotemplate::Binding<AngularMemoryFormPage>& b);

}  // namespace vorn::commands

VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::AngularFormField);
VORN_GOTEMPLATE_EXTERN_RECORD(vorn::commands::AngularMemoryFormPage);
