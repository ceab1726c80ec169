#pragma once
// Message delivery: the records a wake carries to the runner, the errors of a send, and the
// delivery itself.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/error.h"
#include "packages/kit/json.h"
#include "packages/kit/log.h"
#include "packages/kit/task.h"
#include "qorv-base/internal/crew/core.h"
#include "qorv-base/internal/store/records.h"
#include "qorv-base/internal/vantrel/watches.h"

namespace qorv::crew {

// A delivered message as the turn parameters carry it.
struct MetaMessage {
  std::string id{};
  std::string from{};
  std::string body{};
  std::string createdAt{};

  static constexpr auto jsonFields = std::tuple{
      kit::Field("id", &MetaMessage::id),
      kit::Field("from", &MetaMessage::from),
      kit::Field("body", &MetaMessage::body),
      kit::Field("createdAt", &MetaMessage::createdAt),
  };
};

// The Wake record: what a turn of the crew engine is, in its parameters under _meta.qorvBase.
struct WakeMeta {
  std::string wake{};
  std::string crew{};
  std::string agent{};
  bool intro = false;
  bool retry = false;
  bool reset = false;
  std::vector<MetaMessage> messages{};

  static constexpr auto jsonFields = std::tuple{
      kit::Field("wake", &WakeMeta::wake),
      kit::Field("crew", &WakeMeta::crew),
      kit::Field("agent", &WakeMeta::agent),
      kit::Field("intro", &WakeMeta::intro, kit::OmitEmpty),
      kit::Field("retry", &WakeMeta::retry, kit::OmitEmpty),
      kit::Field("reset", &WakeMeta::reset, kit::OmitEmpty),
      kit::Field("messages", &WakeMeta::messages),
  };
};

// An image the operator attaches to a message, as the page sends it.
struct Image {
  std::string name{};
  std::string mimeType{};
  std::string data{};  // standard base64
  static constexpr auto jsonFields = std::tuple{kit::Field("name", &Image::name), kit::Field("mimeType", &Image::mimeType),
                                                kit::Field("data", &Image::data)};
};

// The type of an attachment by its extension; "application/octet-stream" for any other.
std::string AttachmentMimeType(const std::string& path);
// The folder of a crew's attachments, beside the bots folder.
std::string attachmentsDir(const std::string& bots, const std::string& crew);
// The image blocks of the attachments named in the operator's messages; none without a bots
// folder. An attachment that cannot be read is logged and left out.
std::vector<kit::RawJSON> imageBlocks(const std::string& bots, const std::string& crew,
                                      const std::vector<store::Message>& messages, kit::Logger& log);

// The turn parameters of a wake: the prompt's blocks (a text block first), and the record.
std::string TurnParams(const std::string& text, const std::vector<kit::RawJSON>& images, const WakeMeta& wake);
// The Wake record in a turn's parameters; false when they carry none.
bool WakeOf(std::string_view rawParams, WakeMeta& out);
// The Wake record from its own JSON text; false when it is none.
bool WakeOfRecord(const kit::RawJSON& record, WakeMeta& out);

// Whether the operator waits for the plain text of a turn that delivers these messages.
bool wantsReply(const store::Agent& agent, const std::vector<MetaMessage>& messages);
// The reply a turn's text and end state give; empty when nothing is to be stored.
std::string replyText(std::string_view text, const std::string& state);

// "wake-" and 16 lowercase hexadecimal digits.
std::string newWakeID();

// A message that was stored, but whose recipient could not be woken.
class NotWoken : public kit::Error {
 public:
  NotWoken(store::Message m, const std::string& text, std::exception_ptr cause)
      : kit::Error(text, kit::ErrorKind::None, std::move(cause)), message(std::move(m)) {}
  store::Message message;
};

// A message whose images could never reach the agent in one turn.
class TooLarge : public kit::Error {
 public:
  explicit TooLarge(const std::string& text) : kit::Error(text, kit::ErrorKind::Invalid) {}
};

// The most image data (as the base64 text of the blocks) that one turn carries: the runner
// takes bodies of up to 64 MiB, and the prompt's text and record need some room of their own.
inline constexpr size_t kTurnImageBytes = size_t(63) << 20;

// The refusal of a coordinator's operation to any other caller.
class CoordinatorOnly : public kit::Error {
 public:
  CoordinatorOnly() : kit::Error("only the coordinator does this") {}
};

// The variables of the base's own environment that an agent gets.
std::map<std::string, std::string> agentEnvironment();

// The desktop helper's name on this system; empty where there is none.
std::string desktopHelperName();

class Profiles;
class Resetter;

// Delivery: send, the wake of a bot, its instance, start and stop, the watchers of its turns,
// and the passes of the start-up and the coordinator keeper.
class Delivery {
 public:
  Delivery(Core& core, Profiles& profiles, Resetter& resets, kit::TaskGroup& tasks)
      : core_(core), profiles_(profiles), resets_(resets), tasks_(tasks) {}

  // Stores the message and wakes a bot recipient (interrupt: its turn goes first and cancels
  // the running one); a message that was stored but whose bot could not be woken comes back in
  // a NotWoken error.
  store::Message Send(const kit::Context& ctx, const std::string& crew, const std::string& from,
                      const std::string& to, const std::string& body, bool interrupt);
  void Start(const kit::Context& ctx, const std::string& crew, const std::string& bot);
  void Stop(const kit::Context& ctx, const std::string& crew, const std::string& bot);
  std::string HaltBy(const kit::Context& ctx, const std::string& crew, const std::string& by,
                     const std::string& target, const std::string& what);
  // The start-up pass over every live bot, running or not as running says: profiles of the
  // running ones, watchers of their turns still under way, and every message left undelivered.
  void Reconcile(const kit::Context& ctx, const std::set<std::string>& running);
  void KeepCoordinatorsRunning(const kit::Context& ctx);

 private:
  // The checks of send, before anything is stored.
  void checkSend(const std::string& crew, const std::string& from, const std::string& to, const std::string& body,
                 bool interrupt);
  // The wake of one bot; the caller holds the bot's wake lock.
  void wakeLocked(const kit::Context& ctx, const std::string& crew, const std::string& bot, bool start,
                  bool interrupt);
  void createInstance(const kit::Context& ctx, const store::Crew& crew, const store::Agent& agent);
  // The base's own tool server as the first MCP entry of a bot's instance.
  std::string mcpSpec(const std::string& crew, const std::string& bot);
  // The bot's undelivered messages, less those of wakes still to be settled (marked delivered).
  std::vector<store::Message> undelivered(const std::string& crew, const std::string& bot);
  // The image blocks of a turn's messages; the messages whose images do not fit in the turn
  // are left out of it.
  std::vector<kit::RawJSON> turnImages(const std::string& crew, std::vector<store::Message>& messages);

  // The watchers of a queued turn (reply.cpp). The turn watcher stores the turn's text as the
  // bot's reply when the operator waits for one (reply), and, when the turn failed or left the
  // runner without an end, takes back their delivery, once (resumed: and delivers them again at
  // once); either way it settles the wake.
  void watchTurnTask(const std::string& crew, const store::Agent& agent, const std::string& wake, bool reply,
                     std::shared_ptr<vantrel::TurnWatch> watch, bool resumed = false);
  void watchEscalationTask(const std::string& crew, const store::Agent& agent, const std::string& prompt,
                           const std::vector<kit::RawJSON>& images, const WakeMeta& wake,
                           std::shared_ptr<vantrel::TurnWatch> watch);
  // Watchers again for the bot's wakes that an earlier daemon left unsettled.
  void resumeWatchers(const std::string& crew, const store::Agent& agent);

  Core& core_;
  Profiles& profiles_;
  Resetter& resets_;
  kit::TaskGroup& tasks_;
};

}  // namespace qorv::crew
