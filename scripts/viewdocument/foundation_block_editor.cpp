// Block-content fields: the generated states and edit node through which the block editor
// control uploads files and searches.

#include <string>
#include <utility>

#include "scripts/viewdocument/foundation_access.h"

namespace vorn::viewdocument {

namespace {

// BlockEditorFields and BlockEditorState skip fields of other types. BlockEditorField makes no
// such check, so its caller must choose the right fields.
constexpr std::string_view kBlockContent = "block_content";

std::string Bind(std::string_view name, std::string from) {
  return FoundationCommand("bind", {{"name", std::string(name)}, {"from", std::move(from)}});
}

// The initial value is JSON text, so an empty string has to be given as a pair of quotes and not
// as empty text. FoundationCommand then escapes those quotes inside the option.
std::string State(std::string name, std::string type, std::string_view initial) {
  return FoundationCommand("state:add", {{"name", std::move(name)},
                                         {"type", std::move(type)},
                                         {"initial-value", std::string(initial)}});
}

// One editor event: the bound result property, then the handler that stores the request id,
// invokes the service and stores its reply, or on failure a failed reply holding `empty`.
std::string Event(const FoundationBlockEditor& editor, std::string_view prefix,
                  std::string_view event, std::string_view suffix, std::string_view concurrency,
                  std::string arguments, std::string_view empty) {
  // The names are built by plain joining. Prefix "writer0body" with suffix "Upload" gives the
  // request writer0bodyUpload and the states writer0bodyUploadRequest and writer0bodyUploadResult,
  // which must match what BlockEditorState declares.
  const std::string e(event);
  const std::string request = std::string(prefix) + std::string(suffix);
  const std::string result = request + "Result";
  const std::string request_state = request + "Request";
  // The failed record has the same three members as a reply: request, value and failed. The
  // request id comes from the state, and the value must be JSON of the reply's own kind, a string
  // for an upload and a list for a search.
  const std::string failed = FoundationCommand(
      "record", {{"fields", Bind("request", "state." + request_state) +
                                FoundationCommand("value", {{"name", "value"}, {"value", std::string(empty)}}) +
                                FoundationCommand("value", {{"name", "failed"}, {"value", "true"}})}});
  // Success and error write to the same result state, so the control watches one property for both
  // outcomes. On success the service's result is stored whole and must therefore already have the
  // shape of the reply type.
  std::vector<Option> invoke = {
      {"operation", editor.Service + "." + e},
      {"request", request},
      {"concurrency", std::string(concurrency)},
      {"arguments", Bind("request", "event.request") + arguments},
      {"success", FoundationCommand("state:set", {{"name", result}, {"from", "result"}})},
      {"error", FoundationCommand("state:set", {{"name", result}, {"value", failed}})},
  };
  // Only an upload holds the form while it runs.
  if (event == "upload") invoke.push_back({"form-lock", "submit"});
  // The request id is stored before the call starts, because the error branch reads it back from
  // that state.
  const std::string body =
      FoundationCommand("state:set", {{"name", request_state}, {"from", "event.request"}}) +
      FoundationCommand("invoke", invoke);
  return FoundationCommand("bind:add", {{"property", e + "Result"}, {"from", "state." + result}}) +
         FoundationCommand("on:event", {{"name", e}, {"body", body}});
}

}  // namespace

std::vector<FoundationField> BlockEditorFields(const FoundationBlockEditor& editor,
                                               std::span<const FoundationField> fields) {
  // Works on a copy, so the caller's fields stay unchanged and keep their order and number.
  std::vector<FoundationField> out(fields.begin(), fields.end());
  for (FoundationField& field : out) {
    if (field.Type != kBlockContent) continue;
    field.PortableType = editor.Catalogue + ".body";
    // Overwrites whatever Nullable held before: a required body may not be null, an optional one
    // may.
    field.Nullable = !field.Required;
  }
  return out;
}

std::string BlockEditorState(const FoundationBlockEditor& editor, const FoundationWriter& writer) {
  std::string out;
  for (const FoundationField& field : writer.Fields) {
    if (field.Type != kBlockContent) continue;
    // BlockEditorField must be given exactly this text as its prefix. Writer "writer0" and field
    // "body" give "writer0body", with no separator; including the writer keeps two writers of the
    // same field apart.
    const std::string b = writer.Name + field.Name;
    out += State(b + "UploadRequest", "short_text", R"("")");
    // The starting reply has an empty request id and is not marked as failed. The search reply
    // below differs only in holding a list.
    out += State(b + "UploadResult", editor.Catalogue + ".upload-reply",
                 R"({"request":"","value":"","failed":false})");
    out += State(b + "SearchRequest", "short_text", R"("")");
    out += State(b + "SearchResult", editor.Catalogue + ".search-reply",
                 R"({"request":"","value":[],"failed":false})");
  }
  return out;
}

std::string BlockEditorField(const FoundationBlockEditor& editor, std::string_view id,
                             std::string_view from, std::string_view key,
                             std::string_view prefix) {
  // These are the arguments beyond the request id, which Event puts in front for both events.
  const std::string upload_arguments =
      Bind("name", "event.name") + Bind("size", "event.size") + Bind("sha256", "event.sha256");
  // Uploads run with concurrency "single" and fail with an empty string; searches run with
  // "latest" and fail with an empty list. The empty values must agree with the initial values in
  // BlockEditorState.
  const std::string body =
      FoundationCommand("text:set", {{"role", "label"}, {"key", std::string(key)}}) +
      Event(editor, prefix, "upload", "Upload", "single", upload_arguments, R"("")") +
      Event(editor, prefix, "search", "Search", "latest", Bind("query", "event.query"), "[]");
  return FoundationCommand("field:add", {{"id", std::string(id)},
                                         {"from", std::string(from)},
                                         {"mode", "edit"},
                                         {"body", body}});
}

}  // namespace vorn::viewdocument
