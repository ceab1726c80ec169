// Model profiles: what the operator sets, how a coordinator's empty profile is filled from the
// runner's choices, and how a profile is put on a running instance.
#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/strings.h"
#include "packages/kit/task.h"
#include "qorv-base/internal/crew/profiles.h"
#include "qorv-base/internal/vantrel/options.h"

namespace qorv::crew {

const std::vector<std::string> kModelIds = {"model"};
const std::vector<std::string> kEffortIds = {"reasoning_effort", "effort", "thought_level"};

namespace {

bool containsID(const std::vector<std::string>& ids, const std::string& id) {
  for (auto& i : ids) {
    if (i == id) return true;
  }
  return false;
}

// The JSON value's text when it is a string.
std::optional<std::string> jsonText(const std::string& value) {
  std::optional<std::string> text;
  kit::IgnoreFailure("a value that is no JSON string holds no text",
                     [&] { text = kit::FromJSON<std::optional<std::string>>(value); });
  return text;
}

}  // namespace

void Profiles::SetModel(const kit::Context& ctx, const std::string& crew, const std::string& id,
                       const std::string& model) {
  auto a = core_.lookup(crew, id).agent;
  std::string m(kit::TrimSpace(model));
  bool running = core_.runningSet(ctx).count(a.instance) > 0;
  a.model = m;
  if (!m.empty() && running) applyProfile(ctx, false, a);
  core_.modifyAgent(crew, id, [&](const store::Crew&, store::Agent& g) { g.model = m; });
  core_.publish(crew, "agents");
}

void Profiles::SetProfile(const kit::Context& ctx, const std::string& crew, const std::string& id,
                         const Profile& profile) {
  auto a = core_.lookup(crew, id).agent;
  if (a.archivedAt) throw kit::Error("agent " + kit::Quote(id) + " is archived", kit::ErrorKind::Invalid);
  auto put = [&](store::Agent& g) {
    g.model = std::string(kit::TrimSpace(profile.model));
    g.effort = std::string(kit::TrimSpace(profile.effort));
    g.heavyModel = std::string(kit::TrimSpace(profile.heavyModel));
    g.heavyEffort = std::string(kit::TrimSpace(profile.heavyEffort));
    g.escalate = profile.escalate;
  };
  put(a);
  if (core_.runningSet(ctx).count(a.instance)) applyProfile(ctx, false, a);
  core_.modifyAgent(crew, id, [&](const store::Crew&, store::Agent& g) {
    if (g.archivedAt) throw kit::Error("agent " + kit::Quote(id) + " is archived", kit::ErrorKind::Invalid);
    put(g);
  });
  core_.publish(crew, "agents");
}

void Profiles::SetOption(const kit::Context& ctx, const std::string& crew, const std::string& id,
                        const std::string& configId, const std::string& value) {
  auto a = core_.lookup(crew, id).agent;
  if (a.archivedAt) throw kit::Error("agent " + kit::Quote(id) + " is archived", kit::ErrorKind::Invalid);
  auto text = jsonText(value);
  if (text && configId == "model") return SetModel(ctx, crew, id, *text);
  if (text && containsID(kEffortIds, configId)) {
    return SetProfile(ctx, crew, id,
                      Profile{.model = a.model, .effort = *text, .heavyModel = a.heavyModel,
                              .heavyEffort = a.heavyEffort, .escalate = a.escalate});
  }
  core_.engine->SetConfig(ctx, a.instance, configId, value);
  core_.publish(crew, "agents");
}

store::Agent Profiles::resolveCoreModels(const kit::Context& ctx, const std::string& crew, bool heavy,
                                        const store::Agent& given) {
  store::Agent bot = given;
  if (!bot.IsCore()) return bot;
  if (auto c = core_.store->Crew(crew)) {
    if (auto it = c->agents.find(bot.name); it != c->agents.end()) {
      store::Agent fresh = it->second;
      if (bot.model.empty()) bot.model = fresh.model;
      if (bot.heavyModel.empty()) bot.heavyModel = fresh.heavyModel;
      fresh.model = bot.model;
      fresh.effort = bot.effort;
      fresh.heavyModel = bot.heavyModel;
      fresh.heavyEffort = bot.heavyEffort;
      fresh.escalate = bot.escalate;
      bot = std::move(fresh);
    }
  }
  if (!bot.model.empty() && (!heavy || !bot.heavyModel.empty())) return bot;
  vantrel::Snapshot snap;
  try {
    snap = core_.engine->State(ctx, bot.instance);
  } catch (const std::exception& e) {
    core_.log->Printf("model {}: {}", bot.instance, e.what());
    return bot;
  }
  auto choices = vantrel::Choices(snap.configOptions, kModelIds).choices;
  std::string model, heavyModel;
  if (bot.model.empty()) model = vantrel::MidTier(choices).value_or("");
  if (heavy && bot.heavyModel.empty()) heavyModel = vantrel::Largest(choices).value_or("");
  if (model.empty() && heavyModel.empty()) return bot;
  if (!model.empty()) bot.model = model;
  if (!heavyModel.empty()) bot.heavyModel = heavyModel;
  try {
    // Only the names filled in here are written, so a change made meanwhile is kept.
    core_.modifyAgent(crew, bot.name, [&](const store::Crew&, store::Agent& g) {
      if (!model.empty() && g.model.empty()) g.model = model;
      if (!heavyModel.empty() && g.heavyModel.empty()) g.heavyModel = heavyModel;
    });
  } catch (const std::exception& e) {
    core_.log->Printf("model {}: {}", bot.instance, e.what());
  }
  return bot;
}

void Profiles::ensureProfile(const kit::Context& ctx, bool heavy, const store::Agent& bot) {
  try {
    applyProfile(ctx, heavy, bot);
  } catch (const std::exception& e) {
    core_.log->Printf("model {}: {}", bot.instance, e.what());
  }
}

void Profiles::applyProfile(const kit::Context& ctx, bool heavy, const store::Agent& bot) {
  std::string model = bot.model, effort = bot.effort;
  if (heavy) {
    if (!bot.heavyModel.empty()) model = bot.heavyModel;
    if (!bot.heavyEffort.empty()) effort = bot.heavyEffort;
  }
  if (model.empty() && effort.empty()) return;
  auto snap = core_.engine->State(ctx, bot.instance);
  applyOption(ctx, snap.configOptions, model, bot, kModelIds, "model");
  applyOption(ctx, snap.configOptions, effort, bot, kEffortIds, "effort");
}

void Profiles::applyOption(const kit::Context& ctx, const std::string& options, const std::string& wanted,
                          const store::Agent& bot, const std::vector<std::string>& ids, const std::string& label) {
  if (kit::TrimSpace(wanted).empty()) return;
  if (vantrel::ConfigSelected(options, ids, wanted)) return;
  if (auto m = vantrel::MatchConfig(options, ids, wanted)) {
    core_.engine->SetConfig(ctx, bot.instance, m->configId, m->rawValue);
    return;
  }
  throw kit::Error("vantrel image " + bot.image + " has no " + label + " " + kit::Quote(wanted), kit::ErrorKind::Invalid);
}

}  // namespace qorv::crew
