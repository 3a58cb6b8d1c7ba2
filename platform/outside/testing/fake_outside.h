#pragma once
// FakeOutside: every fake of the outside world at once, for a test that hands an Outside to
// the code it tests: a FakeFileSystem standing for "/", a FakeClock, a FakeProcessLauncher, a
// FakeHttpClient, a random source that counts, string streams, an environment from a map, a
// FakeConsole and FakeInterfaceAddresses.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/clock/testing/fake_clock.h"
#include "platform/console/testing/fake_console.h"
#include "platform/crypto/crypto.h"
#include "platform/fs/testing/fake_file_system.h"
#include "platform/net/testing/fake_dialer.h"
#include "platform/net/testing/fake_http_client.h"
#include "platform/net/testing/fake_interface_addresses.h"
#include "platform/outside/outside.h"
#include "platform/process/testing/fake_process_launcher.h"

namespace vorn::outside::testing {

/// Bytes 0, 1, 2, … (wrapping at 256) across all draws, so a test can predict what it gets.
class CountingRandom final : public crypto::RandomSource {
 public:
  void Fill(std::span<unsigned char> out) override;

 private:
  std::atomic<std::uint8_t> next_{0};
};

/// The variables of a map; set() changes them while a test runs.
class MapEnvironment final : public Environment {
 public:
  MapEnvironment() = default;
  explicit MapEnvironment(std::map<std::string, std::string, std::less<>> vars)
      : vars_(std::move(vars)) {}
  std::optional<std::string> Lookup(std::string_view name) const override;
  void set(std::string name, std::string value);

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> vars_;  // guarded by mu_
};

/// The fakes are public members: a test sets them up and reads what they recorded;
/// outside() is the record over them. The process id is 4242, the host name "vorn-test-host",
/// the system "Linux" on "x86_64"; the interfaces list nothing until a test sets them.
class FakeOutside {
 public:
  FakeOutside();
  FakeOutside(const FakeOutside&) = delete;
  FakeOutside& operator=(const FakeOutside&) = delete;

  const Outside& outside() const { return outside_; }
  operator const Outside&() const { return outside_; }
  /// The same record with `disk` in place of the fake disk, for a test that runs against
  /// real files.
  Outside WithDisk(fs::FileSystem& disk) const;

  fs::FakeFileSystem disk{"/"};
  clock::FakeClock clock;
  process::FakeProcessLauncher launcher;
  net::testing::FakeHttpClient http;
  CountingRandom random;
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  MapEnvironment env;
  console::testing::FakeConsole console;
  net::testing::FakeInterfaceAddresses interfaces;
  net::testing::FakeDialer dialer;

 private:
  const Outside outside_;
};

}  // namespace vorn::outside::testing
