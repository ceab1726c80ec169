#include "qorv-base/internal/crew/broadcast.h"

namespace qorv::crew {

bool UpdateQueue::Push(Update u) {
  std::lock_guard g(mu_);
  if (closed_ || items_.size() >= limit_) return false;
  items_.push_back(std::move(u));
  if (items_.size() == 1) cv_.notify_all();
  return true;
}

std::optional<Update> UpdateQueue::Pop(const kit::Context& ctx) {
  std::unique_lock lk(mu_);
  if (!ctx.Wait(lk, cv_, [&] { return !items_.empty() || closed_; })) return std::nullopt;
  if (items_.empty()) return std::nullopt;
  Update u = std::move(items_.front());
  items_.pop_front();
  return u;
}

std::optional<Update> UpdateQueue::TryPop() {
  std::lock_guard g(mu_);
  if (items_.empty()) return std::nullopt;
  Update u = std::move(items_.front());
  items_.pop_front();
  return u;
}

std::vector<Update> UpdateQueue::PopAll(const kit::Context& ctx) {
  std::unique_lock lk(mu_);
  if (!ctx.Wait(lk, cv_, [&] { return !items_.empty() || closed_; })) return {};
  std::vector<Update> out(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
  items_.clear();
  return out;
}

void UpdateQueue::Close() {
  std::lock_guard g(mu_);
  closed_ = true;
  cv_.notify_all();
}

bool UpdateQueue::Closed() const {
  std::lock_guard g(mu_);
  return closed_;
}

size_t UpdateQueue::Size() const {
  std::lock_guard g(mu_);
  return items_.size();
}

Subscription watchers::Subscribe(const std::string& crew) {
  auto q = std::make_shared<UpdateQueue>(kBacklog);
  uint64_t id;
  {
    std::lock_guard g(s_->mu);
    id = s_->next++;
    s_->subs.emplace(id, watcher{crew, q});
  }
  std::weak_ptr<state> w = s_;
  return Subscription{q, [w, id] {
                        auto s = w.lock();
                        if (!s) return;
                        // Closed under the same lock as publishing, so nothing is offered to a closed queue.
                        std::lock_guard g(s->mu);
                        auto it = s->subs.find(id);
                        if (it == s->subs.end()) return;
                        it->second.ch->Close();
                        s->subs.erase(it);
                      }};
}

void watchers::Publish(const Update& u) {
  std::lock_guard g(s_->mu);
  for (auto& [id, sub] : s_->subs) {
    if (sub.crew.empty() || sub.crew == u.crew) sub.ch->Push(u);
  }
}

size_t watchers::Subscribers() const {
  std::lock_guard g(s_->mu);
  return s_->subs.size();
}

}  // namespace qorv::crew
