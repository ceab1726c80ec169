#pragma once
// Session resets: the save turn, the transcript kept in the store, and the fresh start.
#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/task.h"
#include "qorv-base/internal/crew/core.h"

namespace qorv::crew {

class Delivery;

// How a session reset goes: the prompt of its save turn and how long that turn may take.
struct resetHow {
  std::string prompt{};
  std::chrono::seconds wait{0};
};

// The operator's reset: the reset prompt and 600 s for the save turn.
resetHow operatorReset();
// The reset prompt with its "as the operator asked" replaced by phrase.
std::string resetPromptWith(const std::string& phrase);

// A page of an earlier session of a bot: the session and its lines, newest first.
struct PreviousPage {
  store::Session session;
  std::vector<store::SessionLine> lines;
};

class Resetter {
 public:
  Resetter(Core& core, Delivery& delivery, kit::TaskGroup& tasks) : core_(core), delivery_(delivery), tasks_(tasks) {}

  // The operator's reset of a running bot; returns once it is accepted.
  void ResetSession(const kit::Context& ctx, const std::string& crew, const std::string& agent);
  // Runs the reset the caller claimed (Slots::BeginReset) on its own task; the claim ends with it.
  void startReset(const std::string& crew, const store::Agent& bot, const resetHow& how);
  // Folds the bot's current session out of the runner's journal and saves it; reason is "reset"
  // (always saved, even empty) or "stop" (saved when anything happened). Failures are logged.
  void keepSession(const kit::Context& ctx, const std::string& crew, const std::string& reason,
                   const store::Agent& bot);
  PreviousPage PreviousSession(const std::string& crew, const std::string& agent, int back, int offset, int limit);

 private:
  // The reset itself: the save turn (waited for at most wait), the transcript kept, the stop,
  // and always the start again at the end.
  void runReset(const kit::Context& ctx, const std::string& crew, const std::string& prompt,
                std::chrono::seconds wait, const store::Agent& bot);
  // The journal of the bot's instance, page by page; throws when the runner cannot give it, and
  // leaves a read error (the lines until then kept) in readErr.
  std::vector<store::SessionLine> readSession(const kit::Context& ctx, const store::Agent& bot,
                                              std::exception_ptr& readErr);

  Core& core_;
  Delivery& delivery_;
  kit::TaskGroup& tasks_;
};

}  // namespace qorv::crew
