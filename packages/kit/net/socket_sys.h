#pragma once
// What each system's socket file (socket_posix.cpp, socket_windows.cpp) gives the shared one
// (socket.cpp): sockets as plain handles, and calls that fail as POSIX's do, -1 with errno in
// POSIX's words, so the dial loops and their texts are written once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "packages/kit/context.h"
#include "packages/kit/net/conn.h"

namespace kit::net::sys {

// A descriptor, or Winsock's SOCKET.
using Socket = intptr_t;
inline constexpr Socket kNoSocket = -1;
using IPEndpoint = boost::asio::ip::tcp::endpoint;

// The room for a unix socket's path, its final zero included, on both systems.
inline constexpr size_t kUnixPathRoom = 108;

// Where a socket connects or binds: a unix socket's path, or an IP endpoint.
struct Address {
  bool local = false;
  std::string path;
  IPEndpoint ip;
};

// A lookup that found nothing, as Resolve returns it.
inline constexpr int kNoSuchHost = -1;
// The TCP endpoints of host and a numeric port; passive ones to listen on, where an empty host is
// every interface. 0, kNoSuchHost, or the errno of a lookup the system could not make.
int Resolve(const std::string& host, const std::string& port, bool passive, std::vector<IPEndpoint>& out);

// A blocking stream socket for a's family, never inherited by children.
Socket NewSocket(const Address& a);
void CloseSocket(Socket s);
// Connects, waiting on ctx: 0, an errno value, or -1 when ctx ended first. The socket blocks
// again afterwards.
int ConnectWithin(const Context& ctx, Socket s, const Address& a);
// Binds; a TCP listener's socket gets its port to itself first, and both IP versions when
// dualStack is set.
int Bind(Socket s, const Address& a, bool dualStack);
int Listen(Socket s);
// Sends small writes at once.
void SetNoDelay(Socket s);
int LocalAddress(Socket s, IPEndpoint& out);

// The stream and listener of an open socket, owned from now on.
std::unique_ptr<Conn> NewConn(Socket s, std::string network, std::string remote, std::string local);
std::unique_ptr<Listener> NewListener(Socket s, std::string network, std::string address, bool unlinkOnClose);

// Where the system has no unix sockets, what stands in for them; nullptr where it has them.
std::unique_ptr<Conn> DialUnixStandIn(const Context& ctx, const std::string& path);
std::unique_ptr<Listener> ListenUnixStandIn(const std::string& path);

// "host:port" of an endpoint, as Go writes it ("[::1]:80").
std::string IPText(const IPEndpoint& ep);
// The endpoint of an IP socket address the system filled in, and its text ("" for another family).
IPEndpoint EndpointOf(const void* sockaddr, size_t len);
std::string SockaddrText(const void* sockaddr, size_t len);

}  // namespace kit::net::sys
