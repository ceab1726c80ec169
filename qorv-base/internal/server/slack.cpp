// The Slack bridge's routes: the operator's workspaces, relay and listeners, the end of "Add to
// Slack" in the browser, and the one route through which bots act on Slack.
#include <charconv>
#include <map>

#include "packages/kit/error.h"
#include "packages/kit/http/router.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/sendfiles.h"
#include "qorv-base/internal/server/server.h"
#include "qorv-base/internal/slack/manager.h"
#include "qorv-base/internal/slack/texts.h"

namespace qorv::server {

namespace http = kit::http;

namespace {

constexpr std::string_view kDefaultReturn = "/settings/connectors";
constexpr SendLimits slackFileLimits{10, 0, 10 << 20, "only files from there go to Slack"};

struct TokensBody {
  std::string botToken, appToken;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("botToken", &TokensBody::botToken), kit::Field("appToken", &TokensBody::appToken)};
};
struct HubBody {
  std::string url, key;
  static constexpr auto jsonFields = std::tuple{kit::Field("url", &HubBody::url), kit::Field("key", &HubBody::key)};
};
struct InstallBody {
  std::string page;
  static constexpr auto jsonFields = std::tuple{kit::Field("page", &InstallBody::page)};
};
struct InstallAnswer {
  std::string authUrl;
  static constexpr auto jsonFields = std::tuple{kit::Field("authUrl", &InstallAnswer::authUrl)};
};
struct DownloadAnswer {
  slack::File file;
  std::string saved, note;
  static constexpr auto jsonFields = std::tuple{kit::Field("file", &DownloadAnswer::file),
                                                kit::Field("saved", &DownloadAnswer::saved),
                                                kit::Field("note", &DownloadAnswer::note)};
};

// Runs a bridge call and answers its failure by its text; true when it succeeded.
template <class F>
bool bridge(http::Response& w, F&& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    writeConnectorError(w, e);
    return false;
  }
}

std::string returnPage(const std::string& page) {
  auto p = localPage(page);
  return p.empty() ? std::string(kDefaultReturn) : p;
}

int64_t decimal(std::string_view text) {
  text = kit::TrimSpace(text);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() ? n : 0;
}

}  // namespace

std::string localPage(const std::string& page) {
  std::string p(kit::TrimSpace(page));
  if (p.size() > 512 || !p.starts_with("/") || p.starts_with("//")) return "";
  if (p.find_first_of("\\\r\n\t") != std::string::npos) return "";
  return p;
}

bool truthy(const std::string& text) {
  auto t = kit::ToLowerASCII(kit::TrimSpace(text));
  return t == "1" || t == "y" || t == "on" || t == "yes" || t == "true";
}

void Server::slackWorkspaces(http::Request&, http::Response& w) {
  std::vector<slack::Workspace> out;
  if (bridge(w, [&] { out = slack->Workspaces(); })) writeJSON(w, 200, out);
}

void Server::addSlackWorkspace(http::Request& r, http::Response& w) {
  TokensBody in;
  if (!decodeJSON(w, r, in)) return;
  slack::Workspace out;
  if (bridge(w, [&] { out = slack->AddWorkspace(r.ctx, in.botToken, in.appToken); })) writeJSON(w, 201, out);
}

void Server::removeSlackWorkspace(http::Request& r, http::Response& w) {
  if (bridge(w, [&] { slack->RemoveWorkspace(r.ctx, r.PathValue("id")); })) w.WriteHeader(204);
}

void Server::slackListeners(http::Request& r, http::Response& w) {
  std::vector<slack::SlackListener> out;
  if (bridge(w, [&] { out = slack->Listeners(r.PathValue("crew"), ""); })) writeJSON(w, 200, out);
}

void Server::addSlackListener(http::Request& r, http::Response& w) {
  slack::ListenerSpec in;
  if (!decodeJSON(w, r, in)) return;
  slack::SlackListener out;
  if (bridge(w, [&] { out = slack->AddListener(r.ctx, r.PathValue("crew"), "", in); })) writeJSON(w, 201, out);
}

void Server::removeSlackListener(http::Request& r, http::Response& w) {
  if (bridge(w, [&] { slack->RemoveListener(r.PathValue("crew"), "", r.PathValue("id")); })) w.WriteHeader(204);
}

void Server::agentSlack(http::Request& r, http::Response& w) {
  std::map<std::string, std::string> in;
  if (!decodeOptional(w, r, in)) return;
  auto get = [&](const std::string& k) {
    auto it = in.find(k);
    return it == in.end() ? std::string() : it->second;
  };
  auto crewName = r.PathValue("crew"), bot = r.PathValue("agent"), action = r.PathValue("action");
  auto& m = *slack;
  if (action == "post") {
    std::vector<std::string> paths;
    auto filesText = get("files");
    std::string_view files = filesText;
    for (size_t start = 0; start <= files.size();) {
      auto nl = files.find('\n', start);
      auto piece = kit::TrimSpace(files.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
      if (!piece.empty()) paths.emplace_back(piece);
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    std::vector<slack::Upload> uploads;
    if (!paths.empty()) {
      try {
        for (auto& f : readSendFiles(service->WorkDir(crewName, bot), paths, slackFileLimits))
          uploads.push_back({f.name, std::move(f.data)});
      } catch (const std::exception& e) {
        return writeConnectorError(w, e);
      }
    }
    slack::Posted out;
    if (bridge(w, [&] {
          out = m.PostFiles(r.ctx, crewName, bot, get("workspace"), get("channel"), get("text"), get("thread"), uploads);
        }))
      writeJSON(w, 200, out);
  } else if (action == "read") {
    std::vector<slack::Line> out;
    if (bridge(w, [&] {
          out = m.Read(r.ctx, crewName, bot, get("workspace"), get("channel"), get("thread"), decimal(get("limit")));
        }))
      writeJSON(w, 200, out);
  } else if (action == "react") {
    if (bridge(w, [&] { m.React(r.ctx, crewName, bot, get("workspace"), get("channel"), get("ts"), get("emoji")); }))
      writeJSON(w, 200, MessageAnswer{"reacted"});
  } else if (action == "listen") {
    slack::ListenerSpec wanted{.workspace = get("workspace"),
                             .channel = get("channel"),
                             .bot = get("bot"),
                             .rule = get("rule"),
                             .pattern = get("pattern"),
                             .mentionsOnly = truthy(get("mentionsOnly")),
                             .includeBots = truthy(get("includeBots")),
                             .threads = std::nullopt,
                             .mode = get("mode")};
    if (!kit::TrimSpace(get("threads")).empty()) wanted.threads = truthy(get("threads"));
    slack::SlackListener out;
    if (bridge(w, [&] { out = m.AddListener(r.ctx, crewName, bot, wanted); })) writeJSON(w, 200, out);
  } else if (action == "unlisten") {
    std::string id(kit::TrimSpace(get("id")));
    if (bridge(w, [&] { m.RemoveListener(crewName, bot, id); })) writeJSON(w, 200, MessageAnswer{"removed " + id});
  } else if (action == "listeners") {
    std::vector<slack::SlackListener> out;
    if (bridge(w, [&] { out = m.Listeners(crewName, bot); })) writeJSON(w, 200, out);
  } else if (action == "channels") {
    std::vector<slack::Channel> out;
    if (bridge(w, [&] { out = m.Channels(r.ctx, crewName, bot, get("workspace"), get("query")); }))
      writeJSON(w, 200, out);
  } else if (action == "download") {
    DownloadAnswer out;
    if (bridge(w, [&] {
          auto got = m.Download(r.ctx, crewName, bot, get("workspace"), get("file"));
          auto listing = service->SaveSlackFiles(crewName, bot, {crew::BaseFile{got.file.name, std::move(got.data)}});
          out = DownloadAnswer{got.file, std::string(kit::TrimSpace(listing)), slack::kDownloadNote};
        }))
      writeJSON(w, 200, out);
  } else if (action == "workspaces") {
    std::vector<slack::Workspace> out;
    if (bridge(w, [&] { out = m.AgentWorkspaces(crewName, bot); })) writeJSON(w, 200, out);
  } else {
    writeMessage(w, 404, "unknown slack action");
  }
}

void Server::slackHub(http::Request&, http::Response& w) {
  slack::HubStatus out;
  if (bridge(w, [&] { out = slack->Hub(); })) writeJSON(w, 200, out);
}

void Server::setSlackHub(http::Request& r, http::Response& w) {
  HubBody in;
  if (!decodeJSON(w, r, in)) return;
  slack::HubStatus out;
  if (bridge(w, [&] { out = slack->SetHub(r.ctx, in.url, in.key); })) writeJSON(w, 200, out);
}

void Server::clearSlackHub(http::Request&, http::Response& w) {
  if (bridge(w, [&] { slack->ClearHub(); })) w.WriteHeader(204);
}

void Server::beginSlackInstall(http::Request& r, http::Response& w) {
  InstallBody in;
  if (!decodeOptional(w, r, in)) return;
  InstallAnswer out;
  if (bridge(w, [&] { out.authUrl = slack->BeginInstallFrom(r.ctx, origin(r), localPage(in.page)); }))
    writeJSON(w, 200, out);
}

void Server::finishSlackInstall(http::Request& r, http::Response& w) {
  if (!slack) {
    w.Header().Set("Content-Type", "text/plain; charset=utf-8");
    w.WriteHeader(503);
    w.Write("slack is not configured\n");
    return;
  }
  auto state = r.Query("s");
  if (auto failure = r.Query("error"); !failure.empty()) {
    auto page = returnPage(slack->DropInstall(state));
    return writeOAuthDone(w, r, false, "Slack did not connect", failure, page);
  }
  slack::Workspace ws;
  std::exception_ptr err;
  auto page = returnPage(slack->FinishInstallPage(r.ctx, state, r.Query("code"), ws, err));
  if (err) return writeOAuthDone(w, r, false, "Slack did not connect", kit::Message(err), page);
  writeOAuthDone(w, r, true, ws.name + " is connected", "", page);
}

Routes Server::slackRoutes() {
  return {
      {"GET /v1/slack/workspaces", &Server::slackWorkspaces, Needs::slack},
      {"POST /v1/slack/workspaces", &Server::addSlackWorkspace, Needs::slack},
      {"DELETE /v1/slack/workspaces/{id}", &Server::removeSlackWorkspace, Needs::slack},
      {"GET /v1/crews/{crew}/slack/listeners", &Server::slackListeners, Needs::slack},
      {"POST /v1/crews/{crew}/slack/listeners", &Server::addSlackListener, Needs::slack},
      {"DELETE /v1/crews/{crew}/slack/listeners/{id}", &Server::removeSlackListener, Needs::slack},
      {"POST /v1/crews/{crew}/agents/{agent}/slack/{action}", &Server::agentSlack, Needs::slack},
      {"GET /v1/slack/hub", &Server::slackHub, Needs::slack},
      {"PUT /v1/slack/hub", &Server::setSlackHub, Needs::slack},
      {"DELETE /v1/slack/hub", &Server::clearSlackHub, Needs::slack},
      {"POST /v1/slack/install", &Server::beginSlackInstall, Needs::slack},
      // The browser's return answers in plain text without a bridge.
      {"GET /oauth/slack/done", &Server::finishSlackInstall},
  };
}

}  // namespace qorv::server
