#include "qorv-base/internal/vantrel/client.h"

#include "packages/kit/http/url.h"
#include "packages/kit/task.h"

namespace qorv::vantrel {

namespace {

constexpr size_t kMessageLimit = 64 * 1024;
// A list, create or state answer: far above any real one (a state carries a few queued turns).
constexpr size_t kAnswerLimit = size_t(256) << 20;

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

// The request bodies of the runner's instance routes.
struct turnRequest {
  std::string params{};  // the caller's JSON, passed through
  bool interrupt = false;
  static constexpr auto jsonFields = std::tuple{kit::Field("params", &turnRequest::params, kit::AsJSON),
                                                kit::Field("interrupt", &turnRequest::interrupt, kit::OmitEmpty)};
};

struct cancelRequest {
  bool clearQueue = false;
  static constexpr auto jsonFields = std::tuple{kit::Field("clearQueue", &cancelRequest::clearQueue)};
};

struct configRequest {
  std::string configId{};
  std::string value{};  // the caller's JSON, passed through
  static constexpr auto jsonFields = std::tuple{kit::Field("configId", &configRequest::configId),
                                                kit::Field("value", &configRequest::value, kit::AsJSON)};
};

struct autoApproveRequest {
  bool enabled = false;
  static constexpr auto jsonFields = std::tuple{kit::Field("enabled", &autoApproveRequest::enabled)};
};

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
  std::string body = a.ReadAll(kAnswerLimit);
  a.Close();
  return DecodeInstances(body);
}

Instance Client::Create(const kit::Context& ctx, const CreateRequest& req) {
  auto a = request(ctx, "POST", "/instances", EncodeCreateRequest(req));
  std::string body = a.ReadAll(kAnswerLimit);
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
  call(ctx, "POST", instancePath(name) + "/turns", kit::ToJSON(turnRequest{.params = params}));
}

void Client::EnqueueInterrupt(const kit::Context& ctx, const std::string& name, const std::string& params) {
  call(ctx, "POST", instancePath(name) + "/turns", kit::ToJSON(turnRequest{.params = params, .interrupt = true}));
}

void Client::CancelTurn(const kit::Context& ctx, const std::string& name, bool clearQueue) {
  call(ctx, "POST", instancePath(name) + "/turns/cancel", kit::ToJSON(cancelRequest{.clearQueue = clearQueue}));
}

Snapshot Client::State(const kit::Context& ctx, const std::string& name) {
  auto a = request(ctx, "GET", instancePath(name) + "/state", std::nullopt);
  std::string body = a.ReadAll(kAnswerLimit);
  a.Close();
  return DecodeSnapshot(body);
}

void Client::SetConfig(const kit::Context& ctx, const std::string& name, const std::string& configId,
                       const std::string& value) {
  call(ctx, "POST", instancePath(name) + "/config", kit::ToJSON(configRequest{.configId = configId, .value = value}));
}

void Client::SetAutoApprove(const kit::Context& ctx, const std::string& name, bool enabled) {
  call(ctx, "POST", instancePath(name) + "/auto-approve", kit::ToJSON(autoApproveRequest{.enabled = enabled}));
}

kit::http::Answer Client::OpenFollow(const kit::Context& ctx, const std::string& name, long long since) {
  return request(ctx, "GET", instancePath(name) + "/events?follow=true&since=" + std::to_string(since), std::nullopt);
}

JournalPage Client::ReadJournal(const kit::Context& ctx, const std::string& name, long long since, long long before) {
  std::string q = "/events?follow=false&since=" + std::to_string(since);
  if (before > 0) q += "&before=" + std::to_string(before);
  auto a = request(ctx, "GET", instancePath(name) + q, std::nullopt);
  auto page = DecodeJournal([&a](char* buf, size_t n) { return a.Read(buf, n); });
  a.Close();
  return page;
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
