#pragma once
// JSON-RPC 2.0 over a byte stream (ACP, MCP): the messages' shapes, and the table that hands
// each answer to the call that waits for it. Splitting the stream into values is splitter.h's.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "packages/kit/context.h"

namespace kit::jsonrpc {

enum class Kind {
  Request,       // method and an id that is not null
  Notification,  // method, no id (or a null one)
  Response,      // id, no method
  Invalid,       // not an object, or neither method nor id
};

// What one message is, read without building its tree. id is the raw text of its id.
struct Shape {
  Kind kind = Kind::Invalid;
  std::string method;
  std::string id;
};
Shape Classify(std::string_view message);

// Compact messages; params, result and id are raw JSON (empty params: none given).
std::string RequestText(int64_t id, std::string_view method, std::string_view params);
std::string NotificationText(std::string_view method, std::string_view params);
std::string ResultText(std::string_view id, std::string_view result);
std::string ErrorText(std::string_view id, int code, std::string_view message);

inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kParseError = -32700;
inline constexpr int kInternalError = -32603;

// The calls of ours that wait for an answer, by their numeric id.
class Calls {
 public:
  // A new id, registered for an answer.
  int64_t Begin();
  // Hands message to the call it answers; false when it is not an answer to a waiting call.
  bool Deliver(std::string_view message);
  // Waits for the answer of id. Throws the context's error (forgetting id) when ctx ends first;
  // none when ended() turns true first (checked at every Wake) and no answer came.
  std::optional<std::string> Wait(const Context& ctx, int64_t id, const std::function<bool()>& ended);
  // The answer of id if it has come (forgetting id either way).
  std::optional<std::string> Take(int64_t id);
  void Forget(int64_t id);
  // Makes every waiting call look at ended() again (the peer is gone).
  void Wake();
  size_t Waiting() const;

 private:
  struct Slot {
    std::optional<std::string> answer;
  };
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<int64_t, Slot> slots_;
  int64_t next_ = 0;
};

}  // namespace kit::jsonrpc
