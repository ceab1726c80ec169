#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <tuple>

#include "packages/kit/fd.h"
#include "packages/kit/error.h"
#include "packages/kit/json.h"
#include "packages/kit/jsonrpc/jsonrpc.h"
#include "packages/kit/os/fs.h"
#include "packages/kit/os/system.h"
#include "packages/kit/signal.h"
#include "qorv-base/internal/mcp/mcp.h"
#include "qorv-base/internal/mcp/tools.h"

namespace qorv::mcp {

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

// Members in ascending key order, as every answer is written.
struct answer {
  std::optional<rpcError> error;
  RawJSON id;  // null when empty
  std::string jsonrpc = "2.0";
  RawJSON result;
  static constexpr auto jsonFields =
      std::tuple{Field("error", &answer::error, OmitEmpty), Field("id", &answer::id),
                 Field("jsonrpc", &answer::jsonrpc), Field("result", &answer::result, OmitEmpty)};
};

struct initializeParams {
  std::string protocolVersion;
  static constexpr auto jsonFields = std::tuple{Field("protocolVersion", &initializeParams::protocolVersion)};
};

struct toolsCapability {
  bool listChanged = false;
  static constexpr auto jsonFields = std::tuple{Field("listChanged", &toolsCapability::listChanged)};
};
struct capabilitiesRecord {
  toolsCapability tools;
  static constexpr auto jsonFields = std::tuple{Field("tools", &capabilitiesRecord::tools)};
};
struct serverInfoRecord {
  std::string name = "qorv-base";
  std::string version = "0.1.0";
  static constexpr auto jsonFields = std::tuple{Field("name", &serverInfoRecord::name), Field("version", &serverInfoRecord::version)};
};
struct initializeResult {
  capabilitiesRecord capabilities;
  std::string protocolVersion;
  serverInfoRecord serverInfo;
  static constexpr auto jsonFields =
      std::tuple{Field("capabilities", &initializeResult::capabilities),
                 Field("protocolVersion", &initializeResult::protocolVersion),
                 Field("serverInfo", &initializeResult::serverInfo)};
};

struct toolsResult {
  std::vector<Tool> tools;
  static constexpr auto jsonFields = std::tuple{Field("tools", &toolsResult::tools)};
};

struct contentRecord {
  std::string text;
  std::string type = "text";
  static constexpr auto jsonFields = std::tuple{Field("text", &contentRecord::text), Field("type", &contentRecord::type)};
};
struct callResult {
  std::vector<contentRecord> content;
  bool isError = false;
  static constexpr auto jsonFields =
      std::tuple{Field("content", &callResult::content), Field("isError", &callResult::isError)};
};

std::string fail(const RawJSON& id, int code, const std::string& message) {
  answer a;
  a.id = id;
  a.error = rpcError{code, message};
  return kit::ToJSON(a);
}

template <class T>
std::string succeed(const RawJSON& id, const T& result) {
  answer a;
  a.id = id;
  a.result = RawJSON(kit::ToJSON(result));
  return kit::ToJSON(a);
}

class fdInput : public Input {
 public:
  explicit fdInput(int fd) : fd_(fd) {}
  size_t Read(char* buf, size_t n) override {
    ssize_t got = kit::ReadSome(fd_, buf, n);
    if (got < 0) throw kit::Error(std::string("read standard input: ") + strerror(errno));
    return static_cast<size_t>(got);
  }

 private:
  int fd_;
};

class fdOutput : public Output {
 public:
  explicit fdOutput(int fd) : fd_(fd) {}
  void Write(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = kit::WriteSome(fd_, data.data(), data.size());
      if (n < 0) throw kit::Error(std::string("write standard output: ") + strerror(errno));
      data.remove_prefix(static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> dispatch(const kit::Context& ctx, const Frame& msg, const client::Client* daemon,
                                    const std::string& crew, const std::string& bot) {
  request rq;
  try {
    if (msg.tooLarge) throw kit::Error("message too large");
    // A batch, null or any other value than an object does not decode.
    auto first = msg.body.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || msg.body[first] != '{') throw kit::Error("not an object");
    rq = kit::FromJSON<request>(msg.body);
  } catch (const std::exception&) {
    return fail(RawJSON(), kit::jsonrpc::kParseError, "parse error");
  }
  // A notification is never carried out, whatever it asks.
  if (rq.id.empty() || rq.id.text == "null") return std::nullopt;

  if (rq.method == "ping") return succeed(rq.id, RawJSON("{}"));
  if (rq.method == "initialize") {
    initializeParams p;
    try {
      if (!rq.params.empty()) kit::FromJSONInto(rq.params.text, p);
    } catch (const std::exception&) {
      p.protocolVersion.clear();
    }
    initializeResult r;
    r.protocolVersion = p.protocolVersion.empty() ? "2024-11-05" : p.protocolVersion;
    return succeed(rq.id, r);
  }
  if (rq.method == "tools/list") return succeed(rq.id, toolsResult{toolsFor(ctx, daemon, crew, bot)});
  if (rq.method == "tools/call") {
    callResult r;
    try {
      r.content.push_back({callTool(ctx, daemon, crew, bot, rq.params)});
    } catch (const std::exception& e) {
      r.content.push_back({e.what()});
      r.isError = true;
    }
    return succeed(rq.id, r);
  }
  return fail(rq.id, kit::jsonrpc::kMethodNotFound, "method not found");
}

void Serve(const kit::Context& ctx, Input& in, Output& out, const client::Client* daemon, const std::string& crew,
           const std::string& bot) {
  FrameReader reader(in);
  for (;;) {
    ctx.Check();
    auto msg = reader.Next();
    if (!msg) return;
    if (auto a = dispatch(ctx, *msg, daemon, crew, bot)) out.Write(EncodeFrame(msg->framing, *a));
  }
}

void Run(const kit::Context& ctx) {
  auto daemon = client::Dial(kit::os::Getenv("QORV_BASE_HOST"));
  // Standard output carries JSON-RPC alone: the answers get a descriptor of their own, and
  // anything else written to standard output lands on standard error.
  int answers = kit::os::Dup(1);
  if (answers < 0) throw kit::Error(std::string("standard output: ") + strerror(errno));
  ::dup2(2, 1);
  // A reader that went away shows up as a write error, not as a signal.
  kit::IgnoreBrokenPipe();
  fdInput in(0);
  fdOutput out(answers);
  Serve(ctx, in, out, &daemon, kit::os::Getenv("QORV_BASE_CREW"), kit::os::Getenv("QORV_BASE_AGENT"));
}

}  // namespace qorv::mcp
