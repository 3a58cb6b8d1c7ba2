/*
 * Wires the identity service together and supplies its small helpers. The constructor makes one
 * shared state and hands it to the user, session and web parts, so what AfterInit later writes
 * there reaches all three. Init must run first, because AfterInit reads the container that Init
 * kept. Until both the database and the configuration are set, Ready fails.
 */
#include "app/services/iam/iam.h"


#include <array>

#include "app/typecontract/digest.h"
#include "platform/crypto/crypto.h"
#include "platform/gosem/strings.h"

namespace vorn::iam {
namespace {

constexpr std::chrono::hours kDefaultSessionLifetime{168};

}  // namespace

Status ServiceState::Ready() const {
  if (db == nullptr || config == nullptr) return Fail("iam: service not initialized");
  return Ok();
}

services::Time ServiceState::Now() const {
  const auto since = clock->Now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  int64_t seconds = ns / 1'000'000'000;
  int64_t nanos = ns % 1'000'000'000;
  // Integer division truncates towards zero, so a time before 1970 leaves a negative remainder.
  // One nanosecond before the epoch gives 0 and -1, which becomes -1 s and 999,999,999 ns.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  return services::Time{.unix_seconds = seconds, .nanos = static_cast<int32_t>(nanos)};
}

bool DefaultRoleChecker(const services::Session* session, std::span<const std::string> roles) {
  if (session == nullptr) return false;
  if (roles.empty()) return true;
  const std::string have = gosem::ToLowerString(gosem::TrimSpace(session->User.Role.String()));
  for (const std::string& role : roles) {
    if (gosem::ToLowerString(gosem::TrimSpace(role)) == have) return true;
  }
  return false;
}

Expected<std::string> NewToken() {
  std::array<unsigned char, 32> bytes{};
  crypto::RandomBytes(bytes);
  std::string text = crypto::Base64Encode(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
      crypto::Base64Form::kRawUrl);
  crypto::Wipe(bytes);
  return text;
}

std::string HashToken(std::string_view token) { return typecontract::Sha256Hex(token); }

Service::Service(const clock::Clock& clock)
    : state_(std::make_shared<ServiceState>()), users_(state_), sessions_(state_), web_(state_) {
  state_->role_checker = DefaultRoleChecker;
  state_->clock = &clock;
}

Service::~Service() = default;

Status Service::Init(services::Services& all) {
  all_ = &all;
  return Ok();
}

Status Service::AfterInit() {
  // Without a container both pointers stay null and AfterInit still succeeds; the failure shows
  // later, through Ready.
  if (all_ != nullptr) {
    state_->db = all_->DB();
    state_->config = all_->Config();
  }
  state_->session_lifetime = kDefaultSessionLifetime;
  if (state_->config != nullptr) {
    const auto lifetime = state_->config->Get().Session.Lifetime;
    if (lifetime > std::chrono::nanoseconds::zero()) state_->session_lifetime = lifetime;
  }
  if (!state_->role_checker) state_->role_checker = DefaultRoleChecker;
  return Ok();
}

}  // namespace vorn::iam
