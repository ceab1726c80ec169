// The one place where Beast parses answers for the client.
#include "packages/kit/http/client.h"

#include <map>
#include <mutex>
#include <vector>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/json.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "packages/kit/error.h"
#include "packages/kit/net/beast_stream.h"
#include "packages/kit/net/socket.h"
#include "packages/kit/net/tls.h"

namespace kit::http {

namespace bhttp = boost::beast::http;

struct Client::Impl {
  ClientOptions opts;
  std::mutex mu;
  std::map<std::string, std::vector<std::unique_ptr<net::Conn>>> idle;

  std::unique_ptr<net::Conn> take(const std::string& key) {
    std::lock_guard g(mu);
    auto it = idle.find(key);
    if (it == idle.end() || it->second.empty()) return nullptr;
    auto c = std::move(it->second.back());
    it->second.pop_back();
    return c;
  }

  void put(const std::string& key, std::unique_ptr<net::Conn> c) {
    std::lock_guard g(mu);
    auto& v = idle[key];
    if (v.size() >= opts.maxIdlePerHost) return;
    v.push_back(std::move(c));
  }

  std::unique_ptr<net::Conn> dial(const Context& ctx, const URL& u) {
    if (opts.dial) return opts.dial(ctx, u);
    bool tls = u.scheme == "https";
    std::string port = u.port.empty() ? (tls ? "443" : "80") : u.port;
    auto c = net::DialTCP(ctx, net::JoinHostPort(u.hostname, port));
    if (!tls) return c;
    net::TLSOptions t;
    t.serverName = u.hostname;
    t.caFile = opts.caFile;
    return net::ClientTLS(ctx, std::move(c), t);
  }
};

struct Answer::Impl {
  std::unique_ptr<net::Conn> conn;
  net::BeastStream stream;
  boost::beast::flat_buffer buf;
  std::optional<bhttp::response_parser<bhttp::buffer_body>> parser;
  Context ctx;
  Registration reg;
  std::shared_ptr<Client::Impl> pool;
  std::string poolKey;
  bool reusable = false;
  bool done = false;
  std::string line;  // bytes read ahead by ReadLine
  size_t lineOff = 0;

  explicit Impl(std::unique_ptr<net::Conn> c) : conn(std::move(c)), stream(*conn) { parser.emplace(); }

  // The body is complete: give the connection back or drop it.
  void finish() {
    if (done) return;
    done = true;
    reg.reset();
    if (reusable && pool && buf.size() == 0) {
      pool->put(poolKey, std::move(conn));
    } else {
      conn->Shutdown();
      conn.reset();
    }
  }

  size_t readBody(char* out, size_t n) {
    if (done || n == 0) return 0;
    if (parser->is_done()) {
      finish();
      return 0;
    }
    for (;;) {
      parser->get().body().data = out;
      parser->get().body().size = n;
      boost::system::error_code ec;
      bhttp::read_some(stream, buf, *parser, ec);
      size_t got = n - parser->get().body().size;
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ec) {
        if (got > 0) return got;
        fail();
        if (ctx.Done()) throw ctx.AsError();
        if (auto e = stream.error()) std::rethrow_exception(e);
        if (ec == bhttp::error::partial_message || ec == boost::asio::error::eof) throw Error("unexpected EOF");
        throw Error(ec.message());
      }
      if (parser->is_done()) {
        if (got == 0) {
          finish();
          return 0;
        }
        return got;
      }
      if (got > 0) return got;
    }
  }

  void fail() {
    done = true;
    reg.reset();
    if (conn) conn->Shutdown();
    conn.reset();
  }
};

Answer::Answer() = default;
Answer::Answer(Answer&&) noexcept = default;
Answer& Answer::operator=(Answer&&) noexcept = default;
Answer::~Answer() { Close(); }

std::string Answer::StatusLine() const {
  if (reason.empty()) return std::to_string(status);
  return fmt::format("{} {}", status, reason);
}

size_t Answer::Read(char* buf, size_t n) {
  if (!impl_) return 0;
  auto& m = *impl_;
  if (m.lineOff < m.line.size()) {
    size_t k = std::min(n, m.line.size() - m.lineOff);
    std::memcpy(buf, m.line.data() + m.lineOff, k);
    m.lineOff += k;
    if (m.lineOff == m.line.size()) {
      m.line.clear();
      m.lineOff = 0;
    }
    return k;
  }
  return m.readBody(buf, n);
}

std::string Answer::ReadAll(size_t limit) {
  std::string out;
  char buf[16384];
  while (out.size() < limit) {
    size_t k = Read(buf, std::min(sizeof buf, limit - out.size()));
    if (k == 0) break;
    out.append(buf, k);
  }
  return out;
}

bool Answer::ReadLine(std::string& line, size_t maxLine) {
  line.clear();
  if (!impl_) return false;
  auto& m = *impl_;
  for (;;) {
    size_t nl = m.line.find('\n', m.lineOff);
    if (nl != std::string::npos) {
      line.assign(m.line, m.lineOff, nl - m.lineOff);
      m.lineOff = nl + 1;
      if (m.lineOff == m.line.size()) {
        m.line.clear();
        m.lineOff = 0;
      }
      return true;
    }
    if (m.line.size() - m.lineOff > maxLine) throw Error("line too long");
    if (m.lineOff > 0) {
      m.line.erase(0, m.lineOff);
      m.lineOff = 0;
    }
    char buf[16384];
    size_t k = m.readBody(buf, sizeof buf);
    if (k == 0) {
      if (m.line.empty()) return false;
      line = std::move(m.line);
      m.line.clear();
      return true;
    }
    m.line.append(buf, k);
  }
}

void Answer::Close() {
  if (!impl_) return;
  if (!impl_->done) {
    if (impl_->parser->is_done()) {
      impl_->finish();
    } else {
      impl_->fail();
    }
  }
  impl_.reset();
}

Client::Client() : Client(ClientOptions{}) {}
Client::Client(ClientOptions o) : impl_(std::make_shared<Impl>()) { impl_->opts = std::move(o); }

namespace {

std::string opName(std::string_view method) {
  std::string op(method);
  for (size_t i = 1; i < op.size(); i++) {
    if (op[i] >= 'A' && op[i] <= 'Z') op[i] = static_cast<char>(op[i] - 'A' + 'a');
  }
  return op;
}

std::string requestHead(const ClientRequest& req, const URL& u, bool keepAlive) {
  std::string h = fmt::format("{} {} HTTP/1.1\r\n", req.method, u.target);
  h += "Host: " + (req.headers.Has("Host") ? req.headers.Get("Host") : u.host) + "\r\n";
  for (auto& [k, v] : req.headers) {
    if (EqualFold(k, "Host") || EqualFold(k, "Content-Length") || EqualFold(k, "Transfer-Encoding")) continue;
    h += k + ": " + v + "\r\n";
  }
  if (req.body) {
    h += fmt::format("Content-Length: {}\r\n", req.body->size());
  } else if (req.bodyStream) {
    if (req.contentLength >= 0) {
      h += fmt::format("Content-Length: {}\r\n", req.contentLength);
    } else {
      h += "Transfer-Encoding: chunked\r\n";
    }
  } else if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    h += "Content-Length: 0\r\n";
  }
  if (!keepAlive && !req.headers.Has("Connection")) h += "Connection: close\r\n";
  h += "\r\n";
  return h;
}

void writeBody(net::Conn& c, const ClientRequest& req) {
  if (req.body) {
    c.WriteAll(*req.body);
    return;
  }
  if (!req.bodyStream) return;
  bool chunked = req.contentLength < 0;
  char buf[32768];
  for (;;) {
    size_t k = req.bodyStream->Read(buf, sizeof buf);
    if (k == 0) break;
    if (chunked) c.WriteAll(fmt::format("{:x}\r\n", k));
    c.WriteAll(buf, k);
    if (chunked) c.WriteAll("\r\n");
  }
  if (chunked) c.WriteAll("0\r\n\r\n");
}

}  // namespace

Answer Client::once(const Context& ctx, const ClientRequest& req) const {
  auto wrapErr = [&](std::exception_ptr cause) {
    return Wrap(fmt::format("{} \"{}\"", opName(req.method), req.url), cause);
  };
  URL u;
  try {
    u = ParseURL(req.url);
  } catch (...) {
    throw wrapErr(std::current_exception());
  }
  auto& m = *impl_;
  bool keepAlive = m.opts.keepAlive;
  std::string key = m.opts.dial ? "dial" : u.scheme + "://" + u.host;
  // A kept connection may have been closed by the server meanwhile: then try once afresh, when
  // the request can be sent again.
  bool replayable = !req.bodyStream;
  for (int attempt = 0;; attempt++) {
    try {
      if (ctx.Done()) throw ctx.AsError();
      std::unique_ptr<net::Conn> conn = keepAlive && attempt == 0 ? m.take(key) : nullptr;
      bool reused = conn != nullptr;
      if (!conn) conn = m.dial(ctx, u);
      Answer a;
      a.impl_ = std::make_unique<Answer::Impl>(std::move(conn));
      auto& ai = *a.impl_;
      ai.ctx = ctx;
      net::Conn* raw = ai.conn.get();
      ai.reg = ctx.OnCancel([raw] { raw->Shutdown(); });
      ai.pool = keepAlive ? impl_ : nullptr;
      ai.poolKey = key;
      auto setup = [&] {
        ai.parser->header_limit(static_cast<std::uint32_t>(m.opts.maxHeaderBytes));
        ai.parser->body_limit(boost::none);
        if (req.method == "HEAD") ai.parser->skip(true);
      };
      setup();
      try {
        // A body in hand goes out with the head in one write: a server that answers from the
        // head and closes must not leave the body to a broken pipe.
        if (req.body) {
          raw->WriteAll(requestHead(req, u, keepAlive) + *req.body);
        } else {
          raw->WriteAll(requestHead(req, u, keepAlive));
          writeBody(*raw, req);
        }
        boost::system::error_code ec;
        for (;;) {
          bhttp::read_header(ai.stream, ai.buf, *ai.parser, ec);
          if (ec) break;
          int code = static_cast<int>(ai.parser->get().result_int());
          if (code >= 100 && code < 200 && code != 101) {
            // An interim answer ("100 Continue"): the real one follows.
            ai.parser.emplace();
            setup();
            continue;
          }
          break;
        }
        if (ec) {
          if (ctx.Done()) throw ctx.AsError();
          if (auto e = ai.stream.error()) std::rethrow_exception(e);
          if (ec == bhttp::error::partial_message || ec == boost::asio::error::eof ||
              ec == bhttp::error::end_of_stream) {
            throw Error("EOF");
          }
          throw Error("malformed HTTP response: " + ec.message());
        }
      } catch (...) {
        ai.fail();
        if (ctx.Done()) throw ctx.AsError();
        if (reused && replayable && attempt == 0) continue;
        throw;
      }
      auto& msg = ai.parser->get();
      a.status = static_cast<int>(msg.result_int());
      a.reason = std::string(msg.reason());
      for (auto& f : msg) a.headers.Add(std::string(f.name_string()), std::string(f.value()));
      if (auto len = ai.parser->content_length()) a.contentLength = static_cast<int64_t>(*len);
      ai.reusable = keepAlive && msg.keep_alive();
      if (ai.parser->is_done()) ai.finish();
      return a;
    } catch (...) {
      throw wrapErr(std::current_exception());
    }
  }
}

namespace {

// Location resolved against the URL it came from.
std::string resolve(const std::string& from, const std::string& loc) {
  if (loc.find("://") != std::string::npos) return loc;
  URL u = ParseURL(from);
  if (loc.substr(0, 2) == "//") return u.scheme + ":" + loc;
  if (!loc.empty() && loc[0] == '/') return u.scheme + "://" + u.host + loc;
  std::string path = u.target.substr(0, u.target.find('?'));
  return u.scheme + "://" + u.host + path.substr(0, path.rfind('/') + 1) + loc;
}

}  // namespace

Answer Client::Do(const Context& ctx, const ClientRequest& req) const {
  ClientRequest cur = req;
  for (int hops = 0;; hops++) {
    Answer a = once(ctx, cur);
    int s = a.status;
    bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
    std::string loc = a.headers.Get("Location");
    if (!redirect || loc.empty() || impl_->opts.maxRedirects <= 0) return a;
    if ((s == 307 || s == 308) && cur.bodyStream) return a;  // the body cannot be sent again
    if (hops >= impl_->opts.maxRedirects) {
      throw Wrap(fmt::format("{} \"{}\"", opName(cur.method), cur.url),
                 std::make_exception_ptr(Error(fmt::format("stopped after {} redirects", hops))));
    }
    std::string next;
    try {
      next = resolve(cur.url, loc);
      ParseURL(next);
    } catch (...) {
      throw Wrap(fmt::format("{} \"{}\"", opName(cur.method), cur.url), std::current_exception());
    }
    a.ReadAll(2048);  // a short body keeps the connection for the next hop
    a.Close();
    if ((s == 301 || s == 302 || s == 303) && cur.method != "GET" && cur.method != "HEAD") {
      cur.method = "GET";
      cur.body.reset();
      cur.bodyStream.reset();
      cur.contentLength = -1;
      cur.headers.Del("Content-Type");
    }
    if (ParseURL(next).host != ParseURL(cur.url).host) {
      for (auto h : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) cur.headers.Del(h);
    }
    cur.url = next;
  }
}

Answer Client::Get(const Context& ctx, const std::string& url) const {
  ClientRequest r;
  r.url = url;
  return Do(ctx, r);
}

Answer Client::Post(const Context& ctx, const std::string& url, std::string_view contentType, std::string body) const {
  ClientRequest r;
  r.method = "POST";
  r.url = url;
  r.headers.Set("Content-Type", contentType);
  r.body = std::move(body);
  return Do(ctx, r);
}

Answer Client::DoJSON(const Context& ctx, std::string_view method, const std::string& url,
                      const std::optional<std::string>& body) const {
  ClientRequest req;
  req.method = std::string(method);
  req.url = url;
  if (body) {
    req.body = *body;
    req.headers.Set("Content-Type", "application/json");
  }
  return Do(ctx, req);
}

std::string AnswerMessage(std::string_view body) {
  boost::system::error_code ec;
  auto v = boost::json::parse(boost::json::string_view(body.data(), body.size()), ec);
  if (ec || !v.is_object()) return "";
  auto* m = v.get_object().if_contains("message");
  if (!m || !m->is_string()) return "";
  return std::string(m->get_string());
}

}  // namespace kit::http
