#include "vantrel/internal/api/server.h"

#include <charconv>

#include "packages/kit/error.h"
#include "packages/kit/json.h"
#include "vantrel/internal/engine/records.h"
#include "packages/kit/format.h"
#include "packages/kit/http/router.h"
#include "packages/kit/http/stream.h"
#include "packages/kit/task.h"
#include "packages/kit/net/endpoint.h"
#include "packages/kit/net/socket.h"
#include "vantrel/internal/api/bodies.h"
#include "vantrel/internal/api/endpoints.h"
#include "vantrel/internal/engine/history.h"
#include "vantrel/internal/engine/manager.h"
#include "vantrel/internal/wire/json.h"

namespace vantrel::api {

using kit::http::Request;
using kit::http::Response;
using namespace std::chrono_literals;

namespace {

constexpr const char* kJSON = "application/json";

void writeJSON(Response& w, int status, const std::string& body) {
  w.Header().Set("Content-Type", kJSON);
  w.WriteHeader(status);
  w.Write(body);
  w.Write("\n");
}

using kit::Field;

struct apiError {
  std::string message;
  static constexpr auto jsonFields = std::tuple{Field("message", &apiError::message)};
};

void writeError(Response& w, int status, const std::string& message) {
  writeJSON(w, status, kit::ToJSON(apiError{message}));
}

// One line of a stream: a message of the agent, or a note of the runner's own.
struct streamEvent {
  std::string instance;
  engine::Message payload;
  static constexpr auto jsonFields =
      std::tuple{Field("instance", &streamEvent::instance), Field("payload", &streamEvent::payload, kit::AsJSON)};
};

template <class P>
struct note {
  std::string method;
  P params;
  static constexpr auto jsonFields = std::tuple{Field("method", &note::method), Field("params", &note::params)};
};

template <class P>
struct noteLine {
  std::string instance;
  note<P> payload;
  static constexpr auto jsonFields =
      std::tuple{Field("instance", &noteLine::instance), Field("payload", &noteLine::payload)};
};

std::string streamLine(const std::string& name, const engine::Message& msg) {
  return kit::ToJSON(streamEvent{name, msg});
}

// A body the decoder refuses answers 400 with its reason.
struct BadBody : kit::Error {
  using kit::Error::Error;
};

// The body of the create routes (the others are in bodies.h); members a body lacks are ignored.
struct createBody {
  std::string name, image, cwd, sessionId;
  std::map<std::string, std::string> environment;
  std::vector<kit::RawJSON> mcpServers;
  bool autoRemove = false;
  static constexpr auto jsonFields = std::tuple{
      Field("name", &createBody::name),           Field("image", &createBody::image),
      Field("cwd", &createBody::cwd),             Field("sessionId", &createBody::sessionId),
      Field("environment", &createBody::environment), Field("mcpServers", &createBody::mcpServers),
      Field("autoRemove", &createBody::autoRemove)};
};

constexpr kit::DecodeOptions kBody{.disallowUnknown = false, .caseInsensitive = true, .firstValueOnly = true};

// A body past its limit: refused as too large, not read further.
struct TooLarge : BadBody {
  using BadBody::BadBody;
};
constexpr size_t kBodyLimit = 64 << 20;

// The body as one JSON object; the decoder's reason when it is not one.
std::string objectBody(Request& r) {
  std::string body = r.ReadBody(kBodyLimit + 1);
  if (body.size() > kBodyLimit) throw TooLarge("request body is larger than 64 MiB");
  size_t i = body.find_first_not_of(" \t\r\n");
  if (i == std::string::npos) throw BadBody("EOF");
  try {
    kit::ValidateJSONPrefix(body);
  } catch (const kit::Error& e) {
    throw BadBody(e.what());
  }
  if (body[i] != '{') {
    const char* kind = body[i] == '[' ? "array" : body[i] == '"' ? "string" : body[i] == 'n' ? "null"
                     : (body[i] == 't' || body[i] == 'f') ? "bool" : "number";
    throw BadBody(std::string("json: cannot unmarshal ") + kind + " into value of type object");
  }
  return body;
}

template <class T>
T decodeBody(Request& r) {
  std::string body = objectBody(r);
  try {
    return kit::FromJSON<T>(body, kBody);
  } catch (const kit::Error& e) {
    throw BadBody(e.what());
  }
}

engine::CreateRequest decodeCreate(Request& r) {
  auto b = decodeBody<createBody>(r);
  engine::CreateRequest req{b.name, b.image, b.cwd, b.sessionId, b.environment, {}, b.autoRemove};
  for (auto& e : b.mcpServers) req.mcpServers.push_back(e.text);
  return req;
}

// Runs a handler; an error becomes the JSON error answer while nothing was sent yet.
kit::http::Handler guarded(std::function<void(Request&, Response&)> fn) {
  return [fn = std::move(fn)](Request& r, Response& w) {
    try {
      fn(r, w);
    } catch (const TooLarge& e) {
      if (!w.Started()) writeError(w, 413, e.what());
    } catch (const BadBody& e) {
      if (!w.Started()) writeError(w, 400, e.what());
    } catch (const std::exception& e) {
      if (!w.Started()) writeError(w, StatusFor(e.what()), e.what());
    }
  };
}

int64_t queryInt(const Request& r, std::string_view key, int64_t fallback) {
  std::string v = r.Query(key);
  if (v.empty()) return fallback;
  int64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size()) return 0;
  return n;
}

void createHandler(engine::Manager& m, const std::string& mode, Request& r, Response& w) {
  auto req = decodeCreate(r);
  auto res = m.Create(r.ctx, mode, req);
  if (mode != "load") return writeJSON(w, 201, kit::ToJSON(res.instance));
  kit::http::StreamWriter out(w, kit::http::StreamFormat::NDJSON, 201);
  for (const auto& msg : res.messages) out.Add(streamLine(req.name, msg));
  out.Add(kit::ToJSON(noteLine<engine::Instance>{req.name, {"vantrel/instance", res.instance}}));
  out.Flush();
}

void eventsHandler(engine::Manager& m, Request& r, Response& w) {
  std::string name = r.PathValue("name");
  uint64_t since = engine::ParseSequence(r.Query("since"));
  auto res = m.Events(name, since);
  struct Cancel {
    std::function<void()> fn;
    ~Cancel() {
      if (fn) fn();
    }
  } cancel{res.cancel};
  int64_t limit = queryInt(r, "limit", 0);
  uint64_t before = engine::ParseSequence(r.Query("before"));
  std::vector<engine::JournalEvent> kept;
  for (const auto& e : res.events)
    if (before == 0 || e.sequence < before) kept.push_back(e);
  if (limit > 0 && static_cast<size_t>(limit) < kept.size()) kept.erase(kept.begin(), kept.end() - limit);
  kit::http::StreamWriter out(w, kit::http::StreamFormat::NDJSON);
  for (const auto& e : kept) out.Add(kit::ToJSON(e));
  out.Flush();
  if (r.Query("follow") != "true") return;
  // A quiet follow gets an empty line every 5 s, so both ends see a dead connection.
  out.Pump(r.ctx, *res.queue, [](kit::http::StreamWriter& o, const engine::JournalEvent& e) { o.Add(kit::ToJSON(e)); },
           {.keepAlive = 5s});
}

void logsHandler(engine::Manager& m, Request& r, Response& w) {
  std::string name = r.PathValue("name");
  auto res = m.Logs(r.ctx, name);
  struct StopReplay {
    std::shared_ptr<engine::ACPProcess> p;
    void operator()() {
      if (!p) return;
      auto [c, cancel] = kit::WithTimeout(kit::Context(), 5s);
      kit::IgnoreFailure("the replay's agent is killed with its group anyway", [&] { p->Stop(c); });
      p.reset();
    }
    ~StopReplay() { (*this)(); }
  } stopReplay{res.process};
  size_t from = 0;
  if (r.HasQuery("tail")) {
    int64_t tail = queryInt(r, "tail", 0);
    if (tail >= 0 && static_cast<size_t>(tail) < res.messages.size()) from = res.messages.size() - tail;
  }
  kit::http::StreamWriter out(w, kit::http::StreamFormat::NDJSON);
  for (size_t i = from; i < res.messages.size(); i++) out.Add(streamLine(name, res.messages[i]));
  out.Flush();
  if (r.Query("follow") != "true") return;
  stopReplay();
  engine::Subscription sub;
  // An instance gone meanwhile just ends the stream.
  if (!kit::IgnoreFailure("the stream has started", [&] { sub = m.Subscribe(name); })) return;
  out.Pump(r.ctx, *sub.queue, [&](kit::http::StreamWriter& o, const engine::Message& msg) { o.Add(streamLine(name, msg)); });
  sub.end();
}

void execHandler(engine::Manager& m, Request& r, Response& w) {
  std::string name = r.PathValue("name");
  engine::JSONMembers body;
  for (auto& [k, v] : engine::ObjectMembers(objectBody(r))) body[k] = v;
  auto res = m.Exec(r.ctx, name, body);
  kit::http::StreamWriter out(w, kit::http::StreamFormat::NDJSON);
  out.Flush();
  out.Pump(r.ctx, *res.queue, [&](kit::http::StreamWriter& o, const engine::Message& msg) { o.Add(streamLine(name, msg)); });
  auto err = res.outcome->Wait(r.ctx);
  if (err) {
    out.Send(kit::ToJSON(noteLine<apiError>{name, {"vantrel/error", {kit::Message(err)}}}));
  }
}

// On TCP any page in a browser can reach the API: requests from a page (they carry Origin),
// to a name other than the listener's own (DNS rebinding) and bodies a form can send (no JSON
// type) are refused.
kit::http::Handler tcpGuard(kit::http::Handler next, const std::string& listenerAddress) {
  auto [ownHost, ownPort] = kit::net::SplitHostPort(listenerAddress);
  return [next = std::move(next), ownHost, ownPort](Request& r, Response& w) {
    if (!r.headers.Get("Origin").empty()) return writeError(w, 403, "requests from web pages are refused");
    bool own = false;
    kit::IgnoreFailure("a host without a port is not the listener's own, and is refused below", [&] {
      auto [host, port] = kit::net::SplitHostPort(r.host);
      own = port == ownPort && (host == ownHost || host == "localhost");
    });
    if (!own) return writeError(w, 403, "host " + kit::Quote(r.host) + " is not this runner's address");
    bool hasBody = r.contentLength > 0 || (r.contentLength < 0 && r.method != "GET" && r.method != "HEAD");
    auto type = r.headers.Get("Content-Type");
    if (hasBody && type.substr(0, type.find(';')) != kJSON) {
      return writeError(w, 415, "a request body must have Content-Type application/json");
    }
    next(r, w);
  };
}

}  // namespace

int StatusFor(const std::string& message) {
  if (message.find("not found") != std::string::npos) return 404;
  if (message.find("already") != std::string::npos) return 409;
  return 400;
}

namespace {

// A session as the wire carries it: an unknown start is the zero time.
struct sessionRecord {
  std::string sessionId, image, cwd, title, createdAt, updatedAt;
  std::optional<bool> loadSession;
  static constexpr auto jsonFields = std::tuple{
      Field("sessionId", &sessionRecord::sessionId), Field("image", &sessionRecord::image),
      Field("cwd", &sessionRecord::cwd),             Field("title", &sessionRecord::title, kit::OmitEmpty),
      Field("createdAt", &sessionRecord::createdAt), Field("updatedAt", &sessionRecord::updatedAt),
      Field("loadSession", &sessionRecord::loadSession, kit::OmitEmpty)};
};

sessionRecord wireSession(const engine::Session& s) {
  return {s.sessionId,
          s.image,
          s.cwd,
          s.title,
          s.createdAt ? kit::FormatTime(*s.createdAt) : "0001-01-01T00:00:00Z",
          kit::FormatTime(s.updatedAt),
          s.loadSession};
}

}  // namespace

std::string SessionJSON(const engine::Session& s) { return kit::ToJSON(wireSession(s)); }

kit::http::Handler Handler(engine::Manager& manager) {
  engine::Manager* m = &manager;
  kit::http::Router router;
  router.Handle("GET /v1/_ping", [](Request&, Response& w) {
    w.Header().Set("Content-Type", "text/plain; charset=utf-8");
    w.WriteHeader(200);
    w.Write("OK");
  });
  router.Handle("GET /v1/instances", guarded([m](Request&, Response& w) { writeJSON(w, 200, kit::ToJSON(m->List())); }));
  router.Handle("GET /v1/sessions", guarded([m](Request& r, Response& w) {
                  engine::SessionQuery q;
                  q.Images = r.QueryValues("image");
                  q.CWD = r.Query("cwd");
                  q.Limit = static_cast<int>(queryInt(r, "limit", 0));
                  std::vector<sessionRecord> list;
                  for (const auto& s : m->Sessions(r.ctx, q)) list.push_back(wireSession(s));
                  writeJSON(w, 200, kit::ToJSON(list));
                }));
  router.Handle("POST /v1/instances", guarded([m](Request& r, Response& w) { createHandler(*m, "run", r, w); }));
  router.Handle("POST /v1/instances/load", guarded([m](Request& r, Response& w) { createHandler(*m, "load", r, w); }));
  router.Handle("POST /v1/instances/resume",
                guarded([m](Request& r, Response& w) { createHandler(*m, "resume", r, w); }));
  router.Handle("POST /v1/instances/{name}/exec", guarded([m](Request& r, Response& w) { execHandler(*m, r, w); }));
  router.Handle("GET /v1/instances/{name}/logs", guarded([m](Request& r, Response& w) { logsHandler(*m, r, w); }));
  router.Handle("POST /v1/instances/{name}/turns", guarded([m](Request& r, Response& w) {
                  auto b = decodeBody<TurnsBody>(r);
                  writeJSON(w, 202, kit::ToJSON(m->Enqueue(r.ctx, r.PathValue("name"), b.params, b.interrupt)));
                }));
  router.Handle("POST /v1/instances/{name}/turns/cancel", guarded([m](Request& r, Response& w) {
                  CancelBody b;
                  // A body that does not decode (or none) cancels without clearing the queue.
                  if (!kit::IgnoreFailure("the body is optional", [&] { b = decodeBody<CancelBody>(r); })) b = {};
                  m->CancelTurn(r.PathValue("name"), b.clearQueue);
                  w.WriteHeader(204);
                }));
  router.Handle("GET /v1/instances/{name}/state", guarded([m](Request& r, Response& w) {
                  writeJSON(w, 200, kit::ToJSON(m->Snapshot(r.PathValue("name"))));
                }));
  router.Handle("GET /v1/instances/{name}/events", guarded([m](Request& r, Response& w) { eventsHandler(*m, r, w); }));
  router.Handle("POST /v1/instances/{name}/config", guarded([m](Request& r, Response& w) {
                  auto b = decodeBody<ConfigBody>(r);
                  std::string value = b.value.empty() ? "null" : b.value;
                  writeJSON(w, 200, kit::ToJSON(m->SetConfigOption(r.PathValue("name"), b.configId, value)));
                }));
  router.Handle("POST /v1/instances/{name}/auto-approve", guarded([m](Request& r, Response& w) {
                  auto b = decodeBody<AutoApproveBody>(r);
                  writeJSON(w, 200, kit::ToJSON(m->SetAutoApprove(r.PathValue("name"), b.enabled)));
                }));
  router.Handle("POST /v1/instances/{name}/stop", guarded([m](Request& r, Response& w) {
                  auto [ctx, cancel] = kit::WithTimeout(r.ctx, 10s);
                  m->Stop(ctx, r.PathValue("name"));
                  w.WriteHeader(204);
                }));
  return router;
}

void Serve(const kit::Context& ctx, kit::net::Listener& listener, engine::Manager& manager) {
  kit::http::ServerOptions opts;
  opts.headerTimeout = 10s;
  opts.idleTimeout = 120s;
  opts.maxConns = kMaxConnections;
  kit::http::Handler h = Handler(manager);
  if (listener.Network() == "tcp") h = tcpGuard(std::move(h), listener.Address());
  kit::http::Serve(ctx, listener, std::move(h), opts, 5s);
}

std::unique_ptr<kit::net::Listener> Listen(const std::string& endpoint) {
  auto starts = [&](std::string_view p) { return endpoint.compare(0, p.size(), p) == 0; };
  if (starts("unix://")) {
    return kit::net::ListenUnixExclusive(endpoint.substr(7), 250ms,
                                         "vantrel daemon is already listening on " + endpoint);
  }
  if (starts("tcp://")) {
    // Whoever reaches the API can run any command as this account: loopback only.
    std::string hostport = endpoint.substr(6);
    auto [host, port] = kit::net::SplitHostPort(hostport);
    if (!kit::net::LoopbackHost(host))
      throw kit::Error("tcp endpoint " + kit::Quote(endpoint) +
                       " is not a loopback address; vantrel listens on tcp only on 127.0.0.1, ::1 or localhost");
    return kit::net::ListenTCP(hostport);
  }
  if (starts("npipe://")) {
    // Owner-only, byte mode, 64 KiB buffers; the first instance of the name is made exclusively.
    return kit::net::ListenPipe(NamedPipePath(endpoint), kit::net::PipeOptions{});
  }
  throw kit::Error("unsupported endpoint " + kit::Quote(endpoint));
}

}  // namespace vantrel::api
