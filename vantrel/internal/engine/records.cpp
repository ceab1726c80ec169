#include "vantrel/internal/engine/records.h"

#include <boost/json.hpp>

#include "packages/kit/format.h"
#include "packages/kit/json.h"
#include <ctime>

namespace vantrel::engine {

namespace json = boost::json;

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
