#include "qorv-base/internal/vantrel/client.h"

#include "packages/kit/http/url.h"
#include "packages/kit/task.h"

namespace qorv::vantrel {

namespace {

constexpr size_t kMessageLimit = 64 * 1024;

// Reads what is left of a body and forgets it; a failure there changes nothing.
void drop(kit::http::Answer& a) {
  kit::IgnoreFailure("the rest of the body is only drained", [&] {
    char buf[16 * 1024];
    while (a.Read(buf, sizeof buf) > 0) {
    }
  });
  a.Close();
}

std::string instancePath(const std::string& name) { return "/instances/" + kit::http::PathEscape(name); }

}  // namespace

kit::http::Answer Client::request(const kit::Context& ctx, const std::string& method, const std::string& path,
                                  const std::optional<std::string>& body) {
  kit::http::Answer a;
  try {
    a = http_.DoJSON(ctx, method, base_ + path, body);
  } catch (const std::exception& e) {
    throw kit::Wrap("vantrel daemon is not responding", e);
  }
  if (a.status < 300) return a;
  std::string msg;
  kit::IgnoreFailure("an unreadable error answer still fails with its status",
                     [&] { msg = ReadMessage(a.ReadAll(kMessageLimit)); });
  a.Close();
  throw Error(a.status, msg);
}

void Client::call(const kit::Context& ctx, const std::string& method, const std::string& path,
                  const std::optional<std::string>& body) {
  auto a = request(ctx, method, path, body);
  drop(a);
}

void Client::Ping(const kit::Context& ctx) {
  auto a = request(ctx, "GET", "/_ping", std::nullopt);
  // Unlike the other dropped bodies, a broken answer here means the runner is not well.
  char buf[4096];
  try {
    while (a.Read(buf, sizeof buf) > 0) {
    }
  } catch (...) {
    a.Close();
    throw;
  }
  a.Close();
}

std::vector<Instance> Client::List(const kit::Context& ctx) {
  auto a = request(ctx, "GET", "/instances", std::nullopt);
  std::string body = a.ReadAll();
  a.Close();
  return DecodeInstances(body);
}

Instance Client::Create(const kit::Context& ctx, const CreateRequest& req) {
  auto a = request(ctx, "POST", "/instances", EncodeCreateRequest(req));
  std::string body = a.ReadAll();
  a.Close();
  return DecodeInstance(body);
}

void Client::Stop(const kit::Context& ctx, const std::string& name) {
  try {
    call(ctx, "POST", instancePath(name) + "/stop", std::nullopt);
  } catch (const Error& e) {
    if (e.Status != 404) throw;
  }
}

void Client::Enqueue(const kit::Context& ctx, const std::string& name, const std::string& params) {
  call(ctx, "POST", instancePath(name) + "/turns", "{\"params\":" + params + "}");
}

void Client::EnqueueInterrupt(const kit::Context& ctx, const std::string& name, const std::string& params) {
  call(ctx, "POST", instancePath(name) + "/turns", "{\"params\":" + params + ",\"interrupt\":true}");
}

void Client::CancelTurn(const kit::Context& ctx, const std::string& name, bool clearQueue) {
  call(ctx, "POST", instancePath(name) + "/turns/cancel",
       std::string("{\"clearQueue\":") + (clearQueue ? "true" : "false") + "}");
}

Snapshot Client::State(const kit::Context& ctx, const std::string& name) {
  auto a = request(ctx, "GET", instancePath(name) + "/state", std::nullopt);
  std::string body = a.ReadAll();
  a.Close();
  return DecodeSnapshot(body);
}

void Client::SetConfig(const kit::Context& ctx, const std::string& name, const std::string& configId,
                       const std::string& value) {
  call(ctx, "POST", instancePath(name) + "/config", "{\"configId\":" + Quote(configId) + ",\"value\":" + value + "}");
}

void Client::SetAutoApprove(const kit::Context& ctx, const std::string& name, bool enabled) {
  call(ctx, "POST", instancePath(name) + "/auto-approve", std::string("{\"enabled\":") + (enabled ? "true" : "false") + "}");
}

kit::http::Answer Client::follow(const kit::Context& ctx, const std::string& name, long long since) {
  return request(ctx, "GET", instancePath(name) + "/events?follow=true&since=" + std::to_string(since), std::nullopt);
}

Followed Client::FollowTurn(const kit::Context& ctx, const std::string& name, long long since) {
  kit::http::Answer a;
  try {
    a = follow(ctx, name, since);
  } catch (...) {
    return Followed{"", "", std::current_exception()};
  }
  auto f = ReadTurn(ctx, [&a](char* buf, size_t n) { return a.Read(buf, n); });
  a.Close();
  return f;
}

Followed Client::FollowWake(const kit::Context& ctx, const std::string& name, long long since, const std::string& wake,
                            kit::http::Answer opened) {
  return followWake(ctx, name, WakeTrack{.wake = wake, .lastSequence = since}, std::move(opened));
}

kit::http::Answer Client::OpenFollow(const kit::Context& ctx, const std::string& name, long long since) {
  return follow(ctx, name, since);
}

Followed Client::FollowWakeTurn(const kit::Context& ctx, const std::string& name, long long since,
                                const std::string& wake, const std::string& turnId) {
  return followWake(ctx, name, WakeTrack{.wake = wake, .turnId = turnId, .lastSequence = since}, {});
}

namespace {

bool queued(const Snapshot& s, const std::string& turnId) {
  for (const auto& q : s.queue)
    if (QueuedTurnId(q) == turnId) return true;
  return false;
}

constexpr int kQuietResumes = 3;

}  // namespace

Followed Client::followWake(const kit::Context& ctx, const std::string& name, WakeTrack track,
                            kit::http::Answer opened) {
  Followed f;
  bool dropped = false;
  int absent = 0;
  // At each keep-alive: a turn the runner no longer holds, seen twice in a row (its end may be
  // on its way into the journal the first time), was dropped without an end.
  auto idle = [&]() -> bool {
    if (track.turnId.empty()) return true;
    try {
      auto s = State(ctx, name);
      if (s.activeTurnId == track.turnId || queued(s, track.turnId)) {
        absent = 0;
        return true;
      }
    } catch (const std::exception& e) {
      if (StatusOf(e) != 404) return true;
      absent = 1;
    }
    if (++absent < 2) return true;
    dropped = true;
    return false;
  };
  int quiet = 0;
  for (;;) {
    long long before = track.lastSequence;
    try {
      auto a = opened.status ? std::move(opened) : follow(ctx, name, track.lastSequence);
      opened = kit::http::Answer();
      f = ReadWake(ctx, [&a](char* buf, size_t n) { return a.Read(buf, n); }, track, std::move(f), idle);
      a.Close();
    } catch (...) {
      f.error = std::current_exception();
    }
    if (dropped) {
      f.dropped = true;
      f.error = std::make_exception_ptr(kit::Error("vantrel dropped the turn before it ended"));
      return f;
    }
    if (!f.state.empty() || ctx.Done()) return f;
    // The stream ended before the turn: find out from the state whether it is still to come.
    Snapshot s;
    for (auto wait = std::chrono::milliseconds(500);;) {
      try {
        s = State(ctx, name);
        break;
      } catch (const std::exception& e) {
        if (StatusOf(e) == 404) {
          f.dropped = true;
          return f;
        }
      }
      if (!ctx.Sleep(wait)) return f;  // the runner stayed away
      wait = std::min<std::chrono::milliseconds>(wait * 2, std::chrono::seconds(10));
    }
    if (track.turnId.empty())
      for (const auto& q : s.queue)
        if (auto id = QueuedWakeTurn(q, track.wake); !id.empty()) track.turnId = id;
    bool pending = !track.turnId.empty() && (s.activeTurnId == track.turnId || queued(s, track.turnId));
    if (s.lastSequence < track.lastSequence) {
      // A new journal: the runner restarted, and only a turn it kept in its queue can come.
      if (!pending) {
        f.dropped = true;
        return f;
      }
      track.lastSequence = 0;
      track.collecting = false;
      quiet = 0;
      continue;
    }
    if (track.lastSequence == before && ++quiet > kQuietResumes) return f;
    if (track.lastSequence != before) quiet = 0;
  }
}

kit::http::Answer Client::Journal(const kit::Context& ctx, const std::string& name) {
  return request(ctx, "GET", instancePath(name) + "/events", std::nullopt);
}

kit::http::Answer Client::JournalPage(const kit::Context& ctx, const std::string& name, long long since,
                                      long long before) {
  std::string q = "/events?follow=false&since=" + std::to_string(since);
  if (before > 0) q += "&before=" + std::to_string(before);
  return request(ctx, "GET", instancePath(name) + q, std::nullopt);
}

kit::http::Answer Client::Forward(const kit::Context& ctx, const std::string& method, const std::string& path,
                                  const std::string& rawQuery, std::shared_ptr<kit::http::BodyReader> body) {
  kit::http::ClientRequest req;
  req.method = method;
  req.url = base_ + path + (rawQuery.empty() ? "" : "?" + rawQuery);
  if (body) {
    req.bodyStream = std::move(body);
    req.headers.Set("Content-Type", "application/json");
  }
  try {
    return http_.Do(ctx, req);
  } catch (const std::exception& e) {
    throw kit::Wrap("vantrel daemon is not responding", e);
  }
}

}  // namespace qorv::vantrel
