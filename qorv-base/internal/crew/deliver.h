#pragma once
// Message delivery: the records a wake carries to the runner, and the errors of a send.
#include <map>
#include <string>
#include <vector>

#include "packages/kit/error.h"
#include "packages/kit/json.h"
#include "qorv-base/internal/store/records.h"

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

}  // namespace qorv::crew
