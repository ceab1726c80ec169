// How long `qorv-base version` takes to start and end, against /bin/true: the program's own
// start-up cost (static initialisers, linked libraries) as a ratio.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// One run with its output on /dev/null; the wall time from spawn to reaped.
double runOnce(const char* path, const std::vector<const char*>& args) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto* a : args) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, path, &fa, nullptr, argv.data(), environ) != 0) {
    std::perror(path);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  auto took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&fa);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s ended with status %d\n", path, status);
    std::exit(1);
  }
  return took;
}

// The median of n runs, after a few to warm the caches.
double median(const char* path, const std::vector<const char*>& args, int n) {
  for (int i = 0; i < 5; ++i) runOnce(path, args);
  std::vector<double> t;
  for (int i = 0; i < n; ++i) t.push_back(runOnce(path, args));
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

double baseline() {
  std::ifstream in(BASELINE_FILE);
  for (std::string line; std::getline(in, line);) {
    std::istringstream s(line);
    std::string key;
    double v;
    if (s >> key >> v && key == "ratio") return v;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 200;
  double base = median(QORV_BASE_PROGRAM, {"qorv-base", "version"}, n);
  double truth = median("/bin/true", {"true"}, n);
  double ratio = base / truth;
  double want = baseline();
  std::printf("startup: qorv-base version %.0f us, /bin/true %.0f us (median of %d)\n", base, truth, n);
  std::printf("startup: ratio %.2f, baseline %.2f, %.2fx the baseline\n", ratio, want,
              want > 0 ? ratio / want : 0.0);
  return 0;
}
