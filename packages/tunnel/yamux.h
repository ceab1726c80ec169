#pragma once
// The server side of a yamux session: the peer opens streams over one byte stream, and each
// accepted stream is a kit::net::Conn of its own.
//
// Frames are a 12-byte header (version 0, type, flags, stream id, length; big-endian) and, for
// data, the payload. Each frame goes to the transport in one write, so a transport that keeps
// message boundaries (a WebSocket) carries whole frames.
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "packages/kit/context.h"
#include "packages/kit/net/conn.h"

namespace tunnel::yamux {

inline constexpr uint32_t initialStreamWindow = 256 * 1024;
inline constexpr size_t headerSize = 12;

enum class Type : uint8_t { Data = 0, WindowUpdate = 1, Ping = 2, GoAway = 3 };

enum Flag : uint16_t { SYN = 1, ACK = 2, FIN = 4, RST = 8 };

enum GoAwayCode : uint32_t { goAwayNormal = 0, goAwayProtocolError = 1, goAwayInternalError = 2 };

struct Header {
  uint8_t version = 0;
  Type type = Type::Data;
  uint16_t flags = 0;
  uint32_t streamID = 0;
  uint32_t length = 0;

  std::string Encode() const;
  // From exactly headerSize bytes.
  static Header Decode(std::string_view b);
  bool operator==(const Header&) const = default;
};

struct Config {
  // Streams the peer opened that are not accepted yet; more are reset.
  int acceptBacklog = 256;
  // Streams open at once (accepted or waiting); the peer's next ones are reset. Zero: no cap.
  size_t maxStreams = 1024;
  // Frames waiting to be written; a peer that lets more pile up (it reads nothing while it
  // makes us answer) ends the session.
  size_t maxQueuedFrames = 16384;
  bool enableKeepAlive = true;
  std::chrono::milliseconds keepAliveInterval{30000};
  // How long one frame may wait to be written, and a ping for its answer.
  std::chrono::milliseconds connectionWriteTimeout{10000};
  // The most a stream lets the peer send ahead of what it has read.
  uint32_t maxStreamWindowSize = initialStreamWindow;
  // For streams this side opens; a server only accepts, so it never waits for an answer.
  std::chrono::milliseconds streamOpenTimeout{75000};
  // How long a stream we closed waits for the peer's close before it is reset.
  std::chrono::milliseconds streamCloseTimeout{300000};
};

class Session : public kit::net::Listener {
 public:
  // Takes the transport and starts the session's reader, writer and keep-alive tasks.
  Session(std::unique_ptr<kit::net::Conn> conn, Config cfg);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The next stream the peer opened. Once the session has ended it throws a kit::Error of kind
  // Closed ("session shutdown"); when ctx ends first, the context's error.
  std::unique_ptr<kit::net::Conn> Accept(const kit::Context& ctx);
  // As above, until the session ends.
  std::unique_ptr<kit::net::Conn> Accept() override;
  // Tells the peer (go-away), ends every stream and the transport. After the session ended by
  // itself it returns once that end is complete (its go-away written, the transport cut).
  void Close() override;
  std::string Network() const override { return "yamux"; }
  std::string Address() const override { return "yamux"; }

  bool IsClosed() const;
  // Why the session ended by itself (transport failure, protocol error, keep-alive time-out);
  // null while it runs or after Close.
  std::exception_ptr Err() const;
  // Streams open now.
  size_t NumStreams() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace tunnel::yamux
