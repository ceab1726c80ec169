#pragma once
// The followers of the base's wakes: one event stream per instance, however many wakes of it
// are pending, so a bot stuck in a turn cannot use up the runner's connections.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/task.h"
#include "qorv-base/internal/vantrel/client.h"
#include "qorv-base/internal/vantrel/events.h"

namespace qorv::vantrel {

// One wake's turn on its instance's shared stream.
class TurnWatch {
 public:
  virtual ~TurnWatch() = default;
  // The turn's end (or why it has none, the text so far kept); a watch whose ctx ends leaves
  // the stream. Called once.
  virtual Followed Next(const kit::Context& ctx) = 0;
  // The turn is on the runner now: from here on a turn the runner does not hold was dropped.
  virtual void Queued() = 0;
};

class Watches {
 public:
  explicit Watches(std::shared_ptr<Client> client);
  ~Watches();
  Watches(const Watches&) = delete;
  Watches& operator=(const Watches&) = delete;

  // Starts following the wake's turn from track.lastSequence. A watch made before its turn is
  // queued opens the instance's stream at once (when none is open), so a turn that ends at once
  // is still read whole. queued: the turn is already on the runner (a watch resumed at start).
  std::shared_ptr<TurnWatch> Watch(const kit::Context& ctx, const std::string& name, WakeTrack track, bool queued);
  // The streams open now; for the benchmark.
  size_t Streams();

 private:
  struct watch;
  struct stream;
  void run(const kit::Context& ctx, const std::string& name, kit::http::Answer opened);
  // The instance's watches still waited for; forgets the others. Under mu_.
  std::vector<std::shared_ptr<watch>> live(stream& s);
  std::vector<std::shared_ptr<watch>> liveOf(const std::string& name);
  void dispatch(const std::string& name, const Event& e);
  // At a keep-alive: the turns the runner no longer holds were dropped.
  void checkHeld(const kit::Context& ctx, const std::string& name);

  std::shared_ptr<Client> client_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<stream>> streams_;  // guarded by mu_
  // Last: its tasks end before what they use goes.
  kit::TaskGroup tasks_;
};

}  // namespace qorv::vantrel
