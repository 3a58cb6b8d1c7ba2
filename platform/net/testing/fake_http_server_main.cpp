// vorn_fake_http_server: the loopback fake server as a program, for end-to-end scripts that
// run the vorn binary against a scripted HTTP service.
//
//   vorn_fake_http_server [--https] ROUTE...
//
// ROUTE is TARGET=STATUS:BODY, or TARGET=STATUS:@FILE for a body read from FILE; several
// routes of one target are answered in turn, the last one repeating. The server prints its port on the first line of standard output, then reads
// commands from standard input: "requests" prints every request received so far, one line
// each ("METHOD TARGET BODY", line feeds in the body written as \n), then "end"; end of input
// or "quit" stops it.

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gosem/strings.h"
#include "platform/net/testing/fake_https_server.h"

namespace {

using vorn::net::testing::FakeHttpsServer;
using vorn::net::testing::FakeReply;
using vorn::net::testing::FakeRequest;
using vorn::net::testing::Scheme;

int Usage(std::string_view why) {
  std::cerr << "vorn_fake_http_server: " << why
            << "\nusage: vorn_fake_http_server [--https] TARGET=STATUS:BODY...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Scheme scheme = Scheme::kHttp;
  std::map<std::string, std::vector<FakeReply>> routes;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--https") {
      scheme = Scheme::kHttps;
      continue;
    }
    const size_t equals = arg.find('=');
    const size_t colon = arg.find(':', equals == std::string_view::npos ? 0 : equals);
    if (equals == std::string_view::npos || colon == std::string_view::npos) {
      return Usage("bad route " + std::string(arg));
    }
    FakeReply reply;
    const std::string_view status = arg.substr(equals + 1, colon - equals - 1);
    if (std::from_chars(status.data(), status.data() + status.size(), reply.status).ec !=
        std::errc{}) {
      return Usage("bad status in " + std::string(arg));
    }
    const std::string_view body = arg.substr(colon + 1);
    if (body.starts_with("@")) {
      std::ifstream file{std::string(body.substr(1)), std::ios::binary};
      if (!file) return Usage("cannot read " + std::string(body.substr(1)));
      reply.body.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } else {
      reply.body = std::string(body);
    }
    routes[std::string(arg.substr(0, equals))].push_back(std::move(reply));
  }
  auto server = FakeHttpsServer::Start(scheme);
  if (!server) {
    std::cerr << "vorn_fake_http_server: " << server.error().message() << "\n";
    return 1;
  }
  for (auto& [target, replies] : routes) (*server)->RouteQueue(target, std::move(replies));
  std::cout << (*server)->port() << std::endl;
  std::string command;
  while (std::getline(std::cin, command) && command != "quit") {
    if (command != "requests") continue;
    for (const FakeRequest& request : (*server)->requests()) {
      std::cout << request.method << ' ' << request.target << ' '
                << vorn::gosem::ReplaceAll(request.body, "\n", "\\n") << '\n';
    }
    std::cout << "end" << std::endl;
  }
  return 0;
}
