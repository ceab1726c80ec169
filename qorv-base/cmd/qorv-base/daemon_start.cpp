// The daemon's start-up pieces: log file, single-instance turn, page address and port fallback.
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "packages/kit/files.h"
#include "packages/kit/os/fs.h"
#include "packages/kit/format.h"
#include "packages/kit/net/socket.h"
#include "packages/kit/os/system.h"
#include "packages/kit/strings.h"
#include "qorv-base/cmd/qorv-base/daemon.h"
#include "qorv-base/cmd/qorv-base/texts.h"
#include "qorv-base/internal/client/client.h"
#include "qorv-base/internal/paths/paths.h"

namespace qorv::cmd {
namespace daemon {

// The makers' launchd service labels begin with this.
constexpr std::string_view kServiceLabelPrefix = "io.qorv.";

const char* const kHeldSocket =
    "another qorv-base of this account holds its socket and is not answering. End that qorv-base process, or "
    "restart the computer, and this one starts";

namespace {

const std::string kUnix = "unix://";

}  // namespace

int openLog(const std::string& path) {
  kit::MkdirAll(paths::Dir(path), 0700);
  kit::os::FileStat st;
  if (kit::os::Stat(path, st) == 0 && st.size > kLogRotateBytes) {
    // Failures here only mean the log keeps growing; they must not stop the daemon.
    kit::os::Unlink(path + ".old");
    kit::os::Rename(path, path + ".old");
  }
  int fd = kit::os::Open(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (fd < 0) throw kit::Error("open " + path + ": " + kit::ErrnoText(errno));
  return fd;
}

bool supervised() {
  if (!kit::os::Getenv("QORV_LAUNCHER").empty() || !kit::os::Getenv("INVOCATION_ID").empty()) return true;
  return kit::os::Getenv("XPC_SERVICE_NAME").rfind(kServiceLabelPrefix, 0) == 0;
}

std::string defaultHub() {
  std::string h(kit::TrimSpace(kit::os::Getenv("QORV_HUB_URL")));
  while (!h.empty() && h.back() == '/') h.pop_back();
  return h.empty() ? std::string(kBuiltinHub) : h;
}

Probe probeSocket(const std::string& endpoint) {
  if (endpoint.rfind(kUnix, 0) != 0) return Probe::free;
  if (!kit::net::ProbeUnix(endpoint.substr(kUnix.size()), std::chrono::milliseconds(500))) return Probe::free;
  try {
    auto c = client::Dial(endpoint);
    auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), std::chrono::seconds(3));
    auto health = c.Health(ctx);
    auto it = health.find("qorvBase");
    return it != health.end() && !it->second.empty() ? Probe::live : Probe::held;
  } catch (const std::exception&) {
    return Probe::held;
  }
}

bool takeTurn(const TurnDeps& d, bool supervisedDaemon, kit::Logger& log) {
  std::optional<Probe> previous;
  for (;;) {
    Probe p = d.probe();
    if (p == Probe::free) return false;
    if (p == Probe::live) {
      if (previous != Probe::live) {
        std::string where;
        try {
          auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), std::chrono::seconds(3));
          where = "its page is " + d.findPage(ctx);
        } catch (const std::exception&) {
          where = "its page's address is in its log (an older qorv-base does not share it)";
        }
        log.Printf("qorv-base is already running for this account; using it: {}", where);
      }
      if (!supervisedDaemon) return true;
    } else {
      if (previous != Probe::held) {
        log.Print(kHeldSocket);
        try {
          d.writeError(kHeldSocket);
        } catch (const std::exception& e) {
          log.Printf("page file: {}", e.what());
        }
      }
      if (!supervisedDaemon) throw kit::Error(kHeldSocket);
    }
    previous = p;
    if (!d.sleep(std::chrono::seconds(3))) return false;
  }
}

std::string localURL(const std::string& address) {
  std::string host, port;
  try {
    std::tie(host, port) = kit::net::SplitHostPort(address);
  } catch (const std::exception&) {
    return "http://" + address;
  }
  if (host == "0.0.0.0" || host == "::") host = "127.0.0.1";
  return "http://" + kit::net::JoinHostPort(host, port);
}

std::vector<std::string> fallbackAddresses(const std::string& address) {
  auto [host, port] = kit::net::SplitHostPort(address);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
    throw kit::Error("port " + port + " is not a number");
  }
  long p = std::stol(port);
  std::vector<std::string> out;
  for (long c = p + 1; c <= p + 10; c++) {
    if (c > 65535) break;
    out.push_back(kit::net::JoinHostPort(host, std::to_string(c)));
  }
  out.push_back(kit::net::JoinHostPort(host, "0"));
  return out;
}

void waitUntilAccepting(const std::string& endpoint) {
  if (endpoint.rfind(kUnix, 0) != 0) return;
  std::string path = endpoint.substr(kUnix.size());
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    if (kit::net::ProbeUnix(path, std::chrono::milliseconds(50))) return;
    kit::Context::Background().Sleep(std::chrono::milliseconds(10));
  }
}

void keepCoordinator(const std::function<void()>& keepRunning,
                     const std::function<bool(std::chrono::seconds)>& wait, kit::Logger& log) {
  std::chrono::seconds delay{0}, backoff{0};
  while (wait(delay)) {
    try {
      keepRunning();
      delay = std::chrono::seconds(30);
      backoff = std::chrono::seconds(0);
    } catch (const std::exception& e) {
      if (backoff.count() == 0) {
        backoff = std::chrono::seconds(30);
      } else if (backoff < std::chrono::seconds(600)) {
        backoff *= 2;
      }
      delay = backoff;
      log.Printf("keep the coordinator running: {} (next try in {})", e.what(), kit::FormatDuration(delay));
    }
  }
}

}  // namespace daemon
}  // namespace qorv::cmd
