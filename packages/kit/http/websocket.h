#pragma once
// WebSocket connections over any transport, for both sides. Writes may come from several
// threads at once; one thread reads.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "packages/kit/context.h"
#include "packages/kit/http/client.h"
#include "packages/kit/http/headers.h"
#include "packages/kit/http/server.h"

namespace kit::http {

// A server's refusal of the opening handshake, with the HTTP status it answered.
class HandshakeError : public Error {
 public:
  HandshakeError(const std::string& message, int status) : Error(message), status(status) {}
  int status;
};

// The HTTP status of a refused opening handshake somewhere in the error's causes; 0 when none.
int RefusedStatus(std::exception_ptr e);

class WebSocket {
 public:
  enum class Kind { Text, Binary };
  struct Message {
    Kind kind = Kind::Text;
    std::string data;
  };

  WebSocket();
  WebSocket(WebSocket&&) noexcept;
  WebSocket& operator=(WebSocket&&) noexcept;
  ~WebSocket();

  // True when the request asks for a WebSocket upgrade.
  static bool IsUpgrade(const Request& r);
  // Server side: takes the connection and completes the handshake, adding extra to the 101
  // answer. A request that is no upgrade throws before anything was written (the caller answers).
  static WebSocket Accept(Request& r, Response& w, const Headers& extra = {});
  // Client side: opens ws:// or wss:// (through o.dial when set, else TCP, with TLS for wss),
  // sending headers with the handshake, which ctx bounds. A refused handshake throws, wrapped,
  // a HandshakeError "websocket: bad handshake (STATUS)".
  static WebSocket Dial(const Context& ctx, const std::string& url, const Headers& headers = {},
                        const ClientOptions& o = {});

  // The largest message Read accepts (a larger one fails the connection); default 16 MiB.
  void SetReadLimit(size_t bytes);
  // Bounds every later write (a message, a ping, the close frame): one the peer has not taken
  // within limit cuts the transport, so a peer that stops reading frees its writers. Zero: none.
  void SetWriteLimit(Clock::duration limit);
  // Bounds the transport's send buffer (where it has one), so that the write limit is reached
  // after little output rather than after megabytes of it.
  void SetSendBuffer(size_t bytes);
  // From now on sends a ping every `every` and cuts the transport when its pong has not come
  // within `wait` (or the ping fails), which ends a blocked Read. Pongs still reach OnPong.
  // Its task ends with Shutdown or the socket.
  void KeepAlive(Clock::duration every, Clock::duration wait);
  // The next data message. Pings are answered on the way, pongs go to OnPong. The peer's close
  // throws kind Closed: "websocket: close 1000" (and ": reason" when it gave one).
  Message Read();
  // One whole message; safe from any thread, serialised with Read's own answers.
  void Write(Kind kind, std::string_view data);
  void WriteText(std::string_view data) { Write(Kind::Text, data); }
  void Ping(std::string_view payload = {});
  // Sends the close frame; Read then ends with the peer's answer.
  void Close(int code, std::string_view reason = {});
  // Cuts the transport: wakes a blocked Read or Write (the cancel path; any thread). Ends the
  // keep-alive too.
  void Shutdown();
  // Runs on the reading thread for each pong.
  void OnPong(std::function<void(std::string_view)> fn);
  // The close frame received: its code (0 before one came) and reason.
  int CloseCode() const;
  std::string CloseReason() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kit::http
