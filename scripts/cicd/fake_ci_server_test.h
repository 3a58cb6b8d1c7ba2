#pragma once
// A loopback stand-in for the CI server in this package's tests: a platform Listener on
// 127.0.0.1 that records every call and answers each action as the test scripted it (200 and
// "{}" unless told otherwise), and a real HTTP client to reach it.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/error.h"
#include "platform/http/http.h"
#include "platform/net/http_client.h"
#include "platform/net/listener.h"

namespace vorn::cicd::testing {

class FakeCIServer {
 public:
  struct Call {
    std::string url;  // path and query
    std::string action;
    std::string body;
    std::string authorization;
    std::string content_type;
  };
  struct Answer {
    int status = 200;
    std::string body = "{}";
    std::string location;
  };

  FakeCIServer() {
    auto handler = std::make_shared<http::HandlerFunc>(
        [this](http::ResponseWriter& w, const http::Request& r) { Serve(w, r); });
    Expected<std::unique_ptr<net::Listener>> started = net::Listener::Start(handler, {});
    VORN_CHECK(started.has_value(), "cannot start the fake CI server");
    listener_ = std::move(*started);
    Expected<std::unique_ptr<net::HttpClient>> client = net::NewCurlHttpClient({});
    VORN_CHECK(client.has_value(), "cannot make an HTTP client");
    client_ = std::move(*client);
  }
  ~FakeCIServer() { listener_->Shutdown(); }

  /// "http://127.0.0.1:PORT".
  std::string origin() const { return listener_->Url(""); }
  net::HttpClient& client() { return *client_; }

  /// How `action` is answered from now on.
  void Set(const std::string& action, Answer answer) {
    std::scoped_lock lock(mu_);
    answers_[action] = std::move(answer);
  }
  /// Called on the server's thread at every call, before it is answered.
  void OnCall(std::function<void(const Call&)> hook) {
    std::scoped_lock lock(mu_);
    hook_ = std::move(hook);
  }
  std::vector<Call> calls() const {
    std::scoped_lock lock(mu_);
    return calls_;
  }
  std::vector<Call> calls(const std::string& action) const {
    std::vector<Call> out;
    for (const Call& call : calls()) {
      if (call.action == action) out.push_back(call);
    }
    return out;
  }

 private:
  void Serve(http::ResponseWriter& w, const http::Request& r) {
    Call call{.url = r.URL,
              .action = r.URL.substr(r.URL.rfind('/') + 1),
              .body = r.Body,
              .authorization = r.header.Get("Authorization"),
              .content_type = r.header.Get("Content-Type")};
    Answer answer;
    std::function<void(const Call&)> hook;
    {
      std::scoped_lock lock(mu_);
      calls_.push_back(call);
      if (auto found = answers_.find(call.action); found != answers_.end()) answer = found->second;
      hook = hook_;
    }
    if (hook) hook(call);
    if (!answer.location.empty()) w.header().Set("Location", answer.location);
    w.WriteHeader(answer.status);
    IgnoreError(w.Write(answer.body), "a client that went away needs no answer");
  }

  mutable std::mutex mu_;
  std::map<std::string, Answer> answers_;     // guarded by mu_
  std::vector<Call> calls_;                   // guarded by mu_
  std::function<void(const Call&)> hook_;     // guarded by mu_
  std::unique_ptr<net::Listener> listener_;
  std::unique_ptr<net::HttpClient> client_;
};

}  // namespace vorn::cicd::testing
