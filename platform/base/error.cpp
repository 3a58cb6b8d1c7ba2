/*
 * Builds errors as const nodes behind a shared pointer and answers questions about them by
 * recursing from a node into its causes. Each factory fills a Node once, and copying an Error or
 * storing it as a cause shares that node instead of duplicating it. A cause has to exist before
 * the node that holds it, so a chain has no cycles and the recursion ends at the leaves.
 */
#include "platform/base/error.h"

#include <cstdio>
#include <cstdlib>

namespace vorn {

struct Error::Node {
  ErrorCode code;
  std::string message;
  std::vector<Error> causes;
  std::shared_ptr<const ErrorDetail> detail;
};

ErrorDetail::~ErrorDetail() = default;

Error::Error(std::string message, ErrorCode code)
    : node_(std::make_shared<const Node>(Node{code, std::move(message), {}, nullptr})) {}

Error Error::Wrap(std::string_view context, const Error& cause) {
  std::string message;
  // The extra 2 is the ": " separator: "opening" (7) before a 24-character message reserves 33.
  message.reserve(context.size() + 2 + cause.message().size());
  message.append(context).append(": ").append(cause.message());
  return WithCause(std::move(message), cause);
}

Error Error::WithCause(std::string message, const Error& cause) {
  return WithCause(std::move(message), cause, cause.code());
}

Error Error::WithCause(std::string message, const Error& cause, ErrorCode code) {
  return Error(std::make_shared<const Node>(Node{code, std::move(message), {cause}, nullptr}));
}

Error Error::Join(std::span<const Error> errors) {
  VORN_CHECK(!errors.empty(), "joining no errors");
  // Handing back the element itself keeps its node, so == still matches the original.
  if (errors.size() == 1) return errors.front();
  std::string message;
  for (const Error& e : errors) {
    // The separator depends on the text gathered so far, not on position: "" then "a" gives "a",
    // while "a" then "" gives "a\n".
    if (!message.empty()) message.push_back('\n');
    message.append(e.message());
  }
  // The first error's code stands for the whole join; the other codes are reachable through
  // HasCode().
  return Error(std::make_shared<const Node>(
      Node{errors.front().code(), std::move(message), {errors.begin(), errors.end()}, nullptr}));
}

Error Error::WithDetail(std::string message, ErrorCode code,
                        std::shared_ptr<const ErrorDetail> detail, const Error* cause) {
  std::vector<Error> causes;
  // The cause is copied, so the pointer needs to be valid just for this call.
  if (cause != nullptr) causes.push_back(*cause);
  return Error(std::make_shared<const Node>(
      Node{code, std::move(message), std::move(causes), std::move(detail)}));
}

const std::string& Error::message() const { return node_->message; }
ErrorCode Error::code() const { return node_->code; }
std::span<const Error> Error::causes() const { return node_->causes; }
const ErrorDetail* Error::detail() const { return node_->detail.get(); }

bool Error::Is(const Error& target) const {
  if (node_ == target.node_) return true;
  for (const Error& cause : node_->causes) {
    if (cause.Is(target)) return true;
  }
  return false;
}

bool Error::HasCode(ErrorCode code) const {
  if (node_->code == code) return true;
  for (const Error& cause : node_->causes) {
    if (cause.HasCode(code)) return true;
  }
  return false;
}

// Checks this node before its causes, and causes in order, so an outer detail hides a deeper
// match. The node owns the result, which stays valid while some Error keeps that node alive.
const ErrorDetail* Error::FindDetail(bool (*matches)(const ErrorDetail*)) const {
  if (node_->detail && matches(node_->detail.get())) return node_->detail.get();
  for (const Error& cause : node_->causes) {
    if (const ErrorDetail* found = cause.FindDetail(matches)) return found;
  }
  return nullptr;
}

namespace detail {
void CheckFailed(const char* file, int line, const char* message) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, message);
  std::abort();
}
}  // namespace detail

}  // namespace vorn
