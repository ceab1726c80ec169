// Crew and bot handlers: thin calls into the crew service.
#include "packages/kit/error.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/crew/deliver.h"
#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/server/agent_logins.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/server.h"

namespace qorv::server {

namespace http = kit::http;

namespace {

struct addCrewBody {
  std::string name;
  std::string cwd;
  static constexpr auto jsonFields = std::tuple{kit::Field("name", &addCrewBody::name), kit::Field("cwd", &addCrewBody::cwd)};
};

struct addBotBody {
  std::string name, displayName, image, instructions, model, effort, heavyModel, heavyEffort;
  bool escalate = false;
  std::string role;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("name", &addBotBody::name),
      kit::Field("displayName", &addBotBody::displayName),
      kit::Field("image", &addBotBody::image),
      kit::Field("instructions", &addBotBody::instructions),
      kit::Field("model", &addBotBody::model),
      kit::Field("effort", &addBotBody::effort),
      kit::Field("heavyModel", &addBotBody::heavyModel),
      kit::Field("heavyEffort", &addBotBody::heavyEffort),
      kit::Field("escalate", &addBotBody::escalate),
      kit::Field("role", &addBotBody::role),
  };
};

struct changeBotBody {
  std::optional<std::string> displayName, instructions, image, cwd;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("displayName", &changeBotBody::displayName),
      kit::Field("instructions", &changeBotBody::instructions),
      kit::Field("image", &changeBotBody::image),
      kit::Field("cwd", &changeBotBody::cwd),
  };
};

struct statusBody {
  std::string status;
  static constexpr auto jsonFields = std::tuple{kit::Field("status", &statusBody::status)};
};

struct modelBody {
  std::string model;
  static constexpr auto jsonFields = std::tuple{kit::Field("model", &modelBody::model)};
};

struct profileBody {
  std::string model, effort, heavyModel, heavyEffort;
  bool escalate = false;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("model", &profileBody::model),
      kit::Field("effort", &profileBody::effort),
      kit::Field("heavyModel", &profileBody::heavyModel),
      kit::Field("heavyEffort", &profileBody::heavyEffort),
      kit::Field("escalate", &profileBody::escalate),
  };
};

struct agentsAnswer {
  std::vector<crew::AgentView> agents;
  std::string vantrel;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("agents", &agentsAnswer::agents), kit::Field("vantrel", &agentsAnswer::vantrel)};
};

void noContent(http::Response& w) { w.WriteHeader(204); }

}  // namespace

void Server::listCrews(http::Request&, http::Response& w) { writeJSON(w, 200, service->Crews()); }

void Server::addCrew(http::Request& r, http::Response& w) {
  addCrewBody in;
  if (!decodeJSON(w, r, in)) return;
  writeJSON(w, 201, service->AddCrew(in.name, in.cwd));
}

void Server::getCrew(http::Request& r, http::Response& w) {
  auto c = service->Crew(r.PathValue("crew"));
  if (!c) return writeMessage(w, 404, "crew not found");
  writeJSON(w, 200, *c);
}

void Server::removeCrew(http::Request& r, http::Response& w) {
  service->RemoveCrew(r.ctx, r.PathValue("crew"));
  noContent(w);
}

void Server::addAgent(http::Request& r, http::Response& w) {
  addBotBody in;
  if (!decodeJSON(w, r, in)) return;
  std::string display;
  try {
    display = crew::CleanDisplayName(in.displayName);
  } catch (const std::exception& e) {
    return writeMessage(w, 400, e.what());
  }
  auto crewName = r.PathValue("crew");
  auto a = service->AddAgentProfile(crewName, in.name, in.image, in.instructions,
                                    crew::Profile{.role = in.role, .model = in.model, .effort = in.effort,
                                                  .heavyModel = in.heavyModel, .heavyEffort = in.heavyEffort,
                                                  .escalate = in.escalate});
  if (!display.empty()) a = service->UpdateAgent(r.ctx, crewName, in.name, crew::AgentChange{.displayName = display});
  writeJSON(w, 201, a);
}

void Server::listAgents(http::Request& r, http::Response& w) {
  auto [views, warning] = service->Agents(r.ctx, r.PathValue("crew"));
  writeJSON(w, 200, agentsAnswer{std::move(views), warning});
}

void Server::removeAgent(http::Request& r, http::Response& w) {
  service->RemoveAgent(r.ctx, r.PathValue("crew"), r.PathValue("agent"));
  noContent(w);
}

void Server::changeAgent(http::Request& r, http::Response& w) {
  changeBotBody in;
  if (!decodeJSON(w, r, in)) return;
  writeJSON(w, 200,
            service->UpdateAgent(r.ctx, r.PathValue("crew"), r.PathValue("agent"),
                                 crew::AgentChange{in.displayName, in.instructions, in.image, in.cwd}));
}

void Server::setStatus(http::Request& r, http::Response& w) {
  statusBody in;
  if (!decodeJSON(w, r, in)) return;
  writeJSON(w, 200, service->SetStatus(r.PathValue("crew"), r.PathValue("agent"), in.status));
}

void Server::roster(http::Request& r, http::Response& w) {
  writeJSON(w, 200, service->Roster(r.ctx, r.PathValue("crew")));
}

void Server::setModel(http::Request& r, http::Response& w) {
  modelBody in;
  if (!decodeJSON(w, r, in)) return;
  service->SetModel(r.ctx, r.PathValue("crew"), r.PathValue("agent"), in.model);
  noContent(w);
}

void Server::setProfile(http::Request& r, http::Response& w) {
  profileBody in;
  if (!decodeJSON(w, r, in)) return;
  service->SetProfile(r.ctx, r.PathValue("crew"), r.PathValue("agent"),
                      crew::Profile{.model = in.model, .effort = in.effort, .heavyModel = in.heavyModel,
                                    .heavyEffort = in.heavyEffort, .escalate = in.escalate});
  noContent(w);
}

void Server::restoreAgent(http::Request& r, http::Response& w) {
  service->RestoreAgent(r.PathValue("crew"), r.PathValue("agent"));
  noContent(w);
}

void Server::purgeAgent(http::Request& r, http::Response& w) {
  service->PurgeAgent(r.ctx, r.PathValue("crew"), r.PathValue("agent"));
  noContent(w);
}


namespace {

struct resettingAnswer {
  bool resetting = true;
  static constexpr auto jsonFields = std::tuple{kit::Field("resetting", &resettingAnswer::resetting)};
};

struct previousAnswer {
  store::Session session;
  int64_t back = 0;
  int64_t offset = 0;
  std::vector<store::SessionLine> lines;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("session", &previousAnswer::session),
      kit::Field("back", &previousAnswer::back),
      kit::Field("offset", &previousAnswer::offset),
      kit::Field("lines", &previousAnswer::lines),
  };
};

struct selfBody {
  std::optional<std::string> agent, model, effort, heavyModel, heavyEffort;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("agent", &selfBody::agent),
      kit::Field("model", &selfBody::model),
      kit::Field("effort", &selfBody::effort),
      kit::Field("heavyModel", &selfBody::heavyModel),
      kit::Field("heavyEffort", &selfBody::heavyEffort),
  };
};

struct resultAnswer {
  std::string result;
  static constexpr auto jsonFields = std::tuple{kit::Field("result", &resultAnswer::result)};
};

// A query number of zero or more; absent or empty gives the default.
std::optional<int64_t> queryCount(const http::Request& r, const char* key, int64_t def) {
  auto v = r.Query(key);
  if (v.empty()) return def;
  return kit::ParseDigits(v, INT32_MAX);
}

const char* const kSelfOnly = "only the coordinator changes itself this way";

}  // namespace

void Server::resetAgent(http::Request& r, http::Response& w) {
  service->ResetSession(r.ctx, r.PathValue("crew"), r.PathValue("agent"));
  writeJSON(w, 202, resettingAnswer{});
}

void Server::previousSession(http::Request& r, http::Response& w) {
  int64_t v[3];
  const char* keys[3] = {"back", "offset", "limit"};
  const int64_t defaults[3] = {1, 0, 0};
  for (int i = 0; i < 3; i++) {
    auto n = queryCount(r, keys[i], defaults[i]);
    if (!n) return writeMessage(w, 400, std::string(keys[i]) + " must be a number of zero or more");
    v[i] = *n;
  }
  auto page = service->PreviousSession(r.PathValue("crew"), r.PathValue("agent"), static_cast<int>(v[0]),
                                       static_cast<int>(v[1]), static_cast<int>(v[2]));
  writeJSON(w, 200, previousAnswer{std::move(page.session), v[0], v[1], std::move(page.lines)});
}

void Server::selfAction(http::Request& r, http::Response& w) {
  selfBody in;
  if (!decodeOptional(w, r, in)) return;
  auto crewName = r.PathValue("crew"), agent = r.PathValue("agent"), action = r.PathValue("action");
  if (!service->IsCoordinator(crewName, agent)) return writeMessage(w, 403, kSelfOnly);
  try {
    std::string reply;
    if (action == "agent") {
      std::string wanted = kit::ToLower(kit::TrimSpace(in.agent.value_or("")));
      bool signable = agentLogins->table.count(wanted) > 0;
      if (signable && agentSignedIn && !agentSignedIn(r.ctx, wanted)) {
        return writeMessage(w, 409, agentLoginLabel(wanted) +
                                        " is not installed or not signed in on this computer; the operator signs it "
                                        "in from Settings first");
      }
      reply = service->SwitchSelf(r.ctx, crewName, agent, wanted);
    } else if (action == "model") {
      reply = service->ModelSelf(r.ctx, crewName, agent,
                                 crew::ModelChoice{in.model, in.effort, in.heavyModel, in.heavyEffort});
    } else if (action == "reset") {
      reply = service->ResetSelf(r.ctx, crewName, agent);
    } else {
      return writeMessage(w, 404, "action is reset, agent, or model");
    }
    writeJSON(w, 200, resultAnswer{reply});
  } catch (const crew::CoordinatorOnly&) {
    writeMessage(w, 403, kSelfOnly);
  }
}

}  // namespace qorv::server
