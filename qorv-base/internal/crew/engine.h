#pragma once
// The agent runner as the crew engine sees it. The runner client implements all of it; tests
// hand the service a fake.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/http/client.h"
#include "qorv-base/internal/vantrel/events.h"
#include "qorv-base/internal/vantrel/records.h"

namespace qorv::vantrel {
class Client;
}

namespace qorv::crew {

// Every call takes the caller's context and throws the runner's failures.
class Engine {
 public:
  virtual ~Engine() = default;
  virtual vantrel::Instance Create(const kit::Context& ctx, const vantrel::CreateRequest& req) = 0;
  // params: the turn's parameters as JSON text.
  virtual void Enqueue(const kit::Context& ctx, const std::string& name, const std::string& params) = 0;
  virtual vantrel::Followed FollowTurn(const kit::Context& ctx, const std::string& name, long long since) = 0;
  virtual std::vector<vantrel::Instance> List(const kit::Context& ctx) = 0;
  virtual void SetAutoApprove(const kit::Context& ctx, const std::string& name, bool enabled) = 0;
  // value: the option's value as JSON text.
  virtual void SetConfig(const kit::Context& ctx, const std::string& name, const std::string& configId,
                         const std::string& value) = 0;
  virtual vantrel::Snapshot State(const kit::Context& ctx, const std::string& name) = 0;
  // An instance the runner does not have counts as stopped.
  virtual void Stop(const kit::Context& ctx, const std::string& name) = 0;
};

// What an engine may also offer; asked for at the moment of use (dynamic_cast), and a feature
// whose interface is missing is skipped.
class Interrupter {
 public:
  virtual ~Interrupter() = default;
  virtual void EnqueueInterrupt(const kit::Context& ctx, const std::string& name, const std::string& params) = 0;
};
class TurnCanceller {
 public:
  virtual ~TurnCanceller() = default;
  virtual void CancelTurn(const kit::Context& ctx, const std::string& name, bool clearQueue) = 0;
};
class WakeFollower {
 public:
  virtual ~WakeFollower() = default;
  // opened, when given, is the stream from OpenWake, read first.
  virtual vantrel::Followed FollowWake(const kit::Context& ctx, const std::string& name, long long since,
                                       const std::string& wake, kit::http::Answer opened) = 0;
  // The event stream from since, opened before the wake's turn is queued, so that a turn that
  // ends at once (its agent exits and the runner forgets the instance) is still read whole.
  // The stream is cancelled with ctx. An answer without a status: nothing was opened.
  virtual kit::http::Answer OpenWake(const kit::Context&, const std::string&, long long) { return {}; }
  // The same for a turn whose id is known already.
  virtual vantrel::Followed FollowWakeTurn(const kit::Context& ctx, const std::string& name, long long since,
                                           const std::string& wake, const std::string& turnId) = 0;
};
class JournalReader {
 public:
  virtual ~JournalReader() = default;
  // The caller reads the answer to its end and closes it.
  virtual kit::http::Answer Journal(const kit::Context& ctx, const std::string& name) = 0;
};

// The journal read in pages: the events after since and, when before is not 0, below before.
// read gets the page's bytes as they come.
class JournalPager {
 public:
  virtual ~JournalPager() = default;
  virtual void JournalPage(const kit::Context& ctx, const std::string& name, long long since, long long before,
                           const std::function<void(const vantrel::ReadFn&)>& read) = 0;
};

// The runner client as an engine with every optional interface.
std::shared_ptr<Engine> EngineOf(std::shared_ptr<vantrel::Client> client);

}  // namespace qorv::crew
