#pragma once
// The base's client of the runner's HTTP API.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/http/client.h"
#include "qorv-base/internal/vantrel/events.h"
#include "qorv-base/internal/vantrel/journal.h"
#include "qorv-base/internal/vantrel/records.h"

namespace qorv::vantrel {

// The runner's endpoint when neither a flag nor VANTREL_HOST names one.
inline constexpr const char* DefaultEndpoint = "npipe:////./pipe/vantrel_engine";

class Client {
 public:
  // Prepares the client for the endpoint (empty: VANTREL_HOST, else the runner's pipe). Opens no
  // connection. Throws the dialer's errors unchanged.
  static std::shared_ptr<Client> Dial(const std::string& endpoint);

  // base: the runner's address with /v1 appended.
  Client(kit::http::Client http, std::string base) : http_(std::move(http)), base_(std::move(base)) {}
  const std::string& Base() const { return base_; }

  void Ping(const kit::Context& ctx);
  std::vector<Instance> List(const kit::Context& ctx);
  // A 409 comes back as Error with that status.
  Instance Create(const kit::Context& ctx, const CreateRequest& req);
  // An instance the runner does not have counts as stopped.
  void Stop(const kit::Context& ctx, const std::string& name);
  // params: the turn's parameters as JSON text.
  void Enqueue(const kit::Context& ctx, const std::string& name, const std::string& params);
  void EnqueueInterrupt(const kit::Context& ctx, const std::string& name, const std::string& params);
  void CancelTurn(const kit::Context& ctx, const std::string& name, bool clearQueue);
  Snapshot State(const kit::Context& ctx, const std::string& name);
  // value: the option's value as JSON text.
  void SetConfig(const kit::Context& ctx, const std::string& name, const std::string& configId,
                 const std::string& value);
  void SetAutoApprove(const kit::Context& ctx, const std::string& name, bool enabled);
  // The instance's event stream from since (the followers of Watches read it). Reading it
  // under ctx cancels it with ctx.
  kit::http::Answer OpenFollow(const kit::Context& ctx, const std::string& name, long long since);
  // The stored events after since and, when before is not 0, below before; without following.
  // Throws when the runner gives no page; a read that fails part-way is in the page.
  JournalPage ReadJournal(const kit::Context& ctx, const std::string& name, long long since, long long before);
  // The runner's raw answer whatever its status; throws only when the runner cannot be reached.
  // path is under the runner's /v1; body may be null.
  kit::http::Answer Forward(const kit::Context& ctx, const std::string& method, const std::string& path,
                            const std::string& rawQuery, std::shared_ptr<kit::http::BodyReader> body);

 private:
  kit::http::Answer request(const kit::Context& ctx, const std::string& method, const std::string& path,
                            const std::optional<std::string>& body);
  void call(const kit::Context& ctx, const std::string& method, const std::string& path,
            const std::optional<std::string>& body);

  kit::http::Client http_;
  std::string base_;
};

}  // namespace qorv::vantrel
