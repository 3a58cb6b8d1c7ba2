#include "scripts/scommon/gitauth/auth.h"


#include <optional>
#include <ostream>
#include <utility>

#include "platform/crypto/crypto.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/url.h"

namespace vorn::gitauth {
namespace {

constexpr std::string_view kHeaderPrefix = "Authorization: Basic ";
constexpr std::string_view kRedacted = "[REDACTED]";
constexpr std::string_view kNullDevice = "/dev/null";

bool HasLineBreakOrNul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The URL when it parses with the https scheme and has no user information.
std::optional<gosem::Url> HttpsWithoutUser(std::string_view raw) {
  Expected<gosem::Url> url = gosem::ParseUrl(raw);
  if (!url || url->scheme != "https" || url->user) return std::nullopt;
  return std::move(*url);
}

// Every occurrence of `secret` in `text` redacted; an empty secret hides nothing.
void HideSecret(std::string& text, std::string_view secret) {
  if (!secret.empty()) text = gosem::ReplaceAll(text, secret, kRedacted);
}

// Whether the base environment entry is one a task's Git process must not inherit.
bool Dropped(std::string_view entry) {
  const std::string name = gosem::ToUpperString(entry.substr(0, entry.find('=')));
  return name.starts_with("GIT_") || name == "SSH_AUTH_SOCK" || name == "GCM_INTERACTIVE" ||
         name == "HOME" || name == "USERPROFILE" || name == "XDG_CONFIG_HOME";
}

struct ConfigPair {
  std::string key;
  std::string value;
};

}  // namespace

Expected<Auth> Auth::New(std::string_view origin, std::string_view username,
                         std::string_view token) {
  const std::optional<gosem::Url> url = HttpsWithoutUser(origin);
  if (!url || url->host.empty() || (!url->path.empty() && url->path != "/") ||
      !url->raw_query.empty() || !url->fragment.empty() || HasLineBreakOrNul(username) ||
      HasLineBreakOrNul(token)) {
    return FailInvalid("task Git credentials require an HTTPS origin and valid login");
  }
  if (!token.empty() && username.empty()) {
    return FailInvalid("task Git credentials require a username");
  }
  return Auth("https://" + gosem::ToLowerString(url->host), std::string(username),
              std::string(token));
}

bool Auth::Matches(std::string_view raw) const {
  const std::optional<gosem::Url> url = HttpsWithoutUser(raw);
  return url && "https://" + gosem::ToLowerString(url->host) == origin_;
}

Status Auth::ValidateTarget(std::string_view raw) const {
  const std::optional<gosem::Url> url = HttpsWithoutUser(raw);
  if (!url || url->host.empty()) {
    return FailInvalid("task Git dependencies require HTTPS URLs without embedded credentials");
  }
  return Ok();
}

std::string Auth::Header() const {
  if (token_.empty()) return "";
  return std::string(kHeaderPrefix) + crypto::Base64(username_ + ":" + token_);
}

std::string Auth::Redact(std::string_view text) const {
  std::string out(text);
  if (token_.empty()) return out;
  const std::string header = Header();
  HideSecret(out, header);
  HideSecret(out, std::string_view(header).substr(kHeaderPrefix.size()));
  HideSecret(out, token_);
  HideSecret(out, gosem::QueryEscape(token_));
  HideSecret(out, gosem::PathEscape(token_));
  return out;
}

std::size_t Auth::RedactionMargin() const {
  if (token_.empty()) return 256;
  return 3 * (Header().size() + token_.size()) + 256;
}

std::vector<std::string> Auth::Env(std::span<const std::string> base, std::string_view target,
                                   std::string_view home) const {
  std::vector<std::string> env;
  for (const std::string& entry : base) {
    if (!Dropped(entry)) env.push_back(entry);
  }
  const std::string h(home);
  const std::string null_device(kNullDevice);
  for (const std::string& entry :
       {"HOME=" + h, "USERPROFILE=" + h, "XDG_CONFIG_HOME=" + h, "GIT_CONFIG_GLOBAL=" + null_device,
        "GIT_CONFIG_SYSTEM=" + null_device, std::string("GIT_CONFIG_NOSYSTEM=1"),
        std::string("GIT_TERMINAL_PROMPT=0"), std::string("GIT_ASKPASS="),
        std::string("GCM_INTERACTIVE=never")}) {
    env.push_back(entry);
  }
  std::vector<ConfigPair> pairs = {
      {"credential.helper", ""},         {"core.askPass", ""},
      {"core.hooksPath", null_device},   {"core.fsmonitor", "false"},
      {"http.followRedirects", "false"}, {"http.extraHeader", ""},
      {"protocol.allow", "never"},       {"protocol.https.allow", "always"},
  };
  if (std::string header = Header(); !header.empty() && Matches(target)) {
    pairs.push_back({"http." + origin_ + "/.extraHeader", std::move(header)});
  }
  env.push_back("GIT_CONFIG_COUNT=" + std::to_string(pairs.size()));
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    env.push_back("GIT_CONFIG_KEY_" + std::to_string(i) + "=" + pairs[i].key);
    env.push_back("GIT_CONFIG_VALUE_" + std::to_string(i) + "=" + pairs[i].value);
  }
  return env;
}

std::string Redact(const Auth* auth, std::string_view text) {
  if (auth == nullptr) return std::string(text);
  return auth->Redact(text);
}

void PrintTo(const Auth& auth, std::ostream* out) { *out << auth.String(); }

}  // namespace vorn::gitauth
