// Session resets: the save turn, the transcript kept in the store, and the fresh start.
#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "qorv-base/internal/crew/deliver.h"
#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/crew/texts.h"
#include "qorv-base/internal/crew/transcript.h"

namespace qorv::crew {

namespace {

// Events per request when a session is read back from the runner.
constexpr long long kJournalPage = 2000;

kit::Error invalid(const std::string& text) { return kit::Error(text, kit::ErrorKind::Invalid); }

}  // namespace

resetHow operatorReset() { return resetHow{.prompt = std::string(texts::resetPrompt), .wait = std::chrono::seconds(600)}; }

std::string resetPromptWith(const std::string& phrase) {
  std::string p(texts::resetPrompt);
  const std::string asked = "as the operator asked";
  auto at = p.find(asked);
  if (at != std::string::npos) p.replace(at, asked.size(), phrase);
  return p;
}

bool Service::isResetting(const std::string& instance) {
  std::lock_guard g(slotsMu);
  auto it = slots.find(instance);
  return it != slots.end() && it->second->resetting;
}

bool Service::beginReset(const std::string& instance) {
  std::lock_guard g(slotsMu);
  auto& s = slots[instance];
  if (!s) s = std::make_shared<botSlot>();
  if (s->resetting) return false;
  s->resetting = true;
  return true;
}

void Service::endReset(const std::string& instance) {
  std::lock_guard g(slotsMu);
  if (auto it = slots.find(instance); it != slots.end()) it->second->resetting = it->second->restarting = false;
}

void Service::restartAfterReset(const std::string& instance) {
  std::lock_guard g(slotsMu);
  if (auto it = slots.find(instance); it != slots.end()) it->second->restarting = true;
}

bool Service::deliveryHeld(const std::string& instance) {
  std::lock_guard g(slotsMu);
  auto it = slots.find(instance);
  return it != slots.end() && it->second->resetting && !it->second->restarting;
}

void Service::ResetSession(const kit::Context& ctx, const std::string& crew, const std::string& agent) {
  auto a = lookup(crew, agent).agent;
  if (a.archivedAt) throw invalid("agent " + kit::Quote(agent) + " is archived");
  // A reset stops the instance on its way: a second request then is still one too many.
  if (isResetting(a.instance)) throw invalid(a.Label() + " is already being reset");
  if (!runningSet(ctx).count(a.instance)) throw invalid(a.Label() + " is not running, so there is no session to reset");
  if (!beginReset(a.instance)) throw invalid(a.Label() + " is already being reset");
  publish(crew, "agents");
  startReset(crew, a, operatorReset());
}

void Service::startReset(const std::string& crew, const store::Agent& bot, const resetHow& how) {
  if (!tasks().Go("reset " + bot.instance,
                  [this, crew, bot, how](kit::Context ctx) { runReset(ctx, crew, how.prompt, how.wait, bot); })) {
    endReset(bot.instance);
  }
}

void Service::runReset(const kit::Context& ctx, const std::string& crew, const std::string& prompt,
                       std::chrono::seconds wait, const store::Agent& bot) {
  const std::string& instance = bot.instance;
  // Whatever happens below, the bot leaves the reset and starts again, so messages that came
  // meanwhile are delivered and a failed reset never leaves it stopped.
  struct startAgain {
    Service* s;
    const kit::Context& ctx;
    const std::string& crew;
    const store::Agent& bot;
    ~startAgain() {
      // The claim holds until the bot is back: a second reset meanwhile is refused as one.
      s->restartAfterReset(bot.instance);
      try {
        s->Start(ctx, crew, bot.name);
      } catch (const std::exception& e) {
        s->log->Printf("reset {}: start again: {}", bot.instance, e.what());
      }
      s->endReset(bot.instance);
      s->publish(crew, "agents");
      s->publish(crew, "messages");
    }
  } again{this, ctx, crew, bot};

  long long since = 0;
  try {
    since = engine->State(ctx, instance).lastSequence;
  } catch (const std::exception&) {
    // Following from the start of the journal finds the save turn too.
  }
  WakeMeta wake{.wake = newWakeID(), .crew = crew, .agent = bot.name, .reset = true};
  auto watch = engine->Watch(ctx, instance, vantrel::WakeTrack{.wake = wake.wake, .lastSequence = since}, false);
  bool asked = false;
  try {
    engine->Enqueue(ctx, instance, TurnParams(prompt, {}, wake));
    asked = true;
  } catch (const std::exception& e) {
    log->Printf("reset {}: ask to save: {}", instance, e.what());
  }
  if (asked) {
    watch->Queued();
    // A save turn that never ends holds the reset up for wait at most.
    auto [limited, cancel] = kit::WithTimeout(ctx, wait);
    auto f = watch->Next(limited);
    if (f.error) log->Printf("reset {}: save turn: {}", instance, f.Err());
  } else {
    auto [ended, cancel] = kit::WithCancel(ctx);
    cancel();
    watch->Next(ended);  // leaves the stream
  }
  keepSession(ctx, crew, "reset", bot);
  try {
    engine->Stop(ctx, instance);
  } catch (const std::exception& e) {
    log->Printf("reset {}: stop: {}", instance, e.what());
  }
}

std::vector<store::SessionLine> Service::readSession(const kit::Context& ctx, const store::Agent& bot,
                                                     std::exception_ptr& foldErr) {
  journalFold fold(bot.name);
  // Page by page, so a long session is read whole in bounded pieces on both sides.
  long long last = engine->State(ctx, bot.instance).lastSequence;
  for (long long from = 0;; from += kJournalPage) {
    bool final = from >= last;
    auto page = engine->ReadJournal(ctx, bot.instance, from, final ? 0 : from + kJournalPage + 1);
    for (const auto& e : page.events) fold.Add(e);
    if (page.error) {
      foldErr = page.error;
      break;
    }
    if (final) break;
  }
  return fold.Finish();
}

void Service::keepSession(const kit::Context& ctx, const std::string& crew, const std::string& reason,
                          const store::Agent& bot) {
  std::vector<store::SessionLine> lines;
  std::exception_ptr foldErr;
  try {
    lines = readSession(ctx, bot, foldErr);
  } catch (const std::exception& e) {
    log->Printf("{} {}: read the session: {}", reason, bot.instance, e.what());
    return;
  }
  if (foldErr) log->Printf("{} {}: read the session: {}", reason, bot.instance, kit::Message(foldErr));
  if (lines.empty() && reason != "reset") return;
  try {
    store->SaveSession(crew, bot.name, now(), lines);
  } catch (const std::exception& e) {
    log->Printf("{} {}: keep the session: {}", reason, bot.instance, e.what());
  }
}

PreviousPage Service::PreviousSession(const std::string& crew, const std::string& agent, int back, int offset,
                                      int limit) {
  lookup(crew, agent);
  if (offset < 0) offset = 0;
  if (limit < 1 || limit > 100) limit = 100;
  auto [session, lines] = store->PreviousSession(crew, agent, back < 1 ? 1 : back, offset, limit);
  return PreviousPage{std::move(session), std::move(lines)};
}

}  // namespace qorv::crew
