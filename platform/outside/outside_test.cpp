/*
 * Checks the fake and the real record of the outside world, and the Fact type both use. References
 * in the records are compared by address with the objects behind them, so a copy or a mix-up would
 * fail, and several facts of the real record are compared with direct calls.
 */
#include "platform/outside/outside.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <ostream>
#include <thread>
#include <vector>

#include "platform/base/process_env.h"
#include "platform/clock/clock.h"
#include "platform/net/interface_addresses.h"
#include "platform/outside/testing/fake_outside.h"

namespace vorn::outside {
namespace {

TEST(FakeOutside, TheRecordReachesEveryFake) {
  testing::FakeOutside fake;
  const Outside& o = fake;
  EXPECT_EQ(&o.disk, &fake.disk);
  EXPECT_EQ(&o.clock, &fake.clock);
  EXPECT_EQ(&o.launcher, &fake.launcher);
  EXPECT_EQ(&o.http, &fake.http);
  EXPECT_EQ(&o.random, &fake.random);
  EXPECT_EQ(&o.interfaces, &fake.interfaces);
  EXPECT_EQ(o.pid(), 4242);
  o.out << "to out";
  o.err << "to err";
  EXPECT_EQ(fake.out.str(), "to out");
  EXPECT_EQ(fake.err.str(), "to err");

  // The same variable is read before and after set(), to show that lookups go to the live map and
  // not to a snapshot.
  EXPECT_EQ(o.env.Lookup("HOME"), std::nullopt);
  fake.env.set("HOME", "/home/test");
  EXPECT_EQ(o.env.Lookup("HOME"), "/home/test");

  std::array<unsigned char, 3> first{}, second{};
  o.random.Fill(first);
  // The second draw goes on where the first stopped: bytes 0 to 2, then 3 to 5.
  o.random.Fill(second);
  EXPECT_EQ(first, (std::array<unsigned char, 3>{0, 1, 2}));
  EXPECT_EQ(second, (std::array<unsigned char, 3>{3, 4, 5}));
}

TEST(Fact, IsAskedOnceOnFirstUseAndSharedByCopies) {
  std::atomic<int> asked = 0;
  const Fact<std::string> fact = Fact<std::string>::Asked([&asked] {
    ++asked;
    return std::string("answer");
  });
  const Fact<std::string> copy = fact;  // made before the first use: still one answer
  EXPECT_EQ(asked, 0);
  std::vector<std::thread> readers;
  // Even readers use the original and odd ones the copy, four each, so the first use is contested
  // across both objects.
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&fact, &copy, i] {
      EXPECT_EQ((i % 2 == 0 ? fact : copy)(), "answer");
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(asked, 1);
  // Equal addresses prove that both objects share one stored value and do not hold two equal ones.
  EXPECT_EQ(&fact(), &copy());

  const Fact<int> given = 7;  // a fake's value is never asked for
  EXPECT_EQ(given(), 7);
}

TEST(SystemOutside, StandsForTheProcess) {
  testing::FakeOutside fake;  // only for a disk to hand over
  const SystemOutside system(fake.disk);
  const Outside& o = system.outside();
  EXPECT_EQ(&o.disk, &fake.disk);
  EXPECT_EQ(o.pid(), ::getpid());
  EXPECT_EQ(o.host_name(), ProcessHostName());
  // The tests run on Linux.
  EXPECT_EQ(o.system_name().system, "Linux");
  EXPECT_FALSE(o.system_name().machine.empty());
  const Expected<std::vector<net::IpAddress>> addresses = o.interfaces.List();
  ASSERT_TRUE(addresses.has_value()) << addresses.error().message();
  EXPECT_FALSE(addresses->empty());
  EXPECT_EQ(o.env.Lookup("PATH"), LookupProcessEnv("PATH"));
  EXPECT_EQ(o.env.Lookup("VORN_SURELY_NOT_SET_ANYWHERE"), std::nullopt);
  EXPECT_TRUE(o.clock.IsSteadyClock());
  // ASSERT ends the test on nullopt, since the lines below dereference the optional.
  ASSERT_TRUE(o.program().has_value());
  EXPECT_GT(o.program()->size_bytes, 0);
  EXPECT_NE(o.program()->inode, 0u);
  std::array<unsigned char, 32> a{}, b{};
  o.random.Fill(a);
  o.random.Fill(b);
  // Two draws of 32 random bytes match by chance once in 2^256, so a match means the source
  // repeats itself.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace vorn::outside
