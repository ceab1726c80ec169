#pragma once
// Lets Beast's synchronous HTTP and WebSocket code run over any kit::net::Conn.
#include <exception>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "packages/kit/net/conn.h"
#include "packages/kit/task.h"

namespace kit::net {

// Synchronous use only: the executor exists because Beast's WebSocket stream wants one for its
// timers, and it never runs anything.
class BeastStream {
 public:
  using executor_type = boost::asio::io_context::executor_type;

  explicit BeastStream(Conn& c) : c_(&c) {}
  // With a write lock each write_some writes all its buffers under it, so writes from several
  // threads never interleave inside one call. While *muted is true, writes are dropped.
  BeastStream(Conn& c, std::recursive_mutex* writeLock, const bool* muted) : c_(&c), lock_(writeLock), muted_(muted) {}

  executor_type get_executor() {
    static boost::asio::io_context* idle = new boost::asio::io_context();
    return idle->get_executor();
  }

  template <class Buffers>
  size_t read_some(const Buffers& b) {
    boost::system::error_code ec;
    size_t n = read_some(b, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class Buffers>
  size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    ec = {};
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b(*it);
      if (b.size() == 0) continue;
      try {
        if (deadline_) {
          // Each read gets what is left of the whole limit, so a trickle cannot stretch it.
          auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
          if (left.count() <= 0) throw Error("read: i/o timeout", ErrorKind::Timeout);
          c_->SetReadTimeout(left);
        }
        size_t n = c_->ReadSome(b.data(), b.size());
        if (n == 0) ec = boost::asio::error::eof;
        return n;
      } catch (...) {
        err_ = std::current_exception();
        ec = boost::asio::error::connection_reset;
        return 0;
      }
    }
    return 0;
  }

  template <class Buffers>
  size_t write_some(const Buffers& b) {
    boost::system::error_code ec;
    size_t n = write_some(b, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class Buffers>
  size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    ec = {};
    std::unique_lock<std::recursive_mutex> hold;
    if (lock_) hold = std::unique_lock<std::recursive_mutex>(*lock_);
    if (muted_ && *muted_) return boost::asio::buffer_size(buffers);
    size_t total = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::const_buffer b(*it);
      try {
        if (lock_) {
          c_->WriteAll(b.data(), b.size());
          total += b.size();
          continue;
        }
        if (b.size() == 0) continue;
        return c_->WriteSome(b.data(), b.size());
      } catch (...) {
        err_ = std::current_exception();
        ec = boost::asio::error::broken_pipe;
        return total;
      }
    }
    return total;
  }

  // Reads after d fail with a timeout; none: no limit of the stream's own (the transport's
  // read timeout is left as it was last set).
  void SetReadDeadline(std::optional<std::chrono::steady_clock::time_point> d) { deadline_ = d; }
  Conn& conn() { return *c_; }
  // The transport's own failure behind the last error code, if there was one.
  std::exception_ptr error() const { return err_; }
  std::exception_ptr takeError() { return std::exchange(err_, nullptr); }

 private:
  Conn* c_;
  std::recursive_mutex* lock_ = nullptr;
  const bool* muted_ = nullptr;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::exception_ptr err_;
};

// Ends a WebSocket's transport after the closing handshake (found by Beast through ADL).
inline void teardown(boost::beast::role_type, BeastStream& s, boost::system::error_code& ec) {
  ec = {};
  IgnoreFailure("the shutdown below ends the transport either way", [&] { s.conn().CloseWrite(); });
  s.conn().Shutdown();
}

}  // namespace kit::net
