// The CPU time of `qorv-base version`, from exec to exit, against /bin/true measured in the same
// run: the program's own start-up cost (loading and relocating what it links, static
// initialisers) as a ratio.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr double goal = 3.0;

// One run with its output on /dev/null; the child's user and system CPU time in microseconds.
double runOnce(const char* path, const std::vector<const char*>& args) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto* a : args) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, path, &fa, nullptr, argv.data(), environ) != 0) {
    std::perror(path);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s ended with status %d\n", path, status);
    std::exit(1);
  }
  auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
  return us(ru.ru_utime) + us(ru.ru_stime);
}

double median(std::vector<double> t) {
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
  // Rounds alternate the two programs, so a load that comes and goes weighs on both alike.
  int rounds = argc > 1 ? std::atoi(argv[1]) : 40;
  const char* program = argc > 2 ? argv[2] : QORV_BASE_PROGRAM;
  constexpr int perRound = 25;
  for (int i = 0; i < 5; ++i) {
    runOnce(program, {"qorv-base", "version"});
    runOnce("/bin/true", {"true"});
  }
  std::vector<double> base, truth;
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < perRound; ++i) base.push_back(runOnce(program, {"qorv-base", "version"}));
    for (int i = 0; i < perRound; ++i) truth.push_back(runOnce("/bin/true", {"true"}));
  }
  double b = median(base), t = median(truth);
  double ratio = b / t;
  double want = baseline();
  std::printf("startup: qorv-base version %.0f us CPU, /bin/true %.0f us CPU (medians of %zu runs each)\n", b, t,
              base.size());
  std::printf("startup_cpu_vs_true %.2f (goal <= %.2f; baseline %.2f, %.2fx the baseline)\n", ratio, goal, want,
              want > 0 ? ratio / want : 0.0);
  return 0;
}
