#pragma once
// FilterFixture: a Docker filter served on a loopback listener of its own in front of a fake
// Engine, and a client of it; with the tar build contexts and the answer bodies the filter's
// tests compare.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/archive/tar.h"
#include "platform/net/conn.h"
#include "platform/net/http_fields.h"
#include "platform/net/stream_listener.h"
#include "scripts/sservices/aiworker/dockerfilter/filter.h"
#include "scripts/sservices/orchestrator/testing/fake_engine.h"
#include "testing/scoped_temp_dir.h"

namespace vorn::dockerfilter::testing {

/// One whole answer of the filter.
struct Answer {
  int status = 0;
  std::string content_type;
  std::string body;
};

class FilterFixture : public ::testing::Test {
 protected:
  /// Closes the listener and awaits its serving thread.
  void TearDown() override;

  /// The socket the fake Engine listens on, in dir_.
  std::string Socket() const;
  /// Starts the fake Engine on Socket().
  void StartEngine();
  /// Serves `filter` in place of the one running, whose serving thread ends first.
  void ServeFilter(Filter filter);

  /// A connection to the served filter; null (with a failure) when it cannot be made.
  std::unique_ptr<net::Conn> Connect() const;
  /// One whole exchange with the served filter, `body` (when not empty) sent with its length.
  Answer Send(std::string method, std::string target, net::HeaderFields fields = {},
              std::string body = "") const;

  vorn::testing::ScopedTempDir dir_{"dockerfilter"};
  std::unique_ptr<orchestrator::testing::FakeEngine> engine_;
  std::unique_ptr<Filter> filter_;
  std::unique_ptr<net::StreamListener> listener_;
  std::jthread server_;
};

/// One entry of a build context made for a test; an entry other than a file or directory
/// links to "target".
struct TarEntry {
  std::string name;
  std::string data;
  char type = archive::kTypeReg;
};
/// The tar stream of `entries`, in order, each with mode 0644.
std::string Tar(const std::vector<TarEntry>& entries);

/// The JSON body the filter answers a refusal or failure with: {"message": text} and a newline.
std::string Message(std::string_view text);

}  // namespace vorn::dockerfilter::testing
