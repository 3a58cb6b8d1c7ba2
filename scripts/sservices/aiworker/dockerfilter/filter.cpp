#include "scripts/sservices/aiworker/dockerfilter/filter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "platform/base/ascii.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/url.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/net/dialer.h"
#include "scripts/sservices/aiworker/dockerfilter/create_policy.h"
#include "scripts/sservices/aiworker/dockerfilter/error.h"

namespace vorn::dockerfilter {

namespace {

// The Engine ignores the host; every request names this one.
constexpr std::string_view kUpstreamHost = "docker";
constexpr std::size_t kCopyPieceBytes = 32768;
constexpr std::size_t kMaxCallBodyBytes = 16 * 1024 * 1024;
constexpr std::size_t kMaxUpgradeErrorBytes = 1024 * 1024;
constexpr std::chrono::seconds kHeaderTimeout{30};
// How long an attached stream waits for its client-to-Engine copy once the other direction
// has ended.
constexpr std::chrono::seconds kUpgradeDrain{1};

constexpr std::string_view kImageListQuery[] = {"all", "filters", "digests", "shared-size",
                                                "manifests"};
constexpr std::string_view kImageQuery[] = {"manifests", "platform"};
constexpr std::string_view kContainerListQuery[] = {"all", "limit", "size", "filters"};

// The client's header fields that reach the Engine, each only when not empty.
constexpr std::string_view kForwardedHeaders[] = {"Content-Type", "Accept", "X-Registry-Auth",
                                                  "X-Registry-Config"};

// One container action that is let through: its one method and its query keys.
struct ContainerAction {
  std::string_view action;
  std::string_view method;
  std::span<const std::string_view> query;
};

constexpr std::string_view kRemoveQuery[] = {"force", "v"};
constexpr std::string_view kInspectQuery[] = {"size"};
constexpr std::string_view kLogsQuery[] = {"follow", "stdout",     "stderr", "since",
                                           "until",  "timestamps", "tail",   "details"};
constexpr std::string_view kTopQuery[] = {"ps_args"};
constexpr std::string_view kStartQuery[] = {"detachKeys"};
constexpr std::string_view kStopQuery[] = {"t", "signal"};
constexpr std::string_view kKillQuery[] = {"signal"};
constexpr std::string_view kWaitQuery[] = {"condition"};
constexpr std::string_view kAttachQuery[] = {"stream", "stdin", "stdout",
                                             "stderr", "logs",  "detachKeys"};
constexpr std::string_view kResizeQuery[] = {"h", "w"};

constexpr ContainerAction kContainerActions[] = {
    {"", "DELETE", kRemoveQuery},     {"json", "GET", kInspectQuery},
    {"logs", "GET", kLogsQuery},      {"top", "GET", kTopQuery},
    {"start", "POST", kStartQuery},   {"stop", "POST", kStopQuery},
    {"kill", "POST", kKillQuery},     {"wait", "POST", kWaitQuery},
    {"attach", "POST", kAttachQuery}, {"resize", "POST", kResizeQuery},
};

const RE2& VersionPattern() {
  static const RE2 pattern(R"(^(/v[0-9]+\.[0-9]+)(/.*)$)");
  return pattern;
}

const RE2& ContainerPattern() {
  static const RE2 pattern(R"(^/containers/([A-Za-z0-9][A-Za-z0-9_.-]*)(?:/([a-z]+))?$)");
  return pattern;
}

vorn::Error NotAllowed(std::string_view method, std::string_view path) {
  return Refusal(fmt::format("{} {} is not allowed", method, path));
}

vorn::Error DaemonError(const vorn::Error& cause) { return vorn::Error::Wrap("docker daemon", cause); }

// Go's shouldEscape in its path mode: what URL.EscapedPath leaves as it is.
bool PathByteStays(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '~':
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
      return true;
    default:
      return false;
  }
}

// `path` escaped as Go's URL.EscapedPath escapes a path it built itself: "?" and "#" among
// the escaped bytes, so neither starts a query or fragment.
std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (PathByteStays(c)) {
      out.push_back(ch);
      continue;
    }
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// Go's url.QueryUnescape: "+" is a space, then the %XX escapes.
Expected<std::string> QueryUnescape(std::string_view text) {
  return gosem::PathUnescape(gosem::ReplaceAll(text, "+", " "));
}

// Go's url.ParseQuery, keeping what it reads: pairs with ";" or a bad escape are dropped.
QueryValues ParseQuery(std::string_view raw) {
  QueryValues values;
  for (const std::string_view pair : gosem::SplitString(raw, "&")) {
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t equals = pair.find('=');
    Expected<std::string> key = QueryUnescape(pair.substr(0, equals));
    if (!key) continue;
    Expected<std::string> value =
        QueryUnescape(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    if (!value) continue;
    values[*std::move(key)].push_back(*std::move(value));
  }
  return values;
}

// The whole of `reader`, at most `limit` bytes of it.
Expected<std::string> ReadLimited(ByteReader& reader, std::size_t limit) {
  LimitedReader limited(reader, limit);
  std::string out;
  char buffer[16384];
  for (;;) {
    VORN_ASSIGN_OR_RETURN(const std::size_t n, limited.Read(buffer), "");
    if (n == 0) return out;
    out.append(buffer, n);
  }
}

// An Engine connection with the answer's head read. The connection is shared with the
// callback that closes it when the client's request ends, which may outlive the exchange.
struct UpstreamExchange {
  std::shared_ptr<net::Conn> conn;
  net::ClientResponse response;
};

Expected<UpstreamExchange> Exchange(const Filter& filter, const Context& ctx,
                                    const net::RequestHead& head, ByteReader* body,
                                    std::int64_t length) {
  std::shared_ptr<net::Conn> idle = filter.Idle ? filter.Idle->Take("") : nullptr;
  if (idle) {
    if (const Status written = net::WriteRequest(ctx, *idle, head, body, length); written) {
      Expected<net::ClientResponse> response =
          net::ReadResponse(ctx, *idle, {.head_request = head.method == "HEAD"});
      if (response) return UpstreamExchange{std::move(idle), *std::move(response)};
      // The Engine may close an idle connection just as it is taken: a request that is
      // safe to repeat goes again on a fresh one; any other fails as the exchange did.
      const bool repeatable = (head.method == "GET" || head.method == "HEAD") &&
                              response.error().Is(ErrUnexpectedEof()) && !ctx.Done();
      if (!repeatable) return Fail(DaemonError(response.error()));
    } else if (length > 0 || !(head.method == "GET" || head.method == "HEAD") || ctx.Done()) {
      return Fail(DaemonError(written.error()));
    }
    idle->Close();
  }
  Expected<std::unique_ptr<net::Conn>> conn = filter.Dial(ctx);
  if (!conn) return Fail(DaemonError(conn.error()));
  if (const Status written = net::WriteRequest(ctx, **conn, head, body, length); !written) {
    return Fail(DaemonError(written.error()));
  }
  Expected<net::ClientResponse> response =
      net::ReadResponse(ctx, **conn, {.head_request = head.method == "HEAD"});
  if (!response) return Fail(DaemonError(response.error()));
  return UpstreamExchange{std::shared_ptr<net::Conn>(*std::move(conn)), *std::move(response)};
}

// Leaves the exchange's connection for the next one when its answer ended cleanly and
// nothing else holds it; else the connection closes as `upstream` goes.
void Release(const Filter& filter, UpstreamExchange& upstream) {
  if (!filter.Idle || upstream.conn.use_count() != 1 ||
      !net::ConnectionReusable(upstream.response)) {
    return;
  }
  filter.Idle->Put("", std::move(upstream.conn));
}

// Whether `key` is in `allowed`.
bool Allowed(std::span<const std::string_view> allowed, std::string_view key) {
  return std::find(allowed.begin(), allowed.end(), key) != allowed.end();
}

// The label filter of the sandbox added to the client's container-list filters (the first
// `filters` value), re-encoded; 400 "invalid filters" for filters of another form.
Expected<std::string> RestrictedFilters(std::string_view filters, std::string_view runner) {
  // By filter name, each list in order; nullopt for a list given as null.
  std::map<std::string, std::optional<std::vector<std::string>>> lists;
  if (!filters.empty()) {
    const Expected<json::Value> parsed = json::Parse(filters);
    if (!parsed) return Fail(NewError(400, "invalid filters"));
    if (!parsed->is_null()) {
      const json::Object* members = parsed->IfObject();
      if (!members) return Fail(NewError(400, "invalid filters"));
      for (const json::Member& member : *members) {
        if (member.value.is_null()) {
          lists[member.key] = std::nullopt;
          continue;
        }
        const json::Array* list = member.value.IfArray();
        if (!list) return Fail(NewError(400, "invalid filters"));
        std::vector<std::string> texts;
        for (const json::Value& entry : *list) {
          const std::optional<std::string_view> text = entry.IfString();
          if (!text) return Fail(NewError(400, "invalid filters"));
          texts.emplace_back(*text);
        }
        lists[member.key] = std::move(texts);
      }
    }
  }
  std::optional<std::vector<std::string>>& labels = lists["label"];
  if (!labels) labels.emplace();
  labels->push_back(std::string(kRunnerLabel) + "=" + std::string(runner));
  // Go's encoder writes a map's keys sorted, a nil list as null.
  json::Object out;
  for (const auto& [name, list] : lists) {
    if (!list) {
      out.push_back({name, json::Value()});
      continue;
    }
    json::Array texts;
    for (const std::string& text : *list) texts.emplace_back(text);
    out.push_back({name, json::Value(std::move(texts))});
  }
  return json::Write(json::Value(std::move(out)), {});
}

// Signals once; a waiter waits with a bound.
class DoneSignal {
 public:
  void Signal() {
    {
      const std::scoped_lock lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
  }
  void WaitFor(std::chrono::milliseconds bound) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, bound, [&] { return done_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;  // guarded by mu_
};

// Copies until the end of `from` or a failure of either side.
void CopyStream(ByteReader& from, net::Conn& to) {
  char buffer[kCopyPieceBytes];
  for (;;) {
    const Expected<std::size_t> n = from.Read(buffer);
    if (!n || *n == 0) return;
    if (!to.Write(std::string_view(buffer, *n))) return;
  }
}

}  // namespace

Filter New(Config config, std::string socket_path) {
  Filter filter{.config = std::move(config)};
  filter.Dial = [path = std::move(socket_path)](const Context& ctx) {
    return net::DialUnixSocket(ctx, path);
  };
  filter.Idle = std::make_shared<net::IdleConnections>(kMaxIdleEngineConnections);
  return filter;
}

Status Serve(const Context& ctx, std::string_view listen, const Filter& filter) {
  VORN_ASSIGN_OR_RETURN(
      std::unique_ptr<net::StreamListener> listener,
      net::StreamListener::Listen(
          {.address = std::string(listen),
           .header_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kHeaderTimeout)},
          [&filter](net::ServerResponse& w, net::ServerRequest& r) { filter.ServeHTTP(w, r); }),
      "");
  // Closes the server as soon as `ctx` ends, or once serving ended for another reason.
  auto [serving, stop_serving] = ctx.WithCancel();
  std::jthread closer([&serving, &listener] {
    IgnoreError(serving.WaitUntil(Context::Clock::time_point::max()),
                "the wait ends only when the context does");
    listener->Close();
  });
  const Status served = listener->Serve();
  stop_serving.Cancel();
  closer.join();
  if (!served && served.error().Is(net::ErrServerClosed())) return Ok();
  return served;
}

void Filter::ServeHTTP(net::ServerResponse& w, net::ServerRequest& r) const {
  filterRequest fr{.request = &r};
  std::string cleaned = gosem::Clean(r.url.path.empty() ? "/" : r.url.path);
  std::string version;
  std::string rest;
  if (RE2::FullMatch(cleaned, VersionPattern(), &version, &rest)) {
    fr.version = std::move(version);
    fr.path = std::move(rest);
  } else {
    fr.path = std::move(cleaned);
  }
  if (const Status routed = route(w, fr); !routed) writeError(w, routed.error());
}

Status Filter::route(net::ServerResponse& w, const filterRequest& fr) const {
  const std::string& method = fr.request->method;
  const std::string& path = fr.path;
  if ((method == "GET" || method == "HEAD") && path == "/_ping") {
    return forward(w, fr, path, {}, nullptr, 0);
  }
  if (method == "GET" && (path == "/version" || path == "/info")) {
    return forward(w, fr, path, {}, nullptr, 0);
  }
  if (method == "POST" && path == "/containers/create") return createContainer(*this, w, fr);
  if (method == "POST" && path == "/build") return build(w, fr);
  if (method == "POST" && path == "/images/create") return pull(w, fr);
  if (method == "GET" && path == "/containers/json") return listContainers(w, fr);
  if (method == "GET" && path == "/images/json") {
    VORN_ASSIGN_OR_RETURN(const QueryValues values, query(fr, kImageListQuery), "");
    return forward(w, fr, path, values, nullptr, 0);
  }
  if (method == "GET" && path.starts_with("/images/") &&
      (path.ends_with("/json") || path.ends_with("/history"))) {
    VORN_ASSIGN_OR_RETURN(const QueryValues values, query(fr, kImageQuery), "");
    return forward(w, fr, path, values, nullptr, 0);
  }
  std::string reference;
  std::string action;
  if (RE2::FullMatch(path, ContainerPattern(), &reference, &action) && reference != "create" &&
      reference != "json") {
    return container(w, fr, reference, action);
  }
  return Fail(NotAllowed(method, path));
}

net::RequestHead Filter::upstreamRequest(const filterRequest& fr, std::string_view upstream_path,
                                         const QueryValues& query) const {
  net::RequestHead head{.method = fr.request->method,
                        .target = fr.version + EscapePath(upstream_path),
                        .host = std::string(kUpstreamHost)};
  if (const std::string encoded = EncodeQuery(query); !encoded.empty()) {
    head.target += "?" + encoded;
  }
  for (const std::string_view name : kForwardedHeaders) {
    std::string value = fr.request->Get(name);
    if (!value.empty()) head.fields.push_back({std::string(name), std::move(value)});
  }
  return head;
}

Status Filter::forward(net::ServerResponse& w, const filterRequest& fr,
                       std::string_view upstream_path, const QueryValues& query, ByteReader* body,
                       std::int64_t length) const {
  const net::RequestHead head = upstreamRequest(fr, upstream_path, query);
  const Context& ctx = fr.request->context();
  VORN_ASSIGN_OR_RETURN(UpstreamExchange upstream, Exchange(*this, ctx, head, body, length), "");
  // The client going away (or the server closing) ends a stream in progress at once; once
  // the copy is over, the connection is the exchange's again and the hook leaves it alone.
  enum : int { kCopying, kCopied, kClosed };
  const auto state = std::make_shared<std::atomic<int>>(kCopying);
  std::optional<Context::Registration> close_on_end =
      ctx.OnCancel([conn = std::weak_ptr<net::Conn>(upstream.conn), state] {
        int copying = kCopying;
        if (!state->compare_exchange_strong(copying, kClosed)) return;
        if (const std::shared_ptr<net::Conn> open = conn.lock()) open->Close();
      });

  const net::ClientResponse& response = upstream.response;
  for (const net::HeaderField& field : response.fields) {
    const std::string name = AsciiLower(field.name);
    if (name == "connection" || name == "transfer-encoding") continue;
    w.header().Add(field.name, field.value);
  }
  // Takes the connection back from the hook: false when the hook closed it first.
  const auto take_back = [&state] {
    int copying = kCopying;
    return state->compare_exchange_strong(copying, kCopied) || copying == kCopied;
  };
  if (net::ConnectionReusable(response)) take_back();  // an answer without a body
  w.WriteHeader(response.status);
  if (!w.Flush()) return Ok();
  char buffer[kCopyPieceBytes];
  for (;;) {
    const Expected<std::size_t> n = response.body->Read(buffer);
    if (!n || *n == 0) break;
    // The Engine's answer is whole before its last piece reaches the client, who may go at
    // once on reading it: from here on the hook leaves the connection alone.
    if (net::ConnectionReusable(response)) take_back();
    if (!w.Write(std::string_view(buffer, *n)) || !w.Flush()) break;
  }
  // Whatever ended the copy, the answer has begun: it simply ends. A copy that reached the
  // clean end of the answer leaves the connection for the next exchange, even when the client
  // has gone since, unless the client's going closed it first. The hook holds the connection
  // only weakly, so it never keeps one that the copy has finished with from going back.
  const bool open = take_back();
  close_on_end.reset();
  if (open) Release(*this, upstream);
  return Ok();
}

Expected<int> Filter::call(const Context& ctx, std::string_view method, std::string_view path,
                           std::optional<std::string_view> body, json::Value* result) const {
  const net::RequestHead head{.method = std::string(method),
                              .target = std::string(path),
                              .host = std::string(kUpstreamHost)};
  StringReader body_reader(body.value_or(""));
  const auto length = static_cast<std::int64_t>(body ? body->size() : 0);
  VORN_ASSIGN_OR_RETURN(UpstreamExchange upstream,
                        Exchange(*this, ctx, head, body ? &body_reader : nullptr, length), "");
  const int status = upstream.response.status;
  if (status == 404) {
    // The answer read to its end keeps the connection; one that fails to read just closes.
    if (ReadLimited(*upstream.response.body, kMaxCallBodyBytes)) Release(*this, upstream);
    return status;
  }
  VORN_ASSIGN_OR_RETURN(const std::string text,
                        ReadLimited(*upstream.response.body, kMaxCallBodyBytes), "");
  Release(*this, upstream);
  if (status < 200 || status > 299) return Fail(NewError(status, daemonMessage(text)));
  if (result != nullptr && !text.empty()) {
    Expected<json::Value> decoded = json::Parse(text);
    if (!decoded) return Fail(DaemonError(decoded.error()));
    *result = *std::move(decoded);
  }
  return status;
}

Expected<std::string> Filter::owned(const Context& ctx, std::string_view version,
                                    std::string_view reference) const {
  json::Value inspection;
  const std::string path =
      std::string(version) + "/containers/" + gosem::PathEscape(reference) + "/json";
  VORN_ASSIGN_OR_RETURN(const int status, call(ctx, "GET", path, std::nullopt, &inspection), "");
  // Only Id and Config.Labels are read, their names matched as Go's decoder matches them; a
  // member of another kind fails as the decoder would.
  const auto invalid = [] { return Fail(DaemonError(InvalidArgument("invalid container inspection"))); };
  std::string id;
  std::optional<std::string> runner;
  if (status == 200 && !inspection.is_null()) {
    if (!inspection.is_object()) return invalid();
    if (const json::Value* value = inspection.FindFold("Id"); value && !value->is_null()) {
      if (!value->IfString()) return invalid();
      id = std::string(*value->IfString());
    }
    const json::Value* config = inspection.FindFold("Config");
    if (config && !config->is_null()) {
      if (!config->is_object()) return invalid();
      const json::Value* labels = config->FindFold("Labels");
      if (labels && !labels->is_null()) {
        const json::Object* members = labels->IfObject();
        if (!members) return invalid();
        for (const json::Member& member : *members) {
          if (!member.value.IfString()) return invalid();
          if (member.key == kRunnerLabel) runner = std::string(*member.value.IfString());
        }
      }
    }
  }
  if (status == 200 && runner == config.RunnerID && !id.empty()) return id;
  // A foreign container and a missing one look alike.
  return Fail(NewError(404, "No such container: " + std::string(reference)));
}

Status Filter::container(net::ServerResponse& w, const filterRequest& fr,
                         std::string_view reference, std::string_view action) const {
  const std::string& method = fr.request->method;
  const auto entry = std::find_if(std::begin(kContainerActions), std::end(kContainerActions),
                                  [&](const ContainerAction& a) { return a.action == action; });
  if (entry == std::end(kContainerActions) || entry->method != method) {
    return Fail(NotAllowed(method, fr.path));
  }
  VORN_ASSIGN_OR_RETURN(const QueryValues values, query(fr, entry->query), "");
  VORN_ASSIGN_OR_RETURN(const std::string id,
                        owned(fr.request->context(), fr.version, reference), "");
  // Only the full ID the ownership test gave goes upstream, never the client's reference.
  std::string upstream_path = "/containers/" + id;
  if (!action.empty()) upstream_path += "/" + std::string(action);
  if (action == "attach") return hijack(w, fr, upstream_path, values);
  return forward(w, fr, upstream_path, values, nullptr, 0);
}

Status Filter::listContainers(net::ServerResponse& w, const filterRequest& fr) const {
  VORN_ASSIGN_OR_RETURN(QueryValues values, query(fr, kContainerListQuery), "");
  std::string filters;
  if (const auto found = values.find("filters"); found != values.end() && !found->second.empty()) {
    filters = found->second.front();
  }
  VORN_ASSIGN_OR_RETURN(std::string restricted, RestrictedFilters(filters, config.RunnerID), "");
  values["filters"] = {std::move(restricted)};
  return forward(w, fr, fr.path, values, nullptr, 0);
}

Status Filter::hijack(net::ServerResponse& w, const filterRequest& fr,
                      std::string_view upstream_path, const QueryValues& query) const {
  if (AsciiLower(fr.request->Get("Upgrade")) != "tcp") {
    return Fail(Refusal("attach requires an upgraded connection"));
  }
  net::RequestHead head = upstreamRequest(fr, upstream_path, query);
  head.fields.push_back({"Connection", "Upgrade"});
  head.fields.push_back({"Upgrade", "tcp"});
  VORN_ASSIGN_OR_RETURN(UpstreamExchange upstream,
                        Exchange(*this, fr.request->context(), head, nullptr, 0), "");
  // The server closing ends the attached stream, whichever side is waiting.
  const Context::Registration close_on_end =
      fr.request->context().OnCancel([conn = upstream.conn] { conn->Close(); });
  net::ClientResponse& response = upstream.response;
  if (response.status != 101) {
    VORN_ASSIGN_OR_RETURN(const std::string text,
                          ReadLimited(*response.body, kMaxUpgradeErrorBytes), "");
    return Fail(NewError(response.status, daemonMessage(text)));
  }
  Expected<net::HijackedConn> client = w.Hijack();
  if (!client) return Ok();
  net::Conn& client_conn = *client->conn;
  net::Conn& engine_conn = *upstream.conn;
  const std::string head_text = "HTTP/1.1 101 UPGRADED\r\nContent-Type: " +
                                net::FieldValue(response.fields, "Content-Type") +
                                "\r\nConnection: Upgrade\r\nUpgrade: tcp\r\n\r\n";
  if (!client_conn.Write(head_text)) {
    client_conn.Close();
    return Ok();
  }
  DoneSignal client_done;
  std::jthread to_engine([&] {
    // The client's buffered reader first: the server may already hold bytes past the head.
    CopyStream(*client->reader, engine_conn);
    if (engine_conn.SupportsCloseWrite()) {
      IgnoreError(engine_conn.CloseWrite(), "the Engine's stdin ends either way at close");
    }
    client_done.Signal();
  });
  // The Engine's reader holds what followed its 101 head.
  CopyStream(*response.body, client_conn);
  if (client_conn.SupportsCloseWrite()) {
    IgnoreError(client_conn.CloseWrite(), "the client's connection closes next");
  }
  client_done.WaitFor(kUpgradeDrain);
  client_conn.Close();
  engine_conn.Close();
  return Ok();
}

Expected<QueryValues> query(const filterRequest& fr, std::span<const std::string_view> allowed) {
  QueryValues values = ParseQuery(fr.request->url.raw_query);
  for (const auto& [key, list] : values) {
    if (!Allowed(allowed, key)) {
      return Fail(Refusal(fmt::format("query parameter {} of {} {} is not allowed",
                                      gosem::Quote(key), fr.request->method, fr.path)));
    }
  }
  return values;
}

std::string FirstValue(const QueryValues& values, std::string_view key) {
  const auto it = values.find(std::string(key));
  return it == values.end() || it->second.empty() ? std::string() : it->second.front();
}

std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    const std::string escaped_key = gosem::QueryEscape(key);
    for (const std::string& value : list) {
      if (!out.empty()) out.push_back('&');
      out += escaped_key;
      out.push_back('=');
      out += gosem::QueryEscape(value);
    }
  }
  return out;
}

void writeError(net::ServerResponse& w, const vorn::Error& error) {
  const Error* refusal = error.As<Error>();
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(refusal ? refusal->Status : 500);
  const std::string body = json::Write(json::Object{{"message", json::Value(error.message())}},
                                       {.final_newline = true});
  IgnoreError(w.Write(body), "a client that went away gets no answer");
}

std::string daemonMessage(std::string_view body) {
  if (const Expected<json::Value> parsed = json::Parse(body); parsed && parsed->is_object()) {
    if (const json::Value* message = parsed->FindFold("message"); message && message->IfString() &&
                                                              !message->IfString()->empty()) {
      return std::string(*message->IfString());
    }
  }
  return std::string(gosem::TrimSpace(body));
}

}  // namespace vorn::dockerfilter
