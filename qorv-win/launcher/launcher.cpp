#include "qorv-win/launcher/launcher.h"

namespace quorvelrun {

bool parse(const std::vector<std::string>& argv, Command& out) {
  size_t at = 0;
  if (argv.size() >= 2 && argv[0] == "--log") {
    out.log = argv[1];
    at = 2;
  }
  if (at >= argv.size() || argv[at].empty()) return false;
  out.program = argv[at];
  out.args.assign(argv.begin() + static_cast<long>(at) + 1, argv.end());
  return true;
}

}  // namespace quorvelrun
