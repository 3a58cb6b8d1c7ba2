#include "scripts/scommands/mcpc/mcp_command.h"

#include <istream>
#include <ostream>
#include <streambuf>
#include <utility>

#include <fmt/format.h>

#include "app/terminal/option_fields.h"
#include "platform/json/raw.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/net/http_client.h"
#include "scripts/sservices/account/client.h"

namespace vorn::mcpc {

namespace {

enum class LineRead { kLine, kEnd };

// The next line of `in` into `line`, without its line feed and a carriage return before it.
// A line with its line feed may take kMaxLineBytes; a last line without one counts.
Expected<LineRead> ReadLine(std::istream& in, std::string& line) {
  line.clear();
  std::streambuf* buffer = in.rdbuf();
  if (buffer == nullptr) return Fail("read input: no stream", ErrorCode::kFailedPrecondition);
  bool any = false;
  while (true) {
    std::streambuf::int_type c = std::streambuf::traits_type::eof();
    try {
      c = buffer->sbumpc();
    } catch (const std::exception& e) {
      return Fail(fmt::format("read input: {}", e.what()), ErrorCode::kUnavailable);
    }
    if (std::streambuf::traits_type::eq_int_type(c, std::streambuf::traits_type::eof())) {
      if (!any) return LineRead::kEnd;
      break;
    }
    any = true;
    const char ch = std::streambuf::traits_type::to_char_type(c);
    if (ch == '\n') break;
    if (line.size() + 1 >= kMaxLineBytes) {
      return Fail("bufio.Scanner: token too long", ErrorCode::kResourceExhausted);
    }
    line.push_back(ch);
  }
  if (line.ends_with('\r')) line.pop_back();
  return LineRead::kLine;
}

// The "method" of a JSON-RPC 2.0 message, or nullopt when `line` is not one: an object whose
// "jsonrpc" is the text "2.0" and whose "method", when present, is a text or null.
std::optional<std::string> MessageMethod(std::string_view line) {
  Expected<json::Value> message = json::Parse(line);
  if (!message || !message->is_object()) return std::nullopt;
  const json::Value* version = message->FindFold("jsonrpc");
  if (version == nullptr || !version->is_string() || *version->IfString() != "2.0") {
    return std::nullopt;
  }
  const json::Value* method = message->FindFold("method");
  if (method == nullptr || method->is_null()) return std::string();
  if (!method->is_string()) return std::nullopt;
  return std::string(*method->IfString());
}

// The protocol version an "initialize" reply negotiates: result.protocolVersion ("" when the
// reply has none), or nullopt when the reply does not say (result or the version of another
// kind), which keeps the version as it was.
std::optional<std::string> NegotiatedVersion(const json::Value& reply) {
  if (reply.is_null()) return std::string();
  if (!reply.is_object()) return std::nullopt;
  const json::Value* result = reply.FindFold("result");
  if (result == nullptr || result->is_null()) return std::string();
  if (!result->is_object()) return std::nullopt;
  const json::Value* version = result->FindFold("protocolVersion");
  if (version == nullptr || version->is_null()) return std::string();
  if (!version->is_string()) return std::nullopt;
  return std::string(*version->IfString());
}

}  // namespace

terminal::OptionFields<MCPOptions> Command::DescribeOptions() {
  using O = MCPOptions;
  return terminal::OptionFields<O>()
      .Option("Profile", &O::Profile, "profile", "all, projects, execution or admin")
      .Option("Connection", &O::Connection, "connection",
              "MCP connection UUID created in account settings");
}

Command::Command(const outside::Outside& world, MCPOptions collaborators)
    : CommandBase(std::move(collaborators)), world_(&world) {}

Expected<std::optional<std::vector<std::string>>> Command::ArrangeWords(
    std::span<const std::string> args) const {
  if (args.empty() || args.front() != "serve") return std::optional<std::vector<std::string>>();
  return std::optional<std::vector<std::string>>(
      std::vector<std::string>(args.begin() + 1, args.end()));
}

Status Command::Validate() {
  const std::vector<std::string>& rest = args();
  if (!rest.empty() && !(rest.size() == 1 && rest[0] == "serve")) {
    return FailInvalid(std::string(kUsage));
  }
  const std::string& profile = options().Profile;
  if (profile != "projects" && profile != "execution" && profile != "admin" && profile != "all") {
    return FailInvalid("invalid profile");
  }
  if (options().Connection.empty()) return FailInvalid("--connection is required");
  return Ok();
}

Status Command::Run(const Context& ctx) {
  const MCPOptions& o = options();
  std::optional<account::Client> owned;
  const account::MCPRequester* client = o.Client;
  if (client == nullptr) {
    VORN_ASSIGN_OR_RETURN(account::Client made, account::NewDefault(*world_), "");
    owned.emplace(std::move(made));
    client = &*owned;
  }
  std::istream& in = o.Input != nullptr ? *o.Input : world_->in;
  std::ostream& out = o.Output != nullptr ? *o.Output : world_->out;

  std::string protocol_version;
  std::string line;
  line.reserve(4096);
  while (true) {
    VORN_ASSIGN_OR_RETURN(const LineRead read, ReadLine(in, line), "");
    if (read == LineRead::kEnd) return Ok();
    const std::optional<std::string> method = MessageMethod(line);
    if (!method) return FailInvalid("invalid MCP input");

    const account::RequestBody body{.bytes = line, .content_type = "application/json"};
    const account::ReplyOptions reply_options{.max_body_bytes = kMaxReplyBytes + 1};
    VORN_ASSIGN_OR_RETURN(
        net::HttpResponse reply,
        client->MCPRequest(ctx, o.Profile, o.Connection, protocol_version, body, reply_options),
        "");
    if (reply.body_truncated || reply.body.size() > kMaxReplyBytes) {
      return Fail("MCP response too large", ErrorCode::kResourceExhausted);
    }
    if (reply.status == 202) continue;
    if (reply.status != 200) {
      return Fail(fmt::format("MCP HTTP {}", reply.status), ErrorCode::kUnavailable);
    }
    Expected<json::Value> decoded = json::Parse(reply.body);
    if (!decoded) return Fail("invalid MCP response", ErrorCode::kDataLoss);
    if (*method == "initialize") {
      if (std::optional<std::string> negotiated = NegotiatedVersion(*decoded)) {
        protocol_version = std::move(*negotiated);
      }
    }
    Expected<std::string> compact = json::Compact(reply.body);
    if (!compact) return Fail("invalid MCP response", ErrorCode::kDataLoss);
    compact->push_back('\n');
    out.write(compact->data(), static_cast<std::streamsize>(compact->size()));
    out.flush();
    if (!out) return Fail("write MCP output: stream failed", ErrorCode::kUnavailable);
  }
}

}  // namespace vorn::mcpc
