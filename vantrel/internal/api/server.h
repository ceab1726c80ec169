#pragma once
// The runner's HTTP API: JSON answers and NDJSON streams over the engine.
#include <memory>
#include <string>

#include "packages/kit/context.h"
#include "packages/kit/http/server.h"
#include "packages/kit/net/conn.h"

namespace vantrel::engine {
class Manager;
struct Session;
}  // namespace vantrel::engine

namespace vantrel::api {

// The route table over the manager.
kit::http::Handler Handler(engine::Manager& manager);

// Connections served at once per listener; the next ones wait in the listen backlog.
inline constexpr size_t kMaxConnections = 256;

// Serves the table on the listener until ctx ends, then shuts down within 5 s. Throws a
// serving failure; returns normally after the shutdown. On TCP, requests with an Origin, a
// Host other than the listener's, or a body without the JSON type are refused.
void Serve(const kit::Context& ctx, kit::net::Listener& listener, engine::Manager& manager);

// Opens the endpoint for listening: unix:// (refusing a second daemon), tcp:// on a loopback
// address only, npipe:// where the platform has named pipes.
std::unique_ptr<kit::net::Listener> Listen(const std::string& endpoint);

// The error's status: "not found" 404, "already" 409, else 400.
int StatusFor(const std::string& message);

// Sessions as the wire carries them.
std::string SessionJSON(const engine::Session& s);

}  // namespace vantrel::api
