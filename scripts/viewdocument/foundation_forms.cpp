// The writer forms of a writable surface: each writer's access entry and states, the action that
// opens the user's writer, the prefill from an AI-prepared draft, and the form screens with
// their save request, in create mode and in edit mode.

#include <string>
#include <utility>
#include <vector>

#include "scripts/viewdocument/foundation_write.h"

namespace vorn::viewdocument {

namespace {

using namespace detail;

// The word starts screen and component ids. For a writer named `main`, Screen adds the screen
// `createmain`, and FoundationOpenWriter navigates to the same concatenation, so both must keep
// building the id this way.
std::string ModeWord(bool create) { return create ? "create" : "edit"; }

// The writer as a form of `create`'s mode works on it: in edit mode of a surface that writes
// credentials, every password may be left out (optional, null at first).
FoundationWriter ModeWriter(FoundationWriter writer, bool create,
                            const FoundationSurface& surface) {
  if (create || !surface.CredentialWrites) return writer;
  // The writer was taken by value, so loosening its passwords here leaves the surface's own
  // declaration as it was.
  for (FoundationField& field : writer.Fields) {
    if (field.Type != "password") continue;
    field.Required = false;
    field.Nullable = true;
  }
  return writer;
}

// State, opening action and screens all take their writers from here, so the three agree on which
// fields a mode lets the user leave out.
std::vector<FoundationWriter> ModeWriters(bool create, const FoundationSurface& surface) {
  std::vector<FoundationWriter> out;
  for (FoundationWriter& writer : Writers(surface)) {
    out.push_back(ModeWriter(std::move(writer), create, surface));
  }
  return out;
}

std::string If(std::string condition, std::string then, std::string otherwise = "") {
  std::vector<Option> options = {{"condition", std::move(condition)}, {"then", std::move(then)}};
  // An empty `otherwise` leaves the option out instead of writing an empty else branch.
  if (!otherwise.empty()) options.push_back({"else", std::move(otherwise)});
  return FoundationCommand("if", options);
}

// Gives empty text without field masks, so callers can append it unconditionally.
// FoundationWriterState adds the `Input` state under the same test; a reset outside it would name
// a state that was never added.
std::string ResetInput(const FoundationWriter& writer, const FoundationSurface& surface) {
  return UsesFieldMasks(surface) ? SetValue(writer.Name + "Input", "{}") : "";
}

// An empty `source` gives the same value that FoundationWriterState uses as the initial one, so it
// puts the draft back to its start.
std::string SetDraft(const FoundationWriter& writer, std::string_view source) {
  return SetValue(writer.Name + "Draft", FoundationDraftValue(writer, source));
}

std::string Navigate(std::string destination, std::string arguments) {
  return FoundationCommand("navigate", {{"destination", std::move(destination)},
                                        {"history", "replace"},
                                        {"arguments", std::move(arguments)}});
}

std::string NavigateScreen(std::string screen) {
  return FoundationCommand("navigate", {{"screen", std::move(screen)}});
}

// Takes a whole condition command, where When compares a single path with a single value.
std::string Enabled(std::string condition) {
  return FoundationCommand("enabled:when", {{"condition", std::move(condition)}});
}

// The commands after a successful save.
std::string SaveSuccess(std::string_view contract, bool create, const FoundationWriter& writer,
                        const FoundationSurface& surface) {
  const std::string c(contract);
  const std::string form = writer.Name + "Editor";
  const std::string scope = FoundationScopeBindings(surface);
  std::string out = ResetInput(writer, surface);
  // An edit stays in the same view. The saved result replaces the loaded record and refills the
  // draft before the form is accepted, so the details screen and the next edit both start from
  // what the service returned.
  if (!create) {
    return out +
           FoundationCommand("resource:replace", {{"name", "record"}, {"from", "result"}}) +
           SetDraft(writer, "result") + FormAccept(form) +
           MediaRefreshRecords(surface.Media, surface) + NavigateScreen("details");
  }
  // The draft goes back to its initial value, so a password typed for the new record does not stay
  // in the state after the save.
  if (surface.CredentialWrites) out += SetDraft(writer, "");
  // The id of a new record is known only from the result. The form is accepted before navigating
  // because the screen puts a leave guard on it.
  std::string details = FormAccept(form) + Navigate("foundation." + c + "-details",
                                                    scope + Bind("id", "result.id"));
  if (!UsesFieldMasks(surface)) return out + details;
  // With field masks, being allowed to create does not imply being allowed to read. Only a user
  // with `access.read` goes to the new record's details; others go to the list, which needs just
  // the scope.
  return out + If(Equals("access.read", "true"), std::move(details),
                  FormAccept(form) + Navigate("foundation." + c + "-list", scope));
}

// Assembles the screen from the inside out: field editors, the two actions, the save request, the
// form around them, then the leave guard. The state names built from the writer's name must match
// those added by FoundationWriterState.
std::string Screen(std::string_view contract, std::string_view prefix, std::string_view service,
                   bool create, const FoundationSurface& surface, const FoundationWriter& writer) {
  const std::string c(contract);
  const std::string m = ModeWord(create);
  const std::string& w = writer.Name;
  const std::string draft = w + "Draft";
  const std::string form = w + "Editor";
  const bool masked = UsesFieldMasks(surface);

  const std::string content = FoundationEditorFields(
      {.writer = writer, .surface = surface, .mode = m, .draft = draft, .prefix = prefix},
      writer.Fields);
  // Empty text means that the writer has no media condition. Otherwise it is a condition that
  // holds back Save, Cancel and the submit itself.
  const std::string guard = FoundationMediaGuard(writer);
  const std::string idle = Equals("request.save.pending", "false");
  const std::string cancel_enabled =
      guard.empty() ? When("enabled:when", "request.save.pending", "false")
                    : Enabled(FoundationCommand("all", {{"condition", idle + guard}}));

  std::string cancel = ResetInput(writer, surface);
  if (create) {
    cancel += FormAccept(form) +
              FoundationCommand("navigate",
                                {{"back", "true"},
                                 {"fallback-destination", "foundation." + c + "-list"}});
  } else {
    // The draft returns to the loaded record before the form is accepted, so the abandoned edits
    // are not what gets accepted.
    cancel += SetDraft(writer, "resource.record.data") + FormAccept(form) +
              NavigateScreen("details");
  }
  // Save has no activation body: its `submit` intent leaves the work to the form's `on:submit`.
  // Cancel carries its own commands.
  const std::string actions =
      Component(m + w + "Save", "core.action",
                Text("label", "core.action.save") + (guard.empty() ? "" : Enabled(guard)) +
                    FoundationCommand("prop:set", {{"name", "intent"}, {"value", "submit"}}) +
                    FoundationCommand("bind:add",
                                      {{"property", "busy"}, {"from", "request.save.pending"}})) +
      Component(m + w + "Cancel", "core.action",
                Text("label", "core.action.cancel") + cancel_enabled +
                    FoundationCommand("on:activate", {{"body", std::move(cancel)}}));

  std::string arguments;
  // A `personal_row_crud` update is sent without an id, and so is every create. Other updates take
  // the id from the view's context.
  if (!create && surface.Kind != "personal_row_crud") arguments += Bind("id", "context.id");
  arguments += FoundationScopeBindings(surface);
  // With field masks the request sends the `Input` state, otherwise the whole draft. The argument
  // name `draft` is also the prefix given to `form:errors` below, so the two have to change
  // together.
  arguments += Bind("draft", "state." + w + (masked ? "Input" : "Draft"));

  std::vector<Option> invoke = {
      {"operation", std::string(service) + (create ? ".create" : ".update")},
      {"request", "save"},
      {"concurrency", "single"},
      {"arguments", std::move(arguments)},
      {"success", SaveSuccess(contract, create, writer, surface)},
      {"error", FoundationCommand("form:errors",
                                  {{"form", form}, {"from", "failure"}, {"prefix", "draft"}})}};
  if (surface.CredentialWrites) {
    invoke.push_back(
        {"unknown", FoundationCommand("message", {{"key", "foundation.credentials_unknown"}})});
  }
  // The projection stands ahead of the request because the request's arguments may read the
  // `Input` state.
  std::string submit =
      FoundationProjectDraft(w, writer.Fields, surface) + FoundationCommand("invoke", invoke);
  // Repeating the guard here covers a submit that does not come from the Save button. An empty
  // guard must not reach If, which would write it as the condition.
  if (!guard.empty()) submit = If(guard, std::move(submit));

  const std::string editor = Component(
      form, "core.form",
      FoundationCommand("bind:add",
                        {{"property", "value"}, {"from", "state." + draft}, {"mode", "two-way"}}) +
          When("enabled:when", "access." + w, "true") +
          FoundationCommand("content:set", {{"body", content}}) +
          FoundationCommand("slot:set", {{"name", "actions"}, {"body", actions}}) +
          FoundationCommand("on:submit", {{"body", std::move(submit)}}));
  const std::string body =
      Text("title", std::string(prefix) + ".heading") +
      FoundationCommand("leave:guard", {{"form", form},
                                        {"title-key", "core.leave.title"},
                                        {"message-key", "core.leave.message"},
                                        {"stay-key", "core.action.stay"},
                                        {"discard-key", "core.action.discard"}}) +
      FoundationCommand("content:set", {{"body", editor}});
  return FoundationCommand("screen:add", {{"id", m + w}, {"body", body}});
}

}  // namespace

std::string FoundationWriterState(std::string_view contract, bool create,
                                  const FoundationSurface& surface) {
  const std::string c(contract);
  const bool edit_credentials = !create && surface.CredentialWrites;
  std::string out = FoundationFieldAccess(true, surface);
  for (const FoundationWriter& writer : ModeWriters(create, surface)) {
    const std::string& w = writer.Name;
    out += FoundationCommand("access:use",
                             {{"name", w}, {"permission", "foundation." + c + "-" + w}});
    // Each writer has its own draft type. With contract `login` and writer `main` it is
    // `foundation.login-main-draft`, and `foundation.login-main-draft-edit` when editing on a
    // surface that writes credentials, where passwords are optional.
    out += FoundationCommand(
        "state:add", {{"name", w + "Draft"},
                      {"type", "foundation." + c + "-" + w + "-draft" +
                                   (edit_credentials ? "-edit" : "")},
                      {"initial", FoundationDraftValue(writer, "")}});
    if (UsesFieldMasks(surface)) {
      // The type name leaves out the writer's name, so all writers of a contract share one input
      // type, starting as an empty record.
      out += FoundationCommand("state:add", {{"name", w + "Input"},
                                             {"type", "foundation." + c + "-draft"},
                                             {"initial-value", "{}"}});
    }
    if (surface.BlockEditor) out += BlockEditorState(*surface.BlockEditor, writer);
    if (surface.Media) out += MediaWriterState(*surface.Media, surface, writer);
    for (const FoundationField& field : writer.Fields) {
      if (const FoundationLookup* lookup = FoundationLookupOf(surface, field)) {
        out += FoundationLookupState(*lookup, surface.Entity, writer, field);
      }
    }
  }
  return out;
}

std::string FoundationOpenWriter(bool create, const FoundationSurface& surface) {
  std::string out;
  for (const FoundationWriter& writer : ModeWriters(create, surface)) {
    std::string then = SetDraft(writer, create ? "" : "resource.record.data");
    then += ResetInput(writer, surface);
    // Follows the draft reset, since the prefill builds on the current draft and a later reset
    // would wipe it.
    if (create) then += FoundationPrefillWriter(writer);
    // The searches come after the prefill because a lookup sends the draft's value as `current`;
    // run earlier, they would send the value from before the prefill.
    for (const FoundationField& field : writer.Fields) {
      if (const FoundationLookup* lookup = FoundationLookupOf(surface, field)) {
        then += FoundationLookupSearch(*lookup, "", writer, field);
      }
    }
    then += FormAccept(writer.Name + "Editor");
    then += NavigateScreen(ModeWord(create) + writer.Name);
    out += If(Equals("access." + writer.Name, "true"), std::move(then));
  }
  return out;
}

// Each suggested field writes a whole record: its own value from `context.aiDraft`, the rest from
// the current draft. With suggestions for `title` and `text`, the first step sets `title`, and the
// second copies that `title` while setting `text`, so both remain.
std::string FoundationPrefillWriter(const FoundationWriter& writer) {
  std::string out;
  for (const FoundationField& field : writer.Fields) {
    // Passwords and media are never taken from the suggestion, but the inner loop still copies
    // them from the draft, so they are not dropped from the record.
    if (field.Type == "password" || IsMedia(field)) continue;
    const std::string from = "context.aiDraft." + field.Name;
    std::string fields;
    for (const FoundationField& other : writer.Fields) {
      fields += Bind(other.Name, other.Name == field.Name
                                     ? from
                                     : "state." + writer.Name + "Draft." + other.Name);
    }
    out += If(FoundationCommand("present", {{"from", from}}),
              SetValue(writer.Name + "Draft",
                       FoundationCommand("record", {{"fields", std::move(fields)}})));
  }
  return out;
}

std::string FoundationWriterScreens(std::string_view contract, std::string_view prefix,
                                    std::string_view service, bool create,
                                    const FoundationSurface& surface) {
  std::string out;
  for (const FoundationWriter& writer : ModeWriters(create, surface)) {
    out += Screen(contract, prefix, service, create, surface, writer);
  }
  return out;
}

}  // namespace vorn::viewdocument
