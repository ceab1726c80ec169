#include "qorv-base/internal/client/client.h"

#include <tuple>


#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/http/headers.h"
#include "packages/kit/http/url.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/unixhttp/unixhttp.h"

namespace qorv::client {

namespace {

using kit::Field;
using kit::http::PathEscape;

struct errorAnswer {
  kit::RawJSON error, message;
  static constexpr auto jsonFields = std::tuple{Field("error", &errorAnswer::error), Field("message", &errorAnswer::message)};
};

// The text of an error answer: `error`, else `message`, else the body, else the status line.
std::string errorText(std::string_view body, const std::string& statusLine) {
  std::string err, msg;
  if (kit::IsObject(body)) {
    // Either member counts only when it is a string.
    auto a = kit::FromJSON<errorAnswer>(body);
    err = kit::StringValue(a.error.text).value_or("");
    msg = kit::StringValue(a.message.text).value_or("");
  }
  if (!err.empty()) return err;
  if (!msg.empty()) return msg;
  auto trimmed = kit::TrimSpace(body);
  if (!trimmed.empty()) return std::string(trimmed);
  return statusLine;
}

struct crewBody {
  std::string name, cwd;
  static constexpr auto jsonFields = std::tuple{Field("name", &crewBody::name), Field("cwd", &crewBody::cwd)};
};

struct agentBody {
  std::string name, image, instructions, role, model, effort, heavyModel, heavyEffort;
  bool escalate = false;
  static constexpr auto jsonFields = std::tuple{
      Field("name", &agentBody::name),           Field("image", &agentBody::image),
      Field("instructions", &agentBody::instructions), Field("role", &agentBody::role),
      Field("model", &agentBody::model),         Field("effort", &agentBody::effort),
      Field("heavyModel", &agentBody::heavyModel), Field("heavyEffort", &agentBody::heavyEffort),
      Field("escalate", &agentBody::escalate)};
};

struct updateBody {
  std::optional<std::string> displayName, instructions, image, cwd;
  static constexpr auto jsonFields = std::tuple{
      Field("displayName", &updateBody::displayName, kit::OmitEmpty),
      Field("instructions", &updateBody::instructions, kit::OmitEmpty),
      Field("image", &updateBody::image, kit::OmitEmpty), Field("cwd", &updateBody::cwd, kit::OmitEmpty)};
};

struct profileBody {
  std::string role, model, effort, heavyModel, heavyEffort;
  bool escalate = false;
  static constexpr auto jsonFields = std::tuple{
      Field("role", &profileBody::role, kit::OmitEmpty), Field("model", &profileBody::model),
      Field("effort", &profileBody::effort),            Field("heavyModel", &profileBody::heavyModel),
      Field("heavyEffort", &profileBody::heavyEffort),  Field("escalate", &profileBody::escalate)};
};

struct statusBody {
  std::string status;
  static constexpr auto jsonFields = std::tuple{Field("status", &statusBody::status)};
};

struct modelBody {
  std::string model;
  static constexpr auto jsonFields = std::tuple{Field("model", &modelBody::model)};
};

struct factBody {
  std::string type, key, text;
  static constexpr auto jsonFields =
      std::tuple{Field("type", &factBody::type), Field("key", &factBody::key), Field("text", &factBody::text)};
};

struct messageBody {
  std::string from, to, body;
  bool interrupt = false;
  static constexpr auto jsonFields = std::tuple{Field("from", &messageBody::from), Field("to", &messageBody::to),
                                                Field("body", &messageBody::body),
                                                Field("interrupt", &messageBody::interrupt)};
};

struct memoryBody {
  std::string body, by;
  static constexpr auto jsonFields = std::tuple{Field("body", &memoryBody::body), Field("by", &memoryBody::by)};
};

const std::string kEmpty = "{}";

std::string agentPath(const std::string& crew, const std::string& agent) {
  return "/crews/" + PathEscape(crew) + "/agents/" + PathEscape(agent);
}

}  // namespace

Client Dial(std::string_view endpoint) {
  auto d = unixhttp::Client(endpoint, "qorv-base");
  return Client{std::move(d.http), d.base + "/v1"};
}

std::optional<std::string> Client::request(const kit::Context& ctx, const std::string& method, const std::string& path,
                                           const std::optional<std::string>& body, bool wantAnswer) const {
  kit::http::Answer a;
  try {
    a = http.DoJSON(ctx, method, base + path, body);
  } catch (const std::exception& e) {
    throw kit::Wrap("qorv-base daemon is not running", e);
  }
  std::string got = a.ReadAll(kAnswerLimit);
  a.Close();
  if (a.status < 300) {
    auto trimmed = kit::TrimSpace(got);
    if (!wantAnswer || trimmed.empty()) return std::nullopt;
    kit::ValidateJSON(got);
    return std::string(trimmed);
  }
  throw kit::Error(errorText(got, a.StatusLine()));
}

kit::RawJSON Client::raw(const kit::Context& ctx, const std::string& method, const std::string& path,
                         const std::optional<std::string>& body) const {
  auto got = request(ctx, method, path, body, true);
  return got ? kit::RawJSON(*got) : kit::RawJSON();
}

void Client::call(const kit::Context& ctx, const std::string& method, const std::string& path,
                  const std::optional<std::string>& body) const {
  request(ctx, method, path, body, false);
}

std::map<std::string, std::string> Client::Health(const kit::Context& ctx) const {
  std::map<std::string, std::string> out;
  if (auto got = request(ctx, "GET", "/health", std::nullopt, true)) kit::FromJSONInto(*got, out);
  return out;
}

kit::RawJSON Client::Crews(const kit::Context& ctx) const { return raw(ctx, "GET", "/crews"); }

void Client::AddCrew(const kit::Context& ctx, const std::string& name, const std::string& cwd) const {
  call(ctx, "POST", "/crews", kit::ToJSON(crewBody{name, cwd}));
}

void Client::RemoveCrew(const kit::Context& ctx, const std::string& crew) const {
  call(ctx, "DELETE", "/crews/" + PathEscape(crew));
}

kit::RawJSON Client::Agents(const kit::Context& ctx, const std::string& crew) const {
  return raw(ctx, "GET", "/crews/" + PathEscape(crew) + "/agents");
}

void Client::AddAgentProfile(const kit::Context& ctx, const std::string& crew, const std::string& name,
                             const std::string& image, const std::string& instructions, const Profile& p) const {
  agentBody b{name, image, instructions, p.role, p.model, p.effort, p.heavyModel, p.heavyEffort, p.escalate};
  call(ctx, "POST", "/crews/" + PathEscape(crew) + "/agents", kit::ToJSON(b));
}

kit::RawJSON Client::UpdateAgent(const kit::Context& ctx, const std::string& crew, const std::string& agent,
                                 const AgentUpdate& u) const {
  return raw(ctx, "PATCH", agentPath(crew, agent), kit::ToJSON(updateBody{u.displayName, u.instructions, u.image, u.cwd}));
}

void Client::RemoveAgent(const kit::Context& ctx, const std::string& crew, const std::string& agent) const {
  call(ctx, "DELETE", agentPath(crew, agent));
}

void Client::SetStatus(const kit::Context& ctx, const std::string& crew, const std::string& agent,
                       const std::string& status) const {
  call(ctx, "POST", agentPath(crew, agent) + "/status", kit::ToJSON(statusBody{status}));
}

void Client::SetProfile(const kit::Context& ctx, const std::string& crew, const std::string& agent,
                        const Profile& p) const {
  profileBody b{p.role, p.model, p.effort, p.heavyModel, p.heavyEffort, p.escalate};
  call(ctx, "POST", agentPath(crew, agent) + "/profile", kit::ToJSON(b));
}

void Client::SetModel(const kit::Context& ctx, const std::string& crew, const std::string& agent,
                      const std::string& model) const {
  call(ctx, "POST", agentPath(crew, agent) + "/model", kit::ToJSON(modelBody{model}));
}

void Client::RestoreAgent(const kit::Context& ctx, const std::string& crew, const std::string& agent) const {
  call(ctx, "POST", agentPath(crew, agent) + "/restore", kEmpty);
}

void Client::PurgeAgent(const kit::Context& ctx, const std::string& crew, const std::string& agent) const {
  call(ctx, "POST", agentPath(crew, agent) + "/purge", kEmpty);
}

void Client::Start(const kit::Context& ctx, const std::string& crew, const std::string& agent) const {
  call(ctx, "POST", agentPath(crew, agent) + "/start", kEmpty);
}

void Client::Stop(const kit::Context& ctx, const std::string& crew, const std::string& agent) const {
  call(ctx, "POST", agentPath(crew, agent) + "/stop", kEmpty);
}

void Client::Learn(const kit::Context& ctx, const std::string& crew, const std::string& agent, const std::string& type,
                   const std::string& key, const std::string& text) const {
  call(ctx, "POST", agentPath(crew, agent) + "/facts", kit::ToJSON(factBody{type, key, text}));
}

void Client::Forget(const kit::Context& ctx, const std::string& crew, const std::string& agent,
                    const std::string& key) const {
  call(ctx, "DELETE", agentPath(crew, agent) + "/facts/" + PathEscape(key));
}

kit::RawJSON Client::RecallFacts(const kit::Context& ctx, const std::string& crew, const std::string& agent,
                                 const std::string& query) const {
  std::string path = agentPath(crew, agent) + "/facts";
  if (!query.empty()) path += "?q=" + kit::http::QueryEscape(query);
  return raw(ctx, "GET", path);
}

kit::RawJSON Client::PreviousSession(const kit::Context& ctx, const std::string& crew, const std::string& agent,
                                     int64_t back, int64_t offset, int64_t limit) const {
  std::string q = kit::http::EncodeQuery(
      {{"back", std::to_string(back)}, {"offset", std::to_string(offset)}, {"limit", std::to_string(limit)}});
  return raw(ctx, "GET", agentPath(crew, agent) + "/sessions/previous?" + q);
}

kit::RawJSON Client::Roster(const kit::Context& ctx, const std::string& crew) const {
  return raw(ctx, "GET", "/crews/" + PathEscape(crew) + "/roster");
}

kit::RawJSON Client::PostAgent(const kit::Context& ctx, const std::string& crew, const std::string& agent,
                               const std::string& subPath, const std::optional<kit::RawJSON>& body) const {
  std::string b = body && !body->empty() ? kit::CompactJSON(body->text) : kEmpty;
  return raw(ctx, "POST", agentPath(crew, agent) + "/" + subPath, b);
}

void Client::SendMode(const kit::Context& ctx, const std::string& crew, const std::string& from, const std::string& to,
                      const std::string& text, bool interrupt) const {
  call(ctx, "POST", "/crews/" + PathEscape(crew) + "/messages", kit::ToJSON(messageBody{from, to, text, interrupt}));
}

kit::RawJSON Client::Messages(const kit::Context& ctx, const std::string& crew) const {
  return raw(ctx, "GET", "/crews/" + PathEscape(crew) + "/messages");
}

namespace {

// A note key as one path segment. "." and ".." would be cleaned into another route, so they are
// refused here with the note-key rule's words.
std::string noteSegment(const std::string& key) {
  if (key == "." || key == "..")
    throw kit::Error("note key " + kit::Quote(key) + " contains " + kit::Quote("."), kit::ErrorKind::Invalid);
  return PathEscape(key);
}

}  // namespace

void Client::Remember(const kit::Context& ctx, const std::string& crew, const std::string& key, const std::string& text,
                      const std::string& author) const {
  call(ctx, "PUT", "/crews/" + PathEscape(crew) + "/memory/" + noteSegment(key), kit::ToJSON(memoryBody{text, author}));
}

kit::RawJSON Client::Recall(const kit::Context& ctx, const std::string& crew, const std::string& key) const {
  std::string path = "/crews/" + PathEscape(crew) + "/memory";
  if (!key.empty()) path += "/" + noteSegment(key);
  return raw(ctx, "GET", path);
}

kit::RawJSON Client::Connectors(const kit::Context& ctx) const { return raw(ctx, "GET", "/connectors"); }

kit::RawJSON Client::AddConnector(const kit::Context& ctx, const std::string& name) const {
  return raw(ctx, "POST", "/connectors/" + PathEscape(name), kEmpty);
}

void Client::RemoveConnector(const kit::Context& ctx, const std::string& name) const {
  call(ctx, "DELETE", "/connectors/" + PathEscape(name));
}

void Client::GrantConnector(const kit::Context& ctx, const std::string& crew, const std::string& agent,
                            const std::string& name, bool grant) const {
  std::string path = agentPath(crew, agent) + "/connectors/" + PathEscape(name);
  if (grant) {
    call(ctx, "POST", path, kEmpty);
  } else {
    call(ctx, "DELETE", path);
  }
}

}  // namespace qorv::client
