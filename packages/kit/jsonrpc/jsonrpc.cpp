#include "packages/kit/jsonrpc/jsonrpc.h"

#include <boost/json.hpp>

#include "packages/kit/json.h"

namespace kit::jsonrpc {

namespace json = boost::json;

Shape Classify(std::string_view message) {
  Shape s;
  json::error_code ec;
  auto v = json::parse(json::string_view(message.data(), message.size()), ec);
  if (ec || !v.is_object()) return s;
  auto& o = v.get_object();
  auto* m = o.if_contains("method");
  auto* id = o.if_contains("id");
  if (id && !id->is_null()) s.id = json::serialize(*id);
  if (m) {
    if (!m->is_string()) return s;
    s.method = std::string(m->get_string());
    s.kind = s.id.empty() ? Kind::Notification : Kind::Request;
    return s;
  }
  if (id) s.kind = Kind::Response;
  return s;
}

namespace {

std::string head() { return "{\"jsonrpc\":\"2.0\""; }

void addMethod(std::string& out, std::string_view method, std::string_view params) {
  out += ",\"method\":";
  AppendJSONString(out, method, false);
  if (!params.empty()) {
    out += ",\"params\":";
    out += CompactJSON(params);
  }
}

}  // namespace

std::string RequestText(int64_t id, std::string_view method, std::string_view params) {
  std::string out = head() + ",\"id\":" + std::to_string(id);
  addMethod(out, method, params);
  return out + "}";
}

std::string NotificationText(std::string_view method, std::string_view params) {
  std::string out = head();
  addMethod(out, method, params);
  return out + "}";
}

std::string ResultText(std::string_view id, std::string_view result) {
  return head() + ",\"id\":" + std::string(id) + ",\"result\":" + (result.empty() ? "null" : CompactJSON(result)) + "}";
}

std::string ErrorText(std::string_view id, int code, std::string_view message) {
  std::string out = head() + ",\"id\":" + std::string(id.empty() ? "null" : id) + ",\"error\":{\"code\":" +
                    std::to_string(code) + ",\"message\":";
  AppendJSONString(out, message, false);
  return out + "}}";
}

int64_t Calls::Begin() {
  std::lock_guard g(mu_);
  int64_t id = ++next_;
  slots_[id];
  return id;
}

bool Calls::Deliver(std::string_view message) {
  // Cheap test before a parse: an answer carries "id".
  if (message.find("\"id\"") == std::string_view::npos) return false;
  json::error_code ec;
  auto v = json::parse(json::string_view(message.data(), message.size()), ec);
  if (ec || !v.is_object()) return false;
  auto& o = v.get_object();
  if (o.contains("method")) return false;
  auto* id = o.if_contains("id");
  if (!id || !(id->is_int64() || id->is_uint64())) return false;
  if (id->is_uint64() && id->get_uint64() > static_cast<uint64_t>(INT64_MAX)) return false;
  int64_t key = id->is_int64() ? id->get_int64() : static_cast<int64_t>(id->get_uint64());
  std::lock_guard g(mu_);
  auto it = slots_.find(key);
  if (it == slots_.end() || it->second.answer) return false;
  it->second.answer = std::string(message);
  cv_.notify_all();
  return true;
}

std::optional<std::string> Calls::Wait(const Context& ctx, int64_t id, const std::function<bool()>& ended) {
  std::unique_lock lk(mu_);
  auto ready = [&] {
    auto it = slots_.find(id);
    return it == slots_.end() || it->second.answer.has_value() || (ended && ended());
  };
  if (!ctx.Wait(lk, cv_, ready)) {
    slots_.erase(id);
    throw ctx.AsError();
  }
  auto it = slots_.find(id);
  if (it == slots_.end() || !it->second.answer) return std::nullopt;
  auto out = std::move(it->second.answer);
  slots_.erase(it);
  return out;
}

std::optional<std::string> Calls::Take(int64_t id) {
  std::lock_guard g(mu_);
  auto it = slots_.find(id);
  if (it == slots_.end()) return std::nullopt;
  auto out = std::move(it->second.answer);
  slots_.erase(it);
  return out;
}

void Calls::Forget(int64_t id) {
  std::lock_guard g(mu_);
  slots_.erase(id);
}

void Calls::Wake() {
  std::lock_guard g(mu_);
  cv_.notify_all();
}

size_t Calls::Waiting() const {
  std::lock_guard g(mu_);
  return slots_.size();
}

}  // namespace kit::jsonrpc
