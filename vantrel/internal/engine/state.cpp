#include "vantrel/internal/engine/manager.h"
#include "vantrel/internal/engine/acp_process.h"
#include "vantrel/internal/engine/state.h"

#include "packages/kit/error.h"
#include "packages/kit/files.h"
#include "packages/kit/json.h"
#include "vantrel/internal/engine/records.h"
#include "packages/kit/format.h"
#include "packages/kit/log.h"
#include "vantrel/internal/wire/json.h"

namespace vantrel::engine {

std::string EncodeState(const PersistedState& state) { return kit::ToJSONIndent(state); }

PersistedState DecodeState(const std::string& text) { return kit::FromJSON<PersistedState>(text); }

void writeStateText(const std::string& path, const std::string& text);

void WriteStateFile(const std::string& path, const PersistedState& state) {
  writeStateText(path, EncodeState(state));
}

void writeStateText(const std::string& path, const std::string& text) {
  kit::AtomicWrite how;
  how.tempPath = path + ".tmp";  // one writer at a time
  kit::WriteFileAtomic(path, text, how);
}

std::optional<std::string> ReadStateFile(const std::string& path) {
  try {
    return kit::ReadFile(path);
  } catch (const kit::Error& e) {
    if (e.kind() == kit::ErrorKind::NotFound) return std::nullopt;
    throw;
  }
}

StateWriter::StateWriter(std::string path, WriteFn write)
    : path_(std::move(path)), write_(write ? std::move(write) : WriteFn(writeStateText)) {}

StateWriter::Ticket StateWriter::Put(PersistedState st) {
  if (path_.empty()) return nullptr;
  std::lock_guard g(mu_);
  // The newest state is written, being written or waiting to be: this change is in it. Only
  // after a failed write does the same state go out again.
  if (last_ && *last_->state == st && (open_ == last_ || !lastFailed_ || !last_->written.Done())) return last_;
  auto next = std::make_shared<const PersistedState>(std::move(st));
  if (open_) {
    open_->state = std::move(next);
  } else {
    open_ = std::make_shared<Batch>();
    open_->state = std::move(next);
    if (!stopped_) ready_.Push(open_);
  }
  last_ = open_;
  return open_;
}

void StateWriter::write(const Ticket& b) {
  std::lock_guard w(writing_);
  std::shared_ptr<const PersistedState> st;
  {
    std::lock_guard g(mu_);
    if (open_ == b) open_.reset();
    st = b->state;
  }
  if (b->written.Done()) return;  // written by another caller meanwhile
  try {
    std::string text = EncodeState(*st);
    // Most changes of a turn (its start on an idle instance, its end) leave the file as it is.
    if (!lastText_ || text != *lastText_) {
      lastText_.reset();
      write_(path_, text);
      lastText_ = std::move(text);
    }
    {
      std::lock_guard g(mu_);
      if (last_ == b) lastFailed_ = false;
    }
    b->written.Set(true);
  } catch (...) {
    {
      std::lock_guard g(mu_);
      if (last_ == b) lastFailed_ = true;
    }
    b->written.Fail(std::current_exception());
  }
}

void StateWriter::Wait(const kit::Context& ctx, const Ticket& t) {
  if (!t) return;
  bool own;
  {
    std::lock_guard g(mu_);
    own = stopped_ && !t->written.Done();
  }
  // No writer task any more (the daemon's end): the change is written by its own caller.
  if (own) write(t);
  t->written.Get(ctx);
}

void StateWriter::Run(const kit::Context& ctx) {
  while (auto b = ready_.Pop(ctx)) write(*b);
  Ticket left;
  {
    std::lock_guard g(mu_);
    stopped_ = true;
    left = open_;
  }
  // What came in as the task ended goes out too.
  if (left) write(left);
}

// --- the Manager's side ---

StateWriter::Ticket Manager::saveLocked() {
  if (statePath.empty()) return nullptr;
  // A name registered again replaces an entry that could not be restored.
  std::erase_if(unrestored, [&](const PersistedInstance& p) { return instances.count(p.name) > 0; });
  std::vector<PersistedInstance> list;
  for (const auto& [name, inst] : instances) {
    PersistedInstance p;
    p.name = inst->name;
    p.image = inst->image;
    p.sessionId = inst->sessionId;
    p.cwd = inst->cwd;
    p.pid = inst->pid;
    for (const auto& t : inst->queue) p.queue.push_back({t.id, t.params, t.createdAt});
    p.environment = inst->environment;
    p.mcpServers = inst->mcpServers;
    p.autoRemove = inst->autoRemove;
    p.autoApprove = inst->autoApprove;
    list.push_back(std::move(p));
  }
  // Instances that could not be brought back stay listed, so a later start tries again.
  for (const auto& p : unrestored) list.push_back(p);
  PersistedState st;
  if (!list.empty()) st.instances = std::move(list);
  return state->Put(std::move(st));
}

void Manager::restorePrevious() {
  if (statePath.empty()) return;
  auto text = ReadStateFile(statePath);
  if (!text) return;
  PersistedState st = DecodeState(*text);
  if (!st.instances) return;
  std::vector<PersistedInstance> listed = *st.instances;
  {
    // The file is not removed: every entry stays listed until its instance is back.
    std::unique_lock lk(mu);
    unrestored = listed;
  }
  for (const auto& p : listed) {
    auto [limit, cancelLimit] = kit::WithTimeout(ctx, std::chrono::seconds(45));
    CreateRequest req;
    req.name = p.name;
    req.image = p.image;
    req.cwd = p.cwd;
    req.sessionId = p.sessionId;
    req.environment = p.environment;
    req.mcpServers = p.mcpServers;
    req.autoRemove = p.autoRemove;
    try {
      Create(limit, "load", req);
    } catch (const std::exception& e) {
      kit::DefaultLogger().Print("restore instance " + kit::Quote(p.name) + ": " + e.what() + " (kept in the state file)");
      continue;
    }
    {
      std::unique_lock lk(mu);
      auto it = instances.find(p.name);
      if (it == instances.end()) continue;
      std::vector<QueuedTurn> queue;
      for (const auto& t : p.queue) queue.push_back({t.id, t.params, t.createdAt});
      it->second->queueDepth = static_cast<int64_t>(queue.size());
      it->second->autoApprove = p.autoApprove;
      it->second->queue = std::move(queue);
      saveLocked();
    }
    startNext(p.name);
  }
}

}  // namespace vantrel::engine
