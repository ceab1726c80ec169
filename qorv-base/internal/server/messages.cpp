// The crew's messages and the operator's attachments, and the routes that wake, start and stop
// a bot.
#include "packages/kit/files.h"
#include "packages/kit/http/content.h"
#include "packages/kit/os/fs.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/crew/deliver.h"
#include "qorv-base/internal/crew/service.h"
#include "qorv-base/internal/server/json.h"
#include "qorv-base/internal/server/server.h"

namespace qorv::server {

namespace http = kit::http;

namespace {

constexpr size_t kSendLimit = 66 << 20;

struct SendRequest {
  std::string from{};
  std::string to{};
  std::string body{};
  std::vector<crew::Image> images{};
  bool interrupt = false;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("from", &SendRequest::from), kit::Field("to", &SendRequest::to),
      kit::Field("body", &SendRequest::body), kit::Field("images", &SendRequest::images),
      kit::Field("interrupt", &SendRequest::interrupt),
  };
};

// A message that was stored, with why its bot was not woken.
struct NotWokenAnswer {
  store::Message message{};
  std::string error{};
  static constexpr auto jsonFields = std::tuple{kit::Field("message", &NotWokenAnswer::message),
                                                kit::Field("error", &NotWokenAnswer::error)};
};

struct HaltRequest {
  std::string bot{};
  std::string what{};
  static constexpr auto jsonFields = std::tuple{kit::Field("bot", &HaltRequest::bot), kit::Field("what", &HaltRequest::what)};
};

struct ResultAnswer {
  std::string result{};
  static constexpr auto jsonFields = std::tuple{kit::Field("result", &ResultAnswer::result)};
};

// A whole decimal number above 0.
bool positive(const std::string& s, int& out) {
  auto n = kit::ParseDigits(s, INT32_MAX);
  if (!n) return false;
  out = static_cast<int>(*n);
  return out > 0;
}

}  // namespace

void Server::postMessage(http::Request& r, http::Response& w) {
  SendRequest in;
  if (!decodeLimited(w, r, in, kSendLimit)) return;
  try {
    auto m = crewService().SendWithImages(r.ctx, r.PathValue("crew"), in.from, in.to, in.body, in.images, in.interrupt);
    writeJSON(w, 202, m);
  } catch (const crew::NotWoken& e) {
    writeJSON(w, 502, NotWokenAnswer{e.message, e.what()});
  } catch (const crew::TooLarge& e) {
    writeMessage(w, 413, e.what());
  }
}

void Server::listMessages(http::Request& r, http::Response& w) {
  int limit = 0;
  if (auto l = r.Query("limit"); !l.empty() && !positive(l, limit))
    return writeMessage(w, 400, "limit must be a positive number");
  auto list = crewService().MessagePage(r.PathValue("crew"), r.Query("agent"), r.Query("before"), limit);
  writeJSON(w, 200, list);
}

void Server::attachment(http::Request& r, http::Response& w) {
  auto notFound = [&] { http::PlainError(w, "404 page not found", 404); };
  auto path = crewService().AttachmentFile(r.PathValue("crew"), r.PathValue("name"));
  if (!path) return notFound();
  kit::os::FileStat st;
  std::string data;
  if (kit::os::Stat(*path, st) != 0 || st.IsDir()) return notFound();
  try {
    data = kit::ReadFile(*path);
  } catch (const std::exception&) {
    return notFound();
  }
  w.Header().Set("Content-Type", crew::AttachmentMimeType(*path));
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.Header().Set("Cache-Control", "private, max-age=86400, immutable");
  http::ServeContent(r, w, *path, std::chrono::system_clock::to_time_t(st.modTime), data);
}

void Server::startAgent(http::Request& r, http::Response& w) {
  crewService().Start(r.ctx, r.PathValue("crew"), r.PathValue("agent"));
  w.WriteHeader(204);
}

void Server::stopAgent(http::Request& r, http::Response& w) {
  crewService().Stop(r.ctx, r.PathValue("crew"), r.PathValue("agent"));
  w.WriteHeader(204);
}

void Server::haltAgent(http::Request& r, http::Response& w) {
  HaltRequest in;
  if (!decodeOptional(w, r, in)) return;
  try {
    auto result = crewService().HaltBy(r.ctx, r.PathValue("crew"), r.PathValue("agent"),
                                       std::string(kit::TrimSpace(in.bot)), std::string(kit::TrimSpace(in.what)));
    writeJSON(w, 200, ResultAnswer{result});
  } catch (const crew::CoordinatorOnly&) {
    writeMessage(w, 403, "only the coordinator stops another bot");
  }
}

}  // namespace qorv::server
