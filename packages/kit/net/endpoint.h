#pragma once
// Local endpoint texts ("unix:///run/x.sock", "tcp://127.0.0.1:3970", "npipe:////./pipe/name",
// "http://...", "https://...") and the Windows pipe path rule both programs share.
#include <memory>
#include <string>
#include <string_view>

#include "packages/kit/context.h"
#include "packages/kit/net/conn.h"

namespace kit::net {

enum class Scheme { Unix, Npipe, Tcp, Http, Https };

struct Endpoint {
  Scheme scheme;
  std::string text;     // the endpoint as given
  // unix: the socket path; npipe: the pipe path (PipePath); tcp: host:port as written;
  // http and https: the URL with every trailing "/" removed.
  std::string address;
};

// Tests the forms in order, prefixes matched exactly in lower case. Throws "empty endpoint",
// "unix endpoint %q has no path" or "unsupported endpoint %q" (kind Invalid).
Endpoint ParseEndpoint(std::string_view text);

// "localhost" or a loopback IP address (127/8, ::1, IPv4-mapped loopback), without brackets.
bool LoopbackHost(std::string_view host);

// The pipe path of a npipe endpoint: drop "npipe://", then a leading "//./pipe/", then a leading
// "./pipe/", then every leading "/" and "\", and put `\\.\pipe\` in front.
std::string PipePath(std::string_view endpoint);

// Windows named pipes. Elsewhere a pipe is an owner-only unix socket at PipeSocketPath, so
// that endpoints that name a pipe work the same way.
struct PipeOptions {
  std::string sddl = "D:P(A;;GA;;;OW)";  // owner only, nothing inherited
  size_t inBuffer = 65536;
  size_t outBuffer = 65536;
};
// Off Windows: the socket that stands in for a pipe path, one per name and account, in the
// folder "qorv-pipes" under $XDG_RUNTIME_DIR, else under the cache folder.
std::string PipeSocketPath(std::string_view pipePath);
// Opens the pipe, retrying a busy one until ctx ends.
std::unique_ptr<Conn> DialPipe(const Context& ctx, const std::string& path);
// Creates the first instance of the name exclusively; each accepted client gets its own instance.
std::unique_ptr<Listener> ListenPipe(const std::string& path, const PipeOptions& o = {});

}  // namespace kit::net
