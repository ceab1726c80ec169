// What the crew engine does with a wake's turn once it is queued: the turn watcher stores the
// plain-text reply for the operator and takes back the delivery of a turn that failed; the
// escalation watcher retries a worker's thin answer on its larger model.
#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <set>

#include "packages/kit/format.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/crew/deliver.h"
#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/crew/texts.h"
#include "qorv-base/internal/crew/tiers.h"

namespace json = boost::json;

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

void Service::watchTurnTask(const std::string& crew, const store::Agent& agent, long long since, const WakeMeta& wake,
                            const std::string& turnId, std::optional<Time> deliveredAt,
                            std::shared_ptr<kit::http::Answer> opened) {
  bool reply = wantsReply(agent, wake.messages);
  if (!reply && wake.messages.empty()) return;  // nothing to store and nothing to take back
  const std::string instance = instanceOf(crew, agent);
  tasks().Go("follow reply " + instance, [=, this](kit::Context ctx) {
    auto* follower = dynamic_cast<WakeFollower*>(engine.get());
    if (!follower) return;
    auto [limited, cancel] = kit::WithTimeout(ctx, kReplyLimit);
    auto f = turnId.empty() ? follower->FollowWake(limited, instance, since, wake.wake,
                                                   opened ? std::move(*opened) : kit::http::Answer())
                            : follower->FollowWakeTurn(limited, instance, since, wake.wake, turnId);
    if (ctx.Done()) return;  // the daemon is ending; the next start picks the turn up again
    if (f.error && !f.dropped) log->Printf("follow reply {}: {}", instance, f.Err());
    if (!wake.messages.empty() && (f.state == "failed" || f.dropped)) {
      // The agent never finished with these messages: they go with the bot's next wake. Only
      // once, so that a message the agent always refuses cannot hold up every wake after it.
      std::vector<std::string> ids;
      {
        std::lock_guard g(redeliveredMu);
        for (const auto& m : wake.messages)
          if (redelivered.insert(crew + "/" + m.id).second) ids.push_back(m.id);
      }
      std::lock_guard g(wakeLock(instance));
      if (!ids.empty() && kit::RunLogged(*log, "deliver again to " + crew + "/" + agent.name,
                                         [&] { store->MarkUndelivered(crew, ids, deliveredAt); }))
        publish(crew, "messages");
    }
    if (!reply) return;
    std::string text = replyText(f.text, f.state);
    if (text.empty()) return;
    auto [own, cancelOwn] = kit::WithTimeout(ctx, 30s);
    try {
      send(own, crew, agent.name, "operator", text, false);
    } catch (const std::exception& e) {
      log->Printf("store reply {}: {}", instance, e.what());
    }
  });
}

void Service::watchEscalationTask(const std::string& crew, const store::Agent& agent, const std::string& prompt,
                                  const std::vector<kit::RawJSON>& images, long long since, const WakeMeta& wake) {
  const std::string instance = instanceOf(crew, agent);
  tasks().Go("escalate " + instance, [=, this](kit::Context ctx) {
    auto* follower = dynamic_cast<WakeFollower*>(engine.get());
    if (!follower) return;
    auto [limited, cancel] = kit::WithTimeout(ctx, kEscalationLimit);
    auto f = follower->FollowWake(limited, instance, since, wake.wake, {});
    if (f.error || f.state != "completed" || !Weak(f.text)) return;
    std::lock_guard g(wakeLock(instance));
    auto c = store->Crew(crew);
    if (!c) return;
    auto it = c->agents.find(agent.name);
    if (it == c->agents.end() || it->second.archivedAt) return;
    try {
      applyProfile(limited, true, it->second);
    } catch (const std::exception& e) {
      log->Printf("escalate {}: {}", instance, e.what());
      return;
    }
    std::string text = std::string(texts::retryPreface) + f.text + std::string(texts::retryAgain) + prompt;
    WakeMeta retry = wake;
    retry.wake = newWakeID();
    retry.intro = false;
    retry.retry = true;
    retry.reset = false;
    try {
      engine->Enqueue(limited, instance, TurnParams(text, images, retry));
    } catch (const std::exception& e) {
      log->Printf("escalate {}: {}", instance, e.what());
    }
  });
}

void Service::resumeWatchers(const kit::Context& ctx, const std::string& crew, const store::Agent& agent) {
  if (!dynamic_cast<WakeFollower*>(engine.get())) return;
  const std::string instance = instanceOf(crew, agent);
  auto snap = engine->State(ctx, instance);
  auto ours = [&](std::string_view rawParams, WakeMeta& w) {
    return WakeOf(rawParams, w) && w.crew == crew && w.agent == agent.name && !w.retry && !w.reset;
  };
  std::set<std::string> watched;
  for (const auto& q : snap.queue) {
    WakeMeta w;
    std::string id = vantrel::QueuedTurnId(q);
    try {
      auto v = json::parse(q);
      auto* params = v.as_object().if_contains("params");
      if (id.empty() || !params || !ours(json::serialize(*params), w)) continue;
    } catch (const std::exception&) {
      continue;
    }
    watchTurnTask(crew, agent, snap.lastSequence, w, id, std::nullopt);
    watched.insert(id);
  }
  // The running turn's parameters are only in its queue event in the journal. A turn that
  // ended after this start's auto-approve event ended after the old daemon had gone, so its
  // reply is still to be stored even though the snapshot no longer names it.
  auto* journal = dynamic_cast<JournalReader*>(engine.get());
  if (!journal) return;
  auto a = journal->Journal(ctx, instance);
  std::string body = a.ReadAll();
  a.Close();
  struct Turn {
    long long queuedAt = 0;
    WakeMeta wake;
    bool ended = false;
    bool endedSinceStart = false;
  };
  std::map<std::string, Turn> turns;
  long long started = -1;  // the sequence of this start's auto-approve event
  size_t pos = 0;
  while (pos < body.size()) {
    size_t nl = body.find('\n', pos);
    if (nl == std::string::npos) nl = body.size();
    std::string_view line(body.data() + pos, nl - pos);
    pos = nl + 1;
    try {
      auto v = json::parse(json::string_view(line.data(), line.size()));
      long long seq = v.at("sequence").to_number<long long>();
      auto& payload = v.at("payload").as_object();
      auto method = payload.at("method").as_string();
      if (method == "vantrel/auto-approve") {
        started = seq;
        continue;
      }
      auto& p = payload.at("params").as_object();
      std::string id(p.at("turnId").as_string());
      if (method == "vantrel/queue") {
        WakeMeta w;
        if (p.at("action").as_string() == "enqueued" && ours(json::serialize(p.at("params")), w))
          turns[id] = Turn{seq, w};
      } else if (method == "vantrel/turn") {
        auto state = p.at("state").as_string();
        if (auto t = turns.find(id); t != turns.end() && (state == "completed" || state == "failed")) {
          t->second.ended = true;
          t->second.endedSinceStart = started >= 0 && seq > started;
        }
      }
    } catch (const std::exception&) {
      continue;
    }
  }
  for (const auto& [id, t] : turns) {
    if (!watched.count(id) && ((id == snap.activeTurnId && !t.ended) || t.endedSinceStart))
      watchTurnTask(crew, agent, t.queuedAt - 1, t.wake, id, std::nullopt);
  }
}

}  // namespace qorv::crew
