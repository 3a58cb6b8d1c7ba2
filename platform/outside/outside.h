#pragma once
// Outside: the outside world of one run as one record of references — the disk, the clock,
// child processes, HTTP, random bytes, the standard streams, the environment, the console for
// prompts, the process's id and what the system tells of the machine (host name, system name,
// network interfaces). The start-up (scripts/cmd/vorn/start.cpp) makes the one real
// bundle (SystemOutside) and hands it to every package's command registration and to every terminal;
// tests hand in FakeOutside (testing/), which holds every fake at once. Nothing else makes a
// process launcher, a clock or an HTTP client.

#include <concepts>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vorn::fs {
class FileSystem;
}
namespace vorn::clock {
class Clock;
}
namespace vorn::process {
class ProcessLauncher;
}
namespace vorn::net {
class Dialer;
class HttpClient;
class InterfaceAddresses;
}
namespace vorn::crypto {
class RandomSource;
}
namespace vorn::console {
class Console;
}
namespace vorn {
struct ProcessStreams;
}

namespace vorn::outside {

/// The environment variables a run sees.
class Environment {
 public:
  virtual ~Environment();
  /// The value of `name`, or nullopt when it is not set.
  virtual std::optional<std::string> Lookup(std::string_view name) const = 0;
};

/// A fact about the process that the system is asked for when it is first wanted and that is
/// kept from then on: a start asks only for the facts its command uses. A fake gives the value
/// itself. Copies share the one answer; reading is safe from any thread.
template <typename T>
class Fact {
 public:
  /// The fact as given (a fake's value).
  template <typename U>
    requires std::constructible_from<T, U&&>
  Fact(U&& value)  // NOLINT(google-explicit-constructor): a value stands for its fact
      : state_(std::make_shared<State>()) {
    state_->value.emplace(std::forward<U>(value));
  }
  /// The fact as `ask` tells it, asked once, on first use.
  static Fact Asked(std::function<T()> ask) {
    Fact fact;
    fact.state_->ask = std::move(ask);
    return fact;
  }

  const T& operator()() const {
    State& state = *state_;
    std::call_once(state.once, [&state] {
      if (!state.value) state.value.emplace(state.ask());
      state.ask = nullptr;
    });
    return *state.value;
  }

 private:
  struct State {
    std::once_flag once;
    std::function<T()> ask;
    std::optional<T> value;
  };
  Fact() : state_(std::make_shared<State>()) {}
  std::shared_ptr<State> state_;
};

/// What the system told of the program file of the process (/proc/self/exe) when first asked:
/// enough to tell one build of the program from another.
struct ProgramFile {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size_bytes = 0;
  int64_t modified_seconds = 0;
  int64_t modified_nanos = 0;
  int64_t changed_seconds = 0;
  int64_t changed_nanos = 0;
};

/// What uname(2) tells of the system: its name ("Linux", "Darwin") and the machine's hardware
/// ("x86_64", "aarch64").
struct SystemName {
  std::string system;
  std::string machine;
};

/// The interfaces of a record that is given none: it lists no address.
const net::InterfaceAddresses& NoInterfaceAddresses();
/// The dialer of a record that is given none: every dial fails with "dial: no network in
/// this outside world" (kUnavailable).
const net::Dialer& NoDialer();

/// Every member outlives the record's users: the start-up keeps the real objects for the
/// rest of the process, a test keeps its fakes for the test.
struct Outside {
  /// The whole disk ("/").
  fs::FileSystem& disk;
  clock::Clock& clock;
  process::ProcessLauncher& launcher;
  /// One client for every caller: each request carries its own limits (net::HttpRequest).
  net::HttpClient& http;
  crypto::RandomSource& random;
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  const Environment& env;
  /// The terminal a person sits at, for prompts (opened per prompt, never through the
  /// standard streams).
  console::Console& console;
  /// The id of the process (getpid(2)).
  Fact<int> pid = 0;
  /// The program file, or nullopt when the system would not say.
  Fact<std::optional<ProgramFile>> program = std::optional<ProgramFile>();
  /// The computer's host name (vorn::ProcessHostName); empty when the system would not say.
  Fact<std::string> host_name = std::string();
  /// The system's name and machine; both empty when the system would not say.
  Fact<SystemName> system_name = SystemName();
  /// The addresses of the machine's network interfaces, listed anew on each call.
  const net::InterfaceAddresses& interfaces = NoInterfaceAddresses();
  /// Outgoing connections of code that speaks its own protocol over them (the sandbox
  /// sidecars): Unix sockets and checked TCP addresses.
  const net::Dialer& dialer = NoDialer();
};

/// The process's own outside world, made once by the start-up over the disk it opened: the
/// system clock, the POSIX process launcher, the libcurl client (libcurl is opened on its
/// first request, not here), the system's random source, the process's standard streams and
/// environment (vorn::LookupProcessEnv), its controlling terminal as the console, its id,
/// program file, host name and system name, each asked for on first use, and the system's
/// listing of the network interfaces (getifaddrs(3)) and the system's dialer.
class SystemOutside {
 public:
  explicit SystemOutside(fs::FileSystem& disk);
  ~SystemOutside();
  SystemOutside(const SystemOutside&) = delete;
  SystemOutside& operator=(const SystemOutside&) = delete;

  const Outside& outside() const { return *outside_; }

 private:
  SystemOutside(fs::FileSystem& disk, const ProcessStreams& streams);
  struct Parts;
  std::unique_ptr<Parts> parts_;
  std::unique_ptr<const Outside> outside_;
};

}  // namespace vorn::outside
