// A program for the launcher's tests on Windows (or under Wine): it counts its runs in a file,
// logs each with QORV_LAUNCHER and its working folder, and asks to be restarted (75) until the
// count reaches the limit.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int n = 0;
  {
    std::ifstream in(argv[1]);
    in >> n;
  }
  n++;
  std::ofstream(argv[1], std::ios::trunc) << n;
  const char* l = std::getenv("QORV_LAUNCHER");
  std::printf("run %d %s %s\n", n, l ? l : "-", std::filesystem::current_path().filename().string().c_str());
  return n < std::atoi(argv[2]) ? 75 : 0;
}
