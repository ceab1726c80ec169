#include "vantrel/internal/api/client.h"

#include <boost/json.hpp>

#include "packages/kit/error.h"
#include "packages/kit/task.h"
#include "packages/kit/json.h"
#include "packages/kit/http/client.h"
#include "packages/kit/http/url.h"
#include "packages/kit/net/endpoint.h"
#include "packages/kit/net/socket.h"
#include "vantrel/internal/api/bodies.h"
#include "vantrel/internal/api/endpoints.h"

namespace vantrel::api {

namespace json = boost::json;

namespace {

// The first JSON value of an answer's body.
std::string firstValue(kit::http::Answer& a) {
  std::string body = a.ReadAll();
  json::stream_parser p;
  boost::system::error_code ec;
  size_t used = p.write_some(body.data(), body.size(), ec);
  if (!ec && !p.done()) p.finish(ec);
  if (ec) throw kit::Error(ec == json::error::incomplete ? "unexpected EOF" : ec.message());
  std::string_view raw(body.data(), used);
  while (!raw.empty() && (raw.back() == '\n' || raw.back() == ' ' || raw.back() == '\r' || raw.back() == '\t'))
    raw.remove_suffix(1);
  size_t lead = raw.find_first_not_of(" \t\r\n");
  return std::string(raw.substr(lead == std::string_view::npos ? 0 : lead));
}

// Status 400 and above: "engine returned STATUS[: message]".
void checkResponse(kit::http::Answer& a) {
  if (a.status < 400) return;
  std::string message;
  kit::IgnoreFailure("an unreadable error answer still fails with its status",
                     [&] { message = kit::http::AnswerMessage(a.ReadAll(1 << 20)); });
  a.Close();
  if (message.empty()) throw kit::Error("engine returned " + a.StatusLine());
  throw kit::Error("engine returned " + a.StatusLine() + ": " + message);
}

void copyBody(kit::http::Answer& a, const Writer& out) {
  char buf[16384];
  while (size_t n = a.Read(buf, sizeof buf)) out(std::string_view(buf, n));
}

}  // namespace

struct EventStream::Body {
  kit::http::Answer answer;
  kit::Context ctx;
  kit::CancelFunc cancel;
};

EventStream::EventStream(std::unique_ptr<Body> body) : body_(std::move(body)) {}
EventStream::~EventStream() { Close(); }

std::string EventStream::Next() {
  std::string line;
  while (true) {
    if (!body_->answer.ReadLine(line)) throw kit::Error("EOF");
    if (line.find_first_not_of(" \t\r\n") == std::string::npos) continue;  // keep-alive
    kit::ValidateJSON(line);
    if (!kit::RawMember(line, "sequence"))
      throw kit::Error("json: cannot unmarshal into a journal event");
    return line;
  }
}

void EventStream::Close() {
  if (body_) body_->cancel();
}

struct Client::Impl {
  std::string endpoint;
  std::string base;
  kit::http::Client http;
};

Client::Client(std::string endpoint) : impl_(std::make_unique<Impl>()) {
  impl_->endpoint = endpoint;
  kit::http::ClientOptions o;
  if (endpoint.starts_with("unix://")) {
    std::string path = endpoint.substr(7);
    o.dial = [path](const kit::Context& ctx, const kit::http::URL&) { return kit::net::DialUnix(ctx, path); };
    impl_->base = "http://vantrel/v1";
  } else if (endpoint.starts_with("tcp://")) {
    impl_->base = "http://" + endpoint.substr(6) + "/v1";
  } else if (endpoint.starts_with("npipe://")) {
    std::string pipe = NamedPipePath(endpoint);
    o.dial = [pipe](const kit::Context& ctx, const kit::http::URL&) { return kit::net::DialPipe(ctx, pipe); };
    impl_->base = "http://vantrel/v1";
  } else {
    impl_->base = "http://vantrel/v1";
  }
  impl_->http = kit::http::Client(o);
}

Client::~Client() = default;

std::string Client::Base() const { return impl_->base; }

namespace {

kit::http::Answer send(const kit::http::Client& http, const kit::Context& ctx, const std::string& method,
                       const std::string& url, const std::string* body) {
  return http.DoJSON(ctx, method, url, body ? std::optional<std::string>(*body) : std::nullopt);
}

std::string seg(const std::string& name) { return kit::http::PathEscape(name); }

}  // namespace

std::string Client::Create(const kit::Context& ctx, const CreateArgs& args) {
  std::string body = kit::ToJSON(args);
  std::string path = args.mode == "run" ? "/instances" : "/instances/" + args.mode;
  auto a = send(impl_->http, ctx, "POST", impl_->base + path, &body);
  checkResponse(a);
  std::string v = firstValue(a);
  a.Close();
  return v;
}

void Client::CreateStream(const kit::Context& ctx, const CreateArgs& args, const Writer& out) {
  std::string body = kit::ToJSON(args);
  auto a = send(impl_->http, ctx, "POST", impl_->base + "/instances/" + args.mode, &body);
  checkResponse(a);
  copyBody(a, out);
  a.Close();
}

std::string Client::List(const kit::Context& ctx) {
  auto a = send(impl_->http, ctx, "GET", impl_->base + "/instances", nullptr);
  checkResponse(a);
  std::string v = firstValue(a);
  a.Close();
  return v;
}

std::string Client::Sessions(const kit::Context& ctx, const std::vector<std::string>& images, const std::string& cwd,
                             int64_t limit) {
  kit::http::QueryPairs q;
  if (!cwd.empty()) q.emplace_back("cwd", cwd);
  for (const auto& i : images) q.emplace_back("image", i);
  if (limit > 0) q.emplace_back("limit", std::to_string(limit));
  std::string query = kit::http::EncodeQuery(q);
  auto a = send(impl_->http, ctx, "GET", impl_->base + "/sessions" + (query.empty() ? "" : "?" + query), nullptr);
  checkResponse(a);
  std::string v = firstValue(a);
  a.Close();
  return v;
}

void Client::Exec(const kit::Context& ctx, const std::string& name, const std::string& bodyJSON, const Writer& out) {
  auto a = send(impl_->http, ctx, "POST", impl_->base + "/instances/" + seg(name) + "/exec", &bodyJSON);
  checkResponse(a);
  copyBody(a, out);
  a.Close();
}

void Client::Logs(const kit::Context& ctx, const std::string& name, int64_t tail, bool follow, const Writer& out) {
  std::string url = impl_->base + "/instances/" + seg(name) + "/logs?follow=" + (follow ? "true" : "false");
  if (tail >= 0) url += "&tail=" + std::to_string(tail);
  auto a = send(impl_->http, ctx, "GET", url, nullptr);
  checkResponse(a);
  copyBody(a, out);
  a.Close();
}

void Client::Stop(const kit::Context& ctx, const std::string& name) {
  auto a = send(impl_->http, ctx, "POST", impl_->base + "/instances/" + seg(name) + "/stop", nullptr);
  checkResponse(a);
  a.Close();
}

std::string Client::Enqueue(const kit::Context& ctx, const std::string& name, const std::string& paramsJSON) {
  std::string body = kit::ToJSON(TurnsBody{.params = paramsJSON});
  auto a = send(impl_->http, ctx, "POST", impl_->base + "/instances/" + seg(name) + "/turns", &body);
  checkResponse(a);
  std::string v = firstValue(a);
  a.Close();
  return v;
}

void Client::CancelTurn(const kit::Context& ctx, const std::string& name, bool clearQueue) {
  std::string body = kit::ToJSON(CancelBody{clearQueue});
  auto a = send(impl_->http, ctx, "POST", impl_->base + "/instances/" + seg(name) + "/turns/cancel", &body);
  checkResponse(a);
  a.Close();
}

std::string Client::State(const kit::Context& ctx, const std::string& name) {
  auto a = send(impl_->http, ctx, "GET", impl_->base + "/instances/" + seg(name) + "/state", nullptr);
  checkResponse(a);
  std::string v = firstValue(a);
  a.Close();
  return v;
}

std::string Client::SetConfigOption(const kit::Context& ctx, const std::string& name, const std::string& configId,
                                    const std::string& valueJSON) {
  std::string body = kit::ToJSON(ConfigBody{configId, valueJSON});
  auto a = send(impl_->http, ctx, "POST", impl_->base + "/instances/" + seg(name) + "/config", &body);
  checkResponse(a);
  std::string v = firstValue(a);
  a.Close();
  return v;
}

std::string Client::SetAutoApprove(const kit::Context& ctx, const std::string& name, bool enabled) {
  std::string body = kit::ToJSON(AutoApproveBody{enabled});
  auto a = send(impl_->http, ctx, "POST", impl_->base + "/instances/" + seg(name) + "/auto-approve", &body);
  checkResponse(a);
  std::string v = firstValue(a);
  a.Close();
  return v;
}

std::unique_ptr<EventStream> Client::Events(const kit::Context& ctx, const std::string& name, uint64_t since,
                                            bool follow) {
  auto body = std::make_unique<EventStream::Body>();
  auto [c, cancel] = kit::WithCancel(ctx);
  body->ctx = c;
  body->cancel = std::move(cancel);
  std::string url = impl_->base + "/instances/" + seg(name) + "/events?follow=" + (follow ? "true" : "false") +
                    "&since=" + std::to_string(since);
  body->answer = send(impl_->http, body->ctx, "GET", url, nullptr);
  checkResponse(body->answer);
  return std::make_unique<EventStream>(std::move(body));
}

}  // namespace vantrel::api
