#pragma once
// Lets Beast's synchronous HTTP and WebSocket code run over any kit::net::Conn.
#include <exception>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "packages/kit/net/conn.h"

namespace kit::net {

class BeastStream {
 public:
  explicit BeastStream(Conn& c) : c_(&c) {}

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
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::const_buffer b(*it);
      if (b.size() == 0) continue;
      try {
        return c_->WriteSome(b.data(), b.size());
      } catch (...) {
        err_ = std::current_exception();
        ec = boost::asio::error::broken_pipe;
        return 0;
      }
    }
    return 0;
  }

  Conn& conn() { return *c_; }
  // The transport's own failure behind the last error code, if there was one.
  std::exception_ptr error() const { return err_; }

 private:
  Conn* c_;
  std::exception_ptr err_;
};

}  // namespace kit::net
