#include <string>
#include <vector>

#include "qorv-base/cmd/qorv-base/commands.h"

int main(int argc, char** argv) {
  return qorv::cmd::Main(std::vector<std::string>(argv + 1, argv + argc));
}
