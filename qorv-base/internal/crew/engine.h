#pragma once
// The agent runner as the crew engine sees it. The runner client implements all of it; tests
// hand the service a fake.
#include <memory>
#include <string>
#include <vector>

#include "packages/kit/context.h"
#include "qorv-base/internal/vantrel/journal.h"
#include "qorv-base/internal/vantrel/records.h"
#include "qorv-base/internal/vantrel/watches.h"

namespace qorv::vantrel {
class Client;
}

namespace qorv::crew {

// Every call takes the caller's context and throws the runner's failures. The runner client
// implements all of it; test fakes start from one base with defaults.
class Engine {
 public:
  virtual ~Engine() = default;
  virtual vantrel::Instance Create(const kit::Context& ctx, const vantrel::CreateRequest& req) = 0;
  // params: the turn's parameters as JSON text. interrupt puts the turn first and cancels the
  // running one.
  virtual void Enqueue(const kit::Context& ctx, const std::string& name, const std::string& params,
                       bool interrupt = false) = 0;
  virtual void CancelTurn(const kit::Context& ctx, const std::string& name, bool clearQueue) = 0;
  virtual std::vector<vantrel::Instance> List(const kit::Context& ctx) = 0;
  virtual void SetAutoApprove(const kit::Context& ctx, const std::string& name, bool enabled) = 0;
  // value: the option's value as JSON text.
  virtual void SetConfig(const kit::Context& ctx, const std::string& name, const std::string& configId,
                         const std::string& value) = 0;
  virtual vantrel::Snapshot State(const kit::Context& ctx, const std::string& name) = 0;
  // An instance the runner does not have counts as stopped.
  virtual void Stop(const kit::Context& ctx, const std::string& name) = 0;
  // Follows the turn of track.wake from track.lastSequence on the instance's one shared stream.
  // Made before the turn is queued (queued false, then Queued() once it is), or for a turn
  // already on the runner (queued true).
  virtual std::shared_ptr<vantrel::TurnWatch> Watch(const kit::Context& ctx, const std::string& name,
                                                    const vantrel::WakeTrack& track, bool queued) = 0;
  // The journal read in pages: the events after since and, when before is not 0, below before.
  // A read that fails part-way gives the events before it and the failure in the page.
  virtual vantrel::JournalPage ReadJournal(const kit::Context& ctx, const std::string& name, long long since,
                                           long long before) = 0;
};

// The runner client as the engine.
std::shared_ptr<Engine> EngineOf(std::shared_ptr<vantrel::Client> client);

}  // namespace qorv::crew
