// What the crew engine does with a wake's turn once it is queued: the turn watcher stores the
// plain-text reply for the operator and takes back the delivery of a turn that failed; the
// escalation watcher retries a worker's thin answer on its larger model.
#include <chrono>
#include <map>
#include <set>

#include "packages/kit/format.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/crew/deliver.h"
#include "qorv-base/internal/crew/profiles.h"
#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/crew/texts.h"
#include "qorv-base/internal/crew/tiers.h"

namespace qorv::crew {

namespace {

using namespace std::chrono_literals;

constexpr auto kReplyLimit = 2h;
constexpr auto kEscalationLimit = 180s;
constexpr size_t kReplyBytes = 65536;

std::string instanceOf(const std::string& crew, const store::Agent& a) {
  return a.instance.empty() ? InstanceName(crew, a.name) : a.instance;
}

}  // namespace

bool wantsReply(const store::Agent& agent, const std::vector<MetaMessage>& messages) {
  for (const auto& m : messages) {
    if (m.from == "operator") return true;
    if (agent.IsCore() && m.from != "slack") return true;
  }
  return false;
}

std::string replyText(std::string_view text, const std::string& state) {
  text = kit::TrimSpace(text);
  if (text.empty()) return state == "failed" ? std::string(texts::turnFailed) : "";
  if (text.size() <= kReplyBytes) return std::string(text);
  return kit::ValidUTF8(text.substr(0, kReplyBytes - 3)) + "…";
}

void Delivery::watchTurnTask(const std::string& crew, const store::Agent& agent, const std::string& wake, bool reply,
                            std::shared_ptr<vantrel::TurnWatch> watch, bool resumed) {
  const std::string instance = instanceOf(crew, agent);
  tasks_.Go("follow reply " + instance, [=, this](kit::Context ctx) {
    auto [limited, cancel] = kit::WithTimeout(ctx, kReplyLimit);
    auto f = watch->Next(limited);
    if (ctx.Done()) return;  // the daemon is ending; its next start follows the wake again
    if (f.error && !f.dropped) core_.log->Printf("follow reply {}: {}", instance, f.Err());
    std::optional<store::Message> answer;
    if (reply) {
      std::string text = replyText(f.text, f.state);
      if (!text.empty()) {
        try {
          checkSend(crew, agent.name, "operator", text, false);
          auto at = core_.now();
          answer = store::Message{.from = agent.name, .to = "operator", .body = text, .createdAt = at, .deliveredAt = at};
        } catch (const std::exception& e) {
          core_.log->Printf("store reply {}: {}", instance, e.what());
        }
      }
    }
    // The agent never finished with these messages when its turn failed or left the runner
    // without an end: they go again, once, so that a message the agent always fails on cannot
    // hold up every wake after it.
    bool takeBack = f.state == "failed" || f.dropped;
    store::SettledWake settled;
    if (!kit::RunLogged(*core_.log, "store reply " + instance,
                        [&] { settled = core_.store->SettleWake(crew, wake, answer, takeBack); }))
      return;
    if (settled.reply || !settled.takenBack.empty()) core_.publish(crew, "messages");
    // A live wake's messages go with the bot's next wake; a resumed one's start-up pass is
    // over, so they go now.
    if (settled.takenBack.empty() || !resumed) return;
    auto held = core_.slots.LockWake(instance);
    kit::RunLogged(*core_.log, "deliver to " + crew + "/" + agent.name, [&] {
      auto c = core_.store->Crew(crew);
      if (!c || !c->agents.count(agent.name) || c->agents.at(agent.name).archivedAt) return;
      wakeLocked(ctx, crew, agent.name, false, false);
    });
  });
}

void Delivery::watchEscalationTask(const std::string& crew, const store::Agent& agent, const std::string& prompt,
                                  const std::vector<kit::RawJSON>& images, const WakeMeta& wake,
                                  std::shared_ptr<vantrel::TurnWatch> watch) {
  const std::string instance = instanceOf(crew, agent);
  tasks_.Go("escalate " + instance, [=, this](kit::Context ctx) {
    auto [limited, cancel] = kit::WithTimeout(ctx, kEscalationLimit);
    auto f = watch->Next(limited);
    // An interrupted turn's short text says nothing of the answer it would have given.
    if (f.error || f.state != "completed" || f.stopReason == "cancelled" || !Weak(f.text)) return;
    auto held = core_.slots.LockWake(instance);
    auto c = core_.store->Crew(crew);
    if (!c) return;
    auto it = c->agents.find(agent.name);
    if (it == c->agents.end() || it->second.archivedAt) return;
    try {
      profiles_.applyProfile(limited, true, it->second);
    } catch (const std::exception& e) {
      core_.log->Printf("escalate {}: {}", instance, e.what());
      return;
    }
    std::string text = std::string(texts::retryPreface) + f.text + std::string(texts::retryAgain) + prompt;
    WakeMeta retry = wake;
    retry.wake = newWakeID();
    retry.intro = false;
    retry.retry = true;
    retry.reset = false;
    try {
      core_.engine->Enqueue(limited, instance, TurnParams(text, images, retry));
    } catch (const std::exception& e) {
      core_.log->Printf("escalate {}: {}", instance, e.what());
    }
  });
}

void Delivery::resumeWatchers(const std::string& crew, const store::Agent& agent) {
  const std::string instance = instanceOf(crew, agent);
  // Every wake a daemon before this one queued and did not settle: its turn is followed from
  // where that wake began, so a reply is stored once and a lost turn's messages go again.
  for (const auto& w : core_.store->PendingWakes(crew, agent.name)) {
    auto watch = core_.engine->Watch(tasks_.ctx(), instance, vantrel::WakeTrack{.wake = w.wake, .lastSequence = w.since}, true);
    watchTurnTask(crew, agent, w.wake, w.reply, watch, true);
  }
}

}  // namespace qorv::crew
