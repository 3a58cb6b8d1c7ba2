// File and image fields: the generated states, resources, editors and previews through which a
// surface's views upload, list, download and remove the files of a media field.

#include <string>
#include <utility>

#include "platform/json/writer.h"
#include "scripts/viewdocument/foundation_access.h"

namespace vorn::viewdocument {

namespace {

// The names the generated views give one media field of a surface or writer.
struct MediaNames {
  /// The writer's field prefix: writer name + field name + "Media".
  std::string prefix;
  /// Entity + "." + model name: the entity field a file belongs to.
  std::string target;
  /// The target as a JSON string.
  std::string target_json;
  /// The details screen's list of the stored files.
  std::string record;
};

// Every generated name of a media field comes from here, so the states, resources and views agree.
// For entity product, field photo and writer writer0 the prefix is writer0photoMedia, the target
// product.photo and the record mediaphotoRecord. The target takes ModelName while the other names
// take Name, and the record leaves the writer out, so all writers of a surface share it.
MediaNames NamesOf(const FoundationSurface& surface, const FoundationField& field,
                   std::string_view writer = "") {
  std::string target = surface.Entity + "." + field.ModelName;
  // Quoted before the target is moved into the result below.
  std::string target_json = json::Quote(target);
  return MediaNames{.prefix = std::string(writer) + field.Name + "Media",
                    .target = std::move(target),
                    .target_json = std::move(target_json),
                    .record = "media" + field.Name + "Record"};
}

// Here from is a path such as context.id or result.tmpId, whereas Value carries a literal.
std::string Bind(std::string_view name, std::string from) {
  return FoundationCommand("bind", {{"name", std::string(name)}, {"from", std::move(from)}});
}

// The value is JSON text, so a string must arrive already quoted, as target_json does.
std::string Value(std::string_view name, std::string value) {
  return FoundationCommand("value", {{"name", std::string(name)}, {"value", std::move(value)}});
}

std::string SetValue(std::string_view name, std::string value) {
  return FoundationCommand("state:set", {{"name", std::string(name)}, {"value", std::move(value)}});
}

// Copies from a path such as result, where SetValue writes a literal or a nested record command.
std::string SetFrom(std::string_view name, std::string from) {
  return FoundationCommand("state:set", {{"name", std::string(name)}, {"from", std::move(from)}});
}

std::string Label(std::string_view role, std::string_view key) {
  return FoundationCommand("text:set", {{"role", std::string(role)}, {"key", std::string(key)}});
}

// Takes the concatenated output of Bind calls. The result is itself a command, which callers nest
// as the value of another option.
std::string Record(std::string fields) {
  return FoundationCommand("record", {{"fields", std::move(fields)}});
}

// Handles literal starting values only. A state that starts from a record needs the initial option
// instead, which is why MediaRecordState builds that command itself.
std::string State(std::string_view name, std::string_view type, std::string initial) {
  return FoundationCommand("state:add", {{"name", std::string(name)},
                                         {"type", std::string(type)},
                                         {"initial-value", std::move(initial)}});
}

std::string BindProperty(std::string_view property, std::string from,
                         std::string_view fallback = "") {
  std::vector<Option> options = {{"property", std::string(property)}, {"from", std::move(from)}};
  // An empty fallback leaves the option out altogether.
  if (!fallback.empty()) options.push_back({"fallback", std::string(fallback)});
  return FoundationCommand("bind:add", options);
}

std::string Component(std::string id, std::string_view type, std::string body) {
  return FoundationCommand("component:add",
                           {{"id", std::move(id)}, {"type", std::string(type)}, {"body", std::move(body)}});
}

// Both context and file_id are paths, not values: the preview passes item.id and the editor's
// event passes event.fileId. The target must already be JSON.
std::string Download(const FoundationMedia& media, std::string_view request,
                     const std::string& target_json, std::string context, std::string file_id) {
  return FoundationCommand(
      "invoke", {{"operation", media.Service + ".download"},
                 {"request", std::string(request)},
                 {"concurrency", "latest"},
                 {"arguments", Value("target", target_json) + Bind("context", std::move(context)) +
                                   Bind("fileId", std::move(file_id))}});
}

}  // namespace

// The type must match exactly; images, for example, is not a media type.
bool IsMedia(const FoundationField& field) {
  return field.Type == "file_set" || field.Type == "image";
}

// Reads Persist alone, so a media field that is merely listed gets no record list. Without a
// provider the result is empty.
std::vector<FoundationField> MediaTargets(const FoundationSurface& surface) {
  std::vector<FoundationField> out;
  if (!surface.Media) return out;
  for (const FoundationField& field : surface.Persist) {
    if (IsMedia(field)) out.push_back(field);
  }
  return out;
}

// Works on a copy and keeps order and count, so non-media fields pass through untouched. With
// catalogue media, a required image gets the type media.reference and is not nullable, while an
// optional one is nullable.
std::vector<FoundationField> MediaFields(const FoundationMedia& media,
                                         std::span<const FoundationField> fields) {
  std::vector<FoundationField> out(fields.begin(), fields.end());
  for (FoundationField& field : out) {
    if (!IsMedia(field)) continue;
    field.PortableType = media.Catalogue + ".reference";
    field.Nullable = !field.Required;
  }
  return out;
}

// The uploads catalogue is added whatever the provider's catalogue is called; the states declared
// below take types such as uploads.context.
std::string MediaCatalogue(const std::optional<FoundationMedia>& media) {
  if (!media) return "";
  return FoundationCommand("catalog:use", {{"id", media->Catalogue}}) +
         FoundationCommand("catalog:use", {{"id", "uploads"}});
}

// Declares the context that record lists, downloads and the editor's prepare step read. On create
// there is no record id to bind, so it starts as an empty object and no list is declared.
// Otherwise it holds context.id, and each target gets a list that loads on entry with that
// context.
std::string MediaRecordState(const std::optional<FoundationMedia>& media, bool create,
                             const FoundationSurface& surface) {
  if (!media) return "";
  if (create) return State("modelMediaRecordContext", "uploads.context", "{}");
  std::string out = FoundationCommand("state:add",
                                      {{"name", "modelMediaRecordContext"},
                                       {"type", "uploads.context"},
                                       {"initial", Record(Bind("recordId", "context.id"))}});
  for (const FoundationField& field : MediaTargets(surface)) {
    const MediaNames names = NamesOf(surface, field);
    out += MediaListResource(*media, names.record, "on-enter", names.target,
                             "modelMediaRecordContext");
  }
  return out;
}

// Expects the target unquoted and the context as a bare state name: it quotes the one and puts
// "state." before the other. Passing target_json would quote twice.
std::string MediaListResource(const FoundationMedia& media, std::string_view name,
                              std::string_view load, std::string_view target,
                              std::string_view context) {
  return FoundationCommand(
      "resource:add",
      {{"name", std::string(name)},
       {"from", media.Service + ".list"},
       {"load", std::string(load)},
       {"concurrency", "latest"},
       {"cache", "none"},
       {"arguments", Value("target", json::Quote(target)) +
                         Bind("context", "state." + std::string(context))}});
}

// Reloads by the names MediaRecordState gives its lists, which it declares only when create is
// false.
std::string MediaRefreshRecords(const std::optional<FoundationMedia>& media,
                                const FoundationSurface& surface) {
  if (!media) return "";
  std::string out;
  for (const FoundationField& field : MediaTargets(surface)) {
    out += FoundationCommand("resource:load", {{"name", NamesOf(surface, field).record}});
  }
  return out;
}

// Gives each media field of the writer six states and one list, all under the prefix that
// MediaEditor later uses. Fields come from the writer, not from Persist. The list is manual
// because its context starts empty; the editor loads it once an operation has returned a tmpId.
std::string MediaWriterState(const FoundationMedia& media, const FoundationSurface& surface,
                             const FoundationWriter& writer) {
  std::string out;
  for (const FoundationField& field : writer.Fields) {
    if (!IsMedia(field)) continue;
    // The writer's name in the prefix keeps two writers with the same field from sharing states.
    const MediaNames names = NamesOf(surface, field, writer.Name);
    const std::string& p = names.prefix;
    out += State(p + "Target", "short_text", names.target_json);
    out += State(p + "Image", "bool", field.Type == "image" ? "true" : "false");
    out += State(p + "Context", "uploads.context", "{}");
    out += State(p + "Staged", "uploads.selection", R"({"tmpId":"","revision":0})");
    out += State(p + "Busy", "bool", "false");
    out += State(p + "Removal", "uploads.remove-request", R"({"tmpId":"","revision":0,"fileId":""})");
    out += MediaListResource(media, p + "Items", "manual", names.target, p + "Context");
  }
  return out;
}

// Builds a condition that holds while no media field of the writer is busy. The state name is
// spelled out because no surface is at hand for NamesOf, so it must stay equal to the prefix plus
// Busy: writer0photoMediaBusy for writer0 and photo.
std::string FoundationMediaGuard(const FoundationWriter& writer) {
  std::string conditions;
  for (const FoundationField& field : writer.Fields) {
    if (!IsMedia(field)) continue;
    conditions += FoundationCommand(
        "equals", {{"from", "state." + writer.Name + field.Name + "MediaBusy"}, {"value", "false"}});
  }
  // A writer without media fields gets no guard rather than an all with nothing in it.
  if (conditions.empty()) return "";
  return FoundationCommand("all", {{"condition", std::move(conditions)}});
}

// Takes the target unquoted and the context as a bare state name, like MediaListResource; the file
// id comes from the event.
std::string MediaDownload(const FoundationMedia& media, std::string_view target,
                          std::string_view context, std::string_view request) {
  return FoundationCommand(
      "on:event", {{"name", "download"},
                   {"body", Download(media, request, json::Quote(target),
                                     "state." + std::string(context), "event.fileId")}});
}

// Shows the list that MediaRecordState declares, so it needs the resource and
// modelMediaRecordContext to exist in the same view. The pieces are built from the inside out: the
// action goes into the item, the item into the collection's slot.
std::string MediaPreview(const FoundationMedia& media, std::string_view key,
                         const FoundationSurface& surface, const FoundationField& field) {
  const MediaNames names = NamesOf(surface, field);
  const std::string& r = names.record;
  const std::string action = Component(
      r + "DownloadAction", "core.action",
      Label("label", "models.download") +
          FoundationCommand("on:activate",
                            {{"body", Download(media, r + "Download", names.target_json,
                                               "state.modelMediaRecordContext", "item.id")}}));
  const std::string item =
      FoundationCommand("field:add",
                        {{"id", r + "Name"}, {"from", "item.name"}, {"mode", "display"}}) +
      action;
  // Rows are keyed by id, the same value the download action sends as item.id.
  const std::string collection =
      Label("label", key) + BindProperty("items", "resource." + r + ".data.items", "empty") +
      FoundationCommand("prop:set", {{"name", "keyField"}, {"value", "id"}}) +
      FoundationCommand("slot:set", {{"name", "item"}, {"body", item}});
  return Component(r + "Status", "core.resource-state",
                   FoundationCommand("prop:set", {{"name", "resource"}, {"value", r}})) +
         Component(r + "Label", "core.heading", Label("content", key)) +
         Component("field-" + field.Name, "core.collection", collection);
}

// Reads and writes the states that MediaWriterState declares for the same surface, field and
// writer; a different writer here would address names that were never declared.
std::string MediaEditor(const FoundationMedia& media, std::string_view draft, std::string_view id,
                        const FoundationSurface& surface, const FoundationField& field,
                        const FoundationWriter& writer, std::string_view key) {
  const MediaNames names = NamesOf(surface, field, writer.Name);
  const std::string& p = names.prefix;
  // For draft writer0Draft and field photo this is writer0Draft.photo. It is written under that
  // name but read with "state." in front.
  const std::string value = std::string(draft) + "." + field.Name;
  // Shared by prepare, upload and remove. The result goes to both the draft and Staged, and the
  // context must take the new tmpId before the list is loaded, since the list's arguments read
  // that context.
  const std::string success = SetFrom(value, "result") + SetFrom(p + "Staged", "result") +
                              SetValue(p + "Context", Record(Bind("tmpId", "result.tmpId"))) +
                              SetValue(p + "Busy", "false") +
                              FoundationCommand("resource:load", {{"name", p + "Items"}});
  // Only Busy is reset, so draft and selection keep their last good values; left true, it would
  // keep the condition of FoundationMediaGuard unmet.
  const std::string error = SetValue(p + "Busy", "false");
  // The event name doubles as the operation name: upload on service files invokes files.upload
  // under the request writer0photoMediaUpload.
  const auto upload = [&](std::string_view event, std::string_view suffix, std::string leading,
                          std::string arguments) {
    const std::string invoke =
        FoundationCommand("invoke", {{"operation", media.Service + "." + std::string(event)},
                                     {"request", p + std::string(suffix)},
                                     {"concurrency", "single"},
                                     {"form-lock", "submit"},
                                     {"arguments", Value("target", names.target_json) + arguments},
                                     {"success", success},
                                     {"error", error}});
    // The order matters: leading state changes come first, then Busy turns true, and only then
    // does the operation start.
    return FoundationCommand(
        "on:event", {{"name", std::string(event)},
                     {"body", std::move(leading) + SetValue(p + "Busy", "true") + invoke}});
  };
  // Pairs the file id of the event with the tmpId and revision of the current selection. It runs
  // as the leading step of remove, because that operation's argument binds to the Removal state.
  // Each success renews Staged, so the next removal carries the newest revision.
  const std::string removal = SetValue(
      p + "Removal", Record(Bind("tmpId", "state." + p + "Staged.tmpId") +
                            Bind("revision", "state." + p + "Staged.revision") +
                            Bind("fileId", "event.fileId")));
  // Prepare starts from the record's context, empty on create, while the list and downloads use
  // the writer's own context, which holds the tmpId after a success.
  const std::string body =
      Label("label", key) + BindProperty("target", "state." + p + "Target") +
      BindProperty("imageOnly", "state." + p + "Image") +
      BindProperty("busy", "state." + p + "Busy") +
      BindProperty("items", "resource." + p + "Items.data.items", "empty") +
      upload("prepare", "Prepare", "", Bind("context", "state.modelMediaRecordContext")) +
      upload("upload", "Upload", "", Bind("file", "event")) +
      upload("remove", "Remove", removal, Bind("selection", "state." + p + "Removal")) +
      MediaDownload(media, names.target, p + "Context", p + "Download");
  return FoundationCommand(
      "field:add",
      {{"id", std::string(id)}, {"from", "state." + value}, {"mode", "edit"}, {"body", body}});
}

}  // namespace vorn::viewdocument
