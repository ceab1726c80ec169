#pragma once
// The HTTP/1.1 server: one thread per connection, handlers that never see a socket.
#include <any>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/http/status.hpp>

#include "packages/kit/context.h"
#include "packages/kit/http/headers.h"
#include "packages/kit/http/url.h"
#include "packages/kit/net/conn.h"

namespace kit::http {

using status = boost::beast::http::status;

// Default limit of a request body read with Request::ReadBody.
inline constexpr size_t kDefaultBodyLimit = 1 << 20;

// Where a request's body comes from; the server reads it from the connection as asked.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // Up to n bytes of the body; 0 at its end. Throws kit::Error when the client breaks off.
  virtual size_t Read(char* buf, size_t n) = 0;
};

// A body held in memory: for tests and for handlers that call other handlers.
class StringBody : public BodyReader {
 public:
  explicit StringBody(std::string s) : s_(std::move(s)) {}
  size_t Read(char* buf, size_t n) override;

 private:
  std::string s_;
  size_t off_ = 0;
};

class Request {
 public:
  std::string method;
  std::string target;    // as on the request line
  std::string path;      // the path as sent, still percent-encoded ("/v1/crews/a%2Fb")
  std::string rawQuery;  // without the "?"
  std::string host;      // the Host header
  Headers headers;
  std::string remoteAddr;
  std::string network;         // the listener's transport: "unix", "tcp", "npipe", ...
  int64_t contentLength = -1;  // -1 when unknown (chunked)
  // Ends when the client goes away, the handler has returned, or the server is cut off.
  Context ctx;
  // Marks that middleware puts on a request for the handlers after it.
  std::map<std::string, std::any, std::less<>> values;
  std::shared_ptr<BodyReader> body;

  // The path with percent-escapes decoded (Go's URL.Path); the encoded path when malformed.
  std::string URLPath() const;
  // A value of the route pattern ("{crew}"), percent-escapes decoded; "" when missing.
  std::string PathValue(std::string_view name) const;
  void SetPathValue(std::string name, std::string value);
  // The first value of a query key, "" when missing.
  std::string Query(std::string_view key) const;
  std::vector<std::string> QueryValues(std::string_view key) const;
  bool HasQuery(std::string_view key) const;
  const QueryPairs& QueryAll() const;

  // Up to n bytes of the body; 0 at its end (or when there is none).
  size_t ReadSome(char* buf, size_t n);
  // The body up to limit bytes; what lies beyond is left unread.
  std::string ReadBody(size_t limit = kDefaultBodyLimit);

 private:
  std::vector<std::pair<std::string, std::string>> pathValues_;
  mutable std::optional<QueryPairs> query_;
};

// A connection taken over by a handler (for WebSocket). Bytes the server had already read
// beyond the request come first out of conn.
struct Hijacked {
  std::unique_ptr<net::Conn> conn;
};

// The answer writer. Writes are buffered until Flush or the end of the handler: an answer that
// was never flushed goes out with Content-Length, a flushed one as a chunked stream (unless the
// handler set Content-Length itself).
class Response {
 public:
  // The wire below a Response (the server's connection, or a recorder in tests).
  class Sink {
   public:
    virtual ~Sink() = default;
    // The status line and header; length is the whole body's size when it is known now.
    virtual bool Start(int status, const Headers& headers, std::optional<size_t> length) = 0;
    virtual bool Body(std::string_view data) = 0;
    // Pushes what is pending to the peer.
    virtual bool Push() = 0;
    virtual bool End() = 0;
    virtual std::optional<Hijacked> Hijack() { return std::nullopt; }
    // The request's context is to end when the server begins to shut down.
    virtual void EndOnShutdown() {}
  };

  explicit Response(Sink& sink) : sink_(&sink) {}
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  Headers& Header() { return headers_; }
  // Sets the status; only the first call counts, and none after the header went out.
  void WriteHeader(int status);
  void WriteHeader(status s) { WriteHeader(static_cast<int>(s)); }
  // False once the connection has failed (the client went away).
  bool Write(std::string_view data);
  // Sends the header and everything written so far.
  bool Flush();
  // 0 until WriteHeader or the first Write.
  int Status() const { return status_; }
  bool Started() const { return started_; }
  bool Failed() const { return failed_; }
  // Takes over the connection; nullopt where the transport cannot be taken. After a hijack the
  // Response writes nothing.
  std::optional<Hijacked> Hijack();
  // For answers that never end by themselves (event streams, followed journals, terminals): the
  // request's context ends as soon as the server begins to shut down, so that the handler can
  // close its answer cleanly instead of being cut off when the grace time runs out.
  void EndOnShutdown() { sink_->EndOnShutdown(); }

  // Ends the answer (the server calls it after the handler).
  void Finish();
  bool WasHijacked() const { return hijacked_; }

 private:
  bool start(std::optional<size_t> length);

  Sink* sink_;
  Headers headers_;
  int status_ = 0;
  bool started_ = false, failed_ = false, finished_ = false, hijacked_ = false;
  std::string buf_;
};

using Handler = std::function<void(Request&, Response&)>;
using Middleware = std::function<Handler(Handler)>;

// A Response that keeps what a handler wrote, for tests.
class ResponseRecorder : public Response::Sink {
 public:
  ResponseRecorder() : w(*this) {}
  Response w;
  int status = 0;
  Headers headers;
  std::string body;
  int flushes = 0;
  bool ended = false;

  bool Start(int s, const Headers& h, std::optional<size_t>) override;
  bool Body(std::string_view data) override;
  bool Push() override;
  bool End() override;
};

struct ServerOptions {
  // Limit for reading a request's whole header, from its first read; zero: none.
  std::chrono::milliseconds headerTimeout{10000};
  // How long a kept-alive connection may wait for its next request; zero: no limit.
  std::chrono::milliseconds idleTimeout{0};
  size_t maxHeaderBytes = 1 << 20;
  // A request body must keep coming: after bodyGrace from its first read it must have averaged
  // at least minBodyRate bytes a second, and no read may wait longer than bodyGrace. A body that
  // falls behind fails its read. Zero rate: no limit. A full listener may close a connection
  // that waits for its body, as it does one that waits for its header.
  std::chrono::milliseconds bodyGrace{10000};
  size_t minBodyRate = 1024;
  // After an answer that left its body unread, the rest (up to 256 KiB) is read for at most
  // this long to keep the connection; then the connection closes.
  std::chrono::milliseconds drainTime{1000};
  // Connections served at once per listener; at the cap, the next is accepted only when one
  // ends. Zero: no cap.
  size_t maxConns = 0;
  // Answers an exception that a handler threw; the default writes 500 with its text when the
  // answer has not started, and cuts the connection when it has.
  std::function<void(Request&, Response&, std::exception_ptr)> onError;
  // Connection-level failures worth a log line; default: none.
  std::function<void(const std::string&)> log;
};

class Server {
 public:
  explicit Server(Handler h, ServerOptions o = {});
  // Shuts down at once and waits for every connection's task to end.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Accepts on l until Shutdown or Close; returns normally when stopped by them and throws the
  // listener's failure otherwise. The listener is closed when Serve returns.
  void Serve(net::Listener& l);
  // Serves one connection on the calling thread until it ends (for streams that arrive by other
  // ways than a listener, such as a tunnel).
  void ServeConn(std::unique_ptr<net::Conn> c);
  // Stops accepting, closes idle connections and waits up to limit for running requests; then
  // ends the requests' contexts and cuts their connections. False when the limit passed first;
  // the handlers still running are logged, and the destructor waits for them, so what they use
  // stays alive as long as it outlives the server.
  bool Shutdown(std::chrono::milliseconds limit);
  // Shutdown with no grace.
  void Close() { Shutdown(std::chrono::milliseconds(0)); }

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Serves h on l until ctx ends, then shuts down gracefully within grace. Returns normally after
// that shutdown and throws a failure of the listener.
void Serve(const Context& ctx, net::Listener& l, Handler h, ServerOptions o = {},
           std::chrono::milliseconds grace = std::chrono::seconds(5));

// Go's http.Error: a plain-text answer of msg and a newline.
void PlainError(Response& w, std::string_view msg, int code);
// The reason phrase of a status ("Not Found"); "" for codes without one.
std::string_view StatusText(int code);

}  // namespace kit::http
