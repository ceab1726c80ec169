// The self-updater's routes: its status and a check for anyone, the channel and the update
// itself for the operator page only.
#include "packages/kit/error.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/server.h"
#include "qorv-base/internal/updater/updater.h"

namespace qorv::server {

namespace http = kit::http;

namespace {

constexpr auto kCheckLimit = std::chrono::seconds(60);
constexpr auto kApplyLimit = std::chrono::minutes(10);

struct ChannelBody {
  std::string channel;
  static constexpr auto jsonFields = std::tuple{kit::Field("channel", &ChannelBody::channel)};
};
struct Applied {
  bool restarting = false;
  updater::Status status;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("restarting", &Applied::restarting), kit::Field("status", &Applied::status)};
};

}  // namespace

void Server::updateStatus(http::Request&, http::Response& w) {
  writeJSON(w, 200, updater ? updater->CurrentStatus() : updater::Status{});
}

void Server::updateCheck(http::Request& r, http::Response& w) {
  if (!updater) return writeJSON(w, 200, updater::Status{});
  auto [ctx, cancel] = kit::WithTimeout(r.ctx, kCheckLimit);
  std::exception_ptr err;
  writeJSON(w, 200, updater->Check(ctx, err));
}

void Server::updateChannel(http::Request& r, http::Response& w) {
  if (!updater || !saveUpdateChannel) return writeMessage(w, 409, "updates are not set up");
  if (!fromWeb(r)) return writeMessage(w, 403, "only the operator page picks the update channel");
  ChannelBody in;
  if (!decodeJSON(w, r, in)) return;
  auto channel = kit::ToLowerASCII(kit::TrimSpace(in.channel));
  if (channel != "stable" && channel != "nightly") return writeMessage(w, 400, "the channel is stable or nightly");
  try {
    saveUpdateChannel(channel);
  } catch (const std::exception& e) {
    return writeMessage(w, 500, std::string("could not save the channel: ") + e.what());
  }
  try {
    updater->SetChannel(channel);
  } catch (const std::exception& e) {
    return writeError(w, e);
  }
  auto [ctx, cancel] = kit::WithTimeout(r.ctx, kCheckLimit);
  std::exception_ptr err;
  writeJSON(w, 200, updater->Check(ctx, err));
}

void Server::updateApply(http::Request& r, http::Response& w) {
  if (!updater) return writeMessage(w, 409, "updates are not set up");
  if (!fromWeb(r)) return writeMessage(w, 403, "only the operator page starts an update");
  // The update goes on when the page's request ends.
  auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), kApplyLimit);
  std::function<void()> restart;
  try {
    restart = updater->Apply(ctx);
  } catch (const std::exception& e) {
    return writeMessage(w, 502, e.what());
  }
  writeJSON(w, 200, Applied{bool(restart), updater->CurrentStatus()});
  if (!restart) return;
  w.Flush();
  tasks.Go("restart into the new base", [restart](kit::Context tctx) {
    // The page has its answer before the base goes away; a daemon that is ending anyway
    // does not restart.
    if (tctx.Sleep(std::chrono::milliseconds(500))) restart();
  });
}

Routes Server::updateRoutes() {
  return {
      {"GET /v1/update", &Server::updateStatus},
      {"POST /v1/update/check", &Server::updateCheck},
      {"POST /v1/update/channel", &Server::updateChannel},
      {"POST /v1/update", &Server::updateApply},
  };
}

}  // namespace qorv::server
