#pragma once
// The runner's own client of its HTTP API. Records travel as their JSON text: callers read the
// members they need and print the rest unchanged.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/json.h"

namespace vantrel::api {

// Receives a streamed answer's bytes as they arrive.
using Writer = std::function<void(std::string_view)>;

// The create routes' arguments; the JSON form is their CreateRequest body, with empty members
// left out (mode picks the route).
struct CreateArgs {
  std::string mode;  // "run", "load" or "resume"
  std::string name;
  std::string image;
  std::string cwd;
  std::string sessionId;
  std::map<std::string, std::string> environment;
  std::vector<std::string> mcpServers;  // raw JSON values
  bool autoRemove = false;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("name", &CreateArgs::name),
      kit::Field("image", &CreateArgs::image),
      kit::Field("cwd", &CreateArgs::cwd),
      kit::Field("sessionId", &CreateArgs::sessionId, kit::OmitEmpty),
      kit::Field("environment", &CreateArgs::environment, kit::OmitEmpty),
      kit::Field("mcpServers", &CreateArgs::mcpServers, kit::OmitEmpty, kit::AsJSON),
      kit::Field("autoRemove", &CreateArgs::autoRemove, kit::OmitEmpty)};
};

// An open events answer; Next gives one JournalEvent's JSON text at a time.
class EventStream {
 public:
  struct Body;
  explicit EventStream(std::unique_ptr<Body> body);
  ~EventStream();
  // The next JSON value of the body (keep-alive newlines skipped). Throws at the end of the
  // stream, on a broken connection, or on a value that is not a journal event.
  std::string Next();
  // Ends the stream from any thread; a Next that waits returns with an error.
  void Close();

 private:
  std::unique_ptr<Body> body_;
};

class Client {
 public:
  // Never fails: an endpoint of another form gives a client whose requests fail in the transport.
  explicit Client(std::string endpoint);
  ~Client();

  std::string Create(const kit::Context& ctx, const CreateArgs& args);
  void CreateStream(const kit::Context& ctx, const CreateArgs& args, const Writer& out);
  std::string List(const kit::Context& ctx);
  std::string Sessions(const kit::Context& ctx, const std::vector<std::string>& images, const std::string& cwd,
                       int64_t limit);
  void Exec(const kit::Context& ctx, const std::string& name, const std::string& bodyJSON, const Writer& out);
  void Logs(const kit::Context& ctx, const std::string& name, int64_t tail, bool follow, const Writer& out);
  void Stop(const kit::Context& ctx, const std::string& name);
  std::string Enqueue(const kit::Context& ctx, const std::string& name, const std::string& paramsJSON);
  void CancelTurn(const kit::Context& ctx, const std::string& name, bool clearQueue);
  std::string State(const kit::Context& ctx, const std::string& name);
  std::string SetConfigOption(const kit::Context& ctx, const std::string& name, const std::string& configId,
                              const std::string& valueJSON);
  std::string SetAutoApprove(const kit::Context& ctx, const std::string& name, bool enabled);
  std::unique_ptr<EventStream> Events(const kit::Context& ctx, const std::string& name, uint64_t since,
                                      bool follow);

  // The base URL ("http://vantrel/v1", or "http://HOST:PORT/v1" for tcp).
  std::string Base() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::api
