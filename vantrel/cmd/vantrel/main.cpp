// vantrel: the agent runner's daemon and command line.
#include <cstdio>
#include <string>
#include <vector>

#include "packages/kit/error.h"
#include "packages/kit/os/args.h"
#include "vantrel/cmd/vantrel/commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = kit::os::Args(argc, argv);
  try {
    vantrel::cmd::Run(args);
    return 0;
  } catch (const kit::Error& e) {
    std::fprintf(stderr, "vantrel: %s\n", e.what());
    return e.code() != 0 ? e.code() : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantrel: %s\n", e.what());
    return 1;
  }
}
