#include <fmt/format.h>

#include "packages/kit/error.h"
#include "packages/kit/http/websocket.h"
#include "packages/kit/task.h"
#include "packages/slackapi/slackapi.h"

namespace slackapi {

namespace {

constexpr auto kOpenLimit = std::chrono::seconds(30);
constexpr auto kAckLimit = std::chrono::seconds(10);

struct Envelope {
  std::string type;
  std::string envelope_id;
  kit::RawJSON payload;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("type", &Envelope::type), kit::Field("envelope_id", &Envelope::envelope_id),
                 kit::Field("payload", &Envelope::payload)};
};

struct Ack {
  std::string envelope_id;
  static constexpr auto jsonFields = std::tuple{kit::Field("envelope_id", &Ack::envelope_id)};
};

}  // namespace

void Socket(const kit::Context& ctx, const API& api, const std::string& appToken, const OnHello& onHello,
            const OnEvent& onEvent) {
  auto url = api.OpenConnection(ctx, appToken);
  kit::http::WebSocket ws;
  try {
    auto [octx, cancel] = kit::WithTimeout(ctx, kOpenLimit);
    ws = kit::http::WebSocket::Dial(octx, url);
  } catch (const std::exception& e) {
    throw kit::Wrap("socket", e);
  }
  ws.SetReadLimit(kAnswerLimit);
  auto cut = ctx.OnCancel([&ws] { ws.Shutdown(); });
  for (;;) {
    kit::http::WebSocket::Message m;
    try {
      m = ws.Read();
    } catch (const std::exception& e) {
      if (ctx.Done()) return;
      throw kit::Wrap("socket", e);
    }
    Envelope env;
    try {
      kit::FromJSONInto(m.data, env);
    } catch (const std::exception&) {
      continue;
    }
    if (!env.envelope_id.empty()) {
      try {
        auto [actx, cancel] = kit::WithTimeout(ctx, kAckLimit);
        auto stall = actx.OnCancel([&ws] { ws.Shutdown(); });
        ws.WriteText(kit::ToJSON(Ack{env.envelope_id}));
      } catch (const std::exception& e) {
        throw kit::Wrap("ack", e);
      }
    }
    if (env.type == "hello") {
      if (onHello) onHello();
      continue;
    }
    if (env.type == "disconnect") {
      kit::IgnoreFailure("the session ends either way", [&] { ws.Close(1000); });
      return;
    }
    if (onEvent) onEvent(env.type, env.payload.text, m.data);
  }
}

KeepClock RealClock() {
  return KeepClock{
      .now = [] { return std::chrono::steady_clock::now(); },
      .sleep = [](const kit::Context& ctx, std::chrono::steady_clock::duration d) { return ctx.Sleep(d); },
  };
}

void Keep(const kit::Context& ctx, const std::function<void(const kit::Context&)>& session,
          const std::function<void(std::exception_ptr)>& onEnd, const KeepClock& clock) {
  auto wait = std::chrono::seconds(1);
  for (;;) {
    auto started = clock.now();
    std::exception_ptr failure;
    try {
      session(ctx);
    } catch (...) {
      failure = std::current_exception();
    }
    if (ctx.Done()) return;
    if (onEnd) onEnd(failure);
    if (clock.now() - started > std::chrono::seconds(120)) wait = std::chrono::seconds(1);
    if (!clock.sleep(ctx, wait)) return;
    if (wait < std::chrono::seconds(60)) wait *= 2;
  }
}

}  // namespace slackapi
