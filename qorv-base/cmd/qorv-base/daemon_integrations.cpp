// The daemon's API integrations: the crew service as their grant table and notice, the hub
// section of config.json as their way to the hub.
#include "qorv-base/cmd/qorv-base/daemon.h"

#include "packages/kit/files.h"
#include "packages/kit/os/system.h"
#include "qorv-base/internal/config/config.h"
#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/integration/integration.h"

namespace qorv::cmd::daemon {

namespace {

class crewIntegrationGrants : public integration::Grants {
 public:
  explicit crewIntegrationGrants(std::shared_ptr<crew::Service> s) : crews(std::move(s)) {}
  bool HasGrant(const std::string& c, const std::string& a, const std::string& n) override { return crews->HasGrant(c, a, n); }

 private:
  std::shared_ptr<crew::Service> crews;
};

}  // namespace

std::shared_ptr<integration::Manager> openIntegrations(const config::File& cfg, const std::string& dbPath,
                                                       std::shared_ptr<crew::Service> crews) {
  auto clientID = kit::os::Getenv("QORV_BASE_GITHUB_CLIENT_ID");
  if (clientID.empty()) clientID = cfg.github.clientId;
  integration::HubAccessResult hub;
  if (cfg.hub && !cfg.hub->url.empty() && !cfg.hub->key.empty()) hub = {cfg.hub->url, cfg.hub->key, true};
  integration::Options o;
  o.dir = kit::Dir(dbPath);
  o.clientID = clientID;
  o.githubAPI = kit::os::Getenv("QORV_BASE_GITHUB_API_URL");
  o.githubWeb = kit::os::Getenv("QORV_BASE_GITHUB_URL");
  o.cloudflareAPI = kit::os::Getenv("QORV_BASE_CLOUDFLARE_API_URL");
  o.hub = [hub] { return hub; };
  o.grants = crews ? std::make_shared<crewIntegrationGrants>(crews) : nullptr;
  o.notify = [crews](const std::string& topic) {
    if (crews) crews->Notify(topic);
  };
  return integration::Manager::Open(std::move(o));
}

}  // namespace qorv::cmd::daemon
