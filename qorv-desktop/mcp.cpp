#include "qorv-desktop/mcp.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

#include "packages/kit/error.h"
#include "packages/kit/json.h"
#include "packages/kit/jsonrpc/jsonrpc.h"
#include "packages/kit/task.h"
#include "qorv-desktop/texts.h"

namespace qorv::desktop {

namespace {

using kit::Field;
using kit::OmitEmpty;
using kit::RawJSON;

struct request {
  RawJSON id;
  std::string method;
  RawJSON params;
  static constexpr auto jsonFields =
      std::tuple{Field("id", &request::id), Field("method", &request::method), Field("params", &request::params)};
};

struct rpcError {
  int code = 0;
  std::string message;
  static constexpr auto jsonFields = std::tuple{Field("code", &rpcError::code), Field("message", &rpcError::message)};
};

struct answer {
  std::string jsonrpc = "2.0";
  RawJSON id{"null"};
  RawJSON result;
  std::optional<rpcError> error;
  static constexpr auto jsonFields =
      std::tuple{Field("jsonrpc", &answer::jsonrpc), Field("id", &answer::id), Field("result", &answer::result, OmitEmpty),
                 Field("error", &answer::error, OmitEmpty)};
};

struct initializeParams {
  std::string protocolVersion;
  static constexpr auto jsonFields = std::tuple{Field("protocolVersion", &initializeParams::protocolVersion)};
};

struct emptyRecord {
  static constexpr auto jsonFields = std::tuple{};
};
struct capabilities {
  emptyRecord tools;
  static constexpr auto jsonFields = std::tuple{Field("tools", &capabilities::tools)};
};
struct serverInfo {
  std::string name = "qorv-win-desktop";
  std::string version = "0.1.0";
  static constexpr auto jsonFields = std::tuple{Field("name", &serverInfo::name), Field("version", &serverInfo::version)};
};
struct initializeResult {
  std::string protocolVersion;
  capabilities capabilities_;
  serverInfo serverInfo_;
  static constexpr auto jsonFields =
      std::tuple{Field("protocolVersion", &initializeResult::protocolVersion),
                 Field("capabilities", &initializeResult::capabilities_), Field("serverInfo", &initializeResult::serverInfo_)};
};

struct toolsResult {
  std::string tools;
  static constexpr auto jsonFields = std::tuple{Field("tools", &toolsResult::tools, kit::AsJSON)};
};

struct callParams {
  RawJSON name;
  RawJSON arguments;
  static constexpr auto jsonFields = std::tuple{Field("name", &callParams::name), Field("arguments", &callParams::arguments)};
};

const std::vector<std::string> kVersions = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};

std::string fail(const RawJSON& id, int code, const std::string& message) {
  answer a;
  a.id = id;
  a.error = rpcError{code, message};
  return kit::ToJSON(a);
}

std::string succeed(const RawJSON& id, std::string result) {
  answer a;
  a.id = id;
  a.result = RawJSON(std::move(result));
  return kit::ToJSON(a);
}

std::string negotiate(const RawJSON& params) {
  initializeParams p;
  if (!params.text.empty()) {
    try {
      kit::FromJSONInto(params.text, p);
    } catch (const kit::Error&) {
      p.protocolVersion.clear();
    }
  }
  bool known = std::find(kVersions.begin(), kVersions.end(), p.protocolVersion) != kVersions.end();
  return known ? p.protocolVersion : kVersions.back();
}

// The call's name and arguments, or nothing when params are not of that form.
std::optional<std::pair<std::string, std::string>> callOf(const RawJSON& params) {
  if (params.text.empty() || params.text.front() != '{') return std::nullopt;
  callParams p;
  try {
    kit::FromJSONInto(params.text, p);
  } catch (const kit::Error&) {
    return std::nullopt;
  }
  if (p.name.text.empty() || p.name.text.front() != '"') return std::nullopt;
  std::string args = p.arguments.text;
  if (args.empty() || args == "null") args = "{}";
  if (args.front() != '{') return std::nullopt;
  return std::pair{kit::FromJSON<std::string>(p.name.text), args};
}

}  // namespace

std::string AnswerLine(std::string_view line, Caller& caller) {
  request req;
  try {
    kit::FromJSONInto(line, req);
  } catch (const kit::Error&) {
    return fail(RawJSON("null"), kit::jsonrpc::kParseError, "Parse error");
  }
  if (req.id.text.empty()) return "";
  if (req.method == "initialize") {
    initializeResult r;
    r.protocolVersion = negotiate(req.params);
    return succeed(req.id, kit::ToJSON(r));
  }
  if (req.method == "ping") return succeed(req.id, "{}");
  if (req.method == "tools/list") return succeed(req.id, kit::ToJSON(toolsResult{ToolList()}));
  if (req.method == "tools/call") {
    auto call = callOf(req.params);
    if (!call) return fail(req.id, kit::jsonrpc::kInvalidParams, "Invalid params");
    if (call->first.starts_with("_")) return succeed(req.id, FailureResult("unknown tool"));
    return succeed(req.id, caller.Call(call->first, call->second));
  }
  return fail(req.id, kit::jsonrpc::kMethodNotFound, "Method not found");
}

void ServeMCP(LineInput& in, LineOutput& out, Caller& caller) {
  std::string buf;
  std::vector<char> chunk(64 << 10);
  size_t scanned = 0;
  for (;;) {
    size_t nl = buf.find('\n', scanned);
    if (nl == std::string::npos) {
      if (buf.size() > kMaxLine) return;
      scanned = buf.size();
      size_t n;
      try {
        n = in.Read(chunk.data(), chunk.size());
      } catch (const kit::Error&) {
        return;
      }
      if (n == 0) {
        // A last line without its line feed still counts.
        if (!buf.empty()) {
          if (auto a = AnswerLine(buf, caller); !a.empty())
            kit::IgnoreFailure("the agent closed its end", [&] { out.Write(a + "\n"); });
        }
        return;
      }
      buf.append(chunk.data(), n);
      continue;
    }
    std::string_view line(buf.data(), nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxLine) return;
    if (auto a = AnswerLine(line, caller); !a.empty())
      kit::IgnoreFailure("the agent closed its end", [&] { out.Write(a + "\n"); });
    buf.erase(0, nl + 1);
    scanned = 0;
  }
}

}  // namespace qorv::desktop
