// Beast's WebSocket stream runs over a connection taken from the server and over a dialled one.
#include <gtest/gtest.h>

#include <thread>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "packages/kit/http/router.h"
#include "packages/kit/http/server.h"
#include "packages/kit/net/beast_stream.h"
#include "packages/kit/net/socket.h"

namespace kit::http {
namespace {

namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;

TEST(WebSocket, EchoesOverATakenConnection) {
  Router r;
  r.Handle("GET /v1/shells/{name}/ws", [](Request& q, Response& w) {
    bhttp::request<bhttp::empty_body> up;
    up.method_string(q.method);
    up.target(q.target);
    up.version(11);
    for (auto& [k, v] : q.headers) up.insert(k, v);
    auto h = w.Hijack();
    ASSERT_TRUE(h);
    net::BeastStream s(*h->conn);
    websocket::stream<net::BeastStream&> ws(s);
    ws.accept(up);
    boost::beast::flat_buffer buf;
    ws.read(buf);
    ws.text(true);
    ws.write(boost::asio::buffer("echo:" + boost::beast::buffers_to_string(buf.data())));
    ws.close(websocket::close_code::normal);
  });
  auto l = net::ListenTCP("127.0.0.1:0");
  Server srv(r);
  std::thread serving([&] { srv.Serve(*l); });

  auto c = net::DialTCP(Context(), l->Address());
  net::BeastStream s(*c);
  websocket::stream<net::BeastStream&> ws(s);
  ws.handshake(l->Address(), "/v1/shells/main/ws");
  ws.write(boost::asio::buffer(std::string("hello")));
  boost::beast::flat_buffer buf;
  ws.read(buf);
  EXPECT_EQ(boost::beast::buffers_to_string(buf.data()), "echo:hello");
  boost::system::error_code ec;
  ws.read(buf, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(ws.reason().code, websocket::close_code::normal);

  srv.Shutdown(std::chrono::seconds(5));
  serving.join();
}

}  // namespace
}  // namespace kit::http
