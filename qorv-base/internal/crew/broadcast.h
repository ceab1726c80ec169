#pragma once
// The update broadcast: every change the crew service stores is published as one Update, and
// the page's event streams subscribe to it. Publishing never waits: a subscriber whose queue
// holds 8 updates loses the next ones until it reads (the page reloads on the next it gets).
#include <string>

#include "packages/kit/json.h"
#include "packages/kit/sync.h"

namespace qorv::crew {

struct Update {
  std::string crew;  // empty for a base-wide topic
  std::string kind;

  bool operator==(const Update&) const = default;
  static constexpr auto jsonFields = std::tuple{kit::Field("crew", &Update::crew), kit::Field("kind", &Update::kind)};
};

using UpdateQueue = kit::Queue<Update>;
// The subscriber's queue and its cancel (which also runs when the subscription goes).
using Subscription = kit::Broadcast<Update>::Subscription;

// The subscribers of the broadcast.
class watchers {
 public:
  static constexpr size_t kBacklog = 8;
  // crew empty: every crew and the base-wide topics.
  Subscription Subscribe(const std::string& crew);
  // Reaches the subscribers of u.crew and the all-crews subscribers.
  void Publish(const Update& u) { b_.Publish(u); }
  size_t Subscribers() const { return b_.Subscribers(); }

 private:
  kit::Broadcast<Update> b_;
};

}  // namespace qorv::crew
