// The coordinator's own reset, agent switch and models, when the operator asks for them.
#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/crew/deliver.h"
#include "qorv-base/internal/crew/service.h"

namespace qorv::crew {

namespace {

constexpr auto kSelfWait = std::chrono::seconds(2400);
const char* const kNotSet = "not set (the agent's own choice)";

kit::Error invalid(const std::string& text) { return kit::Error(text, kit::ErrorKind::Invalid); }

std::string orNotSet(const std::string& v) { return v.empty() ? kNotSet : v; }

std::string stored(const store::Agent& a) {
  return "model " + orNotSet(a.model) + ", effort " + orNotSet(a.effort) + ". For hard turns: model " +
         orNotSet(a.heavyModel) + ", effort " + orNotSet(a.heavyEffort) + ".";
}

// The offered option's value for a wanted text: its value exactly, or its name in any case.
std::optional<std::string> matchOption(const std::vector<vantrel::ModelOption>& options, const std::string& wanted) {
  auto folded = kit::ToLower(wanted);
  for (auto& o : options) {
    if (o.value == wanted || kit::ToLower(o.name) == folded) return o.value;
  }
  return std::nullopt;
}

}  // namespace

std::string optionList(const std::vector<vantrel::ModelOption>& options) {
  std::string out;
  for (auto& o : options) {
    if (!out.empty()) out += ", ";
    out += !o.name.empty() && o.name != o.value ? o.value + " (" + o.name + ")" : o.value;
  }
  return out;
}

std::string describeModels(const std::string& currentModel, const std::vector<vantrel::ModelOption>& models,
                           const std::string& currentEffort, const store::Agent& bot,
                           const std::vector<vantrel::ModelOption>& efforts) {
  std::string out = "You run on " + bot.image + ".\n";
  if (!models.empty()) {
    out += "Models it offers: " + optionList(models) + ". Now: " + (currentModel.empty() ? "unknown" : currentModel) + ".\n";
  } else {
    out += "It offers no model choice on this session.\n";
  }
  if (!efforts.empty()) {
    out += "Efforts it offers: " + optionList(efforts) + ". Now: " + (currentEffort.empty() ? "unknown" : currentEffort) +
           ".\n";
  }
  return out + "Stored for ordinary turns: " + stored(bot);
}

store::Agent Service::selfCoordinator(const kit::Context& ctx, const std::string& crew, const std::string& agent) {
  if (!core_.IsCoordinator(crew, agent)) throw CoordinatorOnly();
  auto a = core_.lookup(crew, agent).agent;
  if (!core_.runningSet(ctx).count(a.instance)) throw invalid(a.Label() + " is not running");
  return a;
}

std::string Service::ResetSelf(const kit::Context& ctx, const std::string& crew, const std::string& agent) {
  // A reset stops the bot on its way: until it is back, that is the reset, not a stopped bot.
  if (core_.IsCoordinator(crew, agent) && core_.slots.Resetting(core_.lookup(crew, agent).agent.instance))
    throw invalid("your session is already being reset");
  auto a = selfCoordinator(ctx, crew, agent);
  if (!core_.slots.BeginReset(a.instance)) throw invalid("your session is already being reset");
  core_.log->Printf("{}/{}: reset its own session", crew, agent);
  core_.publish(crew, "agents");
  resets_.startReset(crew, a, resetHow{.prompt = resetPromptWith("as you asked with qorv_base_reset_session"), .wait = kSelfWait});
  return "Your session resets after this turn. Finish this turn (answer whoever is waiting); then qorv-base gives you "
         "one more turn to save notes, and the next session starts fresh with only what you saved. Messages that "
         "arrive meanwhile wait for the new session.";
}

std::string Service::SwitchSelf(const kit::Context& ctx, const std::string& crew, const std::string& agent,
                                const std::string& image) {
  auto a = selfCoordinator(ctx, crew, agent);
  std::string next = kit::ToLower(kit::TrimSpace(image));
  if (!ValidImage(next)) throw invalid("agent " + kit::Quote(next) + " is not one of claude, codex, opencode, antigravity");
  const std::string old = a.image;
  if (next == old) throw invalid("you already run on " + old);
  if (core_.slots.Resetting(a.instance)) throw invalid("your session is already being reset");
  auto how = resetHow{.prompt = resetPromptWith("because you are switching from " + old + " to " + next +
                                                " with qorv_base_switch_agent"),
                      .wait = kSelfWait};
  updateAgent(ctx, crew, agent, AgentChange{.image = next}, how);
  core_.log->Printf("{}/{}: switched itself from {} to {}", crew, agent, old, next);
  return "Switching to " + next + " after this turn. Finish this turn; then you get one more turn, still on " + old +
         ", to save notes. The next session starts fresh on " + next +
         ": this conversation does not carry over (qorv_base_previous_session reads it), and the model is back to " +
         next + "'s default. Look at its models with qorv_base_model then.";
}

std::string Service::ModelSelf(const kit::Context& ctx, const std::string& crew, const std::string& agent,
                               const ModelChoice& want) {
  auto a = selfCoordinator(ctx, crew, agent);
  vantrel::Snapshot snap;
  try {
    snap = core_.engine->State(ctx, a.instance);
  } catch (const std::exception& e) {
    throw kit::Error(std::string("read your agent's models: ") + e.what(), kit::ErrorKind::None, std::current_exception());
  }
  auto models = vantrel::Choices(snap.configOptions, kModelIds);
  auto efforts = vantrel::Choices(snap.configOptions, kEffortIds);
  if (!want.model && !want.effort && !want.heavyModel && !want.heavyEffort) {
    return describeModels(models.current, models.choices, efforts.current, a, efforts.choices);
  }
  auto settle = [&](const std::optional<std::string>& given, std::string& field, const vantrel::ChoiceList& offered,
                    const char* label) {
    if (!given) return;
    std::string v(kit::TrimSpace(*given));
    if (v.empty()) {
      field.clear();
      return;
    }
    if (offered.choices.empty()) throw invalid(a.image + " offers no " + label + " choice");
    auto m = matchOption(offered.choices, v);
    if (!m) {
      throw invalid(a.image + " has no " + label + " " + kit::Quote(v) + "; it offers " + optionList(offered.choices));
    }
    field = *m;
  };
  store::Agent next = a;
  settle(want.model, next.model, models, "model");
  settle(want.heavyModel, next.heavyModel, models, "model");
  settle(want.effort, next.effort, efforts, "effort");
  settle(want.heavyEffort, next.heavyEffort, efforts, "effort");
  auto saved = core_.modifyAgent(crew, agent, [&](const store::Crew&, store::Agent& g) {
    g.model = next.model;
    g.heavyModel = next.heavyModel;
    g.effort = next.effort;
    g.heavyEffort = next.heavyEffort;
  });
  core_.publish(crew, "agents");
  core_.log->Printf("{}/{}: set its own models: {}/{}, larger {}/{}", crew, agent, kit::Quote(saved.model),
              kit::Quote(saved.effort), kit::Quote(saved.heavyModel), kit::Quote(saved.heavyEffort));
  return "Set from your next turn; this one stays on the model it started on. Ordinary turns: model " +
         orNotSet(saved.model) + ", effort " + orNotSet(saved.effort) + ". Hard turns: model " +
         orNotSet(saved.heavyModel) + ", effort " + orNotSet(saved.heavyEffort) + ".";
}

}  // namespace qorv::crew
