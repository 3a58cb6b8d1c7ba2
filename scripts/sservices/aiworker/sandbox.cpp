#include "scripts/sservices/aiworker/sandbox.h"

#include <cmath>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "platform/fs/file_system.h"
#include "platform/fs/resolve.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/url.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "platform/net/http_client.h"
#include "scripts/sservices/aiworker/dockerfilter/images.h"

namespace vorn::aiworker {
namespace {

constexpr std::string_view kApiPrefix = "/v1.45";
constexpr std::chrono::milliseconds kWaitPoll{200};
// What of a preflight's output a message quotes.
constexpr std::size_t kQuotedOutputBytes = 2000;

// The numbers of "1.45"; nullopt for another form.
std::optional<std::pair<long, long>> ApiNumbers(std::string_view version) {
  const std::size_t dot = version.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == version.size()) return std::nullopt;
  const auto number = [](std::string_view digits) -> std::optional<long> {
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    return std::stol(std::string(digits));
  };
  const auto major = number(version.substr(0, dot));
  const auto minor = number(version.substr(dot + 1));
  if (!major || !minor) return std::nullopt;
  return std::pair{*major, *minor};
}

std::string EngineMessage(const net::HttpResponse& response) {
  Expected<json::Value> body = json::Parse(response.body);
  if (body && body->is_object()) {
    if (const json::Value* m = body->Find("message"); m != nullptr && m->is_string()) {
      return std::string(*m->IfString());
    }
  }
  return std::string(gosem::TrimSpace(response.body));
}

// The text of a multiplexed stream (8-byte frame headers) or of a raw one.
std::string Demultiplex(std::string_view stream) {
  std::string out;
  std::string_view rest = stream;
  while (rest.size() >= 8 && (rest[0] == 0 || rest[0] == 1 || rest[0] == 2) && rest[1] == 0 &&
         rest[2] == 0 && rest[3] == 0) {
    const std::size_t size = (std::size_t{static_cast<unsigned char>(rest[4])} << 24) |
                             (std::size_t{static_cast<unsigned char>(rest[5])} << 16) |
                             (std::size_t{static_cast<unsigned char>(rest[6])} << 8) |
                             std::size_t{static_cast<unsigned char>(rest[7])};
    if (rest.size() - 8 < size) break;
    out.append(rest.substr(8, size));
    rest.remove_prefix(8 + size);
  }
  if (out.empty() && !rest.empty() && rest.size() == stream.size()) return std::string(stream);
  return out;
}

std::string Quote(std::string_view output) {
  std::string text(gosem::TrimSpace(output));
  if (text.size() > kQuotedOutputBytes) text = "…" + text.substr(text.size() - kQuotedOutputBytes);
  return text;
}

// The create body's HostConfig of a locked-down preflight container.
json::Value LockedDown() {
  return json::Value(json::Object{
      {"NetworkMode", "none"},
      {"CapDrop", json::Value(json::Array{json::Value("ALL")})},
      {"SecurityOpt", json::Value(json::Array{json::Value("no-new-privileges")})},
      {"ReadonlyRootfs", true},
      {"Tmpfs", json::Value(json::Object{{"/tmp", "rw,nosuid,nodev,size=268435456"}})},
  });
}

// One Engine call on the sandbox's socket.
class EngineCalls {
 public:
  EngineCalls(net::HttpClient& http, std::string socket) : http_(http), socket_(std::move(socket)) {}

  Expected<net::HttpResponse> Do(const Context& ctx, std::string_view method, std::string path,
                                 const json::Value* body = nullptr,
                                 std::function<Status(std::string_view)> sink = nullptr) const {
    net::HttpRequest request{.method = std::string(method),
                             .url = "http://docker" + path,
                             .max_body_bytes = kEngineReplyBytes};
    request.limits.unix_socket_path = socket_;
    request.limits.exchange_limit = kEngineCallLimit;
    if (body != nullptr) {
      request.headers.push_back({"Content-Type", "application/json"});
      request.body = json::WriteCompact(*body);
    }
    int status = 0;
    std::string error_body;
    if (sink) {
      request.body_sink = [&](const net::HttpResponse& head, std::string_view piece) -> Status {
        status = head.status;
        if (head.status / 100 != 2) {
          if (error_body.size() < kEngineReplyBytes) error_body.append(piece);
          return Ok();
        }
        return sink(piece);
      };
    }
    Expected<net::HttpResponse> response = http_.Do(ctx, request);
    if (!response) {
      return Fail(Error::Wrap(fmt::format("docker daemon: {} {}", method, path), response.error()));
    }
    if (sink && status / 100 != 2) response->body = std::move(error_body);
    return response;
  }

  // Do, with any status but 2xx (and `allowed`) an error naming the call.
  Expected<net::HttpResponse> Ok2xx(const Context& ctx, std::string_view method, std::string path,
                                    const json::Value* body = nullptr, int allowed = 0) const {
    VORN_ASSIGN_OR_RETURN(net::HttpResponse response, Do(ctx, method, path, body), "");
    if (response.status / 100 != 2 && response.status != allowed) {
      return Fail(fmt::format("docker {} {}: {}: {}", method, path, response.status,
                              EngineMessage(response)),
                  response.status == 404 ? ErrorCode::kNotFound : ErrorCode::kFailedPrecondition);
    }
    return response;
  }

 private:
  net::HttpClient& http_;
  std::string socket_;
};

}  // namespace

Status Sandbox::Check(const Context& ctx) {
  const std::scoped_lock lock(once_->mu);
  if (!once_->result) once_->result = RunCheck(ctx);
  return *once_->result;
}

Status Sandbox::RunCheck(const Context& ctx) {
  const EngineCalls engine(*http_, Socket);
  VORN_ASSIGN_OR_RETURN(const net::HttpResponse version, engine.Ok2xx(ctx, "GET", "/version"), "");
  Expected<json::Value> answer = json::Parse(version.body);
  const json::Value* api = answer ? answer->Find("ApiVersion") : nullptr;
  const std::string api_text(api != nullptr && api->is_string() ? *api->IfString() : "");
  const auto have = ApiNumbers(api_text);
  const auto want = ApiNumbers(kMinDockerAPIVersion);
  if (!have) {
    return Fail(fmt::format("Docker reports no API version it can be checked by ({})",
                            gosem::TrimSpace(version.body)),
                ErrorCode::kFailedPrecondition);
  }
  if (*have < *want) {
    return Fail(fmt::format("Docker API version {} is older than {}; update Docker", api_text,
                            kMinDockerAPIVersion),
                ErrorCode::kFailedPrecondition);
  }
  VORN_TRY(EnsureHelperImage(ctx), "");
  VORN_ASSIGN_OR_RETURN(const fs::FileInfo info, fs::StatAt(*disk_, Binary), "runner binary");
  if (info.type != fs::FileType::kRegular) {
    return Fail(fmt::format("runner binary {} is not a regular file", Binary),
                ErrorCode::kFailedPrecondition);
  }
  return Ok();
}

Status Sandbox::EnsureHelperImage(const Context& ctx) {
  if (HelperImage.empty()) {
    return Fail("this build names no sandbox helper image", ErrorCode::kFailedPrecondition);
  }
  const EngineCalls engine(*http_, Socket);
  const std::string inspect = std::string(kApiPrefix) + "/images/" + HelperImage + "/json";
  VORN_ASSIGN_OR_RETURN(const net::HttpResponse found, engine.Do(ctx, "GET", inspect), "");
  if (found.status == 200) return Ok();
  if (found.status != 404) {
    return Fail(fmt::format("docker GET {}: {}: {}", inspect, found.status, EngineMessage(found)),
                ErrorCode::kFailedPrecondition);
  }
  // The pull's progress stream, read as the filter reads one; its first failure is kept and
  // the rest of the stream is not looked at.
  dockerfilter::PullStream progress("the sandbox helper image " + HelperImage);
  std::optional<Error> failed;
  const std::string pull =
      std::string(kApiPrefix) + "/images/create?fromImage=" + gosem::QueryEscape(HelperImage);
  VORN_ASSIGN_OR_RETURN(
      const net::HttpResponse pulled,
      engine.Do(ctx, "POST", pull, nullptr, [&](std::string_view piece) -> Status {
        if (failed) return Ok();
        if (Status fed = progress.Feed(piece); !fed) failed = std::move(fed).error();
        return Ok();
      }),
      fmt::format("pull the sandbox helper image {}", HelperImage));
  if (pulled.status != 200) {
    return Fail(fmt::format("pull the sandbox helper image {}: {}: {}", HelperImage,
                            pulled.status, EngineMessage(pulled)),
                ErrorCode::kFailedPrecondition);
  }
  if (!failed) {
    if (Status ended = progress.End(); !ended) failed = std::move(ended).error();
  }
  if (failed) {
    return Fail(Error::WithCause(failed->message(), *failed, ErrorCode::kFailedPrecondition));
  }
  return Ok();
}

Expected<Sandbox::Ran> Sandbox::RunPreflight(const Context& ctx, std::string_view kind,
                                             std::string body_json) {
  const EngineCalls engine(*http_, Socket);
  const std::string name = fmt::format("vorn-preflight-{}-{}", kind, Owner);
  const std::string path = std::string(kApiPrefix) + "/containers/" + gosem::PathEscape(name);
  // The container goes on every way out, also when the run's context has ended.
  const auto remove = [&] {
    auto [cleanup, stop] = ctx.WithoutCancel().WithTimeout(kEngineCallLimit);
    IgnoreError(engine.Do(cleanup, "DELETE", path + "?force=true"),
                "a container left behind is removed before the next preflight of its kind");
  };
  remove();
  VORN_ASSIGN_OR_RETURN(json::Value body, json::Parse(body_json), "");
  body.Set("Labels", json::Value(json::Object{{std::string(kSandboxOwnerLabel), Owner},
                                               {std::string(kUntrustedLabel), "1"}}));
  body.Set("NetworkDisabled", true);
  struct Cleanup {
    std::function<void()> fn;
    ~Cleanup() { fn(); }
  } cleanup{remove};
  VORN_TRY(engine.Ok2xx(ctx, "POST",
                        std::string(kApiPrefix) + "/containers/create?name=" +
                            gosem::QueryEscape(name),
                        &body),
           "");
  VORN_TRY(engine.Ok2xx(ctx, "POST", path + "/start"), "");
  auto [run_ctx, stop] = ctx.WithTimeout(kPreflightRunLimit);
  int exit_code = 0;
  for (;;) {
    VORN_ASSIGN_OR_RETURN(const net::HttpResponse inspect, engine.Ok2xx(run_ctx, "GET", path + "/json"),
                          "");
    Expected<json::Value> state = json::Parse(inspect.body);
    const json::Value* s = state ? state->Find("State") : nullptr;
    const json::Value* running = s != nullptr ? s->Find("Running") : nullptr;
    if (running == nullptr || running->IfBool().value_or(false) == false) {
      const json::Value* code = s != nullptr ? s->Find("ExitCode") : nullptr;
      exit_code = code != nullptr ? static_cast<int>(code->AsInt64().value_or(-1)) : -1;
      break;
    }
    VORN_TRY(run_ctx.Sleep(kWaitPoll), "the preflight container did not end in time");
  }
  VORN_ASSIGN_OR_RETURN(const net::HttpResponse logs,
                        engine.Ok2xx(ctx, "GET", path + "/logs?stdout=1&stderr=1"), "");
  return Ran{.exit_code = exit_code, .output = Demultiplex(logs.body)};
}

Status Sandbox::checkChromiumImage(const Context& ctx, std::string_view script,
                                   const BrowserConfig& browser) {
  if (!browser.Enabled) return Ok();
  const auto fail = [](const Error& cause) {
    return Fail(Error::WithCause(
        "browser preflight: " + cause.message() +
            "; verify the image and unprivileged user namespaces on the Docker host",
        cause, ErrorCode::kFailedPrecondition));
  };
  json::Value host = LockedDown();
  host.Set("NanoCpus", static_cast<std::int64_t>(std::llround(browser.CPUs * 1e9)));
  host.Set("Memory", browser.MemoryMiB << 20);
  host.Set("PidsLimit", browser.Pids);
  host.Set("ShmSize", browser.ShmMiB << 20);
  const json::Value body(json::Object{
      {"Image", browser.Image},
      {"Cmd", json::Value(json::Array{json::Value("node"), json::Value("-e"),
                                      json::Value(script)})},
      {"HostConfig", host},
  });
  Expected<Ran> ran = RunPreflight(ctx, "browser", json::WriteCompact(body));
  if (!ran) {
    if (ctx.Done()) return Fail(ran.error());
    return fail(ran.error());
  }
  if (ran->exit_code != 0 || ran->output.find(kChromiumReady) == std::string::npos) {
    return fail(Error(fmt::format("exit status {}: {}", ran->exit_code, Quote(ran->output)),
                      ErrorCode::kFailedPrecondition));
  }
  return Ok();
}

Status Sandbox::CheckAudit(const Context& ctx, std::string_view scanner_image,
                           std::string_view script) {
  json::Value host = LockedDown();
  // A mount record, not a bind text, so that no character of the path changes its meaning.
  host.Set("Mounts", json::Value(json::Array{json::Value(json::Object{
                         {"Type", "bind"}, {"Source", Binary}, {"Target", "/vorn"},
                         {"ReadOnly", true}})}));
  const json::Value body(json::Object{
      {"Image", HelperImage},
      {"Entrypoint", json::Value(json::Array{json::Value("/vorn")})},
      {"Cmd", json::Value(json::Array{json::Value("worker:ai:egress"),
                                      json::Value("--audit-check")})},
      {"HostConfig", host},
  });
  Expected<Ran> ran = RunPreflight(ctx, "audit", json::WriteCompact(body));
  if (!ran) return Fail(Error::Wrap("audit preflight", ran.error()));
  if (ran->exit_code != 0 || gosem::TrimSpace(ran->output) != kAuditProtocol) {
    return Fail(fmt::format("audit preflight: the runner binary does not speak {} (exit status "
                            "{}: {})",
                            kAuditProtocol, ran->exit_code, Quote(ran->output)),
                ErrorCode::kFailedPrecondition);
  }
  BrowserConfig scanner{.Enabled = true, .Image = std::string(scanner_image)};
  VORN_TRY(scanner.Validate(), "audit preflight");
  return checkChromiumImage(ctx, script, scanner);
}

}  // namespace vorn::aiworker
