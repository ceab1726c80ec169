// Messages between the bases of one hub account: the coordinator's list and send routes, and
// the relay inbox that takes a message another base sent through the hub.
#include <cctype>

#include <fmt/format.h>
#include <re2/re2.h>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"
#include "packages/kit/http/router.h"
#include "packages/kit/format.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/hubaccount/account.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/server.h"
#include "qorv-base/internal/server/sendfiles.h"

namespace qorv::server {

namespace http = kit::http;

namespace {

// 50 MiB of files as base64, plus 1 MiB for the rest of the message.
constexpr size_t relayLimit = 70953642;

bool baseName(std::string_view s) {
  static const RE2 pattern("^[a-z0-9]{1,30}$");
  return RE2::FullMatch(s, pattern);
}

struct BasesAnswer {
  std::vector<hubaccount::Base> bases;
  static constexpr auto jsonFields = std::tuple{kit::Field("bases", &BasesAnswer::bases)};
};

struct SendRequest {
  std::string to, body;
  std::optional<std::vector<std::string>> files;
  static constexpr auto jsonFields = std::tuple{kit::Field("to", &SendRequest::to), kit::Field("body", &SendRequest::body),
                                                kit::Field("files", &SendRequest::files)};
};

struct SendAnswer {
  std::string deliveredTo;
  int64_t files = 0;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("deliveredTo", &SendAnswer::deliveredTo), kit::Field("files", &SendAnswer::files)};
};

struct RelayRequest {
  std::string fromBase, fromAgent, body;
  std::vector<hubaccount::File> files;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("fromBase", &RelayRequest::fromBase), kit::Field("fromAgent", &RelayRequest::fromAgent),
                 kit::Field("body", &RelayRequest::body), kit::Field("files", &RelayRequest::files)};
};

struct Delivered {
  std::string deliveredTo;
  static constexpr auto jsonFields = std::tuple{kit::Field("deliveredTo", &Delivered::deliveredTo)};
};

}  // namespace

bool Server::coordinatorOnHub(http::Request& r, http::Response& w) {
  if (!bases || !bases->IsCoordinator(r.PathValue("crew"), r.PathValue("agent"))) {
    writeMessage(w, 403, "only the coordinator talks to other bases");
    return false;
  }
  if (!hub) {
    writeMessage(w, 409, "this base is not signed in to a Quorvel account, so it has no other bases to talk to");
    return false;
  }
  return true;
}

void Server::listBases(http::Request& r, http::Response& w) {
  if (!coordinatorOnHub(r, w)) return;
  try {
    writeJSON(w, 200, BasesAnswer{hub->Bases(r.ctx)});
  } catch (const std::exception& e) {
    writeMessage(w, hubStatus(e), e.what());
  }
}

void Server::sendToBase(http::Request& r, http::Response& w) {
  if (!coordinatorOnHub(r, w)) return;
  SendRequest in;
  if (!decodeOptional(w, r, in)) return;
  std::string target(kit::TrimSpace(in.to));
  if (target.starts_with("base:")) target = target.substr(5);
  target = kit::ToLowerASCII(kit::TrimSpace(target));
  if (!baseName(target)) return writeMessage(w, 400, "name the other base, as qorv_base_list_bases shows it");
  if (kit::TrimSpace(in.body).empty()) return writeMessage(w, 400, "the message is empty");
  std::vector<std::string> paths = in.files.value_or(std::vector<std::string>{});
  std::vector<hubaccount::File> files;
  if (!paths.empty()) {
    std::string workDir;
    try {
      workDir = bases->WorkDir(r.PathValue("crew"), r.PathValue("agent"));
    } catch (const std::exception& e) {
      return writeMessage(w, 404, e.what());
    }
    try {
      for (auto& f : readSendFiles(workDir, paths, baseFileLimits)) files.push_back({f.name, kit::Base64Encode(f.data)});
    } catch (const std::exception& e) {
      return writeMessage(w, 400, e.what());
    }
  }
  std::string agent = r.PathValue("agent");
  std::string to;
  try {
    to = hub->SendToBase(r.ctx, target, agent, in.body, files);
  } catch (const std::exception& e) {
    return writeMessage(w, hubStatus(e), e.what());
  }
  std::string record = in.body;
  if (!files.empty()) {
    std::string joined;
    for (auto& p : paths) joined += (joined.empty() ? "" : ", ") + p;
    record = trimTrailingNewlines(record) + "\n\nFiles sent: " + joined;
  }
  try {
    bases->RecordToBase(r.PathValue("crew"), agent, target, record);
  } catch (const std::exception& e) {
    log->Printf("sent to base {} but did not keep it in the mailbox: {}", target, e.what());
  }
  writeJSON(w, 200, SendAnswer{"base:" + target + "/" + to, static_cast<int64_t>(files.size())});
}

void Server::relayInbox(http::Request& r, http::Response& w) {
  if (r.method != "POST" || r.URLPath() != "/v1/hub/relay/message") return writeMessage(w, 404, "not found");
  RelayRequest in;
  if (!decodeLimited(w, r, in, relayLimit)) return;
  if (!baseName(in.fromBase)) return writeMessage(w, 400, "the sending base has no valid name");
  std::vector<BaseFile> files;
  try {
    for (auto& f : in.files) files.push_back({f.name, kit::Base64Decode(f.data)});
  } catch (const std::exception&) {
    return writeMessage(w, 400, "invalid JSON");
  }
  if (!bases) return writeMessage(w, 409, "this base has no crew yet");
  auto [coordinator, err] = bases->ReceiveFromBase(r.ctx, in.fromBase, in.body, files);
  if (coordinator.empty()) return writeMessage(w, 409, err ? kit::Message(err) : "the message was not kept");
  if (err) log->Printf("message from base {} kept for {}: {}", in.fromBase, coordinator, kit::Message(err));
  log->Printf("message from base {} ({}) for {}, {} files", in.fromBase, in.fromAgent, coordinator, files.size());
  writeJSON(w, 202, Delivered{coordinator});
}

Routes Server::baseRoutes() {
  return {
      {"POST /v1/crews/{crew}/agents/{agent}/bases/list", &Server::listBases},
      {"POST /v1/crews/{crew}/agents/{agent}/bases/send", &Server::sendToBase},
  };
}

}  // namespace qorv::server
