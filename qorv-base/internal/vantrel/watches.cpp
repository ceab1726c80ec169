#include "qorv-base/internal/vantrel/watches.h"

#include <algorithm>
#include <condition_variable>

#include "packages/kit/error.h"

namespace qorv::vantrel {

namespace {

constexpr int kQuietResumes = 3;
const char* const kStreamEnded = "vantrel event stream ended before the turn finished";

bool queuedOn(const Snapshot& s, const std::string& turnId) {
  for (const auto& q : s.queue)
    if (QueuedTurnId(q) == turnId) return true;
  return false;
}

// Under the watch's lock.
void finish(std::condition_variable& cv, bool& done) {
  done = true;
  cv.notify_all();
}

}  // namespace

struct Watches::watch : TurnWatch {
  Followed Next(const kit::Context& ctx) override;
  void Queued() override;

  std::mutex mu;  // guards the members below
  std::condition_variable cv;
  WakeTrack track;
  Followed f;
  bool queued = false;
  bool done = false;
  bool left = false;  // its reader gave up
  int absent = 0;     // keep-alives in a row that found the turn off the runner
};

struct Watches::stream {
  // Weak: a watch its caller let go of (its turn was never queued) leaves by itself.
  std::vector<std::weak_ptr<watch>> watches;
  long long position = 0;  // the newest sequence the open stream has passed
  bool rewind = false;     // a watch came that starts before position
  kit::CancelFunc cut;     // ends the open stream's read
};

Followed Watches::watch::Next(const kit::Context& ctx) {
  std::unique_lock lk(mu);
  if (!ctx.Wait(lk, cv, [&] { return done; })) {
    left = true;
    f.state.clear();
    f.error = std::make_exception_ptr(ctx.AsError());
  }
  return f;
}

void Watches::watch::Queued() {
  std::lock_guard g(mu);
  queued = true;
}

Watches::Watches(std::shared_ptr<Client> client) : client_(std::move(client)) {}

Watches::~Watches() {
  tasks_.Cancel();
  tasks_.Wait();
}

std::shared_ptr<TurnWatch> Watches::Watch(const kit::Context&, const std::string& name, WakeTrack track,
                                          bool queued) {
  auto w = std::make_shared<watch>();
  w->track = std::move(track);
  w->queued = queued;
  std::unique_lock lk(mu_);
  auto& s = streams_[name];
  if (s) {
    s->watches.push_back(w);
    if (w->track.lastSequence < s->position) {
      if (queued) {
        s->rewind = true;
        s->cut();
      } else {
        // Its turn is not queued yet, so nothing the stream has passed is its own.
        w->track.lastSequence = s->position;
      }
    }
    return w;
  }
  s = std::make_shared<stream>();
  s->watches.push_back(w);
  s->position = w->track.lastSequence;
  auto [readCtx, cancel] = kit::WithCancel(tasks_.ctx());
  s->cut = std::move(cancel);
  lk.unlock();
  // Opened here, before the caller queues the turn: the runner forgets an instance whose agent
  // exits, so a stream asked for after a quick failure could find nothing.
  auto first = std::make_shared<kit::http::Answer>();
  try {
    *first = client_->OpenFollow(readCtx, name, w->track.lastSequence);
  } catch (const std::exception&) {
    first->status = -1;  // what the runner holds decides, as for a stream that ends
  }
  if (!tasks_.Go("follow " + name, [this, name, first](kit::Context ctx) { run(ctx, name, std::move(*first)); })) {
    std::lock_guard g(w->mu);
    w->f.error = std::make_exception_ptr(kit::Error("the runner's follower has ended"));
    finish(w->cv, w->done);
  }
  return w;
}

size_t Watches::Streams() {
  std::lock_guard g(mu_);
  return streams_.size();
}

std::vector<std::shared_ptr<Watches::watch>> Watches::live(stream& s) {
  std::vector<std::shared_ptr<watch>> out;
  std::erase_if(s.watches, [&](const std::weak_ptr<watch>& weak) {
    auto w = weak.lock();
    if (!w) return true;
    std::lock_guard g(w->mu);
    if (w->done || w->left) return true;
    out.push_back(std::move(w));
    return false;
  });
  return out;
}

std::vector<std::shared_ptr<Watches::watch>> Watches::liveOf(const std::string& name) {
  std::lock_guard g(mu_);
  auto it = streams_.find(name);
  return it == streams_.end() ? std::vector<std::shared_ptr<watch>>{} : live(*it->second);
}

void Watches::dispatch(const std::string& name, const Event& e) {
  for (auto& w : liveOf(name)) {
    std::lock_guard g(w->mu);
    // A stream opened again from further back replays what this watch has seen.
    if (e.sequence != 0 && e.sequence <= w->track.lastSequence) continue;
    if (ApplyEvent(w->track, e, w->f)) {
      w->f.error = nullptr;
      finish(w->cv, w->done);
    }
  }
  std::lock_guard g(mu_);
  if (auto it = streams_.find(name); it != streams_.end() && e.sequence > it->second->position)
    it->second->position = e.sequence;
}

void Watches::checkHeld(const kit::Context& ctx, const std::string& name) {
  auto watches = liveOf(name);
  bool armed = std::any_of(watches.begin(), watches.end(), [](const auto& w) {
    std::lock_guard g(w->mu);
    return w->queued;
  });
  if (!armed) return;
  Snapshot s;
  bool gone = false;
  try {
    s = client_->State(ctx, name);
  } catch (const std::exception& e) {
    if (StatusOf(e) != 404) return;  // no judgement while the runner does not answer
    gone = true;
  }
  for (auto& w : watches) {
    std::lock_guard g(w->mu);
    if (!w->queued) continue;
    if (!gone && w->track.turnId.empty())
      for (const auto& q : s.queue)
        if (auto id = QueuedWakeTurn(q, w->track.wake); !id.empty()) w->track.turnId = id;
    bool held = !gone && !w->track.turnId.empty() &&
                (s.activeTurnId == w->track.turnId || queuedOn(s, w->track.turnId));
    if (held) {
      w->absent = 0;
      continue;
    }
    // Seen twice in a row: its end may be on its way into the journal the first time.
    w->absent = gone ? 2 : w->absent + 1;
    if (w->absent < 2) continue;
    w->f.dropped = true;
    w->f.error = std::make_exception_ptr(kit::Error("vantrel dropped the turn before it ended"));
    finish(w->cv, w->done);
  }
}

void Watches::run(const kit::Context& ctx, const std::string& name, kit::http::Answer opened) {
  // Every watch left is ended the way how says.
  auto endAll = [&](const std::function<void(Followed&)>& how) {
    for (auto& w : liveOf(name)) {
      std::lock_guard g(w->mu);
      how(w->f);
      finish(w->cv, w->done);
    }
  };
  int quiet = 0;
  for (;;) {
    long long from = 0;
    kit::Context readCtx;
    {
      std::lock_guard g(mu_);
      auto it = streams_.find(name);
      auto watches = live(*it->second);
      if (watches.empty() || ctx.Done()) {
        for (auto& w : watches) {
          std::lock_guard wg(w->mu);
          w->f.state.clear();
          w->f.error = std::make_exception_ptr(ctx.AsError());
          finish(w->cv, w->done);
        }
        streams_.erase(it);
        return;
      }
      from = watches.front()->track.lastSequence;
      for (auto& w : watches) {
        std::lock_guard wg(w->mu);
        from = std::min(from, w->track.lastSequence);
      }
      auto& s = *it->second;
      s.rewind = false;
      s.position = from;
      if (opened.status != 0) {
        readCtx = ctx;  // the first stream was opened under the cut the stream record holds
      } else {
        auto [c, cancel] = kit::WithCancel(ctx);
        readCtx = c;
        s.cut = std::move(cancel);
      }
    }
    bool rewound = false;
    bool failedFirst = opened.status < 0;
    try {
      if (failedFirst) throw kit::Error("the first open failed");
      auto a = opened.status > 0 ? std::move(opened) : client_->OpenFollow(readCtx, name, from);
      opened = kit::http::Answer();
      EventReader events([&a](char* buf, size_t n) { return a.Read(buf, n); });
      Event e;
      while (events.Next(e)) {
        if (e.keepAlive)
          checkHeld(ctx, name);
        else
          dispatch(name, e);
        std::lock_guard g(mu_);
        auto& s = *streams_.at(name);
        if (s.rewind || live(s).empty()) {
          rewound = s.rewind;
          break;
        }
      }
      a.Close();
    } catch (const std::exception&) {
      // The stream ended early; what the runner holds decides below.
    }
    if (ctx.Done()) continue;  // ends every watch below, at the top
    if (rewound) continue;
    long long reached;
    {
      std::lock_guard g(mu_);
      auto& s = *streams_.at(name);
      if (s.rewind || live(s).empty()) continue;
      reached = s.position;
    }
    // The stream ended before the turns: find out from the state whether they are still to come.
    Snapshot snap;
    bool known = false;
    for (auto wait = std::chrono::milliseconds(500); !known;) {
      try {
        snap = client_->State(ctx, name);
        known = true;
      } catch (const std::exception& e) {
        if (StatusOf(e) == 404) {
          auto err = std::make_exception_ptr(kit::Error(e.what()));
          endAll([&](Followed& f) {
            f.dropped = true;
            f.error = err;
          });
          break;
        }
      }
      if (!known && (liveOf(name).empty() || !ctx.Sleep(wait))) break;  // the runner stayed away
      wait = std::min<std::chrono::milliseconds>(wait * 2, std::chrono::seconds(10));
    }
    if (!known) continue;
    bool newJournal = snap.lastSequence < reached;
    for (auto& w : liveOf(name)) {
      std::lock_guard g(w->mu);
      auto& t = w->track;
      if (t.turnId.empty())
        for (const auto& q : snap.queue)
          if (auto id = QueuedWakeTurn(q, t.wake); !id.empty()) t.turnId = id;
      if (!newJournal) continue;
      // A new journal: the runner restarted, and only a turn it kept in its queue can come.
      bool pending = !t.turnId.empty() && (snap.activeTurnId == t.turnId || queuedOn(snap, t.turnId));
      if (pending || !w->queued) {
        t.lastSequence = 0;
        t.collecting = false;
        continue;
      }
      w->f.dropped = true;
      w->f.error = std::make_exception_ptr(kit::Error("vantrel dropped the turn before it ended"));
      finish(w->cv, w->done);
    }
    if (newJournal) {
      quiet = 0;
      continue;
    }
    if (reached == from && ++quiet > kQuietResumes) {
      endAll([](Followed& f) {
        f.state.clear();
        f.error = std::make_exception_ptr(kit::Error(kStreamEnded));
      });
    } else if (reached != from) {
      quiet = 0;
    }
  }
}

}  // namespace qorv::vantrel
