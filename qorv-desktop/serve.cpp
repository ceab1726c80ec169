#include "qorv-desktop/serve.h"

#include <chrono>
#include <optional>
#include <tuple>

#include <boost/json.hpp>

#include "packages/kit/error.h"
#include "packages/kit/json.h"
#include "packages/kit/log.h"
#include "packages/kit/net/socket.h"
#include "packages/kit/log.h"
#include "packages/kit/task.h"
#include "qorv-base/internal/paths/paths.h"
#include "qorv-desktop/texts.h"

namespace qorv::desktop {

namespace {

using namespace std::chrono_literals;
using kit::Field;
using kit::OmitEmpty;
using kit::RawJSON;

struct helperRequest {
  std::string name;
  RawJSON arguments;
  static constexpr auto jsonFields =
      std::tuple{Field("name", &helperRequest::name), Field("arguments", &helperRequest::arguments)};
};

struct helperReply {
  RawJSON result;
  static constexpr auto jsonFields = std::tuple{Field("result", &helperReply::result)};
};

constexpr auto kExchange = 120s;
constexpr size_t kMaxRequest = 4 << 20;

// Reads one JSON value from conn (in reads of at most 4096 bytes); none when the stream ends,
// fails or holds something that is not JSON first.
std::optional<std::string> readValue(kit::net::Conn& conn) {
  boost::json::stream_parser p;
  std::string text;
  char buf[4096];
  for (;;) {
    size_t n;
    try {
      n = conn.ReadSome(buf, sizeof buf);
    } catch (const kit::Error&) {
      return std::nullopt;
    }
    if (n == 0) {
      boost::system::error_code ec;
      p.finish(ec);
      if (ec || !p.done()) return std::nullopt;
      return text;
    }
    boost::system::error_code ec;
    size_t used = p.write_some(buf, n, ec);
    if (ec) return std::nullopt;
    text.append(buf, used);
    if (p.done()) return text;
    if (text.size() > kMaxRequest) return std::nullopt;
  }
}

// Shuts conn down when the exchange's time is up, so a blocked read or write returns.
struct exchangeDeadline {
  explicit exchangeDeadline(kit::net::Conn& conn)
      : timeout(kit::WithTimeout(kit::Context::Background(), kExchange)),
        reg(timeout.ctx.OnCancel([&conn] { conn.Shutdown(); })) {}
  kit::WithCancelResult timeout;
  kit::Registration reg;
};

}  // namespace

std::string SocketPath() { return qorv::paths::Join({qorv::paths::AccountDir(), "desktop.sock"}); }

void Answer(kit::net::Conn& conn, Tools& tools) {
  exchangeDeadline deadline(conn);
  auto text = readValue(conn);
  if (!text) return;
  helperRequest req;
  try {
    kit::FromJSONInto(*text, req);
  } catch (const kit::Error&) {
    return;
  }
  std::string args = req.arguments.text;
  if (args.empty() || args == "null") args = "{}";
  if (args.front() != '{') return;
  std::string result = req.name == "_permissions" ? TextResult(texts::kPermissions) : tools.Call(req.name, args);
  kit::IgnoreFailure("the caller went away", [&] { conn.WriteAll(kit::ToJSON(helperReply{RawJSON(result)}) + "\n"); });
  conn.Shutdown();
}

void ServeHelper(const kit::Context& ctx, const std::string& path, Screen& screen) {
  auto listener = kit::net::ListenUnixExclusive(path, 1s, "the helper is already running");
  Tools tools(screen);
  auto stop = ctx.OnCancel([&] { listener->Close(); });
  kit::Logger log("qorv-win-desktop: ");
  kit::TaskGroup conns(ctx, &log);
  for (;;) {
    std::shared_ptr<kit::net::Conn> conn;
    try {
      conn = listener->Accept();
    } catch (const kit::Error& e) {
      if (ctx.Done()) return;
      throw;
    }
    // Only this account's own programs may type on its screen.
    if (!SameUser(*conn)) continue;
    conns.Go("answer a forwarded tool call", [conn, &tools](kit::Context) { Answer(*conn, tools); });
  }
}

std::string Remote::Call(const std::string& name, const std::string& arguments) {
  std::unique_ptr<kit::net::Conn> conn;
  try {
    auto dial = kit::WithTimeout(kit::Context::Background(), 2s);
    conn = kit::net::DialUnix(dial.ctx, path_);
  } catch (const kit::Error&) {
    return FailureResult(texts::kNoOneSignedIn);
  }
  exchangeDeadline deadline(*conn);
  try {
    conn->WriteAll(kit::ToJSON(helperRequest{name, RawJSON(arguments)}) + "\n");
  } catch (const kit::Error& e) {
    return FailureResult(e.what());
  }
  auto text = readValue(*conn);
  helperReply reply;
  try {
    if (!text) throw kit::Error("no reply");
    kit::FromJSONInto(*text, reply);
  } catch (const kit::Error&) {
    return FailureResult("the desktop helper did not answer");
  }
  return reply.result.text.empty() ? "null" : reply.result.text;
}

}  // namespace qorv::desktop
