#pragma once
// Unix-domain and TCP sockets: dialling bounded by a context, listening, probing.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "packages/kit/context.h"
#include "packages/kit/net/conn.h"

namespace kit::net {

// Opens a stream connection to the unix-domain socket at path. The context bounds the connect;
// once connected the stream is independent of it.
std::unique_ptr<Conn> DialUnix(const Context& ctx, const std::string& path);
// Connects to host:port (a name is looked up; each address is tried in turn).
std::unique_ptr<Conn> DialTCP(const Context& ctx, const std::string& hostport);

// True when something accepts a connection on the unix socket at path within timeout.
bool ProbeUnix(const std::string& path, std::chrono::milliseconds timeout);

// Listens on the unix socket at path as it is (no probe, no removal of an old file). Closing the
// listener removes the socket file.
std::unique_ptr<Listener> ListenUnix(const std::string& path);

// The daemon's way to take a unix socket: create the folder owner-only (0700), fail with
// alreadyListening when something answers on the path within probe, else remove the stale file,
// listen, and make the socket file owner-only (0600; a failure there is ignored).
std::unique_ptr<Listener> ListenUnixExclusive(const std::string& path, std::chrono::milliseconds probe,
                                              const std::string& alreadyListening);

// Listens on TCP at host:port ("" host: every interface; port 0: any free port).
std::unique_ptr<Listener> ListenTCP(const std::string& hostport);

// Splits "host:port" or "[v6]:port" as Go's net.SplitHostPort does, with its error texts
// ("address %s: missing port in address", ...).
std::pair<std::string, std::string> SplitHostPort(std::string_view hostport);
// "host:port", with brackets around an IPv6 host.
std::string JoinHostPort(std::string_view host, std::string_view port);

// A stream over an open socket descriptor, owned from now on; network is "unix" or "tcp".
std::unique_ptr<Conn> WrapSocket(int fd, std::string network, std::string remote, std::string local);

}  // namespace kit::net
