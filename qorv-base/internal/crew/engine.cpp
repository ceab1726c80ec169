#include "qorv-base/internal/crew/engine.h"

#include "qorv-base/internal/vantrel/client.h"

namespace qorv::crew {

namespace {

class clientEngine final : public Engine {
 public:
  explicit clientEngine(std::shared_ptr<vantrel::Client> c) : c_(std::move(c)), watches_(c_) {}

  vantrel::Instance Create(const kit::Context& ctx, const vantrel::CreateRequest& req) override {
    return c_->Create(ctx, req);
  }
  void Enqueue(const kit::Context& ctx, const std::string& name, const std::string& params, bool interrupt) override {
    if (interrupt)
      c_->EnqueueInterrupt(ctx, name, params);
    else
      c_->Enqueue(ctx, name, params);
  }
  void CancelTurn(const kit::Context& ctx, const std::string& name, bool clearQueue) override {
    c_->CancelTurn(ctx, name, clearQueue);
  }
  std::vector<vantrel::Instance> List(const kit::Context& ctx) override { return c_->List(ctx); }
  void SetAutoApprove(const kit::Context& ctx, const std::string& name, bool enabled) override {
    c_->SetAutoApprove(ctx, name, enabled);
  }
  void SetConfig(const kit::Context& ctx, const std::string& name, const std::string& configId,
                 const std::string& value) override {
    c_->SetConfig(ctx, name, configId, value);
  }
  vantrel::Snapshot State(const kit::Context& ctx, const std::string& name) override { return c_->State(ctx, name); }
  void Stop(const kit::Context& ctx, const std::string& name) override { c_->Stop(ctx, name); }
  std::shared_ptr<vantrel::TurnWatch> Watch(const kit::Context& ctx, const std::string& name,
                                            const vantrel::WakeTrack& track, bool queued) override {
    return watches_.Watch(ctx, name, track, queued);
  }
  vantrel::JournalPage ReadJournal(const kit::Context& ctx, const std::string& name, long long since,
                                   long long before) override {
    return c_->ReadJournal(ctx, name, since, before);
  }

 private:
  std::shared_ptr<vantrel::Client> c_;
  vantrel::Watches watches_;
};

}  // namespace

std::shared_ptr<Engine> EngineOf(std::shared_ptr<vantrel::Client> client) {
  return std::make_shared<clientEngine>(std::move(client));
}

}  // namespace qorv::crew
