#pragma once
// The hub tunnel: one WebSocket to the hub carrying a yamux session in which the hub opens the
// streams and this side serves HTTP/1.1 on each of them.
#include <chrono>
#include <functional>
#include <string>

#include "packages/kit/context.h"
#include "packages/kit/http/server.h"
#include "packages/kit/log.h"
#include "packages/tunnel/yamux.h"

namespace tunnel {

// A refusal by the hub after which reconnecting the same way makes no sense.
class FatalError : public kit::Error {
 public:
  FatalError(int code, std::string reason);
  int Code;
  std::string Reason;
};

// The tunnel's WebSocket address for a hub address.
std::string WebSocketURL(std::string hub);

// What a session is made of; the defaults are the tunnel's own settings.
struct Options {
  yamux::Config mux = {
      .acceptBacklog = 256,
      .maxStreams = 512,
      .maxQueuedFrames = 16384,
      .enableKeepAlive = true,
      .keepAliveInterval = std::chrono::seconds(20),
      .connectionWriteTimeout = std::chrono::seconds(30),
      .maxStreamWindowSize = 256 * 1024,
      .streamOpenTimeout = std::chrono::seconds(75),
      .streamCloseTimeout = std::chrono::seconds(300),
  };
  std::chrono::milliseconds handshakeTimeout{30000};
  size_t readLimit = 4 << 20;
  std::chrono::milliseconds headerTimeout{60000};
  // How long a stream may wait for its next request before it is closed.
  std::chrono::milliseconds idleTimeout{60000};
};

// Runs one session, from opening the WebSocket to its end, calling onUp once it serves. It
// always ends by throwing: a FatalError, the context's error, why the session ended (the hub's
// close, a keep-alive time-out, a protocol error...), or "the tunnel closed" when nothing says.
[[noreturn]] void Serve(const kit::Context& ctx, const std::string& hub, const std::string& key,
                        kit::http::Handler handler, std::function<void()> onUp = nullptr, const Options& o = {});

// Runs sessions again and again until ctx ends or the hub refuses the device for good.
void Keep(const kit::Context& ctx, const std::string& hub, const std::string& key, kit::http::Handler handler,
          kit::Logger& log, const Options& o = {});

// Keep's loop over any session runner: serve runs one session and throws why it ended; sleep
// waits and gives false when ctx ended; now is the clock for a session's length.
void KeepWith(const kit::Context& ctx, const std::string& hub,
              const std::function<void(std::function<void()> onUp)>& serve,
              const std::function<bool(std::chrono::milliseconds)>& sleep,
              const std::function<std::chrono::steady_clock::time_point()>& now, kit::Logger& log);

}  // namespace tunnel
