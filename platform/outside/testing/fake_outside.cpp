/*
 * Implements fakes that a test can steer while the code under test runs, and the record that
 * refers to them.
 */
#include "platform/outside/testing/fake_outside.h"

namespace vorn::outside::testing {

void CountingRandom::Fill(std::span<unsigned char> out) {
  // fetch_add returns the value before the addition, and the 8-bit counter goes from 255 back to
  // 0. Each step is atomic, so concurrent draws share out one sequence without taking the same
  // step twice.
  for (unsigned char& byte : out) byte = next_.fetch_add(1);
}

std::optional<std::string> MapEnvironment::Lookup(std::string_view name) const {
  const std::scoped_lock lock(mu_);
  const auto found = vars_.find(name);
  if (found == vars_.end()) return std::nullopt;
  return found->second;
}

void MapEnvironment::set(std::string name, std::string value) {
  const std::scoped_lock lock(mu_);
  vars_.insert_or_assign(std::move(name), std::move(value));
}

// The program file is left out and so keeps its default, nullopt.
FakeOutside::FakeOutside()
    : outside_{.disk = disk,
               .clock = clock,
               .launcher = launcher,
               .http = http,
               .random = random,
               .in = in,
               .out = out,
               .err = err,
               .env = env,
               .console = console,
               .pid = 4242,
               .host_name = "vorn-test-host",
               .system_name = SystemName{.system = "Linux", .machine = "x86_64"},
               .interfaces = interfaces,
               .dialer = dialer} {}

// References cannot be rebound, so the record is rebuilt member by member. A member with a default
// that is left out here would silently fall back to it. The result refers to this object's fakes
// and must not outlive them.
Outside FakeOutside::WithDisk(fs::FileSystem& real_disk) const {
  return Outside{.disk = real_disk,
                 .clock = outside_.clock,
                 .launcher = outside_.launcher,
                 .http = outside_.http,
                 .random = outside_.random,
                 .in = outside_.in,
                 .out = outside_.out,
                 .err = outside_.err,
                 .env = outside_.env,
                 .console = outside_.console,
                 .pid = outside_.pid,
                 .program = outside_.program,
                 .host_name = outside_.host_name,
                 .system_name = outside_.system_name,
                 .interfaces = outside_.interfaces,
                 .dialer = outside_.dialer};
}

}  // namespace vorn::outside::testing
