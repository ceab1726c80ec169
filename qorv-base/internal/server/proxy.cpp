// The per-bot proxy to the runner: a bot's state, events, answers to its agent, cancel and
// config, addressed by crew and bot instead of by runner instance.
#include "packages/kit/http/url.h"
#include "packages/kit/json.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/server.h"

namespace qorv::server {

namespace http = kit::http;

namespace {

constexpr size_t kPiece = 32 << 10;

struct CancelRequest {
  bool clearQueue = false;
  static constexpr auto jsonFields = std::tuple{kit::Field("clearQueue", &CancelRequest::clearQueue)};
};

struct ConfigRequest {
  std::string configId{};
  kit::RawJSON value{};
  static constexpr auto jsonFields = std::tuple{kit::Field("configId", &ConfigRequest::configId),
                                                kit::Field("value", &ConfigRequest::value)};
};

// The body up to limit bytes; nullopt when there is more or it cannot be read.
std::optional<std::string> readLimited(http::Request& r, size_t limit) {
  try {
    std::string body = r.ReadBody(limit + 1);
    if (body.size() > limit) return std::nullopt;
    return body;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> Server::instancePath(http::Response& w, http::Request& r) {
  if (!vantrel) {
    writeMessage(w, 503, "vantrel is not attached");
    return std::nullopt;
  }
  try {
    return "/instances/" + http::PathEscape(crewService().Instance(r.PathValue("crew"), r.PathValue("agent")));
  } catch (const std::exception& e) {
    writeError(w, e);
    return std::nullopt;
  }
}

void Server::forward(http::Response& w, http::Request& r, const std::string& method, const std::string& path,
                     bool streamed, const std::string& query, std::shared_ptr<http::BodyReader> body) {
  http::Answer a;
  try {
    a = vantrel->Forward(r.ctx, method, path, query, std::move(body));
  } catch (const std::exception& e) {
    return writeMessage(w, 503, e.what());
  }
  struct Closer {
    http::Answer& a;
    ~Closer() { a.Close(); }
  } closer{a};
  if (auto type = a.headers.Get("Content-Type"); !type.empty()) w.Header().Set("Content-Type", type);
  if (streamed) {
    // A followed journal has no end of its own: the base's shutdown gives it one.
    w.EndOnShutdown();
    w.Header().Set("Cache-Control", "no-cache, no-transform");
    w.Header().Set("X-Accel-Buffering", "no");
  }
  w.WriteHeader(a.status);
  std::string piece(kPiece, '\0');
  for (;;) {
    size_t n = 0;
    try {
      n = a.Read(piece.data(), piece.size());
    } catch (const std::exception&) {
      return;
    }
    if (n == 0) return;
    if (!w.Write(std::string_view(piece.data(), n))) return;
    if (streamed && !w.Flush()) return;
  }
}

void Server::agentState(http::Request& r, http::Response& w) {
  auto p = instancePath(w, r);
  if (!p) return;
  forward(w, r, "GET", *p + "/state", false, "", nullptr);
}

void Server::agentEvents(http::Request& r, http::Response& w) {
  auto p = instancePath(w, r);
  if (!p) return;
  http::QueryPairs q;
  for (const char* key : {"since", "follow", "before", "limit"})
    if (auto v = r.Query(key); !v.empty()) q.push_back({key, v});
  forward(w, r, "GET", *p + "/events", true, http::EncodeQuery(q), nullptr);
}

void Server::agentExec(http::Request& r, http::Response& w) {
  auto p = instancePath(w, r);
  if (!p) return;
  auto body = readLimited(r, oneMiB);
  if (!body) return writeMessage(w, 400, "request body is too large");
  if (!kit::IsObject(*body)) return writeMessage(w, 400, "invalid JSON-RPC response");
  auto has = [&](std::string_view key) { return kit::RawMember(*body, key).has_value(); };
  if (has("method") || !has("id") || !(has("result") || has("error")))
    return writeMessage(w, 400, "only a JSON-RPC response can be sent to an agent");
  forward(w, r, "POST", *p + "/exec", true, "", std::make_shared<http::StringBody>(std::move(*body)));
}

void Server::agentCancel(http::Request& r, http::Response& w) {
  auto p = instancePath(w, r);
  if (!p) return;
  CancelRequest in;
  if (!decodeOptional(w, r, in)) return;
  forward(w, r, "POST", *p + "/turns/cancel", false, "", std::make_shared<http::StringBody>(kit::ToJSON(in)));
}

void Server::agentConfig(http::Request& r, http::Response& w) {
  auto p = instancePath(w, r);
  if (!p) return;
  ConfigRequest in;
  if (!decodeJSON(w, r, in)) return;
  if (kit::TrimSpace(in.configId).empty()) return writeMessage(w, 400, "configId is required");
  crewService().SetOption(r.ctx, r.PathValue("crew"), r.PathValue("agent"), in.configId,
                          in.value.text.empty() ? "null" : in.value.text);
  forward(w, r, "GET", *p + "/state", false, "", nullptr);
}

}  // namespace qorv::server
