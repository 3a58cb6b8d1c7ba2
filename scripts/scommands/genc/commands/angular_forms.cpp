/*
 * Decides whether a portable view is a single form submitted to a memory-only write, and turns
 * such a view into the data a page template is filled from. HasMemoryForm answers yes or no on the
 * view as selected, while AngularMemoryForm reads the renderer projection, fills an
 * AngularMemoryFormPage and runs its checks in a fixed order, stopping at the first message. The
 * checks share that page and a FormParts of references into the projected document, and some of
 * them fill page members as they go. Lookups give an empty value for an absent entry, so a gap in
 * the view surfaces as a failed comparison.
 */
#include "scripts/scommands/genc/commands/angular_forms.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "scripts/viewdocument/public_projection.h"

namespace vorn::commands {

namespace {

using viewdocument::NameMap;
using viewdocument::PortableBinding;
using viewdocument::PortableCommand;
using viewdocument::PortableDocument;
using viewdocument::PortableNode;
using viewdocument::PortableNodes;
using viewdocument::PortableScreen;
using viewdocument::PortableState;
using viewdocument::PortableText;

// The entry `key` of `map`, or an empty value when it has none.
template <class Map>
const typename Map::mapped_type& Entry(const Map& map, std::string_view key) {
  // One static empty value per map type keeps the returned reference valid after the call; callers
  // store such references in FormParts or take their address.
  static const typename Map::mapped_type kEmpty{};
  const auto found = map.find(key);
  return found == map.end() ? kEmpty : found->second;
}

template <class T>
const T& First(const std::vector<T>& list) {
  static const T kEmpty{};
  return list.empty() ? kEmpty : list.front();
}

// A null pointer in first place counts as no node, so callers can read members without a test of
// their own.
const PortableNode& FirstNode(const PortableNodes& nodes) {
  static const PortableNode kEmpty;
  return nodes.empty() || nodes.front() == nullptr ? kEmpty : *nodes.front();
}

const PortableNodes& Content(const PortableScreen& screen) {
  static const PortableNodes kNone;
  return screen.Content ? *screen.Content : kNone;
}

// A text of `json`, or the empty text for any other value.
std::string TextOf(const json::Value* value) {
  if (value == nullptr) return "";
  const std::optional<std::string_view> text = value->IfString();
  return text ? std::string(*text) : "";
}
std::string TextOf(const json::Value& value) { return TextOf(&value); }

// Unlike TextOf, this keeps a non-string apart from the empty text: a number does not match even
// when `want` is "".
bool IsText(const json::Value* value, std::string_view want) {
  const std::optional<std::string_view> text = value == nullptr ? std::nullopt : value->IfString();
  return text && *text == want;
}

// A binding read from `from` alone: no tree and no fallback.
bool ReadsFrom(const PortableBinding& binding, std::string_view from) {
  return binding.Tree == nullptr && binding.From == from && !binding.HasFallback;
}

// `texts` holds exactly the role `role`, with a key and without parameters.
bool PlainOnly(const NameMap<PortableText>& texts, std::string_view role) {
  // The size test is what refuses a second role beside `role`; the lookup alone would let it
  // through.
  if (texts.size() != 1) return false;
  const auto text = texts.find(role);
  return text != texts.end() && !text->second.Key.empty() && text->second.Parameters.empty();
}

bool IsIdentifier(std::string_view name) {
  // Compiled once, on first use. The whole name has to match, so "authMock" passes while
  // "auth-mock" and the empty name do not.
  static const re2::RE2 pattern(R"(^[a-zA-Z_$][a-zA-Z0-9_$]*$)");
  return re2::RE2::FullMatch(re2::StringPiece(name.data(), name.size()), pattern);
}

// The parts of a projected memory form the checks read; missing entries read as empty.
struct FormParts {
  // These refer into the document given to PartsOf or to static empty values, so that document
  // must outlive the struct.
  const PortableScreen& screen;
  const PortableState& state;
  const PortableNode& form;
  const PortableCommand& submit;
};

FormParts PartsOf(const PortableDocument& document) {
  static const std::vector<PortableState> kNoStates;
  // The walk goes from the first screen to its first content node to the first submit command. A
  // gap at one step gives empty values for the steps after it, and the later checks report it.
  const PortableScreen& screen = First(document.Screens);
  const PortableNode& form = FirstNode(Content(screen));
  // Both arms of the States choice are const lvalues, so it yields a reference into the document.
  // With a temporary empty vector in place of kNoStates the choice would make a copy, and `state`
  // would dangle once the statement ends.
  return {.screen = screen,
          .state = First(document.States ? *document.States : kNoStates),
          .form = form,
          .submit = First(Entry(form.Events, "submit"))};
}

// Checks a and b: the local record, the memory-only method and the one required permission.
const char* RecordAndPermission(const AngularMemoryFormPage& page, const PortableDocument& doc,
                                const PortableState& state) {
  const PortableBinding& initial = state.Initial;
  const viewdocument::PortableOperation& operation = page.Operation;
  // The initial record has to stand in the document as an object, because InputsAndFields and
  // Outcomes compare its members through page.Initial. Passing this check also means that
  // page.Initial is present, which Outcomes relies on when it dereferences it.
  if (!initial.Value.is_object() || !initial.From.empty() || initial.Tree != nullptr ||
      initial.HasFallback || !state.Persist.empty() || state.Type != page.InputType ||
      operation.Result != "bool" || operation.Idempotency || operation.Transport ||
      !IsIdentifier(page.WebProvider) || !IsIdentifier(page.MockProvider)) {
    return "expected a local form record with a memory-only JSON method returning a boolean";
  }
  // Past this check doc.Access holds exactly one entry, and RoutesScreenAndForm reads front() on
  // the strength of that.
  if (!doc.Access || doc.Access->size() != 1 || !doc.Access->front().Required ||
      !doc.Access->front().Arguments.empty() ||
      doc.Access->front().Permission != operation.Authorization) {
    return "form must require the published method permission";
  }
  return nullptr;
}

// Checks c, d and e: the routes, the screen and the form node.
const char* RoutesScreenAndForm(const SelectedView& view, const PortableDocument& doc,
                                const FormParts& parts, const AngularMemoryFormPage& page) {
  // The routes come from the selected view, not from the projected document, and a view without
  // routes passes. A ':' in the path stands for a route parameter, so "/login" is accepted and
  // "/login/:id" refused.
  for (const protocol::PublishedRoute& route : view.Routes) {
    if (route.Access != "authenticated" || route.Permission != doc.Access->front().Permission ||
        route.Path.find(':') != std::string::npos) {
      return "route must enforce the form permission";
    }
  }
  const PortableScreen& screen = parts.screen;
  // Exact sizes refuse an extra entry that the page would otherwise drop without notice. Of the
  // three layout entries, spacing is tested here; flow and width are the two that HasMemoryForm
  // tests.
  if (page.Title.empty() || !PlainOnly(screen.Texts, "title") || screen.Layout.size() != 3 ||
      Entry(screen.Layout, "spacing") != "normal" || !screen.Events.empty() ||
      !screen.Guard.empty() || !screen.GuardForms.empty()) {
    return "unsupported screen layout, texts or events";
  }
  const PortableNode& form = parts.form;
  const auto value = form.Bindings.find("value");
  // For a state named login the form must bind "state.login" two-way. Of the two slots, actions
  // must hold one node here, and content is counted against the method's inputs in
  // InputsAndFields.
  if (form.Bindings.size() != 1 || value == form.Bindings.end() ||
      value->second.From != "state." + parts.state.Name || value->second.Mode != "two-way" ||
      value->second.HasFallback || !form.Properties.empty() || form.Events.size() != 1 ||
      form.Slots.size() != 2 || Entry(form.Slots, "actions").size() != 1 ||
      !form.Conditions.empty() || !form.Guard.empty() || !form.Texts.empty() ||
      !form.Layout.empty()) {
    return "unsupported form attributes or bindings";
  }
  return nullptr;
}

// Check f: the one submit action.
const char* SubmitAction(AngularMemoryFormPage& page, const FormParts& parts) {
  const PortableNode& action = FirstNode(Entry(parts.form.Slots, "actions"));
  // These members are filled before the check below, which tests the label and style through the
  // page. When it fails the caller returns the message and drops the half-filled page.
  page.ButtonID = action.ID;
  page.ButtonLabel = Entry(action.Texts, "label").Key;
  if (const auto variant = action.Properties.find("variant"); variant != action.Properties.end()) {
    page.ButtonStyle = TextOf(variant->second);
  }
  const auto busy = action.Bindings.find("busy");
  // Built from the submit's own request name: request signIn gives "request.signIn.pending". A
  // button that follows another request is therefore refused.
  const std::string pending = "request." + Entry(parts.submit.Arguments, "request") + ".pending";
  // A size of three with intent, emphasis and a non-empty style required means the properties are
  // exactly intent, emphasis and variant. A variant that is not a text leaves ButtonStyle empty
  // and fails here too.
  if (action.Type != "core.action" || action.Properties.size() != 3 ||
      !IsText(&Entry(action.Properties, "intent"), "submit") ||
      !IsText(&Entry(action.Properties, "emphasis"), "primary") || page.ButtonStyle.empty() ||
      page.ButtonLabel.empty() || !PlainOnly(action.Texts, "label") ||
      action.Bindings.size() != 1 || busy == action.Bindings.end() ||
      !ReadsFrom(busy->second, pending) || !action.Layout.empty() || !action.Slots.empty() ||
      !action.Events.empty() || !action.Conditions.empty() || !action.Guard.empty()) {
    return "expected one primary submit action tied to the method's busy state";
  }
  return nullptr;
}

// Checks g to k: the input mapping and the fields.
Expected<const char*> InputsAndFields(AngularMemoryFormPage& page, const FormParts& parts) {
  const PortableCommand& submit = parts.submit;
  static const std::vector<typecontract::Field> kNoInputs;
  const std::vector<typecontract::Field>& inputs =
      page.Operation.Input ? *page.Operation.Input : kNoInputs;
  const PortableNodes& content = Entry(parts.form.Slots, "content");
  const std::size_t members = page.Initial ? page.Initial->size() : 0;
  // Equal counts turn the lookups below into one-to-one matches: with two inputs, the submit maps
  // two, the record has two members and the form holds two nodes. An absent record counts as zero
  // members, so once there is an input to loop over, page.Initial is known to be present.
  if (submit.Arguments.size() != 3 || Entry(submit.Arguments, "concurrency") != "single" ||
      submit.Blocks.size() != 2 || submit.Inputs.size() != inputs.size() ||
      members != inputs.size() || content.size() != inputs.size()) {
    return "invalid single-submit effect or input mapping";
  }
  const std::string record = "state." + parts.state.Name + ".";
  // The inputs that no field has taken yet, by name, with their types. AngularFormControl looks a
  // field up here and the loop then erases it, so a second field on the same input is refused as
  // unsupported.
  NameMap<std::string> remaining;
  for (const typecontract::Field& input : inputs) {
    // For state login and input email the submit must read exactly "state.login.email". An input
    // the submit leaves out reads as an empty binding and fails the same comparison.
    if (!input.Required || input.Nullable ||
        !ReadsFrom(Entry(submit.Inputs, input.Name), record + input.Name)) {
      return "each input must be a required field directly bound to the form record";
    }
    const auto initial = page.Initial->find(input.Name);
    if (initial == page.Initial->end() || !initial->second.is_string()) {
      return "static text fields need string initializers";
    }
    remaining[input.Name] = input.Type;
  }
  for (const auto& node : content) {
    // Stands in for a null node, which is then refused because its type is not "field".
    static const PortableNode kEmpty;
    VORN_ASSIGN_OR_RETURN(AngularFormField field,
                          AngularFormControl(node ? *node : kEmpty, parts.state.Name, remaining),
                          "");
    remaining.erase(field.Name);
    page.Fields.push_back(std::move(field));
  }
  for (const AngularFormField& field : page.Fields) {
    // TextOf also gives "" for a non-string, but the loop over the inputs has already required
    // string initializers, so "" means an empty text here.
    if (field.Input == "password" && TextOf(&Entry(*page.Initial, field.Name)) != "") {
      return "secret fields must have empty initializers";
    }
  }
  return nullptr;
}

// Whether `value` is a literal object equal to `initial` member for member.
bool ResetsTo(const viewdocument::PortableValue* value, const NameMap<json::Value>& initial) {
  if (value == nullptr || value->Kind != "literal") return false;
  const json::Object* object = value->Value.IfObject();
  if (object == nullptr) return false;
  // Going through a map makes the comparison ignore member order. A repeated key keeps its last
  // value, just as it does when AngularMemoryForm fills page.Initial.
  NameMap<json::Value> members;
  for (const json::Member& member : *object) members[member.key] = member.value;
  return members == initial;
}

// Checks l, m and n: the success block and the failure handlers.
const char* Outcomes(AngularMemoryFormPage& page, const FormParts& parts) {
  const std::vector<PortableCommand>& success = Entry(parts.submit.Blocks, "success");
  // The three effects are matched by position, so the same effects in another order are refused.
  // The size is tested first because the later terms index into the list.
  if (success.size() != 3 || success[0].Name != "state:set" ||
      Entry(success[0].Arguments, "name") != parts.state.Name ||
      !ResetsTo(success[0].Value.get(), *page.Initial) || success[1].Name != "form:accept" ||
      Entry(success[1].Arguments, "form") != page.FormID || success[2].Name != "message" ||
      !success[2].Inputs.empty()) {
    return "success must reset the form and show a plain message";
  }
  page.ResetMessage = Entry(success[2].Arguments, "key");
  // Later handlers overwrite earlier ones: two "otherwise" messages leave the second key in
  // DefaultError, and two cases of one code leave the second message. A "validation" case that
  // puts field errors on this form is accepted without an entry in ErrorMessages, while one that
  // shows a message is recorded like other codes.
  for (const PortableCommand& handler : Entry(parts.submit.Blocks, "error")) {
    const std::vector<PortableCommand>& body = Entry(handler.Blocks, "body");
    if (body.size() != 1) return "each failure owns one message or field-error effect";
    const PortableCommand& effect = body.front();
    const bool message = effect.Name == "message" && effect.Inputs.empty();
    if (handler.Name == "otherwise" && message) {
      page.DefaultError = Entry(effect.Arguments, "key");
    } else if (handler.Name == "case" && message) {
      page.ErrorMessages[Entry(handler.Arguments, "code")] = Entry(effect.Arguments, "key");
    } else if (handler.Name == "case" && Entry(handler.Arguments, "code") == "validation" &&
               effect.Name == "form:errors" && effect.Arguments.size() == 2 &&
               Entry(effect.Arguments, "form") == page.FormID &&
               Entry(effect.Arguments, "from") == "failure") {
      continue;
    } else {
      return "unsupported failure effect";
    }
  }
  // An absent or empty error block ends here as well, since the loop then sets nothing. Together
  // with the count of two blocks in InputsAndFields, this makes the blocks exactly success and
  // error.
  if (page.DefaultError.empty()) return "failure handler needs a default message";
  return nullptr;
}

}  // namespace

bool HasMemoryForm(const SelectedView& view) {
  const PortableDocument* document = view.View.Document.Portable.get();
  if (document == nullptr) return false;
  // An absent and an empty resource list both count as no resources, but the state list must be
  // present. The count of screens is settled before front() is used below.
  if ((document->Resources && !document->Resources->empty()) || !document->Actions.empty() ||
      !document->States || document->States->size() != 1 || document->Screens.size() != 1) {
    return false;
  }
  const PortableScreen& screen = document->Screens.front();
  const PortableNodes& content = Content(screen);
  if (content.size() != 1 || content.front() == nullptr || content.front()->Type != "core.form" ||
      Entry(screen.Layout, "flow") != "vertical" || Entry(screen.Layout, "width") != "reading") {
    return false;
  }
  const std::vector<PortableCommand>& submit = Entry(content.front()->Events, "submit");
  if (submit.size() != 1 || submit.front().Name != "invoke") return false;
  const auto& operations = document->Catalogue->Operations;
  // An absent argument looks up the empty name. An unknown operation gives false and not an error,
  // so the view simply does not count as a memory form.
  const auto operation = operations.find(Entry(submit.front().Arguments, "operation"));
  return operation != operations.end() && operation->second.Kind == "write" &&
         operation->second.Attempts == "memory" && operation->second.Access == "authenticated";
}

Expected<AngularFormField> AngularFormControl(const PortableNode& node, std::string_view state,
                                              const NameMap<std::string>& remaining) {
  AngularFormField field{.ID = node.ID, .Type = node.ValueType};
  const std::string prefix = "state." + std::string(state) + ".";
  // With state login, "state.login.email" becomes "email". A path outside the record is kept whole
  // and looked up in `remaining` as it stands.
  field.Name = node.From.starts_with(prefix) ? node.From.substr(prefix.size()) : node.From;
  const PortableText& label = Entry(node.Texts, "label");
  const PortableText& help = Entry(node.Texts, "help");
  field.Label = label.Key;
  field.Help = help.Key;
  // Accepts a label alone, or a label with a help text that has a key. A help entry with an empty
  // key is refused, so an empty field.Help means the node has no help text.
  const bool texts = node.Texts.size() == 1
                         ? node.Texts.contains("label")
                         : node.Texts.size() == 2 && node.Texts.contains("label") &&
                               node.Texts.contains("help") && !help.Key.empty();
  const auto input = remaining.find(field.Name);
  // The order of the terms matters: the lookup is compared with end() before its type is read, and
  // Presentation with nullptr before its ValueProperty. The code after this check dereferences
  // Presentation without testing it again.
  if (node.Type != "field" || node.Mode != "edit" || input == remaining.end() ||
      input->second != field.Type || field.Type.empty() || field.Label.empty() ||
      !label.Parameters.empty() || !help.Parameters.empty() || !texts || !node.Properties.empty() ||
      !node.Events.empty() || !node.Conditions.empty() || !node.Slots.empty() ||
      !node.Bindings.empty() || !node.Guard.empty() || !node.Layout.empty() ||
      node.Presentation == nullptr || node.Presentation->ValueProperty != "value") {
    return FailInvalid(fmt::format("unsupported form field {}", node.ID));
  }
  const auto& properties = node.Presentation->Properties;
  if (!properties.empty()) {
    const auto autocomplete = properties.find("autocomplete");
    // The presentation carries either no properties or just autocomplete with a non-empty text. A
    // number there reads as empty text and is refused.
    if (properties.size() != 1 || autocomplete == properties.end() ||
        TextOf(autocomplete->second).empty()) {
      return FailInvalid(fmt::format("unsupported form-field presentation {}", node.ID));
    }
    field.Autocomplete = TextOf(autocomplete->second);
  }
  const std::string& component = node.Presentation->Component;
  if (component == "core.text-field") {
    field.Input = "text";
  } else if (component == "core.secret-field") {
    field.Input = "password";
  } else {
    return FailInvalid(fmt::format("unsupported form-field component {}", component));
  }
  return field;
}

Expected<AngularMemoryFormPage> AngularMemoryForm(const SelectedView& view) {
  auto failed = [&](std::string_view message) {
    return Fail(InvalidArgument(fmt::format("{}: {}", view.File, message)));
  };
  // `projected` owns the document that doc, parts and catalogue refer to, so it has to live until
  // the checks are done. A view that cannot be projected ends here with the projection's message
  // behind the file name.
  Expected<viewdocument::View> projected = viewdocument::RendererProjection(view.View);
  if (!projected) return failed(projected.error().message());
  const PortableDocument& doc = *projected->Document.Portable;
  const FormParts parts = PartsOf(doc);
  const viewdocument::PortableCatalogue& catalogue = *doc.Catalogue;

  AngularMemoryFormPage page{.View = view};
  const std::string operation = Entry(parts.submit.Arguments, "operation");
  // Splits at the first dot: "auth.signIn" gives owner auth and method signIn, and "a.b.c" gives a
  // and "b.c". Without a dot the whole name is the owner and the method is empty.
  const std::size_t dot = operation.find('.');
  page.Owner = operation.substr(0, dot);
  page.Method = dot == std::string::npos ? "" : operation.substr(dot + 1);
  const protocol::MethodContainer& service = Entry(catalogue.Services, page.Owner);
  page.Implementation = service.Implementation;
  page.Operation = Entry(catalogue.Operations, operation);
  page.InputType = page.Operation.InputType;
  page.Errors = Entry(service.Methods, page.Method).Errors;
  page.FormID = parts.form.ID;
  page.Title = Entry(parts.screen.Texts, "title").Key;
  page.WebModule = page.Implementation.WebModule;
  page.WebProvider = page.Implementation.WebName;
  page.MockModule = page.Implementation.MockModule;
  page.MockProvider = page.Implementation.MockName;
  // A value that is not an object leaves Initial absent, while {} makes it present and empty.
  if (const json::Object* initial = parts.state.Initial.Value.IfObject()) {
    page.Initial.emplace();
    for (const json::Member& member : *initial) (*page.Initial)[member.key] = member.value;
  }

  // The order counts twice: the first failing check supplies the message, and later checks lean on
  // earlier ones, such as the single access entry and the object as initial value. SubmitAction,
  // InputsAndFields and Outcomes also write to the page, so skipping one would leave members
  // unset.
  if (const char* message = RecordAndPermission(page, doc, parts.state)) return failed(message);
  if (const char* message = RoutesScreenAndForm(view, doc, parts, page)) return failed(message);
  if (const char* message = SubmitAction(page, parts)) return failed(message);
  // There are three results: an error from AngularFormControl that names a node or component, a
  // fixed message, or nullptr when the inputs and fields pass.
  Expected<const char*> fields = InputsAndFields(page, parts);
  if (!fields) return failed(fields.error().message());
  if (*fields != nullptr) return failed(*fields);
  if (const char* message = Outcomes(page, parts)) return failed(message);

  page.Messages = catalogue.Messages;
  // Gives a message without parameters an empty list, so code that reads the page can go through
  // Parameters without testing for absence.
  for (auto& [key, message] : page.Messages) {
    if (!message.Parameters) message.Parameters.emplace();
  }
  page.Types = catalogue.Types;
  // Goes over the whole registry of the projected catalogue, not just the types of page.Fields, so
  // one "implemented" type there refuses the page.
  for (const auto& [id, type] : page.Types.types()) {
    if (type.Kind == "implemented") return failed("unsupported custom form validator " + id);
  }
  return page;
}

void BindRecord(gotemplate::Binding<AngularFormField>& b) {
  using F = AngularFormField;
  // The quoted names are separate from the C++ members they point at, so renaming a member does
  // not rename what the binding publishes.
  b.Name("commands.angularFormField")
      .Field("ID", &F::ID)
      .Field("Name", &F::Name)
      .Field("Label", &F::Label)
      .Field("Help", &F::Help)
      .Field("Type", &F::Type)
      .Field("Input", &F::Input)
      .Field("Autocomplete", &F::Autocomplete);
}

}  // namespace vorn::commands

VORN_GOTEMPLATE_RECORD(vorn::commands::AngularFormField);
