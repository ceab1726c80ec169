#include "qorv-base/internal/crew/core.h"

#include <algorithm>

#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "qorv-base/internal/crew/service.h"

namespace qorv::crew {

std::shared_ptr<Slots::slot> Slots::of(const std::string& instance) {
  std::lock_guard g(mu_);
  auto& s = slots_[instance];
  if (!s) s = std::make_shared<slot>();
  return s;
}

Slots::Held Slots::LockRecord(const std::string& instance) {
  auto s = of(instance);
  std::unique_lock lock(s->record);
  return {std::move(s), std::move(lock)};
}

Slots::Held Slots::LockWake(const std::string& instance) {
  auto s = of(instance);
  std::unique_lock lock(s->wake);
  return {std::move(s), std::move(lock)};
}

void Slots::Forget(const std::string& instance) {
  std::lock_guard g(mu_);
  slots_.erase(instance);
}

bool Slots::Resetting(const std::string& instance) {
  std::lock_guard g(mu_);
  auto it = slots_.find(instance);
  return it != slots_.end() && it->second->resetting;
}

bool Slots::BeginReset(const std::string& instance) {
  std::lock_guard g(mu_);
  auto& s = slots_[instance];
  if (!s) s = std::make_shared<slot>();
  if (s->resetting) return false;
  s->resetting = true;
  return true;
}

void Slots::EndReset(const std::string& instance) {
  std::lock_guard g(mu_);
  if (auto it = slots_.find(instance); it != slots_.end()) it->second->resetting = it->second->restarting = false;
}

void Slots::Restarting(const std::string& instance) {
  std::lock_guard g(mu_);
  if (auto it = slots_.find(instance); it != slots_.end()) it->second->restarting = true;
}

bool Slots::DeliveryHeld(const std::string& instance) {
  std::lock_guard g(mu_);
  auto it = slots_.find(instance);
  return it != slots_.end() && it->second->resetting && !it->second->restarting;
}

Core::Core(std::shared_ptr<store::Store> store, std::shared_ptr<Engine> engine, std::string listen, std::string binary,
           std::shared_ptr<kit::Logger> log, std::string bots, std::string temp, std::string vantrelHost)
    : bots(std::move(bots)),
      temp(std::move(temp)),
      vantrelHost(std::move(vantrelHost)),
      listen(std::move(listen)),
      binary(std::move(binary)),
      store(std::move(store)),
      engine(std::move(engine)),
      log(std::move(log)),
      now([] { return std::chrono::system_clock::now(); }) {}

void Core::publish(const std::string& crew, const std::string& kind) { watch.Publish(Update{crew, kind}); }

Found Core::lookup(const std::string& crew, const std::string& bot) {
  auto c = store->Crew(crew);
  if (!c) throw kit::Error("crew " + kit::Quote(crew) + " not found", kit::ErrorKind::NotFound);
  auto it = c->agents.find(bot);
  if (it == c->agents.end()) {
    throw kit::Error("agent " + kit::Quote(bot) + " is not in crew " + kit::Quote(crew), kit::ErrorKind::Invalid);
  }
  store::Agent a = it->second;
  return Found{std::move(*c), std::move(a)};
}

store::Agent Core::modifyAgent(const std::string& crew, const std::string& bot,
                               const std::function<void(const store::Crew&, store::Agent&)>& change) {
  auto held = slots.LockRecord(InstanceName(crew, bot));
  auto f = lookup(crew, bot);
  change(f.crew, f.agent);
  store->UpdateAgent(crew, f.agent);
  return f.agent;
}

bool Core::IsCoordinator(const std::string& crew, const std::string& bot) {
  try {
    auto f = lookup(crew, bot);
    return f.agent.role == "core" && !f.agent.archivedAt;
  } catch (const std::exception&) {
    return false;
  }
}

std::set<std::string> Core::runningSet(const kit::Context& ctx) {
  std::vector<vantrel::Instance> list;
  try {
    list = engine->List(ctx);
  } catch (const std::exception& e) {
    throw kit::Error(std::string("vantrel is not available: ") + e.what(), kit::ErrorKind::None,
                     std::current_exception());
  }
  std::set<std::string> out;
  for (auto& i : list) {
    if (i.state != "stopping") out.insert(i.name);
  }
  return out;
}

std::vector<store::Crew> Core::Crews() {
  std::vector<store::Crew> out;
  for (auto& [name, c] : store->Crews()) out.push_back(std::move(c));
  std::sort(out.begin(), out.end(), [](const store::Crew& a, const store::Crew& b) { return a.name < b.name; });
  return out;
}

}  // namespace qorv::crew
