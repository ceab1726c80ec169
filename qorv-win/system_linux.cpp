// The system layer on Linux: the registry is a JSON file of typed values, the Windows tools are
// the programs of those names under SystemRoot (tests put fakes there), and processes are real.
#include <boost/json.hpp>
#include <fcntl.h>
#include <iconv.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "packages/kit/context.h"
#include "packages/kit/fd.h"
#include "packages/kit/files.h"
#include "packages/kit/http/client.h"
#include "packages/kit/task.h"
#include "packages/kit/proc/process.h"
#include "packages/kit/strings.h"
#include "packages/pageinfo/pageinfo.h"
#include "qorv-win/files.h"
#include "qorv-win/paths.h"
#include "qorv-win/system.h"

extern char** environ;

namespace qorvwin {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string home() {
  if (auto h = env("HOME"); !h.empty()) return h;
  if (auto* pw = ::getpwuid(::getuid())) return pw->pw_dir;
  return "";
}

bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n < 0 || i + n >= s.size()) return false;
    for (int k = 1; k <= n; k++) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n + 1;
  }
  return true;
}

std::vector<std::string> localeLanguages() {
  std::vector<std::string> raw;
  for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto s = env(v); !s.empty()) {
      raw.push_back(s);
      break;
    }
  }
  if (auto list = env("LANGUAGE"); !list.empty()) {
    std::vector<std::string> l;
    size_t at = 0;
    while (at <= list.size()) {
      auto end = list.find(':', at);
      if (end == std::string::npos) end = list.size();
      if (end > at) l.push_back(list.substr(at, end - at));
      at = end + 1;
    }
    raw.insert(raw.begin(), l.begin(), l.end());
  }
  std::vector<std::string> out;
  for (auto s : raw) {
    s = s.substr(0, s.find_first_of(".@"));
    if (s.empty() || s == "C" || s == "POSIX") continue;
    for (auto& c : s) c = c == '_' ? '-' : c;
    out.push_back(s);
  }
  return out;
}

// The registry of the current user: keys to values, each value {"type": ..., "value": ...}.
class Registry {
 public:
  explicit Registry(std::string path) : path_(std::move(path)) {}

  boost::json::object load() const {
    if (!fileExists(path_)) return {};
    auto v = boost::json::parse(readFile(path_));
    return v.as_object();
  }
  void save(const boost::json::object& o) const { kit::WriteFileAtomic(path_, boost::json::serialize(o)); }

  static const boost::json::value* value(const boost::json::object& o, std::string_view key, std::string_view name,
                                         std::string_view type) {
    auto* k = o.if_contains(key);
    if (!k || !k->is_object()) return nullptr;
    auto* v = k->as_object().if_contains(name);
    if (!v || !v->is_object()) return nullptr;
    auto* t = v->as_object().if_contains("type");
    if (!t || !t->is_string() || t->get_string() != type) return nullptr;
    return v->as_object().if_contains("value");
  }
  static void put(boost::json::object& o, std::string_view key, std::string_view name, std::string_view type,
                  boost::json::value v) {
    auto& k = o[key];
    if (!k.is_object()) k = boost::json::object();
    k.as_object()[name] = boost::json::object{{"type", type}, {"value", std::move(v)}};
  }

 private:
  std::string path_;
};

std::string hive(std::string_view key) { return "HKEY_CURRENT_USER\\" + std::string(key); }

std::vector<char*> argvOf(const std::string& program, const std::vector<std::string>& args, std::vector<std::string>& keep) {
  keep = {program};
  keep.insert(keep.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : keep) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

std::string startError(const std::string& program, int err) { return "fork/exec " + program + ": " + kit::ErrnoText(err); }

// In a forked child: its own session, standard streams on /dev/null, then the program. A failed
// exec reports its errno on report.
[[noreturn]] void execInSession(const std::string& program, std::vector<char*>& argv, int report) {
  ::setsid();
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  ::execv(program.c_str(), argv.data());
  int e = errno;
  (void)!::write(report, &e, sizeof e);
  ::_exit(127);
}

// The errno a child reported on the close-on-exec pipe before its exec failed; 0 once the exec
// has happened.
int execError(int report) {
  int e = 0;
  ssize_t n = kit::ReadSome(report, &e, sizeof e);
  ::close(report);
  return n == sizeof e ? e : 0;
}

// Forks with a close-on-exec pipe on which the child reports a failed exec of program.
pid_t forkReporting(const std::string& program, int report[2]) {
  if (::pipe2(report, O_CLOEXEC) != 0) throw kit::Error(startError(program, errno));
  pid_t p = ::fork();
  if (p < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    throw kit::Error(startError(program, e));
  }
  return p;
}

// Starts a program that outlives us: its own session, reparented at once, standard streams on
// /dev/null. Only a failure to start it is an error.
void spawnDetached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> keep;
  auto argv = argvOf(program, args, keep);
  int report[2];
  pid_t mid = forkReporting(program, report);
  if (mid == 0) {
    pid_t child = ::fork();
    if (child == 0) execInSession(program, argv, report[1]);
    ::_exit(child < 0 ? 1 : 0);
  }
  ::close(report[1]);
  int status = 0;
  kit::RetryEINTR([&] { return ::waitpid(mid, &status, 0); });
  if (int e = execError(report[0])) throw kit::Error(startError(program, e));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw kit::Error(startError(program, EAGAIN));
}

std::string commOf(pid_t pid) {
  std::string c;
  kit::IgnoreFailure("a process that has just ended has no name to read", [&] {
    c = std::string(kit::TrimSpace(readFile("/proc/" + std::to_string(pid) + "/comm")));
  });
  return c;
}

// Runs the elevating program (pkexec) with the program and its arguments and waits until it has
// either become the program, which it does in its own place once the rights are given, or
// ended. It stays our child meanwhile: pkexec refuses to serve a parent that has gone.
void startElevated(const std::string& elevator, const std::vector<std::string>& args) {
  std::vector<std::string> keep;
  auto argv = argvOf(elevator, args, keep);
  int report[2];
  pid_t child = forkReporting(elevator, report);
  if (child == 0) execInSession(elevator, argv, report[1]);
  ::close(report[1]);
  if (int e = execError(report[0])) {
    kit::RetryEINTR([&] { return ::waitpid(child, nullptr, 0); });
    throw kit::Error(startError(elevator, e));
  }
  // The name the kernel gives a process is the start of its program's file name.
  std::string asking = kit::Base(elevator).substr(0, 15);
  for (;;) {
    int st = 0;
    pid_t r = kit::RetryEINTR([&] { return ::waitpid(child, &st, WNOHANG); });
    if (r == child) {
      kit::proc::ExitStatus status{.exited = WIFEXITED(st), .code = WIFEXITED(st) ? WEXITSTATUS(st) : WTERMSIG(st)};
      if (status.Success()) return;
      throw kit::Error(kit::Base(elevator) + ": " + status.String());
    }
    if (r < 0) throw kit::SysError("wait", elevator, errno);
    if (auto now = commOf(child); !now.empty() && now != asking) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

class LinuxSystem : public System {
 public:
  std::string appData() override {
    if (auto a = env("APPDATA"); !a.empty()) return a;
    if (auto x = env("XDG_CONFIG_HOME"); !x.empty()) return x;
    auto h = home();
    return h.empty() ? "" : Join({h, ".config"});
  }

  std::string localAppData() override {
    if (auto a = env("LOCALAPPDATA"); !a.empty()) return a;
    if (auto x = env("XDG_CACHE_HOME"); !x.empty()) return x;
    auto h = home();
    return h.empty() ? "" : Join({h, ".cache"});
  }

  // Every Linux that builds this is recent enough.
  void check() override {}

  std::string desktopDir() override {
    auto d = env("XDG_DESKTOP_DIR");
    if (d.empty() && !home().empty()) d = Join({home(), "Desktop"});
    std::error_code ec;
    return !d.empty() && std::filesystem::is_directory(d, ec) ? d : "";
  }

  std::string user() override {
    auto* pw = ::getpwuid(::geteuid());
    if (!pw) throw kit::Error("user: unknown userid " + std::to_string(::geteuid()));
    char host[256] = {0};
    if (::gethostname(host, sizeof host - 1) != 0) throw kit::Error("hostname: " + kit::ErrnoText(errno));
    return std::string(host) + "\\" + pw->pw_name;
  }

  // Administrator rights here are root's, granted to this account by pkexec or sudo.
  bool elevated() override { return ::geteuid() == 0 && (!env("PKEXEC_UID").empty() || !env("SUDO_UID").empty()); }

  void elevate(const std::vector<std::string>& args) override {
    auto exe = executable();
    std::string pkexec;
    try {
      pkexec = kit::proc::LookPath("pkexec");
    } catch (const std::exception& e) {
      throw kit::Error(std::string("administrator rights were not given (") + e.what() +
                       "); run it again without --at-boot to start Quorvel at sign-in instead");
    }
    std::vector<std::string> a = {exe};
    a.insert(a.end(), args.begin(), args.end());
    try {
      startElevated(pkexec, a);
    } catch (const std::exception& e) {
      throw kit::Error(std::string("administrator rights were not given (") + e.what() +
                       "); run it again without --at-boot to start Quorvel at sign-in instead");
    }
  }

  std::string executable() override {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw kit::Error("readlink /proc/self/exe: " + kit::ErrnoText(ec.value()));
    return p.string();
  }

  Installed installed() override {
    try {
      auto o = registry().load();
      Installed in;
      auto key = hive(kUninstallKey);
      if (auto* v = Registry::value(o, key, "InstallLocation", "REG_SZ"); v && v->is_string()) in.dir = v->get_string();
      if (auto* v = Registry::value(o, key, "DisplayVersion", "REG_SZ"); v && v->is_string()) in.version = v->get_string();
      if (auto* v = Registry::value(o, key, "QuorvelAtBoot", "REG_DWORD"); v && v->is_int64()) in.atBoot = v->as_int64() == 1;
      return in;
    } catch (const std::exception&) {
      return {};
    }
  }

  void setUninstallEntry(const UninstallEntry& e) override {
    auto r = registry();
    auto o = r.load();
    auto key = hive(kUninstallKey);
    o[key] = boost::json::object();
    for (auto [name, v] : {std::pair{"DisplayName", &e.DisplayName}, {"DisplayVersion", &e.DisplayVersion},
                           {"Publisher", &e.Publisher}, {"InstallLocation", &e.InstallLocation},
                           {"UninstallString", &e.UninstallString}, {"DisplayIcon", &e.DisplayIcon}}) {
      Registry::put(o, key, name, "REG_SZ", boost::json::string(*v));
    }
    Registry::put(o, key, "NoModify", "REG_DWORD", 1);
    Registry::put(o, key, "NoRepair", "REG_DWORD", 1);
    Registry::put(o, key, "EstimatedSize", "REG_DWORD", e.EstimatedSizeKB);
    Registry::put(o, key, "QuorvelAtBoot", "REG_DWORD", e.AtBoot ? 1 : 0);
    r.save(o);
  }

  void removeUninstallEntry() override {
    auto r = registry();
    auto o = r.load();
    o.erase(hive(kSettingsKey));
    o.erase(hive(kUninstallKey));
    r.save(o);
  }

  std::string savedLanguage() override {
    try {
      auto o = registry().load();
      auto* v = Registry::value(o, hive(kSettingsKey), "Language", "REG_SZ");
      return v && v->is_string() ? std::string(v->get_string()) : "";
    } catch (const std::exception&) {
      return "";
    }
  }

  void saveLanguage(const std::string& tag) override {
    auto r = registry();
    auto o = r.load();
    auto key = hive(kSettingsKey);
    if (!o[key].is_object()) o[key] = boost::json::object();
    if (tag.empty()) o[key].as_object().erase("Language");
    else Registry::put(o, key, "Language", "REG_SZ", boost::json::string(tag));
    r.save(o);
  }

  std::vector<std::string> systemLanguages() override { return localeLanguages(); }

  std::string schtasks() override { return system32("schtasks.exe"); }
  std::string taskkill() override { return system32("taskkill.exe"); }
  std::string powershell() override { return Join({systemRoot(), "System32", "WindowsPowerShell", "v1.0", "powershell.exe"}); }

  std::string run(const std::string& program, const std::vector<std::string>& args) override {
    std::vector<std::string> keep;
    auto argv = argvOf(program, args, keep);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw RunError(startError(program, errno), "");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    pid_t pid;
    int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      throw RunError(startError(program, rc), "");
    }
    std::string raw;
    char buf[8192];
    for (;;) {
      auto n = kit::ReadSome(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      raw.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    kit::RetryEINTR([&] { return ::waitpid(pid, &status, 0); });
    auto out = consoleText(raw);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return out;
    if (WIFEXITED(status)) throw RunError("exit status " + std::to_string(WEXITSTATUS(status)), out);
    throw RunError(std::string("signal: ") + ::strsignal(WTERMSIG(status)), out);
  }

  void start(const std::string& program, const std::vector<std::string>& args) override { spawnDetached(program, args); }

  void startAsUser(const std::string& program) override { spawnDetached(Join({systemRoot(), "explorer.exe"}), {program}); }

  void open(const std::string& address) override {
    if (elevated()) spawnDetached(Join({systemRoot(), "explorer.exe"}), {address});
    else spawnDetached(system32("rundll32.exe"), {"url.dll,FileProtocolHandler", address});
  }

  // Waits for this process to end, then removes the remover and the emptied folder; the paths
  // reach the shell as arguments, never as script text.
  void removeLater(const std::string& folder) override {
    static constexpr const char* script =
        "i=0; while [ $i -lt 150 ] && kill -0 \"$3\" 2>/dev/null; do sleep 2; i=$((i+1)); done; "
        "rm -f -- \"$1\" && rmdir -- \"$2\" 2>/dev/null; exit 0";
    spawnDetached("/bin/sh", {"-c", script, "sh", Join({folder, "Quorvel-remove.exe"}), folder,
                              std::to_string(::getpid())});
  }

  std::vector<int64_t> processes(const std::string& folder, const std::string& image) override {
    std::vector<int64_t> out;
    auto want = Clean(Join({folder, image}));
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
      auto name = it->path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code e2;
      auto exe = std::filesystem::read_symlink(it->path() / "exe", e2).string();
      if (e2) continue;
      if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
      struct stat st;
      if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != ::geteuid()) continue;
      if (exe == want && std::stoll(name) != ::getpid()) out.push_back(std::stoll(name));
    }
    return out;
  }

  std::string waitPage(const std::string& pageFile, std::chrono::milliseconds limit) override {
    auto deadline = kit::Clock::now() + limit;
    std::exception_ptr last;
    for (;;) {
      try {
        auto [ctx, cancel] = kit::WithDeadline(kit::Context::Background(), deadline);
        return pageinfo::Find(ctx, pageFile);
      } catch (const std::exception&) {
        if (!(last && kit::Clock::now() >= deadline)) last = std::current_exception();
      }
      auto now = kit::Clock::now();
      if (now >= deadline) std::rethrow_exception(last);
      std::this_thread::sleep_for(std::min<kit::Clock::duration>(std::chrono::seconds(1), deadline - now));
      if (kit::Clock::now() >= deadline) std::rethrow_exception(last);
    }
  }

  bool signInNeeded(const std::string& page) override {
    try {
      auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), std::chrono::seconds(3));
      kit::http::ClientOptions o;
      o.keepAlive = false;
      kit::http::Client c(o);
      auto a = c.Get(ctx, page + "/v1/session");
      auto body = a.ReadAll(4096);
      a.Close();
      return loginMissing(body);
    } catch (const std::exception&) {
      return false;
    }
  }

 private:
  Registry registry() { return Registry(Join({appData(), "qorv-win", "registry.json"})); }
};

}  // namespace

std::string consoleText(std::string_view raw) {
  if (raw.empty() || validUTF8(raw)) return std::string(raw);
  // The console code page of the person's language: 949 for Korean, else the US one.
  auto langs = localeLanguages();
  const char* from = !langs.empty() && langs[0].starts_with("ko") ? "CP949" : "CP437";
  iconv_t cd = ::iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(raw);
  std::string in(raw), out(raw.size() * 4 + 16, '\0');
  char* ip = in.data();
  char* op = out.data();
  size_t il = in.size(), ol = out.size();
  size_t rc = ::iconv(cd, &ip, &il, &op, &ol);
  ::iconv_close(cd);
  if (rc == static_cast<size_t>(-1) || op == out.data()) return std::string(raw);
  out.resize(static_cast<size_t>(op - out.data()));
  return out;
}

std::unique_ptr<System> NewSystem() { return std::make_unique<LinuxSystem>(); }

}  // namespace qorvwin
