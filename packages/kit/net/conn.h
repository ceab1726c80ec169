#pragma once
// Byte streams and listeners: every transport (unix socket, TCP, TLS, a pipe, a tunnel stream)
// looks the same to the HTTP code above it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "packages/kit/context.h"

namespace kit::net {

// A connected, blocking byte stream. ReadSome and WriteSome are called from one thread at a
// time each; Shutdown may be called from any thread and wakes both.
class Conn {
 public:
  virtual ~Conn() = default;
  // Up to n bytes; 0 at the end of the stream. Throws kit::Error on failure.
  virtual size_t ReadSome(void* buf, size_t n) = 0;
  // Writes at least one byte; throws kit::Error on failure.
  virtual size_t WriteSome(const void* buf, size_t n) = 0;
  // Ends both directions so that blocked calls return; safe from another thread.
  virtual void Shutdown() = 0;
  // Ends only our sending side (the peer reads the end of the stream).
  virtual void CloseWrite() { Shutdown(); }
  // "unix", "tcp", "npipe" or the name of another transport.
  virtual std::string Network() const = 0;
  virtual std::string RemoteAddress() const { return ""; }
  virtual std::string LocalAddress() const { return ""; }
  // Limits each blocking read (zero: none). Transports without timers may ignore it.
  virtual void SetReadTimeout(std::chrono::milliseconds) {}
  // Bounds what the transport queues for sending, so that writes to a peer that stops reading
  // back up soon instead of filling a large buffer first. Transports without one ignore it.
  virtual void SetSendBuffer(size_t bytes) { (void)bytes; }
  // Waits until data can be read, the peer closed or d passed (zero: no limit); false on a timeout.
  virtual bool WaitReadable(std::chrono::milliseconds d) { (void)d; return true; }
  // fn runs (on another thread) when the peer closes or resets the connection while we are
  // not reading. The returned handle ends the watch when destroyed. nullptr: not supported.
  virtual std::shared_ptr<void> OnHangup(std::function<void()> fn) { (void)fn; return nullptr; }
  // The user id of the process at the other end of a local socket; none where the transport
  // cannot tell.
  virtual std::optional<uint32_t> PeerUID() const { return std::nullopt; }

  // Writes all of data or throws.
  void WriteAll(const void* data, size_t n);
  void WriteAll(std::string_view s) { WriteAll(s.data(), s.size()); }
};

class Listener {
 public:
  virtual ~Listener() = default;
  // Blocks for the next connection. After Close it throws a kit::Error of kind Closed.
  virtual std::unique_ptr<Conn> Accept() = 0;
  // Stops accepting (wakes a blocked Accept); safe from another thread.
  virtual void Close() = 0;
  // "unix", "tcp" or "npipe".
  virtual std::string Network() const = 0;
  // The socket path, host:port (with the port chosen) or the pipe path.
  virtual std::string Address() const = 0;
};

// Closes a listener and swallows a failure: for destructors and cleanup paths.
void CloseQuietly(Listener* l) noexcept;

}  // namespace kit::net
