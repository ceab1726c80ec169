#include "vantrel/internal/engine/records.h"

#include <boost/json.hpp>

#include "packages/kit/format.h"
#include "packages/kit/json.h"
#include <charconv>
#include <cmath>
#include <ctime>

namespace vantrel::engine {

namespace json = boost::json;

std::string JSONString(std::string_view s) {
  std::string out;
  kit::AppendJSONString(out, s);
  return out;
}

std::string requestID(std::string_view rawID) {
  json::error_code ec;
  auto v = json::parse(json::string_view(rawID.data(), rawID.size()), ec);
  if (ec) return std::string(rawID);
  if (v.is_string()) return std::string(v.get_string());
  if (v.is_number()) {
    double d = v.to_number<double>(ec);
    if (ec) return std::string(rawID);
    if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
    // Shortest digits, then %g's choice: exponent form below 1e-4 and from 1e6 on.
    char sci[64];
    auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
    std::string s(sci, r.ptr);
    int exp = std::atoi(s.c_str() + s.find('e') + 1);
    if (d != 0 && (exp < -4 || exp >= 6)) return s;
    char fixed[400];
    r = std::to_chars(fixed, fixed + sizeof fixed, d, std::chars_format::fixed);
    return std::string(fixed, r.ptr);
  }
  return std::string(rawID);
}

namespace {

// Most texts here are compact already and were validated on their way in: copy those.
std::string compact(const std::string& v) {
  bool inString = false, escaped = false;
  for (char c : v) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      return kit::CompactJSON(v);
    }
  }
  return v;
}

void member(std::string& out, const char* name) {
  if (out.back() != '{') out += ',';
  out += '"';
  out += name;
  out += "\":";
}

void str(std::string& out, const char* name, const std::string& v) {
  member(out, name);
  out += JSONString(v);
}

void boolean(std::string& out, const char* name, bool v) {
  member(out, name);
  out += v ? "true" : "false";
}

template <class N>
void number(std::string& out, const char* name, N v) {
  member(out, name);
  out += std::to_string(v);
}

void raw(std::string& out, const char* name, const std::string& v) {
  member(out, name);
  out += v.empty() ? "null" : compact(v);
}

void capabilities(std::string& out, const std::map<std::string, bool>& caps) {
  out += '{';
  bool first = true;
  for (auto& [k, v] : caps) {
    if (!first) out += ',';
    first = false;
    out += JSONString(k);
    out += v ? ":true" : ":false";
  }
  out += '}';
}

}  // namespace

std::string ToJSON(const Instance& v) {
  std::string out = "{";
  str(out, "name", v.name);
  str(out, "image", v.image);
  str(out, "sessionId", v.sessionId);
  str(out, "cwd", v.cwd);
  str(out, "state", v.state);
  str(out, "createdAt", kit::FormatTime(v.createdAt));
  str(out, "turn", v.turn);
  number(out, "queueDepth", v.queueDepth);
  number(out, "pendingRequests", v.pendingRequests);
  if (!v.promptCapabilities.empty()) {
    member(out, "promptCapabilities");
    capabilities(out, v.promptCapabilities);
  }
  boolean(out, "loadSession", v.loadSession);
  if (!v.modes.empty()) raw(out, "modes", v.modes);
  if (!v.configOptions.empty()) raw(out, "configOptions", v.configOptions);
  boolean(out, "autoApprove", v.autoApprove);
  boolean(out, "autoRemove", v.autoRemove);
  return out + "}";
}

std::string ToJSON(const QueuedTurn& v) {
  std::string out = "{";
  str(out, "id", v.id);
  raw(out, "params", v.params);
  str(out, "createdAt", kit::FormatTime(v.createdAt));
  return out + "}";
}

std::string ToJSON(const PendingRequest& v) {
  std::string out = "{";
  str(out, "id", v.id);
  raw(out, "payload", v.payload ? *v.payload : std::string());
  return out + "}";
}

std::string ToJSON(const JournalEvent& v) {
  std::string out = "{";
  number(out, "sequence", v.sequence);
  str(out, "instance", v.instance);
  raw(out, "payload", v.payload ? *v.payload : std::string());
  return out + "}";
}

std::string ToJSON(const InstanceSnapshot& v) {
  std::string out = "{";
  str(out, "name", v.name);
  str(out, "turn", v.turn);
  if (!v.activeTurnId.empty()) str(out, "activeTurnId", v.activeTurnId);
  member(out, "queue");
  out += '[';
  for (size_t i = 0; i < v.queue.size(); i++) {
    if (i) out += ',';
    out += ToJSON(v.queue[i]);
  }
  out += ']';
  member(out, "pendingRequests");
  out += '[';
  for (size_t i = 0; i < v.pendingRequests.size(); i++) {
    if (i) out += ',';
    out += ToJSON(v.pendingRequests[i]);
  }
  out += ']';
  number(out, "lastSequence", v.lastSequence);
  member(out, "promptCapabilities");
  capabilities(out, v.promptCapabilities);
  if (!v.modes.empty()) raw(out, "modes", v.modes);
  if (!v.configOptions.empty()) raw(out, "configOptions", v.configOptions);
  boolean(out, "autoApprove", v.autoApprove);
  return out + "}";
}

}  // namespace vantrel::engine
