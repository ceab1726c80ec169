// The Slack bridge as the daemon builds it: the store and the crew service behind the bridge's
// own ports, its connections started, and the relay that follows the hub account.
#include <cstdlib>

#include "qorv-base/cmd/qorv-base/daemon.h"
#include "qorv-base/cmd/qorv-base/texts.h"
#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/store/store.h"
#include "packages/kit/os/system.h"

namespace qorv::cmd::daemon {

namespace {

class slackStore : public slack::Store {
 public:
  explicit slackStore(std::shared_ptr<store::Store> db) : db_(std::move(db)) {}
  std::vector<store::SlackWorkspace> SlackWorkspaces() override { return db_->SlackWorkspaces(); }
  void PutSlackWorkspace(const store::SlackWorkspace& w) override { db_->PutSlackWorkspace(w); }
  void DeleteSlackWorkspace(const std::string& id) override { db_->DeleteSlackWorkspace(id); }
  std::vector<store::SlackListener> SlackListeners() override { return db_->SlackListeners(); }
  store::SlackListener AddSlackListener(const store::SlackListener& l) override { return db_->AddSlackListener(l); }
  void DeleteSlackListener(const std::string& id) override { db_->DeleteSlackListener(id); }
  std::optional<store::SlackRelay> SlackHub() override { return db_->SlackHub(); }
  void PutSlackHub(const std::string& url, const std::string& key, slack::Time at) override {
    db_->PutSlackHub(url, key, at);
  }
  void DeleteSlackHub() override { db_->DeleteSlackHub(); }

 private:
  std::shared_ptr<store::Store> db_;
};

class slackCrew : public slack::CrewService {
 public:
  explicit slackCrew(std::shared_ptr<crew::Service> s) : s_(std::move(s)) {}
  std::optional<store::Crew> Crew(const std::string& name) override { return s_->Crew(name); }
  store::Message Send(const kit::Context& ctx, const std::string& crew, const std::string& from, const std::string& to,
                      const std::string& body) override {
    return s_->Send(ctx, crew, from, to, body);
  }

 private:
  std::shared_ptr<crew::Service> s_;
};

}  // namespace

std::shared_ptr<slack::Manager> startSlack(const kit::Context& life, std::shared_ptr<store::Store> db,
                                           std::shared_ptr<crew::Service> crews, std::shared_ptr<kit::Logger> log,
                                           const std::optional<config::Hub>& hub) {
  slack::DefaultHub = std::string(kBuiltinHub);
  auto m = slack::Manager::Open(std::make_shared<slackStore>(db), std::make_shared<slackCrew>(crews), log,
                                kit::os::Getenv("QORV_BASE_SLACK_API_URL"), [crews](const std::string& kind) { crews->Notify(kind); });
  try {
    m->Run(life);
  } catch (const std::exception& e) {
    log->Printf("slack: {}", e.what());
  }
  if (!hub) return m;
  try {
    auto relay = db->SlackHub();
    if (!relay || relay->url != hub->url || relay->key != hub->key) {
      auto [ctx, cancel] = kit::WithTimeout(life, std::chrono::seconds(30));
      m->SetHub(ctx, hub->url, hub->key);
    }
  } catch (const std::exception& e) {
    log->Printf("slack hub: {}", e.what());
  }
  return m;
}

}  // namespace qorv::cmd::daemon
