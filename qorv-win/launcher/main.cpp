#include "qorv-win/launcher/launcher.h"

#ifdef _WIN32
#include "qorv-win/launcher/args_windows.h"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  args = quorvelrun::commandLineArgs();
#else
  for (int i = 1; i < argc; i++) args.emplace_back(argv[i]);
#endif
  quorvelrun::Command c;
  if (!quorvelrun::parse(args, c)) return 2;
  return quorvelrun::supervise(c);
}
