#pragma once
// The Docker API filter: the sandbox's only road to the Docker Engine. Filter is a handler of
// net::StreamListener that lets through a fixed table of endpoints and query keys, resolves
// every container call to a container of this sandbox (one whose "vorn.runner" label is the
// runner ID; any other looks absent), and streams the Engine's answers back, an attached
// container's streams both ways. Serve runs it on a TCP address until a context ends.
//
// Every refusal is a dockerfilter::Error (error.h) answered as {"message": text}: 403 and
// "vorn sandbox: …" for what the policy refuses, 404 "No such container: REF" for a container
// that is not the sandbox's, 400 "invalid filters" for a malformed container-list filter;
// a failure to reach the Engine is 500 "docker daemon: …". Between requests only idle Engine
// connections are kept: an exchange whose answer was read to its clean end leaves its
// connection for the next one, as the Engine's own clients do.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/byte_stream.h"
#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/json/value.h"
#include "platform/net/conn.h"
#include "platform/net/http_exchange.h"
#include "platform/net/idle_connections.h"
#include "platform/net/stream_listener.h"

namespace vorn::fs {
class FileSystem;
}

namespace vorn::dockerfilter {

struct bufferedContext;

/// The label every container of a sandbox carries: the sandbox's runner ID.
inline constexpr std::string_view kRunnerLabel = "vorn.runner";

/// The filter's settings, filled from the command's options; read-only while it serves.
struct Config {
  std::string RunnerID;
  bool ReadOnly = false;
  std::vector<std::string> WritableModules;
  std::map<std::string, std::string> ModuleVolumes;
  bool ProtectGit = false;
  std::string Checkout;
  std::string CheckoutVolume;
  std::string Modules;
  std::string ModulesVolume;
  std::string Network;
  std::string Proxy;
  std::string GoProxy;
  std::vector<std::string> GoPrivateHosts;
  std::vector<std::string> Registries;

  friend bool operator==(const Config&, const Config&) = default;
};

/// A request's query: every key (sorted) with all its values in order.
using QueryValues = std::map<std::string, std::vector<std::string>>;

/// One client request on its way through the router.
struct filterRequest {
  net::ServerRequest* request = nullptr;  // not owned; valid while the handler runs
  std::string version;                    // "/v1.45", or "" when the path has none
  std::string path;                       // the cleaned path without the version
};

/// Opens a new connection to the Engine API.
using DialFunc = std::function<Expected<std::unique_ptr<net::Conn>>(const Context&)>;

/// The most idle Engine connections a filter keeps.
inline constexpr std::size_t kMaxIdleEngineConnections = 64;

/// The filter. Read-only once it serves: any number of requests may run at once.
struct Filter {
  Config config;
  DialFunc Dial;
  /// The idle connections of Dial's Engine, under the destination "" (New makes them); null:
  /// every exchange dials.
  std::shared_ptr<net::IdleConnections> Idle;
  /// The disk that holds the buffered contexts of image builds (not owned); an image build
  /// needs it.
  fs::FileSystem* Disk = nullptr;
  /// The directory of those temporary files (an absolute path); "" is the system's temporary
  /// directory.
  std::string TempDir;

  /// The handler: cleans the path, splits off the version, routes, and answers a refusal or
  /// failure with writeError.
  void ServeHTTP(net::ServerResponse& w, net::ServerRequest& r) const;

  /// Dispatches one request by the filter's table (the first matching row wins); an error
  /// means nothing was written to the client.
  [[nodiscard]] Status route(net::ServerResponse& w, const filterRequest& fr) const;

  /// Relays one exchange to the Engine at version + `upstream_path` with `query` and (when
  /// `length` > 0) `length` bytes of `body`, and streams the answer back unchanged in pieces
  /// of at most 32 KiB, each flushed. Fails with "docker daemon: CAUSE" when the Engine cannot
  /// be dialled, written to or its answer's head read; nothing was sent then. The Engine
  /// connection closes when the client's request context ends.
  [[nodiscard]] Status forward(net::ServerResponse& w, const filterRequest& fr,
                               std::string_view upstream_path, const QueryValues& query,
                               ByteReader* body, std::int64_t length) const;

  /// The request to the Engine: the client's method, version + the path escaped as a URL
  /// path + "?" and the encoded query when there is one, the host "docker", and of the
  /// client's header fields only Content-Type, Accept, X-Registry-Auth and X-Registry-Config
  /// when not empty.
  [[nodiscard]] net::RequestHead upstreamRequest(const filterRequest& fr,
                                                 std::string_view upstream_path,
                                                 const QueryValues& query) const;

  /// One internal exchange with the Engine on an idle connection or a fresh one: `path` is the whole
  /// target. 404 is returned with no error; a 2xx body (at most 16 MiB read) is decoded into
  /// `result` when given and not empty ("docker daemon: CAUSE" when it is no JSON); any
  /// other status fails with an Error of that status and daemonMessage of the body. A
  /// failure to reach the Engine is "docker daemon: CAUSE".
  [[nodiscard]] Expected<int> call(const Context& ctx, std::string_view method,
                                   std::string_view path, std::optional<std::string_view> body,
                                   json::Value* result) const;

  /// The full ID of the container `reference` when it is this sandbox's (its "vorn.runner"
  /// label is the runner ID); 404 "No such container: REF" when it is not or the Engine does
  /// not know it; "docker daemon: invalid container inspection" for an answer whose Id,
  /// Config or Config.Labels is of another kind; call's other failures unchanged.
  [[nodiscard]] Expected<std::string> owned(const Context& ctx, std::string_view version,
                                            std::string_view reference) const;

  /// A container action (`action` "" is the container itself): the action's method and
  /// query keys checked, the container resolved by owned, then forwarded (attach: hijack)
  /// to "/containers/ID[/ACTION]".
  [[nodiscard]] Status container(net::ServerResponse& w, const filterRequest& fr,
                                 std::string_view reference, std::string_view action) const;

  /// GET /containers/json narrowed to this sandbox: "vorn.runner=ID" is added to the
  /// "label" list of the filters. 400 "invalid filters" for filters that are not a JSON
  /// object of string lists.
  [[nodiscard]] Status listContainers(net::ServerResponse& w, const filterRequest& fr) const;

  /// The upgraded exchange of attach: refused without "Upgrade: tcp"; on the Engine's 101
  /// the client gets "HTTP/1.1 101 UPGRADED" with the Engine's Content-Type and the raw
  /// streams are copied both ways, each side half-closed when its source ends. Any other
  /// Engine status fails with an Error of that status and the Engine's message.
  [[nodiscard]] Status hijack(net::ServerResponse& w, const filterRequest& fr,
                              std::string_view upstream_path, const QueryValues& query) const;

  // Images (images.cpp).

  /// Success when `reference` is a well-formed image reference whose registry is allowed
  /// (Config::Registries, or defaultRegistries when it is empty); else a 403 refusal.
  [[nodiscard]] Status CheckImage(std::string_view reference) const;

  /// POST /images/create: a pull by name (fromImage, tag, platform) of an allowed image,
  /// forwarded with the client's registry credentials; imports are refused.
  [[nodiscard]] Status pull(net::ServerResponse& w, const filterRequest& fr) const;

  /// Makes sure the Engine holds `reference`: inspected, and pulled (for `platform` when not
  /// empty) without any client header when the Engine does not know it. The pull's stream is
  /// read to its end: an "error" member fails with "pull REF: TEXT", a stream that is not a
  /// sequence of JSON objects with "pull REF: CAUSE"; another status than 200 fails with an
  /// Error of the Engine's status and message.
  [[nodiscard]] Status ensureImage(const Context& ctx, std::string_view version,
                                   std::string_view reference, std::string_view platform) const;

  /// What imageInfo reads of an image.
  struct ImageInfo {
    std::map<std::string, std::string> labels;
    std::vector<std::string> triggers;  // Config.OnBuild
    bool found = false;
  };
  /// The image's labels and build triggers; not found (no error) when the Engine answers 404.
  [[nodiscard]] Expected<ImageInfo> imageInfo(const Context& ctx, std::string_view version,
                                              std::string_view reference) const;

  // Builds (build.cpp).

  /// POST /build: the query checked and rewritten (classic builder only, the agent network,
  /// the sandbox's labels, proxy and Go settings in the build arguments), the tags checked,
  /// the context buffered on Disk and its Dockerfiles checked with every image they name (base
  /// images made present), and only then the buffered context forwarded byte for byte. The
  /// temporary file goes when the request does, whatever its outcome.
  [[nodiscard]] Status build(net::ServerResponse& w, const filterRequest& fr) const;

  /// The request body copied into a private "vorn-build-*.tar" in TempDir (or the system's
  /// temporary directory), at most kMaxBuildContextBytes (bufferContextWithin).
  [[nodiscard]] Expected<bufferedContext> bufferContext(ByteReader& body) const;

  // The build policy (build_policy.cpp).

  /// A tag a build may write: a well-formed reference that names no image, or one labelled
  /// "vorn.untrusted" = "1"; else a 403 refusal.
  [[nodiscard]] Status checkTag(const Context& ctx, std::string_view version,
                                std::string_view tag) const;

  /// A base image a build may start from: present (ensureImage, for `platform`) and with
  /// build triggers that pass CheckDockerfile and name only images that pass CheckImage.
  [[nodiscard]] Status checkBaseImage(const Context& ctx, std::string_view version,
                                      std::string_view reference, std::string_view platform) const;
};

/// A filter for `config` whose Dial opens the Unix socket `socket_path`, keeping idle
/// connections to it.
Filter New(Config config, std::string socket_path);

/// Serves `filter` on the TCP address `listen` (":2375" is every interface) with a 30-second
/// limit for a request's header and no other, until `ctx` ends, which closes the listener and
/// every connection at once; success then. The listen error is returned unchanged.
[[nodiscard]] Status Serve(const Context& ctx, std::string_view listen,
                           const Filter& filter);

/// Checks the request's query keys against `allowed`: the first key that is not there is
/// refused with "vorn sandbox: query parameter \"KEY\" of METHOD PATH is not allowed".
/// Gives the parsed values (as Go's url.ParseQuery; pairs it cannot read are dropped).
[[nodiscard]] Expected<QueryValues> query(const filterRequest& fr,
                                          std::span<const std::string_view> allowed);

/// The first value of `key`; "" when the key is absent.
std::string FirstValue(const QueryValues& values, std::string_view key);

/// The query encoded as Go's url.Values.Encode does: keys sorted, QueryEscape on both sides.
std::string EncodeQuery(const QueryValues& values);

/// The error answer: the Status of the first dockerfilter::Error in the chain (else 500),
/// "Content-Type: application/json" and {"message": the error's whole text} and a newline.
void writeError(net::ServerResponse& w, const vorn::Error& error);

/// The "message" of an Engine error body when it has a non-empty one, else the body without
/// the white space around it.
std::string daemonMessage(std::string_view body);

}  // namespace vorn::dockerfilter
