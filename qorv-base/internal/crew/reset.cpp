// Session resets: the set of instances under reset and the reset task.
#include "qorv-base/internal/crew/service.h"

namespace qorv::crew {

resetHow operatorReset() { return resetHow{.prompt = "", .wait = std::chrono::seconds(600)}; }

bool Service::isResetting(const std::string& instance) {
  std::lock_guard g(resetMu);
  return resetting.count(instance) > 0;
}

bool Service::beginReset(const std::string& instance) {
  std::lock_guard g(resetMu);
  return resetting.insert(instance).second;
}

void Service::endReset(const std::string& instance) {
  std::lock_guard g(resetMu);
  resetting.erase(instance);
}

void Service::startReset(const std::string& crew, const store::Agent& bot, const resetHow&) {
  std::string instance = bot.instance;
  bool started = tasks().Go("reset " + instance, [this, crew, instance](kit::Context ctx) {
    struct done {
      Service* s;
      std::string instance;
      ~done() { s->endReset(instance); }
    } d{this, instance};
    // The next message starts the agent again, in its new folder or with its new kind.
    engine->Stop(ctx, instance);
    publish(crew, "agents");
  });
  if (!started) endReset(instance);
}

}  // namespace qorv::crew
