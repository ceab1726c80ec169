#include "qorv-base/internal/mcp/tools.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/json.h"
#include "packages/kit/strings.h"
#include "packages/kit/task.h"

namespace qorv::mcp {

namespace {

using kit::Field;

struct listedAgent {
  std::string name;
  std::string role;
  std::optional<kit::RawJSON> archivedAt;
  std::vector<std::string> connectors;
  static constexpr auto jsonFields =
      std::tuple{Field("name", &listedAgent::name), Field("role", &listedAgent::role),
                 Field("archivedAt", &listedAgent::archivedAt), Field("connectors", &listedAgent::connectors)};
  bool archived() const { return archivedAt && !archivedAt->empty() && archivedAt->text != "null"; }
};

struct agentList {
  std::vector<listedAgent> agents;
  static constexpr auto jsonFields = std::tuple{Field("agents", &agentList::agents)};
};

struct connectorStatus {
  std::string name;
  bool connected = false;
  static constexpr auto jsonFields =
      std::tuple{Field("name", &connectorStatus::name), Field("connected", &connectorStatus::connected)};
};

struct toolCall {
  std::string name;
  kit::RawJSON arguments;
  static constexpr auto jsonFields =
      std::tuple{Field("name", &toolCall::name), Field("arguments", &toolCall::arguments)};
};

struct resultAnswer {
  std::string result;
  static constexpr auto jsonFields = std::tuple{Field("result", &resultAnswer::result)};
};

const char* const kMissing = "qorv-base mcp is missing QORV_BASE_HOST, QORV_BASE_CREW, or QORV_BASE_AGENT";

bool usable(const client::Client* daemon, const std::string& crew, const std::string& bot) {
  return daemon && !crew.empty() && !bot.empty();
}

std::vector<listedAgent> crewAgents(const kit::Context& ctx, const client::Client& daemon, const std::string& crew) {
  return kit::FromJSON<agentList>(daemon.Agents(ctx, crew).text).agents;
}

void append(std::vector<Tool>& to, std::vector<Tool> more) {
  for (auto& t : more) to.push_back(std::move(t));
}

// The first character of a JSON value's text: its kind.
char kindOf(std::string_view raw) {
  auto t = kit::TrimSpace(raw);
  return t.empty() ? '\0' : t[0];
}

bool isNumber(char k) { return k == '-' || (k >= '0' && k <= '9'); }

// A number's value as the float64 Go decodes it into.
double numberOf(std::string_view raw) {
  auto t = kit::TrimSpace(raw);
  double v = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  if (res.ec != std::errc()) throw kit::Error("json: cannot unmarshal number " + std::string(t) + " into Go value of type float64");
  return v;
}

// A value as Go's json.Marshal writes it after decoding into interface{}: object members in
// key order, every number a float64.
void writeSorted(std::string& out, std::string_view raw) {
  char k = kindOf(raw);
  if (k == '{') {
    auto list = kit::RawMembers(raw);
    std::map<std::string, std::string_view> members;
    for (auto& [key, v] : *list) members[key] = v;
    out += '{';
    bool first = true;
    for (auto& [key, v] : members) {
      if (!first) out += ',';
      first = false;
      kit::AppendJSONString(out, key);
      out += ':';
      writeSorted(out, v);
    }
    out += '}';
  } else if (k == '[') {
    auto elements = kit::RawElements(raw);
    out += '[';
    bool first = true;
    for (auto e : *elements) {
      if (!first) out += ',';
      first = false;
      writeSorted(out, e);
    }
    out += ']';
  } else if (k == '"') {
    kit::AppendJSONString(out, *kit::StringValue(raw));
  } else if (isNumber(k)) {
    kit::AppendJSONNumber(out, numberOf(raw));
  } else {
    out += kit::TrimSpace(raw);  // true, false, null
  }
}

std::string flatValue(const std::string& name, std::string_view raw) {
  char k = kindOf(raw);
  if (name == "body" && k != '"') {
    std::string out;
    try {
      writeSorted(out, raw);
    } catch (const std::exception& e) {
      throw kit::Wrap("argument body", e);
    }
    return out;
  }
  if (k == '"') return *kit::StringValue(raw);
  if (k == 't' || k == 'f') return std::string(kit::TrimSpace(raw));
  if (isNumber(k)) return kit::FormatFloat(numberOf(raw));
  if (k == '[') {
    auto elements = kit::RawElements(raw);
    std::string out;
    bool first = true;
    for (auto e : *elements) {
      auto text = kit::StringValue(e);
      if (!text) throw kit::Error("argument " + name + " must be a list of strings");
      if (!first) out += '\n';
      first = false;
      out += *text;
    }
    return out;
  }
  throw kit::Error("argument " + name + " must be a string");
}

}  // namespace

bool isCoordinator(const kit::Context& ctx, const client::Client* daemon, const std::string& crew,
                   const std::string& bot) {
  if (!usable(daemon, crew, bot)) return false;
  try {
    for (auto& a : crewAgents(ctx, *daemon, crew)) {
      if (a.name == bot) return a.role == "core" && !a.archived();
    }
  } catch (const std::exception&) {
    // A daemon that cannot say shows the bot only what every bot sees.
  }
  return false;
}

std::vector<std::string> granted(const kit::Context& ctx, const client::Client* daemon, const std::string& crew,
                                 const std::string& bot) {
  std::vector<std::string> out;
  if (!usable(daemon, crew, bot)) return out;
  try {
    auto statuses = kit::FromJSON<std::vector<connectorStatus>>(daemon->Connectors(ctx).text);
    std::vector<std::string> connected;
    for (auto& s : statuses) {
      if (s.connected) connected.push_back(s.name);
    }
    for (auto& a : crewAgents(ctx, *daemon, crew)) {
      if (a.name != bot) continue;
      for (auto& g : a.connectors) {
        if (std::find(connected.begin(), connected.end(), g) != connected.end()) out.push_back(g);
      }
    }
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

bool hasGrant(const kit::Context& ctx, const client::Client* daemon, const std::string& crew, const std::string& bot,
              std::string_view connector) {
  if (!usable(daemon, crew, bot)) return false;
  bool granted = false;
  kit::IgnoreFailure("a daemon that cannot be asked grants nothing", [&] {
    for (auto& a : crewAgents(ctx, *daemon, crew)) {
      if (a.name != bot || a.archived()) continue;
      granted = std::find(a.connectors.begin(), a.connectors.end(), connector) != a.connectors.end();
      return;
    }
  });
  return granted;
}

std::vector<Tool> toolsFor(const kit::Context& ctx, const client::Client* daemon, const std::string& crew,
                           const std::string& bot) {
  auto out = allBotTools();
  if (isCoordinator(ctx, daemon, crew, bot)) append(out, coordinatorTools());
  bool slack = false;
  for (auto& g : granted(ctx, daemon, crew, bot)) {
    if (g == "slack") slack = true;
    append(out, connectorTools(g));
  }
  if (!slack && (hasGrant(ctx, daemon, crew, bot, "slack") || isCoordinator(ctx, daemon, crew, bot))) {
    append(out, slackTools());
  }
  return out;
}

namespace {

unsigned hexAt(std::string_view s, size_t at) {
  unsigned v = 0;
  for (size_t k = 0; k < 4 && at + k < s.size(); k++) {
    char c = s[at + k];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= unsigned(c - '0');
    else if (c >= 'a' && c <= 'f') v |= unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= unsigned(c - 'A' + 10);
  }
  return v;
}

// The arguments as the call's outer decoder reads them: a surrogate escape that is not half of
// a pair and a byte that is not UTF-8 become U+FFFD (agents cut text inside an emoji).
std::string mended(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inString = false;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      auto r = kit::DecodeRune(s, i);
      if (r.r == 0xFFFD && r.width == 1) kit::AppendUTF8(out, 0xFFFD);
      else out.append(s.substr(i, static_cast<size_t>(r.width)));
      i += static_cast<size_t>(r.width);
      continue;
    }
    if (c == '"') inString = !inString;
    if (inString && c == '\\' && i + 1 < s.size()) {
      if (s[i + 1] == 'u' && i + 6 <= s.size()) {
        unsigned r = hexAt(s, i + 2);
        if (r >= 0xD800 && r < 0xE000) {
          bool paired = r < 0xDC00 && i + 12 <= s.size() && s[i + 6] == '\\' && s[i + 7] == 'u' &&
                        hexAt(s, i + 8) >= 0xDC00 && hexAt(s, i + 8) < 0xE000;
          if (paired) {
            out.append(s.substr(i, 12));
            i += 12;
          } else {
            out += "\\ufffd";
            i += 6;
          }
          continue;
        }
      }
      out.append(s.substr(i, 2));
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
    i++;
  }
  return out;
}

}  // namespace

Args flatten(const kit::RawJSON& arguments) {
  Args out;
  if (arguments.empty() || arguments.text == "null") return out;
  auto text = mended(arguments.text);
  auto members = kit::RawMembers(text);
  if (!members) throw kit::Error("tool arguments must be an object");
  for (auto& [name, v] : *members) {
    if (kit::TrimSpace(v) == "null") {
      out.erase(name);
      continue;
    }
    out[name] = flatValue(name, v);
  }
  return out;
}

std::string callTool(const kit::Context& ctx, const client::Client* daemon, const std::string& crew,
                     const std::string& bot, const kit::RawJSON& params) {
  if (!usable(daemon, crew, bot)) throw kit::Error(kMissing);
  toolCall tc;
  try {
    tc = kit::FromJSON<toolCall>(params.text);
  } catch (const std::exception&) {
    throw kit::Error("invalid tool call");
  }
  Args args = flatten(tc.arguments);
  Call c{ctx, *daemon, crew, bot, tc.name, args};
  if (isCoordinatorTool(tc.name)) {
    if (!isCoordinator(ctx, daemon, crew, bot)) throw kit::Error(tc.name + " is for the coordinator only");
    if (auto got = callCoordinatorToolBody(c)) return *got;
  } else if (auto got = callBotTool(c)) {
    return *got;
  }
  throw kit::Error("unknown tool " + kit::Quote(tc.name));
}

std::string Call::arg(const std::string& name) const {
  auto it = args.find(name);
  return it == args.end() ? "" : it->second;
}

std::string Call::trimmed(const std::string& name) const { return std::string(kit::TrimSpace(arg(name))); }

long long Call::number(const std::string& name) const {
  try {
    return mailNumber(arg(name));
  } catch (const std::exception& e) {
    throw kit::Wrap(name, e);
  }
}

std::string Call::agentJSON(const std::string& path, const std::string& body) const {
  return daemon.PostAgent(ctx, crew, bot, path, kit::RawJSON(body)).text;
}

std::string indented(const std::string& raw) {
  if (!kit::ValidJSON(raw)) return raw;
  return kit::IndentJSON(raw);
}

std::string resultOf(const std::string& raw) {
  try {
    auto first = raw.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && raw[first] == '{') {
      auto r = kit::FromJSON<resultAnswer>(raw);
      if (!r.result.empty()) return r.result;
    }
  } catch (const std::exception&) {
    // Not the sentence shape: the answer as it is.
  }
  return raw;
}

long long mailNumber(std::string_view text) {
  auto t = std::string(kit::TrimSpace(text));
  auto bad = [&] { return kit::Error("give a number, not " + kit::Quote(text)); };
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  if (t.empty() || t[0] == '-' || t[0] == '+') {
    if (t.empty() || t[0] == '+') throw bad();
  }
  double v = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) throw bad();
  // Also NaN and what no whole number holds.
  if (!(v >= 0) || v >= 9.2e18) throw bad();
  return static_cast<long long>(v);
}

}  // namespace qorv::mcp
