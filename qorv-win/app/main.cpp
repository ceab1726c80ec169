// Quorvel: the app window, one per account, on the base's page.
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "packages/kit/json.h"
#include "packages/kit/task.h"
#include "qorv-win/app/app.h"
#include "qorv-win/language.h"
#include "qorv-win/window/record.h"
#include "qorv-win/paths.h"

using namespace qorvwin;

namespace {

// The log: app.log in the account's logs folder, moved aside past 1 MiB.
void logToFile(kit::Logger& log, const std::string& accountDir) {
  std::string dir = Join({accountDir, "logs"});
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return;
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  std::string file = Join({dir, "app.log"});
  if (std::filesystem::file_size(file, ec) > (1u << 20) && !ec) {
    std::filesystem::remove(file + ".old", ec);
    std::filesystem::rename(file, file + ".old", ec);
  }
  kit::IgnoreFailure("without a log file the app still runs", [&] { log.OpenFile(file, false); });
}

// One window per account: a lock on a file in the account's folder, held while the app runs.
int singleInstance(const std::string& accountDir) {
  std::error_code ec;
  std::filesystem::create_directories(accountDir, ec);
  int fd = ::open(Join({accountDir, "app.lock"}).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -2;  // start-up goes on without it
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  catalog();
  app::Env env = app::environment();
  kit::Logger log;
  logToFile(log, env.accountDir);
  auto left = app::takeOpenPath(env.accountDir, std::chrono::system_clock::now());
  std::string start = app::startPath(args.empty() ? left : args);
  app::Shown shown;
  int lock = singleInstance(env.accountDir);
  if (lock == -1) {
    window::Record("focus", {});
    return 0;
  }
  std::string version;
  try {
    version = window::RuntimeVersion();
  } catch (const std::exception& e) {
    app::openElsewhere(env, log, start, std::string("WebView2: ") + e.what());
    return 0;
  }
  if (version.empty()) {
    app::openElsewhere(env, log, start, "WebView2 Runtime: not installed");
    return 0;
  }
  log.Printf("WebView2 {}, opening {}", version, start);
  int dpi = window::SystemDPI();
  auto at = app::place(dpi, window::WorkArea());
  std::unique_ptr<window::Window> win;
  try {
    win = window::Open({.dataDir = Join({env.accountDir, "app"}), .title = "Quorvel", .width = at.width, .height = at.height});
  } catch (const std::exception&) {
    app::openElsewhere(env, log, start, "WebView2 " + version + ": no window");
    return 0;
  }
  win->SetMinimumSize(at.minWidth, at.minHeight);
  win->Bind("quorvelOpenExternal", [&](const std::string& argsJSON) {
    auto a = kit::FromJSON<std::vector<std::string>>(argsJSON);
    if (!a.empty()) {
      auto away = app::external(shown.Get(), a[0]);
      if (!away.empty()) app::openInBrowser(env, away);
    }
    return std::string();
  });
  win->DocumentScript(std::string(app::kDocumentScript));
  win->SetHTML(app::waiting(env.language(), "Opening Quorvel", "Waiting for qorv-base on this PC."));
  {
    kit::TaskGroup tasks(kit::Context::Background(), &log);
    tasks.Go("watch the page", [&](kit::Context ctx) { app::watch(ctx, *win, env, shown, log, start); });
    win->Run();
    tasks.Cancel();
    tasks.Wait();
  }
  if (lock >= 0) ::close(lock);
  return 0;
}
