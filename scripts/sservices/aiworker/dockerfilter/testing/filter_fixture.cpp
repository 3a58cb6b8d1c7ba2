/*
 * Runs a filter on its own loopback listener and thread, and talks to it over real connections.
 * ServeFilter puts the filter, the listener and the thread in place; Send then opens one
 * connection per exchange and gathers the answer. The thread and the handler hold raw pointers to
 * the listener and the filter, so shutting down means closing the listener, joining the thread,
 * and only then replacing either object.
 */
#include "scripts/sservices/aiworker/dockerfilter/testing/filter_fixture.h"

#include <gmock/gmock.h>

#include <utility>

#include "platform/base/byte_stream.h"
#include "platform/json/writer.h"
#include "platform/net/dialer.h"
#include "platform/net/http_exchange.h"
#include "testing/expected_matchers.h"

namespace vorn::dockerfilter::testing {

using vorn::testing::IsOk;

void FilterFixture::TearDown() {
  // Closing comes first because it makes Serve return. Assigning an empty jthread joins the old
  // one, and its stop request reaches nobody, so the reverse order would wait forever. The
  // listener is null in tests that serve no filter.
  if (listener_) listener_->Close();
  server_ = std::jthread();
}

std::string FilterFixture::Socket() const { return dir_.path() + "/docker.sock"; }

void FilterFixture::StartEngine() {
  auto engine = orchestrator::testing::FakeEngine::Start(Socket());
  ASSERT_THAT(engine, IsOk());
  engine_ = *std::move(engine);
}

void FilterFixture::ServeFilter(Filter filter) {
  if (listener_) {
    listener_->Close();
    server_ = std::jthread();  // joins the serving thread
  }
  // The old handler points at the previous filter, so this may run only after the join above.
  filter_ = std::make_unique<Filter>(std::move(filter));
  auto listener = net::StreamListener::Listen(
      {}, [served = filter_.get()](net::ServerResponse& w, net::ServerRequest& r) {
        served->ServeHTTP(w, r);
      });
  ASSERT_THAT(listener, IsOk());
  listener_ = *std::move(listener);
  server_ = std::jthread([served = listener_.get()] {
    IgnoreError(served->Serve(), "the test closes the listener");
  });
}

std::unique_ptr<net::Conn> FilterFixture::Connect() const {
  auto conn = net::SystemDialer().DialTcp(Context::Background(),
                                          "127.0.0.1:" + std::to_string(listener_->port()), {});
  EXPECT_THAT(conn, IsOk());
  return conn ? *std::move(conn) : nullptr;
}

Answer FilterFixture::Send(std::string method, std::string target, net::HeaderFields fields,
                           std::string body) const {
  std::unique_ptr<net::Conn> conn = Connect();
  if (!conn) return {};
  StringReader reader(body);
  // Taken before method is moved from below. An answer to HEAD may state a length yet carries no
  // body, so the reader has to be told.
  const bool head = method == "HEAD";
  EXPECT_THAT(net::WriteRequest(Context::Background(), *conn,
                                {.method = std::move(method),
                                 .target = std::move(target),
                                 .host = "filter",
                                 .fields = std::move(fields)},
                                &reader, static_cast<std::int64_t>(body.size())),
              IsOk());
  auto response = net::ReadResponse(Context::Background(), *conn, {.head_request = head});
  EXPECT_THAT(response, IsOk());
  if (!response) return {};
  Answer answer{.status = response->status,
                .content_type = net::FieldValue(response->fields, "Content-Type")};
  char buffer[4096];
  for (;;) {
    const Expected<std::size_t> n = response->body->Read(buffer);
    // A failed read ends the loop just as the end of the body does, and what arrived until then is
    // kept.
    if (!n || *n == 0) break;
    answer.body.append(buffer, *n);
  }
  return answer;
}

std::string Tar(const std::vector<TarEntry>& entries) {
  std::string out;
  StringWriter sink(out);
  archive::TarWriter tar(sink);
  for (const TarEntry& e : entries) {
    // Only a regular file declares a size, and exactly that many bytes must follow its header;
    // directories and links have a header alone.
    const bool has_data = e.type == archive::kTypeReg;
    EXPECT_THAT(tar.WriteHeader({.type = e.type,
                                 .name = e.name,
                                 .link_name = has_data || e.type == archive::kTypeDir ? "" : "target",
                                 .size = has_data ? static_cast<std::int64_t>(e.data.size()) : 0,
                                 .mode = 0644}),
                IsOk());
    if (has_data) {
      EXPECT_THAT(tar.Write(e.data), IsOk());
    }
  }
  // Close completes the archive in out through the sink, so it has to precede the return.
  EXPECT_THAT(tar.Close(), IsOk());
  return out;
}

std::string Message(std::string_view text) {
  return json::Write(json::Object{{"message", json::Value(std::string(text))}},
                     {.final_newline = true});
}

}  // namespace vorn::dockerfilter::testing
