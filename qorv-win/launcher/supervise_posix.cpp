// The launcher's promise on Linux, where there is no job object: the launcher stays a plain
// waiting parent, and a keeper process below it runs the loop. Both are child subreapers, so
// nothing the program starts can leave their tree. When the launcher ends, by any signal, the
// keeper sees its lifeline close and kills everything below itself; when the keeper is killed,
// the program gets its parent-death signal and the launcher kills what is left. Where a cgroup
// can be made, the keeper's tree also lives in one, which catches even a process that was
// handed to another parent.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qorv-win/launcher/launcher.h"

extern char** environ;

namespace quorvelrun {
namespace {

// Creates the folder's missing parents owner-only.
bool makeDirs(const std::string& dir) {
  if (dir.empty()) return true;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !makeDirs(dir.substr(0, slash))) return false;
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string folderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The log for one run, rotated when it grew past the limit; -1 when it cannot be had.
int openLog(const std::string& path) {
  if (!makeDirs(folderOf(path))) return -1;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && st.st_size > kLogLimit) {
    std::string old = path + ".old";
    ::unlink(old.c_str());
    ::rename(path.c_str(), old.c_str());
  }
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

// Every process whose chain of parents reaches root.
std::vector<pid_t> descendants(pid_t root) {
  std::map<pid_t, pid_t> parent;
  if (DIR* d = ::opendir("/proc")) {
    while (auto* e = ::readdir(d)) {
      char* end;
      long pid = std::strtol(e->d_name, &end, 10);
      if (*end || pid <= 0) continue;
      std::string path = std::string("/proc/") + e->d_name + "/stat";
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char buf[512];
      auto n = ::read(fd, buf, sizeof buf - 1);
      ::close(fd);
      if (n <= 0) continue;
      buf[n] = 0;
      // "pid (name) state ppid ...": the name may hold anything, so read after its last ')'.
      char* close = std::strrchr(buf, ')');
      if (!close) continue;
      char state;
      long ppid;
      if (std::sscanf(close + 1, " %c %ld", &state, &ppid) == 2) parent[static_cast<pid_t>(pid)] = static_cast<pid_t>(ppid);
    }
    ::closedir(d);
  }
  std::vector<pid_t> out;
  for (auto [pid, pp] : parent) {
    for (int hops = 0; pp > 1 && hops < 4096; hops++) {
      if (pp == root) {
        out.push_back(pid);
        break;
      }
      auto it = parent.find(pp);
      if (it == parent.end()) break;
      pp = it->second;
    }
  }
  return out;
}

// Kills everything below this process and reaps it, until nothing is left.
void killTree() {
  for (int pass = 0; pass < 1000; pass++) {
    auto all = descendants(::getpid());
    for (pid_t p : all) ::kill(p, SIGKILL);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (all.empty()) return;
    ::usleep(10000);
  }
}

// A cgroup of the keeper's own below the one it runs in, where the unified hierarchy lets us
// make one: everything in it can be killed at once, also what left the tree. Empty otherwise.
std::string ownCgroup() {
  int fd = ::open("/proc/self/cgroup", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buf[4096];
  auto n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return "";
  std::string text(buf, static_cast<size_t>(n)), path;
  for (size_t at = 0; at < text.size();) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, 3, "0::") == 0) path = text.substr(at + 3, end - at - 3);
    at = end + 1;
  }
  struct stat st;
  if (path.empty() || ::stat("/sys/fs/cgroup/cgroup.controllers", &st) != 0) return "";
  std::string dir = "/sys/fs/cgroup" + (path == "/" ? "" : path) + "/quorvel-run-" + std::to_string(::getpid());
  if (::mkdir(dir.c_str(), 0755) != 0) return "";
  int procs = ::open((dir + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
  std::string pid = std::to_string(::getpid());
  bool moved = procs >= 0 && ::write(procs, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
  if (procs >= 0) ::close(procs);
  if (!moved) {
    ::rmdir(dir.c_str());
    return "";
  }
  return dir;
}

// Kills every process of the cgroup but the caller, when the kernel can.
void killCgroup(const std::string& dir) {
  if (dir.empty()) return;
  int fd = ::open((dir + "/cgroup.kill").c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  // cgroup.kill would end the keeper too, so the keeper leaves for its parent's cgroup first.
  std::string parent = dir.substr(0, dir.find_last_of('/')) + "/cgroup.procs";
  int p = ::open(parent.c_str(), O_WRONLY | O_CLOEXEC);
  std::string pid = std::to_string(::getpid());
  bool left = p >= 0 && ::write(p, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
  if (p >= 0) ::close(p);
  if (left) (void)!::write(fd, "1", 1);
  ::close(fd);
}

// The program with QORV_LAUNCHER=1 in place of any inherited value.
std::vector<std::string> environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    if (std::strncmp(*e, "QORV_LAUNCHER=", 14) != 0) env.emplace_back(*e);
  }
  env.emplace_back("QORV_LAUNCHER=1");
  return env;
}

class Keeper {
 public:
  Keeper(const Command& c, int lifeline) : c_(c), lifeline_(lifeline), cgroup_(ownCgroup()) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    sigfd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  }

  [[noreturn]] void loop() {
    for (;;) {
      int status = runOnce();
      if (status == 0) end(0);
      if (status == kRestartNow) continue;
      wait(std::chrono::seconds(kPauseSeconds), -1);
    }
  }

 private:
  // Starts the program and waits for it; its status, or kStartFailed when it could not start.
  int runOnce() {
    int out = c_.log.empty() ? -1 : openLog(c_.log);
    if (out < 0) out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
      if (out >= 0) ::close(out);
      return kStartFailed;
    }
    auto env = environment();
    std::string exe = c_.program;
    if (exe.find('/') != std::string::npos && exe[0] != '/') {
      char cwd[4096];
      if (::getcwd(cwd, sizeof cwd)) exe = std::string(cwd) + "/" + exe;
    }
    std::vector<std::string> argvS = {c_.program};
    argvS.insert(argvS.end(), c_.args.begin(), c_.args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argvS) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string dir = folderOf(exe);
    pid_t self = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != self) ::_exit(127);
      ::setpgid(0, 0);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      int in = ::open("/dev/null", O_RDONLY);
      if (in >= 0) ::dup2(in, 0);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      int e = 0;
      if (!dir.empty() && ::chdir(dir.c_str()) != 0) e = errno;
      if (e == 0) {
        environ = envp.data();
        ::execvp(exe.c_str(), argv.data());
        e = errno;
      }
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    ::close(report[1]);
    if (out >= 0) ::close(out);
    if (pid < 0) {
      ::close(report[0]);
      return kStartFailed;
    }
    int e = 0;
    ssize_t n;
    while ((n = ::read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    int status = wait(std::chrono::milliseconds(-1), pid);
    return n == sizeof e ? kStartFailed : status;
  }

  // Reaps children (the program and orphans below it) until pid ends or d has passed (no limit
  // when negative). Ends everything when the lifeline closes. pid's status, or -1.
  int wait(std::chrono::milliseconds d, pid_t pid) {
    auto until = std::chrono::steady_clock::now() + d;
    for (;;) {
      for (;;) {
        int st;
        pid_t r = ::waitpid(-1, &st, WNOHANG);
        if (r <= 0) break;
        if (r == pid) {
          if (WIFEXITED(st)) return WEXITSTATUS(st);
          if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
          return -1;
        }
      }
      int timeout = -1;
      if (d.count() >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return -1;
        timeout = static_cast<int>(left.count());
      }
      pollfd fds[2] = {{lifeline_, POLLIN, 0}, {sigfd_, POLLIN, 0}};
      int r = ::poll(fds, sigfd_ >= 0 ? 2 : 1, sigfd_ >= 0 ? timeout : (timeout < 0 ? 200 : std::min(timeout, 200)));
      if (r < 0 && errno != EINTR) end(3);
      if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) end(0);  // the launcher is gone
      if (r > 0 && (fds[1].revents & POLLIN)) {
        signalfd_siginfo info;
        while (::read(sigfd_, &info, sizeof info) == sizeof info) {
        }
      }
    }
  }

  [[noreturn]] void end(int status) {
    killCgroup(cgroup_);
    killTree();
    if (!cgroup_.empty()) ::rmdir(cgroup_.c_str());
    ::_exit(status);
  }

  const Command& c_;
  int lifeline_;
  std::string cgroup_;
  int sigfd_ = -1;
};

}  // namespace

int supervise(const Command& c) {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 3;
  int lifeline[2];
  if (::pipe2(lifeline, O_CLOEXEC) != 0) return 3;
  pid_t keeper = ::fork();
  if (keeper < 0) return 3;
  if (keeper == 0) {
    ::close(lifeline[1]);
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) ::_exit(3);
    Keeper(c, lifeline[0]).loop();
  }
  ::close(lifeline[0]);
  int st = 0;
  while (::waitpid(keeper, &st, 0) < 0) {
    if (errno != EINTR) return 3;
  }
  // Whatever the keeper left behind (it was killed, say) came up to us; it goes too.
  killTree();
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  return 3;
}

}  // namespace quorvelrun
