/*
 * Applies a JSON document to a fake engine as a series of engine calls, and turns a recorded
 * request back into JSON. ApplyState checks the names of the top-level lists, then walks the lists
 * in a fixed order. Entries that are objects are wrapped in Fields, which refuses unknown members
 * before a value is read; the values then overlay a local struct that is handed to the engine in
 * one call. A container entry is the special case: it is merged over the container the engine
 * already holds. The place of each value travels with it as a path for error messages, and the
 * first error ends the walk without undoing earlier calls.
 */
#include "scripts/sservices/orchestrator/testing/engine_state.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gosem/strconv.h"
#include "platform/json/writer.h"

namespace vorn::orchestrator::testing {

namespace {

// "state: WHERE: PROBLEM", or "state: PROBLEM" for the document itself.
Error Invalid(std::string_view where, std::string_view problem) {
  std::string message = "state: ";
  if (!where.empty()) message.append(where).append(": ");
  return InvalidArgument(message.append(problem));
}

// The members of one object of the document, at `where` ("containers[0].state"). Each Read
// leaves its output as it was when the member is absent.
class Fields {
 public:
  // Fails unless `value` is an object whose members are all `known`.
  [[nodiscard]] static Expected<Fields> Of(const json::Value& value, std::string where,
                                           std::initializer_list<std::string_view> known) {
    const json::Object* members = value.IfObject();
    if (!members) return Fail(Invalid(where, "want an object"));
    // Names are checked before a value is read, so a misspelled member such as "exitcode" is an
    // error at once instead of an absent member that silently keeps its default.
    for (const json::Member& member : *members) {
      if (std::find(known.begin(), known.end(), member.key) == known.end()) {
        return Fail(Invalid(where, "unknown member " + gosem::Quote(member.key)));
      }
    }
    // `where` is moved only here because the error messages above still need it.
    return Fields(value, std::move(where));
  }

  // Null when the member is absent, which the Read overloads treat as success. The result points
  // into the document and is not a copy.
  const json::Value* Find(std::string_view key) const { return object_->Find(key); }
  // The path of a member: `where_` "containers[0]" and key "state" give "containers[0].state". The
  // document itself has an empty `where_`, so its members get no leading dot.
  std::string Where(std::string_view key) const {
    return where_.empty() ? std::string(key) : where_ + "." + std::string(key);
  }

  [[nodiscard]] Status Read(std::string_view key, std::string& out) const {
    const json::Value* value = Find(key);
    if (!value) return Ok();
    const std::optional<std::string_view> text = value->IfString();
    if (!text) return Fail(Invalid(Where(key), "want a string"));
    out = std::string(*text);
    return Ok();
  }
  [[nodiscard]] Status Read(std::string_view key, int& out) const {
    const json::Value* value = Find(key);
    if (!value) return Ok();
    const Expected<std::int64_t> number = value->AsInt64();
    // The failed conversion is tested first, since there is no number to compare then. The range
    // is tested before the cast below: 2147483648 fits 64 bits but not a 32-bit int, and is
    // refused instead of wrapping.
    if (!number || *number < std::numeric_limits<int>::min() ||
        *number > std::numeric_limits<int>::max()) {
      return Fail(Invalid(Where(key), "want an integer"));
    }
    out = static_cast<int>(*number);
    return Ok();
  }
  [[nodiscard]] Status Read(std::string_view key, std::optional<int>& out) const {
    // Absence must be caught here: the int overload also succeeds for an absent member, and the 0
    // in `number` would then be stored as if the document had given it.
    if (!Find(key)) return Ok();
    int number = 0;
    VORN_TRY(Read(key, number), "");
    out = number;
    return Ok();
  }
  [[nodiscard]] Status Read(std::string_view key, bool& out) const {
    const json::Value* value = Find(key);
    if (!value) return Ok();
    const std::optional<bool> flag = value->IfBool();
    if (!flag) return Fail(Invalid(Where(key), "want true or false"));
    out = *flag;
    return Ok();
  }
  [[nodiscard]] Status Read(std::string_view key, json::Value& out) const {
    // Takes a value of any kind, so unlike the other overloads this one has no error to report.
    if (const json::Value* value = Find(key)) out = *value;
    return Ok();
  }
  [[nodiscard]] Status Read(std::string_view key, std::vector<std::string>& out) const {
    const json::Value* value = Find(key);
    if (!value) return Ok();
    // Collected aside and moved over `out` only once the whole list is read. A bad element
    // therefore leaves `out` as it was, and a good list replaces the old words instead of adding
    // to them.
    std::vector<std::string> words;
    VORN_TRY(EachElement(*value, Where(key),
                         [&](const json::Value& word, const std::string& where) -> Status {
                           const std::optional<std::string_view> text = word.IfString();
                           if (!text) return Fail(Invalid(where, "want a string"));
                           words.emplace_back(*text);
                           return Ok();
                         }),
             "");
    out = std::move(words);
    return Ok();
  }
  [[nodiscard]] Status Read(std::string_view key, std::map<std::string, std::string>& out) const {
    const json::Value* value = Find(key);
    if (!value) return Ok();
    const json::Object* members = value->IfObject();
    if (!members) return Fail(Invalid(Where(key), "want an object of strings"));
    std::map<std::string, std::string> texts;
    for (const json::Member& member : *members) {
      const std::optional<std::string_view> text = member.value.IfString();
      if (!text) return Fail(Invalid(Where(key) + "." + member.key, "want a string"));
      // Assignment lets the last of two members with the same key win. An error above names the
      // key in its path, as in "containers[0].labels.app".
      texts[member.key] = std::string(*text);
    }
    out = std::move(texts);
    return Ok();
  }
  [[nodiscard]] Status Read(std::string_view key, std::vector<LogChunk>& out) const {
    const json::Value* value = Find(key);
    if (!value) return Ok();
    std::vector<LogChunk> chunks;
    VORN_TRY(
        EachElement(
            *value, Where(key),
            [&](const json::Value& element, const std::string& where) -> Status {
              VORN_ASSIGN_OR_RETURN(const Fields chunk, Of(element, where, {"stream", "text"}), "");
              // Preset so that a chunk without "stream" counts as stdout. For stdout the code
              // below leaves `read.stream` untouched, so it relies on LogChunk's default being
              // that stream.
              std::string stream = "stdout";
              LogChunk read;
              VORN_TRY(chunk.Read("stream", stream), "");
              VORN_TRY(chunk.Read("text", read.text), "");
              if (stream == "stderr") {
                read.stream = LogStream::kStderr;
              } else if (stream != "stdout") {
                return Fail(
                    Invalid(chunk.Where("stream"), "unknown stream " + gosem::Quote(stream)));
              }
              chunks.push_back(std::move(read));
              return Ok();
            }),
        "");
    out = std::move(chunks);
    return Ok();
  }

  // Calls `fn` with each element of the array `value` at `where` and the element's place.
  [[nodiscard]] static Status EachElement(
      const json::Value& value, const std::string& where,
      const std::function<Status(const json::Value&, const std::string&)>& fn) {
    // Elements are visited in order and the first failure stops the loop; an empty list succeeds
    // without a call. The third element of "runs" is reported as "runs[2]".
    const json::Array* elements = value.IfArray();
    if (!elements) return Fail(Invalid(where, "want a list"));
    for (std::size_t i = 0; i < elements->size(); ++i) {
      VORN_TRY(fn((*elements)[i], where + "[" + std::to_string(i) + "]"), "");
    }
    return Ok();
  }

 private:
  Fields(const json::Value& object, std::string where)
      : object_(&object), where_(std::move(where)) {}

  // Borrowed from the document, which must outlive this object. The instances here are locals used
  // while the caller's document is still alive.
  const json::Value* object_;
  std::string where_;
};

// Calls `fn` for each element of the top-level list `key`, when there is one.
Status EachOf(const Fields& state, std::string_view key,
              const std::function<Status(const json::Value&, const std::string&)>& fn) {
  // An absent list is a success with nothing to do. The key alone serves as the path because these
  // lists sit at the top of the document.
  const json::Value* list = state.Find(key);
  if (!list) return Ok();
  return Fields::EachElement(*list, std::string(key), fn);
}

// An engine call's refusal of the entry at `where`.
Error Refused(std::string_view where, const Error& error) {
  // Wraps the engine's own error under the place of the entry, where Invalid would build a new
  // invalid-argument error and lose it.
  return Error::Wrap("state: " + std::string(where), error);
}

// Works in three steps: read "id" and "name" to find an existing container, overlay the other
// members on it, and put the result back. The engine is changed only by the PutContainer call at
// the end, so an entry that fails halfway leaves its container as it was.
Status ApplyContainer(FakeEngine& engine, const json::Value& entry, const std::string& where) {
  VORN_ASSIGN_OR_RETURN(const Fields fields,
                        Fields::Of(entry, where, {"id", "name", "image", "labels", "state", "log"}),
                        "");
  FakeContainer container;
  VORN_TRY(fields.Read("id", container.id), "");
  VORN_TRY(fields.Read("name", container.name), "");
  // The id takes precedence over the name. This refers into `container`, so it must not be used
  // once `container` is overwritten below.
  const std::string& named = container.id.empty() ? container.name : container.id;
  if (!named.empty()) {
    // When the entry gives an id, a container found under it counts only if its id is exactly the
    // same; otherwise the entry describes a new container. An entry with just a name accepts the
    // container found.
    if (std::optional<FakeContainer> existing = engine.FindContainer(named);
        existing && (container.id.empty() || existing->id == container.id)) {
      // The name must be saved before `container` is replaced by the existing one. For an existing
      // container "a1" named "web", an entry with id "a1" and name "api" renames it, and one
      // without a name leaves it "web".
      std::string name = std::move(container.name);
      container = *std::move(existing);
      if (!name.empty()) container.name = std::move(name);
    }
  }
  // Labels and log are replaced whole, not merged: labels {"tier": "db"} given over {"app": "web"}
  // leave only "tier".
  VORN_TRY(fields.Read("image", container.image), "");
  VORN_TRY(fields.Read("labels", container.labels), "");
  VORN_TRY(fields.Read("log", container.log), "");
  if (const json::Value* state_value = fields.Find("state")) {
    VORN_ASSIGN_OR_RETURN(
        const Fields state,
        Fields::Of(*state_value, fields.Where("state"),
                   {"status", "exit_code", "oom_killed", "started_at", "finished_at"}),
        "");
    // A reference into the merged container, so state members that are not given keep the values
    // they already had.
    ContainerState& out = container.state;
    // Seeded with the name of the current status, so that an absent "status" passes through the
    // lookup below and comes back unchanged. With just {"exit_code": 3}, a running container stays
    // "running". This needs ContainerStatusNamed to accept what ContainerStatusName returns.
    std::string status(ContainerStatusName(out.status));
    VORN_TRY(state.Read("status", status), "");
    const std::optional<ContainerStatus> known = ContainerStatusNamed(status);
    if (!known) {
      return Fail(Invalid(state.Where("status"), "unknown status " + gosem::Quote(status)));
    }
    out.status = *known;
    VORN_TRY(state.Read("exit_code", out.exit_code), "");
    VORN_TRY(state.Read("oom_killed", out.oom_killed), "");
    VORN_TRY(state.Read("started_at", out.started_at), "");
    VORN_TRY(state.Read("finished_at", out.finished_at), "");
  }
  if (Status put = engine.PutContainer(std::move(container)); !put) {
    return Fail(Refused(where, put.error()));
  }
  return Ok();
}

// The endpoint named by the string `value` at `where`.
Expected<Endpoint> EndpointAt(const json::Value& value, const std::string& where) {
  // Shared by "answers", where the name is a member, and "stalled_endpoints", where it is the list
  // element itself; the caller supplies the matching path.
  const std::optional<std::string_view> name = value.IfString();
  if (!name) return Fail(Invalid(where, "want a string"));
  const std::optional<Endpoint> endpoint = EndpointNamed(*name);
  if (!endpoint) return Fail(Invalid(where, "unknown endpoint " + gosem::Quote(*name)));
  return *endpoint;
}

}  // namespace

Status ApplyState(FakeEngine& engine, const json::Value& state) {
  // The names of all the lists are checked before the first engine call, so an unknown list name
  // leaves the engine untouched.
  VORN_ASSIGN_OR_RETURN(const Fields top,
                        Fields::Of(state, "",
                                   {"images", "networks", "containers", "removals", "runs", "execs",
                                    "answers", "stalled_containers", "stalled_endpoints"}),
                        "");
  VORN_TRY(EachOf(top, "images",
                  [&](const json::Value& entry, const std::string& where) -> Status {
                    VORN_ASSIGN_OR_RETURN(const Fields fields,
                                          Fields::Of(entry, where, {"name", "id", "inspect"}), "");
                    FakeImage image;
                    VORN_TRY(fields.Read("name", image.name), "");
                    VORN_TRY(fields.Read("id", image.id), "");
                    VORN_TRY(fields.Read("inspect", image.inspect), "");
                    engine.AddImage(std::move(image));
                    return Ok();
                  }),
           "");
  VORN_TRY(EachOf(top, "networks",
                  [&](const json::Value& entry, const std::string& where) -> Status {
                    VORN_ASSIGN_OR_RETURN(const Fields fields,
                                          Fields::Of(entry, where, {"name", "id", "inspect"}), "");
                    FakeNetwork network;
                    VORN_TRY(fields.Read("name", network.name), "");
                    VORN_TRY(fields.Read("id", network.id), "");
                    VORN_TRY(fields.Read("inspect", network.inspect), "");
                    engine.AddNetwork(std::move(network));
                    return Ok();
                  }),
           "");
  // Runs before "removals" and "stalled_containers", so both can name a container that this same
  // document puts in place.
  VORN_TRY(EachOf(top, "containers",
                  [&](const json::Value& entry, const std::string& where) {
                    return ApplyContainer(engine, entry, where);
                  }),
           "");
  VORN_TRY(EachOf(top, "removals",
                  [&](const json::Value& entry, const std::string& where) -> Status {
                    const std::optional<std::string_view> name = entry.IfString();
                    if (!name) return Fail(Invalid(where, "want a string"));
                    // Containers of the document are already in place here, and the stalls come
                    // later, so a document can put a container and then remove it.
                    if (Status removed = engine.RemoveContainer(*name); !removed) {
                      return Fail(Refused(where, removed.error()));
                    }
                    return Ok();
                  }),
           "");
  VORN_TRY(EachOf(top, "runs",
                  [&](const json::Value& entry, const std::string& where) -> Status {
                    VORN_ASSIGN_OR_RETURN(const Fields fields,
                                          Fields::Of(entry, where, {"name", "log", "exit_code"}),
                                          "");
                    // Kept apart from the script because ScriptRun takes the name as its own
                    // argument.
                    std::string name;
                    RunScript script;
                    VORN_TRY(fields.Read("name", name), "");
                    VORN_TRY(fields.Read("log", script.log), "");
                    VORN_TRY(fields.Read("exit_code", script.exit_code), "");
                    engine.ScriptRun(std::move(name), std::move(script));
                    return Ok();
                  }),
           "");
  VORN_TRY(EachOf(top, "execs",
                  [&](const json::Value& entry, const std::string& where) -> Status {
                    VORN_ASSIGN_OR_RETURN(
                        const Fields fields,
                        Fields::Of(entry, where, {"container", "cmd", "output", "exit_code"}), "");
                    ExecScript script;
                    VORN_TRY(fields.Read("container", script.container), "");
                    VORN_TRY(fields.Read("cmd", script.cmd), "");
                    VORN_TRY(fields.Read("output", script.output), "");
                    VORN_TRY(fields.Read("exit_code", script.exit_code), "");
                    engine.ScriptExec(std::move(script));
                    return Ok();
                  }),
           "");
  VORN_TRY(EachOf(top, "answers",
                  [&](const json::Value& entry, const std::string& where) -> Status {
                    VORN_ASSIGN_OR_RETURN(
                        const Fields fields,
                        Fields::Of(entry, where, {"endpoint", "status", "body", "times"}), "");
                    // Looked up with Find instead of Read because an answer without an endpoint
                    // must fail, while Read would pass over its absence.
                    const json::Value* endpoint_value = fields.Find("endpoint");
                    if (!endpoint_value) return Fail(Invalid(where, "want an endpoint"));
                    VORN_ASSIGN_OR_RETURN(const Endpoint endpoint,
                                          EndpointAt(*endpoint_value, fields.Where("endpoint")),
                                          "");
                    int status = 200;
                    int times = 1;
                    VORN_TRY(fields.Read("status", status), "");
                    VORN_TRY(fields.Read("times", times), "");
                    // Zero and negative counts are refused here, before the engine is called, so
                    // AnswerWith gets at least 1.
                    if (times < 1) return Fail(Invalid(fields.Where("times"), "want 1 or more"));
                    std::string body;
                    if (const json::Value* given = fields.Find("body")) {
                      // The string "boom" becomes the body boom, without quotes, while false
                      // becomes the text false and a line feed. An absent "body" leaves the body
                      // empty.
                      body = given->is_string() ? std::string(*given->IfString())
                                                : json::Write(*given, {.final_newline = true});
                    }
                    engine.AnswerWith(endpoint, status, std::move(body), times);
                    return Ok();
                  }),
           "");
  VORN_TRY(EachOf(top, "stalled_containers",
                  [&](const json::Value& entry, const std::string& where) -> Status {
                    const std::optional<std::string_view> name = entry.IfString();
                    if (!name) return Fail(Invalid(where, "want a string"));
                    if (Status stalled = engine.StallContainer(*name); !stalled) {
                      return Fail(Refused(where, stalled.error()));
                    }
                    return Ok();
                  }),
           "");
  // The last list, so its outcome is the outcome of the whole call. A failure here still leaves
  // the lists above applied.
  return EachOf(top, "stalled_endpoints",
                [&](const json::Value& entry, const std::string& where) -> Status {
                  VORN_ASSIGN_OR_RETURN(const Endpoint endpoint, EndpointAt(entry, where), "");
                  engine.StallEndpoint(endpoint);
                  return Ok();
                });
}

json::Value RequestJson(const RecordedRequest& request) {
  json::Object headers;
  for (const auto& [name, value] : request.headers) {
    // Appended one by one, so that order and repeated names survive; assigning by name would keep
    // one value for each name.
    headers.push_back(json::Member{name, json::Value(value)});
  }
  // The body goes in as a JSON string and is not parsed, even when it holds JSON itself: a reader
  // of the output has to parse that string a second time.
  return json::Object{
      {"method", json::Value(request.method)},
      {"target", json::Value(request.target)},
      {"headers", json::Value(std::move(headers))},
      {"body", json::Value(request.body)},
  };
}

}  // namespace vorn::orchestrator::testing
