#pragma once
// The update broadcast: every change the crew service stores is published as one Update, and
// the page's event streams subscribe to it. Publishing never waits: a subscriber whose queue
// holds 8 updates loses the next ones until it reads.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/json.h"

namespace qorv::crew {

struct Update {
  std::string crew;  // empty for a base-wide topic
  std::string kind;

  bool operator==(const Update&) const = default;
  static constexpr auto jsonFields = std::tuple{kit::Field("crew", &Update::crew), kit::Field("kind", &Update::kind)};
};

// A subscriber's queue: Push never waits and drops what finds it full; Pop waits under a context.
class UpdateQueue {
 public:
  explicit UpdateQueue(size_t limit) : limit_(limit) {}
  bool Push(Update u);
  // The next update; none when the queue is closed and empty, or when ctx ends first.
  std::optional<Update> Pop(const kit::Context& ctx);
  std::optional<Update> TryPop();
  // Waits as Pop does, then takes every update that is ready.
  std::vector<Update> PopAll(const kit::Context& ctx);
  void Close();
  bool Closed() const;
  size_t Size() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Update> items_;
  size_t limit_;
  bool closed_ = false;
};

struct Subscription {
  std::shared_ptr<UpdateQueue> queue;
  // Removes the subscriber and closes its queue; a second call does nothing.
  std::function<void()> cancel;
};

// The subscribers of the broadcast.
class watchers {
 public:
  static constexpr size_t kBacklog = 8;
  // crew empty: every crew and the base-wide topics.
  Subscription Subscribe(const std::string& crew);
  // Reaches the subscribers of u.crew and the all-crews subscribers.
  void Publish(const Update& u);
  size_t Subscribers() const;

 private:
  struct watcher {
    std::string crew;
    std::shared_ptr<UpdateQueue> ch;
  };
  struct state {
    mutable std::mutex mu;
    uint64_t next = 0;
    std::map<uint64_t, watcher> subs;
  };
  std::shared_ptr<state> s_ = std::make_shared<state>();
};

}  // namespace qorv::crew
