#pragma once
// The one error type of vorn: a value with a code, a message and a chain of causes, plus
// the helpers that build, wrap, join and inspect it, and the macros that pass it up.
//
// An Error is immutable and cheap to copy (one shared pointer); it may be handed between
// threads. Identity matters for sentinels: Is() compares the nodes of the chain, so a
// sentinel is one Error value made once and returned by reference.

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

namespace vorn {

/// The closed set of error codes, modelled on the canonical status codes. Code branches on
/// these, never on messages.
enum class ErrorCode {
  kUnknown,
  kInvalidArgument,
  kNotFound,
  kAlreadyExists,
  kPermissionDenied,
  kFailedPrecondition,
  kOutOfRange,
  kUnimplemented,
  kUnavailable,
  kResourceExhausted,
  kAborted,
  kDataLoss,
  kInternal,
  kCancelled,
  kDeadlineExceeded,
};

/// Typed extra data that an error node may carry; found again with Error::As<T>(). Derive
/// from it for errors that callers must recognise by type (the exit code of a failed child
/// process, a source location, a parser's captured output).
class ErrorDetail {
 public:
  virtual ~ErrorDetail();
};

/// A detail that asks the process to exit with a particular status (a failed child process
/// passes its own exit code through). The top-level handler exits with the code of the first
/// one found in the chain.
class ExitCodeDetail : public ErrorDetail {
 public:
  virtual int ExitCode() const = 0;
};

class Error {
 public:
  /// A new error with the given message and no cause.
  explicit Error(std::string message, ErrorCode code = ErrorCode::kUnknown);

  /// "context: cause" with the cause kept in the chain; the code is the cause's.
  [[nodiscard]] static Error Wrap(std::string_view context, const Error& cause);
  /// An error whose whole message is given (it usually embeds the cause's message, as a
  /// format with %w does) and whose chain holds the cause.
  [[nodiscard]] static Error WithCause(std::string message, const Error& cause);
  [[nodiscard]] static Error WithCause(std::string message, const Error& cause, ErrorCode code);
  /// Independent failures as one error: one message per line, every part still in the chain.
  /// Joining a single error gives that error itself.
  [[nodiscard]] static Error Join(std::span<const Error> errors);
  /// An error node that carries a typed detail; `cause` (optional) continues the chain.
  [[nodiscard]] static Error WithDetail(std::string message, ErrorCode code,
                                        std::shared_ptr<const ErrorDetail> detail,
                                        const Error* cause = nullptr);

  const std::string& message() const;
  ErrorCode code() const;
  /// The direct causes: none for a leaf, one for a wrap, several for a join.
  std::span<const Error> causes() const;
  /// The detail attached to this node only.
  const ErrorDetail* detail() const;

  /// True when `target` is this error or any error in its chain (node identity).
  bool Is(const Error& target) const;
  /// True when this error or any in its chain has the given code.
  bool HasCode(ErrorCode code) const;
  /// The first detail of type T found walking the chain depth-first, or nullptr.
  template <class T>
  const T* As() const;

  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  const ErrorDetail* FindDetail(bool (*matches)(const ErrorDetail*)) const;

  std::shared_ptr<const Node> node_;
};

template <class T>
using Expected = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message, ErrorCode code = ErrorCode::kUnknown) {
  return std::unexpected<Error>(Error(std::move(message), code));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// ---- canonical constructors ------------------------------------------------------------------
// Every error of a kind is built by one of these, so its code and shape are the same wherever it
// is made. The formats are fmt's ("{}"), checked when the call is compiled.

/// The rejection of a caller's input (code kInvalidArgument) with the given message.
[[nodiscard]] inline Error InvalidArgument(std::string message) {
  return Error(std::move(message), ErrorCode::kInvalidArgument);
}
/// The rejection of a caller's input (code kInvalidArgument), its message formatted.
template <class... Args>
  requires(sizeof...(Args) > 0)
[[nodiscard]] Error InvalidArgument(fmt::format_string<Args...> format, Args&&... args) {
  return InvalidArgument(fmt::format(format, std::forward<Args>(args)...));
}
/// Fail(InvalidArgument(...)): the failing return of a function that rejects its input.
inline std::unexpected<Error> FailInvalid(std::string message) {
  return Fail(InvalidArgument(std::move(message)));
}
template <class... Args>
  requires(sizeof...(Args) > 0)
std::unexpected<Error> FailInvalid(fmt::format_string<Args...> format, Args&&... args) {
  return Fail(InvalidArgument(fmt::format(format, std::forward<Args>(args)...)));
}

/// Error::Wrap with a formatted context: "context: cause", the cause kept in the chain and its
/// code kept.
template <class... Args>
[[nodiscard]] Error Wrapf(const Error& cause, fmt::format_string<Args...> context,
                          Args&&... args) {
  return Error::Wrap(fmt::format(context, std::forward<Args>(args)...), cause);
}

/// Success of a Status-returning function.
inline Status Ok() { return {}; }

/// A deliberate discard of an error: the reason documents why it is safe to drop.
template <class T>
void IgnoreError(const std::expected<T, Error>& result, std::string_view reason) {
  static_cast<void>(result);
  static_cast<void>(reason);
}

/// What the tool raises where a failure is "raised" rather than returned: a programming error
/// of the caller or an invariant of the model. The invocation step of the terminal turns it into
/// "command panic: %v". It carries either a text or an error; message() is its %v form.
class Panic {
 public:
  explicit Panic(std::string message) : message_(std::move(message)) {}
  explicit Panic(const Error& error) : message_(error.message()), error_(error) {}

  const std::string& message() const { return message_; }
  /// The raised error, when an error (and not a text) was raised.
  const Error* error() const { return error_ ? &*error_ : nullptr; }

 private:
  std::string message_;
  std::optional<Error> error_;
};

namespace detail {
[[noreturn]] void CheckFailed(const char* file, int line, const char* message);
inline Error WrapIf(std::string_view context, const Error& cause) {
  return context.empty() ? cause : Error::Wrap(context, cause);
}
}  // namespace detail

// ---- inline bodies ---------------------------------------------------------------------------

template <class T>
const T* Error::As() const {
  const ErrorDetail* found =
      FindDetail([](const ErrorDetail* d) { return dynamic_cast<const T*>(d) != nullptr; });
  return static_cast<const T*>(found);
}

}  // namespace vorn

/// Aborts with the file, line and message when an internal invariant does not hold.
#define VORN_CHECK(cond, message)                                   \
  do {                                                              \
    if (!(cond)) ::vorn::detail::CheckFailed(__FILE__, __LINE__, message); \
  } while (false)

#define VORN_CONCAT_INNER(a, b) a##b
#define VORN_CONCAT(a, b) VORN_CONCAT_INNER(a, b)

/// Evaluates a Status or Expected; on failure returns its error, wrapped with `context` when
/// `context` is a non-empty text ("context: cause").
#define VORN_TRY(expr, context)                                                            \
  do {                                                                                     \
    auto&& vorn_try_result = (expr);                                                       \
    if (!vorn_try_result) {                                                                \
      return ::std::unexpected(::vorn::detail::WrapIf((context), vorn_try_result.error())); \
    }                                                                                      \
  } while (false)

/// `decl = *expr` when expr holds a value; otherwise returns its error as VORN_TRY does.
#define VORN_ASSIGN_OR_RETURN(decl, expr, context) \
  VORN_ASSIGN_OR_RETURN_IMPL(VORN_CONCAT(vorn_assign_, __LINE__), decl, expr, context)
#define VORN_ASSIGN_OR_RETURN_IMPL(tmp, decl, expr, context)                         \
  auto tmp = (expr);                                                                 \
  if (!tmp) return ::std::unexpected(::vorn::detail::WrapIf((context), tmp.error())); \
  decl = std::move(*tmp)
