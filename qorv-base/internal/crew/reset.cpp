// Session resets: the save turn, the transcript kept in the store, and the fresh start.
#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "qorv-base/internal/crew/deliver.h"
#include "qorv-base/internal/crew/reset.h"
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

void Resetter::ResetSession(const kit::Context& ctx, const std::string& crew, const std::string& agent) {
  auto a = core_.lookup(crew, agent).agent;
  if (a.archivedAt) throw invalid("agent " + kit::Quote(agent) + " is archived");
  // A reset stops the instance on its way: a second request then is still one too many.
  if (core_.slots.Resetting(a.instance)) throw invalid(a.Label() + " is already being reset");
  if (!core_.runningSet(ctx).count(a.instance)) throw invalid(a.Label() + " is not running, so there is no session to reset");
  if (!core_.slots.BeginReset(a.instance)) throw invalid(a.Label() + " is already being reset");
  core_.publish(crew, "agents");
  startReset(crew, a, operatorReset());
}

void Resetter::startReset(const std::string& crew, const store::Agent& bot, const resetHow& how) {
  if (!tasks_.Go("reset " + bot.instance,
                  [this, crew, bot, how](kit::Context ctx) { runReset(ctx, crew, how.prompt, how.wait, bot); })) {
    core_.slots.EndReset(bot.instance);
  }
}

void Resetter::runReset(const kit::Context& ctx, const std::string& crew, const std::string& prompt,
                       std::chrono::seconds wait, const store::Agent& bot) {
  const std::string& instance = bot.instance;
  // Whatever happens below, the bot leaves the reset and starts again, so messages that came
  // meanwhile are delivered and a failed reset never leaves it stopped.
  struct startAgain {
    Resetter* s;
    const kit::Context& ctx;
    const std::string& crew;
    const store::Agent& bot;
    ~startAgain() {
      // The claim holds until the bot is back: a second reset meanwhile is refused as one.
      s->core_.slots.Restarting(bot.instance);
      try {
        s->delivery_.Start(ctx, crew, bot.name);
      } catch (const std::exception& e) {
        s->core_.log->Printf("reset {}: start again: {}", bot.instance, e.what());
      }
      s->core_.slots.EndReset(bot.instance);
      s->core_.publish(crew, "agents");
      s->core_.publish(crew, "messages");
    }
  } again{this, ctx, crew, bot};

  long long since = 0;
  try {
    since = core_.engine->State(ctx, instance).lastSequence;
  } catch (const std::exception&) {
    // Following from the start of the journal finds the save turn too.
  }
  WakeMeta wake{.wake = newWakeID(), .crew = crew, .agent = bot.name, .reset = true};
  auto watch = core_.engine->Watch(ctx, instance, vantrel::WakeTrack{.wake = wake.wake, .lastSequence = since}, false);
  bool asked = false;
  try {
    core_.engine->Enqueue(ctx, instance, TurnParams(prompt, {}, wake));
    asked = true;
  } catch (const std::exception& e) {
    core_.log->Printf("reset {}: ask to save: {}", instance, e.what());
  }
  if (asked) {
    watch->Queued();
    // A save turn that never ends holds the reset up for wait at most.
    auto [limited, cancel] = kit::WithTimeout(ctx, wait);
    auto f = watch->Next(limited);
    if (f.error) core_.log->Printf("reset {}: save turn: {}", instance, f.Err());
  } else {
    auto [ended, cancel] = kit::WithCancel(ctx);
    cancel();
    watch->Next(ended);  // leaves the stream
  }
  keepSession(ctx, crew, "reset", bot);
  try {
    core_.engine->Stop(ctx, instance);
  } catch (const std::exception& e) {
    core_.log->Printf("reset {}: stop: {}", instance, e.what());
  }
}

std::vector<store::SessionLine> Resetter::readSession(const kit::Context& ctx, const store::Agent& bot,
                                                     std::exception_ptr& readErr) {
  journalFold fold(bot.name);
  // Page by page, so a long session is read whole in bounded pieces on both sides.
  long long last = core_.engine->State(ctx, bot.instance).lastSequence;
  for (long long from = 0;; from += kJournalPage) {
    bool final = from >= last;
    auto page = core_.engine->ReadJournal(ctx, bot.instance, from, final ? 0 : from + kJournalPage + 1);
    for (const auto& e : page.events) fold.Add(e);
    if (page.error) {
      readErr = page.error;
      break;
    }
    if (final) break;
  }
  return fold.Finish();
}

void Resetter::keepSession(const kit::Context& ctx, const std::string& crew, const std::string& reason,
                          const store::Agent& bot) {
  std::vector<store::SessionLine> lines;
  std::exception_ptr foldErr;
  try {
    lines = readSession(ctx, bot, foldErr);
  } catch (const std::exception& e) {
    core_.log->Printf("{} {}: read the session: {}", reason, bot.instance, e.what());
    return;
  }
  if (foldErr) core_.log->Printf("{} {}: read the session: {}", reason, bot.instance, kit::Message(foldErr));
  if (lines.empty() && reason != "reset") return;
  try {
    core_.store->SaveSession(crew, bot.name, core_.now(), lines);
  } catch (const std::exception& e) {
    core_.log->Printf("{} {}: keep the session: {}", reason, bot.instance, e.what());
  }
}

PreviousPage Resetter::PreviousSession(const std::string& crew, const std::string& agent, int back, int offset,
                                      int limit) {
  core_.lookup(crew, agent);
  if (offset < 0) offset = 0;
  if (limit < 1 || limit > 100) limit = 100;
  auto [session, lines] = core_.store->PreviousSession(crew, agent, back < 1 ? 1 : back, offset, limit);
  return PreviousPage{std::move(session), std::move(lines)};
}

}  // namespace qorv::crew
