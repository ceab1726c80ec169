#pragma once
// The HTTP/1.1 client: requests over TCP, TLS or any dialled stream (unix socket, pipe), bounded
// by a context, with answers read as they arrive.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "packages/kit/context.h"
#include "packages/kit/http/headers.h"
#include "packages/kit/http/server.h"
#include "packages/kit/http/url.h"
#include "packages/kit/net/conn.h"

namespace kit::http {

// Opens a connection for a request to url.
using DialFunc = std::function<std::unique_ptr<net::Conn>(const Context& ctx, const URL& url)>;

struct ClientOptions {
  // Opens every connection whatever host the URL names (a socket or a pipe, where the URL's
  // host is a fixed word). Unset: TCP to the URL's host and port, with TLS for https.
  DialFunc dial;
  // Keeps finished connections for the next request to the same host.
  bool keepAlive = true;
  size_t maxIdlePerHost = 4;
  // Trust anchors for https in a PEM file instead of the system's (tests).
  std::string caFile;
  size_t maxHeaderBytes = 1 << 20;
  // Redirects (301, 302, 303, 307, 308 with a Location) are followed up to this many times, as
  // Go's client does; 0 gives them back as answers.
  int maxRedirects = 10;
};

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  // A body streamed as it is read (chunked unless contentLength is known); instead of body.
  std::shared_ptr<BodyReader> bodyStream;
  int64_t contentLength = -1;
};

// An answer whose body is read from the connection as the caller asks. Reads end with the
// context of the request: cancelling it makes a blocked read throw the context's error.
class Answer {
 public:
  Answer();
  Answer(Answer&&) noexcept;
  Answer& operator=(Answer&&) noexcept;
  ~Answer();

  int status = 0;
  std::string reason;
  Headers headers;
  int64_t contentLength = -1;  // -1 when unknown

  // "404 Not Found": the code and the reason phrase as received.
  std::string StatusLine() const;
  // Up to n bytes of the body; 0 at its end.
  size_t Read(char* buf, size_t n);
  // The body up to limit bytes; what lies beyond is left unread and raises no error.
  std::string ReadAll(size_t limit = SIZE_MAX);
  // The next line without its "\n"; false at the end of the body. A last line without a
  // newline is still given. A line longer than maxLine throws.
  bool ReadLine(std::string& line, size_t maxLine = 64 << 20);
  // Ends the answer; an unread body closes the connection.
  void Close();

  struct Impl;

 private:
  friend class Client;
  std::unique_ptr<Impl> impl_;
};

class Client {
 public:
  Client();
  explicit Client(ClientOptions o);

  // Sends the request and reads the answer's header. A transport failure throws
  // kit::Error with Go's wording: `Get "http://host/path": <cause>`; an answer of any status is
  // returned, not thrown.
  Answer Do(const Context& ctx, const ClientRequest& req) const;
  Answer Get(const Context& ctx, const std::string& url) const;
  Answer Post(const Context& ctx, const std::string& url, std::string_view contentType, std::string body) const;
  // An outbound JSON call: the body, when given, is sent as "application/json". The answer is
  // returned whatever its status, as Do does.
  Answer DoJSON(const Context& ctx, std::string_view method, const std::string& url,
                const std::optional<std::string>& body = std::nullopt) const;

  struct Impl;

 private:
  Answer once(const Context& ctx, const ClientRequest& req) const;
  std::shared_ptr<Impl> impl_;
};

// The "message" member of a JSON error answer; "" when the body has none.
std::string AnswerMessage(std::string_view body);

}  // namespace kit::http
