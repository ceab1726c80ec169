// The proof request of Find: one GET on loopback, no redirects, no proxy, no kept connection,
// 1.5 s at most, and no more than 4096 bytes of the answer read.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <chrono>

#include "packages/kit/context.h"
#include "packages/pageinfo/pageinfo.h"

namespace pageinfo::detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr size_t kAnswerLimit = 4096;

// Reads up to the limit of the body: a longer body is cut, not refused.
std::string readCut(tcp::socket& sock, boost::beast::flat_buffer& buf,
                    http::response_parser<http::string_body>& parser, boost::system::error_code& ec) {
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  std::string body;
  while (!parser.is_done() && body.size() < kAnswerLimit) {
    http::read_some(sock, buf, parser, ec);
    if (ec) break;
    body = parser.get().body();
  }
  if (body.size() > kAnswerLimit) body.resize(kAnswerLimit);
  return body;
}

}  // namespace

std::optional<std::string> fetchProof(const kit::Context& parent, const std::string& url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return std::nullopt;
  auto [ctx, cancel] = kit::WithTimeout(parent, 1500ms);
  asio::io_context io;
  tcp::socket sock(io);
  // The context ends the request by shutting the socket, which wakes the blocked call.
  auto reg = ctx.OnCancel([&sock] {
    boost::system::error_code ignored;
    sock.shutdown(tcp::socket::shutdown_both, ignored);
  });
  boost::system::error_code ec;
  try {
    std::string host = u->host_address();
    tcp::resolver resolver(io);
    auto endpoints = resolver.resolve(host, u->port(), tcp::resolver::numeric_service, ec);
    if (ec || ctx.Done()) return std::nullopt;
    sock.open(endpoints.begin()->endpoint().protocol(), ec);
    if (ec) return std::nullopt;
    if (ctx.Done()) return std::nullopt;
    sock.connect(endpoints.begin()->endpoint(), ec);
    if (ec || ctx.Done()) return std::nullopt;

    http::request<http::empty_body> req{http::verb::get, u->encoded_target(), 11};
    req.set(http::field::host, u->encoded_host_and_port());
    req.set(http::field::connection, "close");
    http::write(sock, req, ec);
    if (ec || ctx.Done()) return std::nullopt;

    boost::beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    http::read_header(sock, buf, parser, ec);
    if (ec || ctx.Done()) return std::nullopt;
    if (parser.get().result_int() != 200) return std::nullopt;
    std::string body = readCut(sock, buf, parser, ec);
    if (ctx.Done()) return std::nullopt;
    if (ec && ec != http::error::end_of_stream && ec != asio::error::eof && body.size() < kAnswerLimit) {
      return std::nullopt;
    }
    // The first JSON value in what was read; anything after it is not looked at.
    boost::json::parser jp;
    boost::json::error_code jec;
    jp.write_some(body.data(), body.size(), jec);
    if (jec) return std::nullopt;
    auto v = jp.release();
    if (!v.is_object()) return std::nullopt;
    auto* proof = v.as_object().if_contains("proof");
    if (!proof || !proof->is_string()) return std::string();
    return std::string(proof->get_string());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace pageinfo::detail
