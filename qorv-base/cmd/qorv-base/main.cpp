#include <cstring>
#include <string>
#include <vector>

#include "packages/kit/os/args.h"
#include "qorv-base/cmd/qorv-base/commands.h"
#include "qorv-base/internal/hostfs/svg.h"

int main(int argc, char** argv) {
  // The SVG preview's child: nothing of the daemon runs in it.
  if (argc == 2 && std::strcmp(argv[1], qorv::hostfs::kRenderSVGWord) == 0) return qorv::hostfs::RenderSVGChild();
  return qorv::cmd::Main(kit::os::Args(argc, argv));
}
