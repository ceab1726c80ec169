// The daemon's Google connectors: the crew service as their grant table and notice, the store
// as their mail queue.
#include "qorv-base/cmd/qorv-base/daemon.h"

#include "packages/kit/files.h"
#include "packages/kit/os/system.h"
#include "qorv-base/internal/config/config.h"
#include "qorv-base/internal/connector/manager.h"
#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/paths/paths.h"
#include "qorv-base/internal/store/store.h"

namespace qorv::cmd::daemon {

namespace {

class crewGrants : public connector::Grants {
 public:
  explicit crewGrants(std::shared_ptr<crew::Service> s) : crews(std::move(s)) {}
  void GrantConnector(const std::string& c, const std::string& a, const std::string& n, bool on) override {
    crews->GrantConnector(c, a, n, on);
  }
  bool HasGrant(const std::string& c, const std::string& a, const std::string& n) override { return crews->HasGrant(c, a, n); }

 private:
  std::shared_ptr<crew::Service> crews;
};

class storeOutbox : public connector::Outbox {
 public:
  explicit storeOutbox(std::shared_ptr<store::Store> s) : db(std::move(s)) {}
  store::Outbound MoveOutbound(const std::string& id, const std::vector<std::string>& from, const std::string& to,
                               const std::string& gmailId) override {
    return db->MoveOutbound(id, from, to, gmailId);
  }
  std::vector<store::Outbound> OutboundList() override { return db->OutboundList(); }
  store::Outbound QueueOutbound(const store::Outbound& mail, int limit) override { return db->QueueOutbound(mail, limit); }

 private:
  std::shared_ptr<store::Store> db;
};

}  // namespace

std::shared_ptr<connector::Manager> openConnectors(const config::File& cfg, const std::string& dbPath,
                                                   const std::string& pageAddress, std::shared_ptr<crew::Service> crews,
                                                   std::shared_ptr<store::Store> db) {
  std::string publicURL = cfg.publicURL;
  while (!publicURL.empty() && publicURL.back() == '/') publicURL.pop_back();
  std::string returnURL = !publicURL.empty() ? publicURL : "http://" + pageAddress;
  std::string redirect;
  if (cfg.google.clientType == "web" || (cfg.google.clientType.empty() && !publicURL.empty()))
    redirect = returnURL + "/oauth/google/callback";
  std::string clientFile =
      !kit::os::Getenv("QORV_BASE_GOOGLE_CLIENT").empty() || cfg.google.clientFile.empty() ? paths::GoogleClientFile() : cfg.google.clientFile;
  return connector::Open(connector::Options{
      .dir = kit::Dir(dbPath),
      .redirect = redirect,
      .publicURL = publicURL,
      .returnURL = returnURL,
      .clientType = cfg.google.clientType,
      .clientFile = clientFile,
      .authURL = kit::os::Getenv("QORV_BASE_GOOGLE_AUTH_URL"),
      .tokenURL = kit::os::Getenv("QORV_BASE_GOOGLE_TOKEN_URL"),
      .gmailBase = kit::os::Getenv("QORV_BASE_GOOGLE_GMAIL_URL"),
      .driveBase = kit::os::Getenv("QORV_BASE_GOOGLE_DRIVE_URL"),
      .grants = std::make_shared<crewGrants>(crews),
      .notify = [crews](const std::string& topic) { crews->Notify(topic); },
      .outbox = std::make_shared<storeOutbox>(std::move(db)),
  });
}

}  // namespace qorv::cmd::daemon
