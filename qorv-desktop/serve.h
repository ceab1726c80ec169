#pragma once
// Serve mode: the copy in the signed-in session answers tool calls on desktop.sock for the
// copies that run where there is no screen (a base started at boot).
#include <memory>
#include <string>

#include "packages/kit/context.h"
#include "packages/kit/net/conn.h"
#include "qorv-desktop/screen.h"
#include "qorv-desktop/tools.h"

namespace qorv::desktop {

// desktop.sock in the per-account folder.
std::string SocketPath();

// Serves until the listener fails (or ctx ends); throws "the helper is already running" when
// another copy answers on path.
void ServeHelper(const kit::Context& ctx, const std::string& path, Screen& screen);

// Whether the peer of a local connection runs as this account.
bool SameUser(const kit::net::Conn& conn);

// One exchange on an accepted connection: a request in, a reply out, closed.
void Answer(kit::net::Conn& conn, Tools& tools);

// Hands every call to the serving copy.
class Remote : public Caller {
 public:
  explicit Remote(std::string path) : path_(std::move(path)) {}
  std::string Call(const std::string& name, const std::string& arguments) override;

 private:
  std::string path_;
};

}  // namespace qorv::desktop
