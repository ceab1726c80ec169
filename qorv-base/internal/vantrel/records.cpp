#include "qorv-base/internal/vantrel/records.h"
#include "packages/kit/strings.h"

#include "packages/kit/task.h"

namespace qorv::vantrel {

Error::Error(int status, std::string message)
    : kit::Error(message.empty() ? "vantrel answered " + std::to_string(status) : message),
      Status(status),
      Message(message.empty() ? "vantrel answered " + std::to_string(status) : std::move(message)) {}

int StatusOf(const std::exception& e) noexcept {
  if (auto* v = dynamic_cast<const Error*>(&e)) return v->Status;
  if (auto* k = dynamic_cast<const kit::Error*>(&e)) return StatusOf(k->cause());
  return 0;
}

int StatusOf(std::exception_ptr e) noexcept {
  if (!e) return 0;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return StatusOf(x);
  } catch (...) {
    return 0;
  }
}

std::string EncodeCreateRequest(const CreateRequest& r) { return kit::ToJSON(r); }

namespace {

// The snapshot as the runner writes it; the members kept as text are read as they came.
struct snapshotRecord {
  std::string name{};
  kit::RawJSON configOptions{};
  long long lastSequence = 0;
  std::string turn{};
  std::string activeTurnId{};
  std::vector<kit::RawJSON> queue{};
  std::map<std::string, std::optional<bool>> promptCapabilities{};

  static constexpr auto jsonFields = std::tuple{
      kit::Field("name", &snapshotRecord::name),
      kit::Field("configOptions", &snapshotRecord::configOptions),
      kit::Field("lastSequence", &snapshotRecord::lastSequence),
      kit::Field("turn", &snapshotRecord::turn),
      kit::Field("activeTurnId", &snapshotRecord::activeTurnId),
      kit::Field("queue", &snapshotRecord::queue),
      kit::Field("promptCapabilities", &snapshotRecord::promptCapabilities),
  };
};

// The body of an error answer.
struct errorRecord {
  std::string message{};
  static constexpr auto jsonFields = std::tuple{kit::Field("message", &errorRecord::message)};
};

// Decodes an answer whose body is a JSON object (or list) of the runner's.
template <class T>
T decodeAnswer(std::string_view body, const char* what) {
  try {
    return kit::FromJSON<T>(body);
  } catch (const std::exception& e) {
    throw kit::Error(std::string("invalid vantrel response: ") + what + ": " + e.what());
  }
}

}  // namespace

Instance DecodeInstance(std::string_view body) {
  if (kit::TrimSpace(body) == "null") throw kit::Error("invalid vantrel response: instance: null");
  return decodeAnswer<Instance>(body, "instance");
}

std::vector<Instance> DecodeInstances(std::string_view body) { return decodeAnswer<std::vector<Instance>>(body, "instance list"); }

Snapshot DecodeSnapshot(std::string_view body) {
  if (kit::TrimSpace(body) == "null") throw kit::Error("invalid vantrel response: snapshot: null");
  auto r = decodeAnswer<snapshotRecord>(body, "snapshot");
  Snapshot s;
  s.name = r.name;
  s.lastSequence = r.lastSequence;
  s.turn = r.turn;
  s.activeTurnId = r.activeTurnId;
  if (r.configOptions.text != "null") s.configOptions = r.configOptions.text;
  for (auto& q : r.queue) s.queue.push_back(std::move(q.text));
  for (auto& [k, b] : r.promptCapabilities)
    if (b) s.promptCapabilities[k] = *b;
  return s;
}

std::string ReadMessage(std::string_view body) {
  if (body.empty()) return "";
  std::string message;
  kit::IgnoreFailure("a body that is no error record is the message itself",
                     [&] { message = kit::FromJSON<errorRecord>(body).message; });
  if (!message.empty()) return message;
  return std::string(kit::TrimSpace(body));
}

}  // namespace qorv::vantrel
