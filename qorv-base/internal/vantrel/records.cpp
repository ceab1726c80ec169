#include "qorv-base/internal/vantrel/records.h"
#include "packages/kit/strings.h"

#include <boost/json.hpp>

namespace json = boost::json;

namespace qorv::vantrel {

Error::Error(int status, std::string message)
    : kit::Error(message.empty() ? "vantrel answered " + std::to_string(status) : message),
      Status(status),
      Message(message.empty() ? "vantrel answered " + std::to_string(status) : std::move(message)) {}

int StatusOf(const std::exception& e) noexcept {
  if (auto* v = dynamic_cast<const Error*>(&e)) return v->Status;
  if (auto* k = dynamic_cast<const kit::Error*>(&e)) return StatusOf(k->cause());
  return 0;
}

int StatusOf(std::exception_ptr e) noexcept {
  if (!e) return 0;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return StatusOf(x);
  } catch (...) {
    return 0;
  }
}

std::string Quote(std::string_view s) { return json::serialize(json::string_view(s.data(), s.size())); }

std::string EncodeCreateRequest(const CreateRequest& r) {
  std::string out = "{\"name\":" + Quote(r.name) + ",\"image\":" + Quote(r.image) + ",\"cwd\":" + Quote(r.cwd);
  if (!r.environment.empty()) {
    out += ",\"environment\":{";
    bool first = true;
    for (auto& [k, v] : r.environment) {
      if (!first) out += ",";
      first = false;
      out += Quote(k) + ":" + Quote(v);
    }
    out += "}";
  }
  if (!r.mcpServers.empty()) {
    out += ",\"mcpServers\":[";
    for (size_t i = 0; i < r.mcpServers.size(); i++) {
      if (i) out += ",";
      out += r.mcpServers[i];
    }
    out += "]";
  }
  return out + "}";
}

namespace {

[[noreturn]] void invalid(const std::string& why) { throw kit::Error("invalid vantrel response: " + why); }

json::value parse(std::string_view body) {
  boost::system::error_code ec;
  auto v = json::parse(json::string_view(body.data(), body.size()), ec);
  if (ec) invalid(ec.message());
  return v;
}

const json::object& objectOf(const json::value& v, const char* what) {
  if (!v.is_object()) invalid(std::string("cannot decode ") + what + " from " + std::string(to_string(v.kind())));
  return v.get_object();
}

// A text member: absent or null leaves it empty; another kind does not decode.
std::string text(const json::object& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->value().is_null()) return "";
  if (!it->value().is_string()) invalid(std::string("member ") + key + " is not a string");
  return std::string(it->value().get_string());
}

Instance instanceOf(const json::value& v) {
  auto& o = objectOf(v, "instance");
  return {text(o, "name"), text(o, "image"), text(o, "sessionId"), text(o, "cwd"), text(o, "state"), text(o, "turn")};
}

}  // namespace

Instance DecodeInstance(std::string_view body) { return instanceOf(parse(body)); }

std::vector<Instance> DecodeInstances(std::string_view body) {
  auto v = parse(body);
  std::vector<Instance> out;
  if (v.is_null()) return out;
  if (!v.is_array()) invalid("cannot decode instance list from " + std::string(to_string(v.kind())));
  for (auto& e : v.get_array()) out.push_back(instanceOf(e));
  return out;
}

Snapshot DecodeSnapshot(std::string_view body) {
  auto v = parse(body);
  auto& o = objectOf(v, "snapshot");
  Snapshot s;
  s.name = text(o, "name");
  s.turn = text(o, "turn");
  s.activeTurnId = text(o, "activeTurnId");
  if (auto* c = o.if_contains("configOptions"); c && !c->is_null()) s.configOptions = json::serialize(*c);
  if (auto* n = o.if_contains("lastSequence"); n && !n->is_null()) {
    if (n->is_int64()) s.lastSequence = n->get_int64();
    else if (n->is_uint64()) s.lastSequence = (long long)n->get_uint64();
    else invalid("member lastSequence is not an integer");
  }
  if (auto* q = o.if_contains("queue"); q && !q->is_null()) {
    if (!q->is_array()) invalid("member queue is not an array");
    for (auto& e : q->get_array()) s.queue.push_back(json::serialize(e));
  }
  if (auto* p = o.if_contains("promptCapabilities"); p && !p->is_null()) {
    if (!p->is_object()) invalid("member promptCapabilities is not an object");
    for (auto& [k, b] : p->get_object()) {
      if (b.is_null()) continue;
      if (!b.is_bool()) invalid("promptCapabilities member is not a boolean");
      s.promptCapabilities[std::string(k)] = b.get_bool();
    }
  }
  return s;
}

namespace {
}  // namespace

std::string ReadMessage(std::string_view body) {
  if (body.empty()) return "";
  boost::system::error_code ec;
  auto v = json::parse(json::string_view(body.data(), body.size()), ec);
  if (!ec && v.is_object()) {
    if (auto* m = v.get_object().if_contains("message"); m && m->is_string() && !m->get_string().empty()) {
      return std::string(m->get_string());
    }
  }
  return std::string(kit::TrimSpace(body));
}

}  // namespace qorv::vantrel
