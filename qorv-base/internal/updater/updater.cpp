#include "qorv-base/internal/updater/updater.h"

#include <fcntl.h>

#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"
#include "packages/kit/fd.h"
#include "packages/kit/files.h"
#include "packages/kit/os/fs.h"
#include "packages/kit/os/system.h"
#include "packages/kit/proc/process.h"
#include "packages/kit/strings.h"
#include "packages/kit/task.h"
#include "qorv-base/internal/config/config.h"

namespace qorv::updater {

const std::vector<std::string> kKeys = {"qorv-base", "vantrel", "qorv-win-desktop", "qorv-win-run", "qorv-win-app"};

const std::string kPlatform = std::string(kit::os::System()) + "-" + std::string(kit::os::Arch());

namespace {

constexpr size_t kManifestLimit = 1 << 20;
constexpr auto kRequestLimit = std::chrono::seconds(300);
constexpr auto kCheckLimit = std::chrono::seconds(60);
constexpr auto kCheckEvery = std::chrono::hours(6);
constexpr auto kProbeLimit = std::chrono::seconds(5);
constexpr auto kTaskLimit = std::chrono::seconds(30);
constexpr const char* kDesktopVar = "QORV_BASE_DESKTOP_UPDATED";

// The installed file of each optional program, in the base's folder.
const std::map<std::string, std::string> kFiles = {
    {"vantrel", "vantrel.exe"},
    {"qorv-win-desktop", "qorv-win-desktop.exe"},
    {"qorv-win-run", "Quorvel-run.exe"},
    {"qorv-win-app", "Quorvel.exe"},
};

struct Entry {
  std::string version{};
  std::map<std::string, std::string> sha256{};
  std::map<std::string, std::string> platforms{};
  std::string channel{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("version", &Entry::version), kit::Field("sha256", &Entry::sha256),
                 kit::Field("platforms", &Entry::platforms), kit::Field("channel", &Entry::channel)};
};
struct release {
  std::map<std::string, Entry> programs{};
  static constexpr auto jsonFields = std::tuple{kit::Field("programs", &release::programs)};
};

bool isFile(const std::string& path) {
  kit::os::FileStat st;
  return !path.empty() && kit::os::Stat(path, st) == 0 && !st.IsDir();
}

std::string resolved(const std::string& path) {
  std::string r;
  return kit::os::Realpath(path, r) == 0 ? r : path;
}

std::string join(const std::string& dir, const std::string& name) { return kit::JoinPath(dir, name); }

std::string fileDigest(const std::string& path) {
  kit::Fd fd(kit::RetryEINTR([&] { return kit::os::Open(path, O_RDONLY); }));
  if (!fd) throw kit::SysError("open", path, errno);
  kit::SHA256Stream h;
  std::string buf(1 << 20, '\0');
  for (;;) {
    auto n = kit::ReadSome(fd.get(), buf.data(), buf.size());
    if (n < 0) throw kit::SysError("read", path, errno);
    if (n == 0) break;
    h.Write(std::string_view(buf.data(), size_t(n)));
  }
  return kit::HexEncode(h.Sum());
}

// The Windows folder's System32 (SystemRoot as on Windows), where schtasks.exe and
// powershell.exe are taken from, never the search path.
std::string system32() {
  return join(kit::os::Getenv("SystemRoot"), "System32");
}

class processSystem : public System {
 public:
  std::string Run(const kit::Context& ctx, const std::string& program, const std::vector<std::string>& args,
                  bool withStderr) override {
    kit::proc::Options o;
    o.program = program;
    o.args = args;
    o.pipeStdin = false;
    o.pipeStderr = withStderr;
    auto p = kit::proc::Process::Start(o);
    auto stop = ctx.OnCancel([&p] { p->Kill(); });
    std::string out = kit::ReadAll(p->Stdout().Fd(), "stdout", 1 << 20);
    if (withStderr) out += kit::ReadAll(p->Stderr().Fd(), "stderr", 1 << 20);
    auto st = p->Wait(kit::Context::Background());
    if (!st.Success()) throw kit::Error(fmt::format("{} {}", st.String(), kit::TrimSpace(out)));
    return out;
  }
};

}  // namespace

std::shared_ptr<System> ProcessSystem() { return std::make_shared<processSystem>(); }

std::string SelfPath() { return kit::os::Executable(); }

std::shared_ptr<Updater> Updater::New(std::string hub, std::string version, const std::string& channel,
                                      std::shared_ptr<kit::Logger> log, std::function<void()> notify) {
  auto u = std::make_shared<Updater>();
  while (!hub.empty() && hub.back() == '/') hub.pop_back();
  u->hub = std::move(hub);
  u->version = std::move(version);
  u->channel = channel == "nightly" ? "nightly" : "stable";
  u->log = log ? std::move(log) : std::make_shared<kit::Logger>("qorv-base: ");
  u->http = std::make_shared<kit::http::Client>();
  u->notify = std::move(notify);
  u->executable = SelfPath;
  u->status = Status{.supported = true, .hub = u->hub, .channel = u->channel, .programs = std::map<std::string, Program>{}};
  if (auto text = kit::os::Getenv(kDesktopVar); !text.empty()) {
    kit::os::Unsetenv(kDesktopVar);
    try {
      size_t used = 0;
      long long secs = std::stoll(text, &used);
      if (used == text.size()) u->desktopUpdated = Time(std::chrono::seconds(secs));
    } catch (const std::exception&) {
      // A value that does not parse is dropped.
    }
    u->status.desktopUpdated = u->desktopUpdated;
  }
  return u;
}

void Updater::SetChannel(const std::string& c) {
  if (c != "stable" && c != "nightly") throw kit::Error("channel " + kit::Quote(c) + " is not stable or nightly");
  {
    std::lock_guard g(mu);
    channel = c;
    status.channel = c;
  }
  if (notify) notify();
}

Status Updater::CurrentStatus() {
  std::lock_guard g(mu);
  return status;
}

void Updater::Run(const kit::Context& ctx) {
  do {
    auto [cctx, cancel] = kit::WithTimeout(ctx, kCheckLimit);
    std::exception_ptr err;
    auto st = Check(cctx, err);
    if (err) {
      log->Printf("update check: {}", kit::Message(err));
    } else if (st.available) {
      log->Printf("an update is available from {}; Settings > General has the button", hub);
    }
  } while (ctx.Sleep(kCheckEvery));
}

Status Updater::Check(const kit::Context& ctx, std::exception_ptr& err) {
  Status fresh{.supported = true, .hub = hub, .programs = std::map<std::string, Program>{}};
  {
    std::lock_guard g(mu);
    fresh.channel = channel;
  }
  err = nullptr;
  try {
    manifestCheck(ctx, fresh);
  } catch (...) {
    err = std::current_exception();
    fresh.error = kit::Message(err);
    fresh.programs = std::map<std::string, Program>{};
    fresh.available = false;
  }
  fresh.checkedAt = std::chrono::system_clock::now();
  bool before;
  {
    std::lock_guard g(mu);
    fresh.applying = status.applying;
    fresh.desktopUpdated = desktopUpdated;
    before = status.available;
    status = fresh;
  }
  if (before != fresh.available && notify) notify();
  return fresh;
}

std::map<std::string, Updater::located> Updater::locate() {
  std::map<std::string, located> out;
  auto exe = executable ? executable() : "";
  std::string dir;
  if (!exe.empty()) {
    auto self = resolved(exe);
    out["qorv-base"] = {self};
    dir = kit::Dir(self);
  }
  auto inDir = [&](const std::string& key) { return dir.empty() ? "" : join(dir, kFiles.at(key)); };
  if (isFile(inDir("vantrel"))) {
    out["vantrel"] = {inDir("vantrel")};
  } else {
    std::string onPath;
    kit::IgnoreFailure("no runner on the search path is the note \"not found\"", [&] { onPath = kit::proc::LookPath("vantrel"); });
    if (!onPath.empty()) out["vantrel"] = {resolved(onPath)};
  }
  for (const auto* key : {"qorv-win-desktop", "qorv-win-run", "qorv-win-app"}) {
    if (isFile(inDir(key))) out[key] = {inDir(key)};
  }
  // A launcher without its app window gets one with the update.
  if (!dir.empty() && !out.count("qorv-win-app") && out.count("qorv-win-run"))
    out["qorv-win-app"] = {inDir("qorv-win-app"), true};
  return out;
}

std::string Updater::probeRunner(const kit::Context& parent, const std::string& path) {
  if (path.empty()) return "";
  auto [ctx, cancel] = kit::WithTimeout(parent, kProbeLimit);
  try {
    auto words = kit::Fields(system->Run(ctx, path, {"version"}, false));
    return words.empty() ? "" : words.back();
  } catch (const std::exception&) {
    return "";
  }
}

void Updater::manifestCheck(const kit::Context& parent, Status& st) {
  // The digest comes with the manifest, so only TLS (or this computer) can vouch for them.
  config::CheckHubURL(hub);
  auto [ctx, cancel] = kit::WithTimeout(parent, kRequestLimit);
  kit::http::Answer a;
  try {
    a = http->Get(ctx, hub + "/api/v1/version?channel=" + st.channel);
  } catch (const std::exception& e) {
    throw kit::Wrap("the hub is unreachable", e);
  }
  if (a.status != 200) {
    a.Close();
    throw kit::Error(fmt::format("the hub answered HTTP {}", a.status));
  }
  auto body = a.ReadAll(kManifestLimit);
  a.Close();
  auto rel = kit::FromJSON<release>(body);
  auto found = locate();
  auto& list = *st.programs;
  for (const auto& key : kKeys) {
    Program p;
    bool always = key == "qorv-base" || key == "vantrel";
    auto f = found.find(key);
    bool installed = f != found.end() && !f->second.offered;
    if (installed) p.path = f->second.path;
    if (auto e = rel.programs.find(key); e != rel.programs.end()) {
      p.latest = e->second.version;
      if (auto d = e->second.platforms.find(kPlatform); d != e->second.platforms.end()) p.want = d->second;
      p.from = e->second.channel;
    }
    if (always || installed) {
      p.version = key == "qorv-base" ? version : key == "vantrel" ? probeRunner(ctx, p.path) : "";
      if (p.path.empty()) {
        p.note = "not found";
      } else if (!p.want.empty()) {
        try {
          p.have = fileDigest(p.path);
          p.update = p.have != p.want;
          if (p.update) st.available = true;
          if (!always && !p.update) p.version = p.latest;
        } catch (const std::exception& e) {
          p.note = e.what();
        }
      } else {
        p.note = "the hub has no build of it";
      }
      list[key] = p;
    } else if (f != found.end() && f->second.offered) {
      p.path = f->second.path;
      if (!p.want.empty()) {
        p.update = p.install = true;
        st.available = true;
        p.note = "not installed yet; Update now installs it";
      } else {
        p.note = "not installed; the " + st.channel + " channel has no build of it yet";
      }
      list[key] = p;
    }
  }
}

std::string Updater::fetch(const kit::Context& parent, const std::string& key, const Program& p) {
  config::CheckHubURL(hub);
  auto tmp = join(kit::Dir(p.path), "." + key + "-update-" + kit::HexEncode(kit::RandomBytes(8)));
  kit::Fd fd(kit::RetryEINTR([&] { return kit::os::Open(tmp, O_WRONLY | O_CREAT | O_EXCL, 0600); }));
  if (!fd) {
    throw kit::Wrap("cannot write next to " + p.path + " (installed by hand? run the install command again)",
                    kit::SysError("open", tmp, errno));
  }
  bool kept = false;
  struct Discard {
    const std::string& path;
    bool& kept;
    ~Discard() {
      if (!kept) kit::os::Unlink(path);
    }
  } discard{tmp, kept};

  auto url = hub + (p.from == "nightly" ? "/downloads/nightly/" : "/downloads/") + key + "-" + kPlatform;
  auto [ctx, cancel] = kit::WithTimeout(parent, kRequestLimit);
  auto a = http->Get(ctx, url);
  if (a.status != 200) {
    a.Close();
    throw kit::Error(fmt::format("download: HTTP {}", a.status));
  }
  const kit::Error tooBig("download: the build is over 256 MiB");
  if (a.contentLength > kDownloadLimit) {
    a.Close();
    throw tooBig;
  }
  kit::SHA256Stream h;
  int64_t total = 0;
  std::string buf(1 << 16, '\0');
  for (;;) {
    auto n = a.Read(buf.data(), buf.size());
    if (n == 0) break;
    total += int64_t(n);
    if (total > kDownloadLimit) {
      a.Close();
      throw tooBig;
    }
    std::string_view piece(buf.data(), n);
    h.Write(piece);
    kit::WriteAll(fd.get(), piece, tmp);
  }
  a.Close();
  if (kit::HexEncode(h.Sum()) != p.want) throw kit::Error("checksum mismatch; the download was discarded");
  if (kit::os::Fchmod(fd.get(), 0755) != 0) throw kit::SysError("chmod", tmp, errno);
  if (int e = fd.Close(); e != 0) throw kit::SysError("close", tmp, e);
  kept = true;
  return tmp;
}

void swapIn(const std::string& downloaded, const std::string& target) {
  auto old = target + ".old";
  kit::os::Unlink(old);
  if (kit::os::Rename(target, old) != 0 && errno != ENOENT) throw kit::SysError("rename", target, errno);
  if (kit::os::Rename(downloaded, target) != 0) {
    int e = errno;
    kit::os::Rename(old, target);
    throw kit::SysError("rename", downloaded, e);
  }
}

void Updater::restartTask(const kit::Context& ctx, const std::string& task, std::chrono::seconds pause, bool required) {
  auto schtasks = join(system32(), "schtasks.exe");
  try {
    system->Run(ctx, schtasks, {"/Query", "/TN", task}, true);
  } catch (const std::exception&) {
    if (required) throw kit::Error("there is no " + task + " task; restart vantrel by hand");
    return;
  }
  kit::IgnoreFailure("a task that is not running has nothing to end", [&] { system->Run(ctx, schtasks, {"/End", "/TN", task}, true); });
  if (!ctx.Sleep(pause)) ctx.Check();
  system->Run(ctx, schtasks, {"/Run", "/TN", task}, true);
}

std::string powerShellQuote(const std::string& s) {
  std::string out = "'";
  for (size_t i = 0; i < s.size();) {
    // U+2018..U+201B are E2 80 98..9B in UTF-8.
    if (s[i] == '\'') {
      out += "''";
      i++;
    } else if (i + 2 < s.size() && (unsigned char)s[i] == 0xE2 && (unsigned char)s[i + 1] == 0x80 &&
               (unsigned char)s[i + 2] >= 0x98 && (unsigned char)s[i + 2] <= 0x9B) {
      out += s.substr(i, 3) + s.substr(i, 3);
      i += 3;
    } else {
      out += s[i++];
    }
  }
  return out + "'";
}

void Updater::setUpWindowsApp(const kit::Context& parent, const std::string& appPath) {
  auto appData = kit::os::Getenv("APPDATA");
  if (appData.empty()) return;
  auto folder = join(join(join(join(appData, "Microsoft"), "Windows"), "Start Menu"), "Programs");
  auto url = join(folder, "Quorvel.url");
  if (!isFile(url)) return;
  std::string command = "$ErrorActionPreference = 'Stop'; $s = (New-Object -ComObject WScript.Shell).CreateShortcut(" +
                        powerShellQuote(join(folder, "Quorvel.lnk")) + "); " + "$s.TargetPath = " +
                        powerShellQuote(appPath) + "; $s.WorkingDirectory = " + powerShellQuote(kit::Dir(appPath)) +
                        "; " + "$s.IconLocation = " + powerShellQuote(join(folder, "Quorvel.ico") + ",0") +
                        "; $s.Description = 'Quorvel'; $s.Save()";
  auto powershell = join(join(join(system32(), "WindowsPowerShell"), "v1.0"), "powershell.exe");
  auto [ctx, cancel] = kit::WithTimeout(parent, kTaskLimit);
  try {
    system->Run(ctx, powershell, {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", command}, true);
  } catch (const std::exception& e) {
    throw kit::Wrap("the Start menu shortcut", e);
  }
  if (kit::os::Unlink(url) != 0) throw kit::SysError("remove", url, errno);
}

std::function<void()> Updater::Apply(const kit::Context& ctx) {
  std::exception_ptr err;
  auto st = Check(ctx, err);
  if (err) std::rethrow_exception(err);
  if (!st.available) throw kit::Error("already up to date");
  {
    std::lock_guard g(mu);
    if (status.applying) throw kit::Error("an update is already running");
    status.applying = true;
  }
  std::map<std::string, std::string> downloads;  // key -> temporary file not yet swapped in
  struct Done {
    Updater& u;
    std::map<std::string, std::string>& left;
    ~Done() {
      for (auto& [key, path] : left) kit::os::Unlink(path);
      std::lock_guard g(u.mu);
      u.status.applying = false;
    }
  } done{*this, downloads};

  for (const auto& [key, p] : *st.programs) {
    if (!p.update) continue;
    try {
      downloads[key] = fetch(ctx, key, p);
    } catch (const std::exception& e) {
      throw kit::Wrap(key, e);
    }
  }
  std::set<std::string> swapped;
  for (const auto& [key, p] : *st.programs) {
    if (!p.update) continue;
    try {
      swapIn(downloads[key], p.path);
    } catch (const std::exception& e) {
      throw kit::Wrap("install " + key, e);
    }
    downloads.erase(key);
    swapped.insert(key);
    log->Printf("updated {} at {}", key, p.path);
  }

  if (swapped.count("qorv-win-desktop")) {
    auto t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    {
      std::lock_guard g(mu);
      desktopUpdated = t;
    }
    kit::os::Setenv(kDesktopVar, std::to_string(t.time_since_epoch().count()));
    log->Print("updated the bots' desktop; bots that use it pick it up when they are stopped and started again");
    try {
      auto [tctx, cancel] = kit::WithTimeout(ctx, kTaskLimit);
      restartTask(tctx, "\\Quorvel\\desktop", std::chrono::seconds(1), false);
    } catch (const std::exception& e) {
      log->Printf("set up the bots' desktop: {}", e.what());
    }
  }
  if (auto app = st.programs->find("qorv-win-app"); app != st.programs->end() && app->second.install) {
    try {
      setUpWindowsApp(ctx, app->second.path);
    } catch (const std::exception& e) {
      log->Printf("set up the Quorvel window: {}", e.what());
    }
  }
  if (swapped.count("vantrel") || swapped.count("qorv-win-run")) {
    try {
      auto [tctx, cancel] = kit::WithTimeout(ctx, kTaskLimit);
      restartTask(tctx, "\\Quorvel\\vantrel", std::chrono::seconds(2), true);
    } catch (const std::exception& e) {
      log->Printf("restart vantrel: {}", e.what());
    }
  }
  if (swapped.count("qorv-base")) {
    return [this, path = st.programs->at("qorv-base").path] {
      log->Print("restarting into the new qorv-base");
      try {
        if (!replace) throw kit::Error("no restart is set up");
        replace(path);
      } catch (const std::exception& e) {
        log->Printf("restart: {}; restart the service by hand", e.what());
      }
    };
  }
  kit::os::Unsetenv(kDesktopVar);
  {
    std::lock_guard g(mu);
    status.applying = false;
  }
  std::exception_ptr ignored;
  Check(ctx, ignored);
  return nullptr;
}

void CleanUp(const std::string& executable) {
  if (executable.empty()) return;
  auto dir = kit::Dir(executable);
  for (const auto& name : {kit::Base(executable) + ".old", std::string("qorv-base.exe.old"), std::string("vantrel.exe.old"),
                           std::string("qorv-win-desktop.exe.old"), std::string("Quorvel-run.exe.old"),
                           std::string("Quorvel.exe.old")})
    kit::os::Unlink(join(dir, name));
}

}  // namespace qorv::updater
