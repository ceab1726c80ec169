#include "qorv-win/engine.h"

#include <algorithm>
#include <random>
#include <thread>

#include "packages/kit/format.h"
#include "packages/kit/strings.h"
#include "packages/kit/task.h"
#include "qorv-win/files.h"
#include "qorv-win/icons.h"
#include "qorv-win/paths.h"
#include "qorv-win/tasks.h"

namespace qorvwin {
namespace {

const std::vector<std::string> kTaskNames = {std::string(kBaseTask), std::string(kRunnerTask),
                                             std::string(kDesktopTask)};

std::string trimmed(std::string_view s) { return std::string(kit::TrimSpace(s)); }

// "prefix: cause" keeping the cause's kind, the way Go's %w wraps.
kit::Error wrapped(const std::string& message, const std::exception& cause) {
  return kit::Error(message, kit::KindOf(cause), std::current_exception());
}

}  // namespace

std::string errorText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown error";
  }
}


std::string Installer::defaultDir() { return Join({sys->localAppData(), "Programs", "Quorvel"}); }
std::string Installer::installDir() {
  if (!dir.empty()) return dir;
  if (auto at = sys->installed().dir; !at.empty()) return at;
  return defaultDir();
}
std::string Installer::stateDir() { return Join({sys->localAppData(), "qorv"}); }
std::string Installer::logDir() { return Join({stateDir(), "logs"}); }
std::string Installer::pageFile() { return Join({stateDir(), "page.json"}); }
std::string Installer::shortcut() {
  return Join({sys->appData(), "Microsoft", "Windows", "Start Menu", "Programs", "Quorvel.lnk"});
}
std::string Installer::oldShortcut() {
  return Join({sys->appData(), "Microsoft", "Windows", "Start Menu", "Programs", "Quorvel.url"});
}
std::string Installer::desktopShortcut() {
  auto d = sys->desktopDir();
  return d.empty() ? "" : Join({d, "Quorvel.lnk"});
}

void Installer::sayLine(const std::string& line) {
  if (out) out(line + "\n");
}

void Installer::noteLine(const std::string& message) {
  kit::IgnoreFailure("the log is a help, never a reason to fail", [&] {
    makeDirs(logDir(), 0755);
    auto when = kit::FormatLocalStamp(std::chrono::system_clock::now());
    appendFile(Join({logDir(), "app.log"}), fmt::format("{} installer {}: {}\n", when, version, message), 0600);
  });
}

void Installer::progress(int percent, const std::string& status) {
  if (step) step(percent, status);
}

std::string Installer::file(const std::string& name) { return files ? files(name) : payloadFile(name); }

bool Installer::isRemover() {
  try {
    auto exe = sys->executable();
    return !exe.empty() && samePath(exe, Join({installDir(), "Quorvel-remove.exe"}));
  } catch (const std::exception&) {
    return false;
  }
}

std::string Installer::schtasks(const std::vector<std::string>& args) { return sys->run(sys->schtasks(), args); }

void Installer::schtasksQuiet(const std::vector<std::string>& args) {
  kit::IgnoreFailure("a task that is missing or not running is what the caller wants anyway", [&] { schtasks(args); });
}

bool accessDenied(std::string_view output) {
  std::string s(output);
  return kit::ToLowerASCII(s).find("denied") != std::string::npos || s.find("거부") != std::string::npos ||
         s.find("\xB0\xC5\xBA\xCE") != std::string::npos;
}

void place(const std::string& path, std::string_view data) {
  namespace fs = std::filesystem;
  std::string fresh = path + ".new", old = path + ".old";
  writeFile(fresh, data, 0755);
  removeQuietly(old);
  std::error_code ec;
  // Whether there is a file to move aside is asked, not read from the rename's error: mingw's
  // runtime reports every failed rename as an I/O error.
  if (fs::exists(fsPath(path), ec)) {
    fs::rename(fsPath(path), fsPath(old), ec);
    if (ec) {
      removeQuietly(fresh);
      throwFS("rename", path, ec);
    }
  }
  fs::rename(fsPath(fresh), fsPath(path), ec);
  if (ec) {
    std::error_code ignored;
    fs::rename(fsPath(old), fsPath(path), ignored);
    removeQuietly(fresh);
    throwFS("rename", fresh, ec);
  }
  removeQuietly(old);
}

void usableDir(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(fsPath(folder), ec);
  if (ec) return;
  bool empty = true;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    empty = false;
    auto name = fsString(it->path().filename());
    for (const char* mine : {"qorv-base.exe", "Quorvel-remove.exe", "Quorvel-run.exe"}) {
      if (samePath(name, mine)) return;
    }
  }
  if (empty) return;
  throw kit::Error(fmt::format("{} has other files in it. Choose an empty or new folder, such as {}", folder,
                               Join({folder, "Quorvel"})));
}

void Installer::stop(const std::string& account) {
  for (const auto& t : kTaskNames) schtasksQuiet({"/End", "/TN", t});
  // Only this install's programs: the ones that run from its folder, under this account.
  auto folder = installDir();
  for (const auto& image : {"Quorvel-run.exe", "qorv-base.exe", "vantrel.exe", "qorv-win-desktop.exe", "Quorvel.exe"}) {
    std::vector<int64_t> pids;
    kit::IgnoreFailure("the tasks ended above are what matters most", [&] { pids = sys->processes(folder, image); });
    if (pids.empty()) continue;
    std::vector<std::string> args = {"/F"};
    if (std::string_view(image) != "Quorvel.exe") args.push_back("/T");
    args.insert(args.end(), {"/FI", "USERNAME eq " + account});
    for (auto pid : pids) args.insert(args.end(), {"/PID", std::to_string(pid)});
    kit::IgnoreFailure("a program that ended meanwhile is no failure", [&] { sys->run(sys->taskkill(), args); });
  }
  std::this_thread::sleep_for(settle);
}

void Installer::registerTask(const std::string& name, const std::string& description, const std::string& command,
                             const std::string& arguments, const std::string& workingDir, const std::string& account,
                             bool atBoot) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto tmp = fs::temp_directory_path(ec);
  if (ec) throwFS("open", "temporary folder", ec);
  // A fresh name that nobody else holds: the folder is shared with every account.
  std::string path;
  std::string xml = taskXML(description, command, arguments, workingDir, account, atBoot);
  for (int i = 0;; i++) {
    path = fsString(tmp / fsPath(fmt::format("quorvel-task-{}.xml", std::random_device{}())));
    try {
      writeNewFile(path, xml, 0600);
      break;
    } catch (const kit::Error&) {
      if (i >= 100 || !fileExists(path)) throw;
    }
  }
  struct Remove {
    std::string p;
    ~Remove() { removeQuietly(p); }
  } remove{path};
  try {
    schtasks({"/Create", "/TN", name, "/XML", path, "/F"});
  } catch (const RunError& e) {
    if (accessDenied(e.output()) && !sys->elevated()) throw NeedsAdmin();
    throw kit::Error(fmt::format("register the {} task: {} {}", name, e.what(), trimmed(e.output())));
  }
}

void Installer::install(const std::vector<std::string>& extra, const Options& opts) {
  sys->check();
  if (!opts.dir.empty()) dir = Absolute(opts.dir);
  bool atBoot = opts.atBoot == "yes";
  auto before = sys->installed();
  if (opts.atBoot.empty()) {
    if (!opts.quiet) {
      atBoot = ask && ask("Start Quorvel when the computer starts, even before you sign in? This needs an "
                          "administrator once. [y/N]");
    } else if (before.atBoot && !sys->elevated()) {
      // A quiet upgrade keeps an install that starts at boot as it is, and asks for the rights
      // for that before it replaces anything.
      atBoot = true;
    }
  }
  auto folder = installDir();
  // Boot tasks, new or old, can only be written by an administrator: hand the whole install over
  // before any file changes.
  if (!sys->elevated() && (atBoot || before.atBoot)) {
    say("Asking Windows for administrator rights; the install continues in that window.");
    std::vector<std::string> args = extra;
    args.insert(args.end(), {atBoot ? "--at-boot" : "--at-logon", "--dir", folder});
    if (opts.noShortcut) args.push_back("--no-shortcut");
    if (opts.noDesktop) args.push_back("--no-desktop");
    if (opts.noOpen) args.push_back("--no-open");
    sys->elevate(args);
    return;
  }
  std::string account;
  try {
    account = sys->user();
  } catch (const std::exception& e) {
    throw wrapped(std::string("who is signed in: ") + e.what(), e);
  }
  usableDir(folder);
  result = InstallResult{};
  result.Dir = folder;
  result.AtBoot = atBoot;
  say("Installing Quorvel {} into {}", version, folder);

  progress(5, "Preparing the folder");
  try {
    makeDirs(folder, 0755);
  } catch (const std::exception& e) {
    throw wrapped(fmt::format("cannot create {} (choose a folder that does not need an administrator): {}", folder,
                              e.what()),
                  e);
  }
  makeDirs(logDir(), 0755);

  progress(10, "Stopping Quorvel");
  stop(account);

  progress(20, "Copying files");
  for (size_t i = 0; i < kPrograms.size(); i++) {
    const auto& name = kPrograms[i];
    progress(20 + 8 * static_cast<int>(i), "Copying " + name);
    auto data = file(name);
    try {
      place(Join({folder, name}), data);
    } catch (const std::exception& e) {
      throw wrapped(fmt::format("put {} in place: {}", name, e.what()), e);
    }
  }

  auto icon = Join({folder, "Quorvel.ico"});
  kit::IgnoreFailure("the icon only decorates the shortcuts", [&] {
    auto png = file("icon.png");
    std::string small = png;
    kit::IgnoreFailure("a picture that does not scale is used as it is", [&] { small = scaledPNG(png, 256); });
    place(icon, icoFromPNG(small));
  });

  auto remover = Join({folder, "Quorvel-remove.exe"});
  std::string self;
  kit::IgnoreFailure("without its own path the installer makes no uninstaller", [&] { self = sys->executable(); });
  if (!self.empty() && !samePath(self, remover)) {
    std::string bytes;
    bool read = false;
    kit::IgnoreFailure("an installer that cannot read itself makes no uninstaller", [&] {
      bytes = readFile(self);
      read = true;
    });
    if (read) {
      try {
        place(remover, bytes);
      } catch (const std::exception& e) {
        throw wrapped(std::string("put the uninstaller in place: ") + e.what(), e);
      }
    }
  }

  progress(65, "Setting up automatic start");
  auto launcher = Join({folder, "Quorvel-run.exe"});
  auto logs = logDir();
  for (const auto& t : {runnerTask(folder, logs), baseTask(folder, logs)}) {
    try {
      registerTask(t.name, t.description, launcher, t.arguments, folder, account, atBoot);
    } catch (const NeedsAdmin&) {
      // Bring back, through their existing tasks, the daemons that were just ended.
      schtasksQuiet({"/Run", "/TN", std::string(kRunnerTask)});
      schtasksQuiet({"/Run", "/TN", std::string(kBaseTask)});
      throw;
    }
  }
  if (atBoot) {
    auto t = desktopTask(folder, logs);
    registerTask(t.name, t.description, launcher, t.arguments, folder, account, false);
  } else {
    schtasksQuiet({"/Delete", "/TN", std::string(kDesktopTask), "/F"});
  }

  progress(75, "Creating shortcuts");
  removeQuietly(oldShortcut());
  auto app = Join({folder, "Quorvel.exe"});
  if (opts.noShortcut) {
    removeQuietly(shortcut());
  } else {
    try {
      makeShortcut(shortcut(), app, icon);
    } catch (const std::exception& e) {
      say("Could not add the Start menu entry: {}", e.what());
      note("no .lnk for the Start menu, so a .url starts the app there: {}", e.what());
      try {
        writeShortcut(oldShortcut(), fileURL(app), icon);
      } catch (const std::exception& e2) {
        note("no Start menu entry: {}", e2.what());
      }
    }
  }
  if (auto desk = desktopShortcut(); !desk.empty()) {
    if (opts.noDesktop) {
      removeQuietly(desk);
    } else {
      try {
        makeShortcut(desk, app, icon);
      } catch (const std::exception& e) {
        say("Could not add the desktop shortcut: {}", e.what());
        note("no desktop shortcut to the app: {}", e.what());
      }
    }
  }

  uint32_t kb = 0;
  for (const char* n : {"qorv-base.exe", "vantrel.exe", "Quorvel-run.exe", "qorv-win-desktop.exe", "Quorvel.exe",
                        "Quorvel-remove.exe"}) {
    if (auto size = fileSize(Join({folder, n})); size > 0) kb += static_cast<uint32_t>(size / 1024);
  }
  try {
    sys->setUninstallEntry({.DisplayName = "Quorvel",
                            .DisplayVersion = version,
                            .Publisher = "Talvenor AI",
                            .InstallLocation = folder,
                            .UninstallString = quoteArg(remover) + " --uninstall",
                            .DisplayIcon = icon,
                            .EstimatedSizeKB = kb,
                            .AtBoot = atBoot});
  } catch (const std::exception& e) {
    say("Could not add Quorvel to Settings > Apps: {}", e.what());
  }

  if (opts.noStart) {
    say("Installed; not started (--no-start).");
    progress(100, "Installed (not started)");
    return;
  }

  progress(80, "Starting Quorvel");
  std::vector<std::string> run = {std::string(kRunnerTask), std::string(kBaseTask)};
  if (atBoot) run.push_back(std::string(kDesktopTask));
  for (const auto& t : run) {
    try {
      schtasks({"/Run", "/TN", t});
    } catch (const RunError& e) {
      throw kit::Error(fmt::format("start {}: {} {}", t, e.what(), trimmed(e.output())));
    }
  }
  result.Started = true;
  std::string when = atBoot ? "when the computer starts" : "when you sign in to Windows";

  progress(90, "Waiting for Quorvel to answer");
  std::string url;
  try {
    url = sys->waitPage(pageFile(), pageWait);
  } catch (const std::exception& e) {
    say("Quorvel is installed and starts {}, but its page did not answer yet.", when);
    if (!kit::Is(e, kit::ErrorKind::NotFound)) {
      result.PageError = e.what();
      say("qorv-base says: {}", e.what());
    }
    note("qorv-base's page did not answer: {}", e.what());
    say("Open Quorvel in a minute; the log is {}.", Join({logs, "qorv-base.log"}));
  }
  if (!url.empty()) {
    result.PageUp = true;
    result.PageURL = url;
    result.SignInNeeded = sys->signInNeeded(url);
    say("Quorvel is running and starts by itself {}.", when);
    say("Its page is {}; it is in the Start menu as Quorvel.", url);
    if (result.SignInNeeded) {
      say("Sign in with your Quorvel account there: {}", url + "/settings/general");
    } else {
      say("This computer is signed in to a Quorvel account already.");
    }
    if (!opts.noOpen) kit::IgnoreFailure("the page can be opened by hand", [&] { openPage(result.openURL()); });
  }
  progress(100, "Done");
}

void Installer::uninstall(const std::vector<std::string>& extra, const Options&) {
  auto account = sys->user();
  auto folder = installDir();
  stop(account);
  for (const auto& t : kTaskNames) {
    try {
      schtasks({"/Delete", "/TN", t, "/F"});
    } catch (const RunError& e) {
      if (accessDenied(e.output()) && !sys->elevated()) {
        say("Removing the start-at-boot tasks needs administrator rights; continuing in that window.");
        auto args = extra;
        args.push_back("--uninstall");
        sys->elevate(args);
        return;
      }
      // a task that does not exist is already removed
    }
  }
  removeQuietly(shortcut());
  removeQuietly(oldShortcut());
  if (auto desk = desktopShortcut(); !desk.empty()) removeQuietly(desk);
  for (const char* d : {"app", "setup", "setup-admin"}) removeTree(Join({stateDir(), d}));
  try {
    sys->removeUninstallEntry();
  } catch (const std::exception& e) {
    say("Could not remove Quorvel from Settings > Apps: {}", e.what());
  }
  for (const auto& p : kPrograms) {
    removeQuietly(Join({folder, p}));
    removeQuietly(Join({folder, p + ".old"}));
  }
  removeQuietly(Join({folder, "Quorvel.ico"}));
  try {
    sys->removeLater(folder);
  } catch (const std::exception& e) {
    say("Remove {} by hand: {}", folder, e.what());
  }
  say("Removed Quorvel. Your crew, bots, and sign-in stay in {}.", "%USERPROFILE%\\.qorv");
}

}  // namespace qorvwin
