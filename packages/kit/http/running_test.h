#pragma once
// A server for the HTTP tests: it serves a handler on a listener in the background until
// destroyed.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "packages/kit/http/server.h"
#include "packages/kit/net/socket.h"

namespace kit::http {

struct Running {
  std::unique_ptr<net::Listener> l;
  Server srv;
  std::thread t;
  Running(std::unique_ptr<net::Listener> lis, Handler h, ServerOptions o = {})
      : l(std::move(lis)), srv(std::move(h), std::move(o)) {
    t = std::thread([this] { srv.Serve(*l); });
  }
  // On a fresh loopback TCP port.
  explicit Running(Handler h) : Running(net::ListenTCP("127.0.0.1:0"), std::move(h)) {}
  ~Running() {
    srv.Shutdown(std::chrono::seconds(5));
    t.join();
  }
  std::string base(std::string_view scheme = "http") const { return std::string(scheme) + "://" + l->Address(); }
};

}  // namespace kit::http
