// qorv-win-desktop: the screen tools for bots, as an MCP server (mcp) or as the copy in the
// signed-in session that answers the others (serve).
#include <cstdio>
#include <memory>
#include <string>

#include "packages/kit/context.h"
#include "packages/kit/error.h"
#include "qorv-desktop/mcp.h"
#include "qorv-desktop/serve.h"
#include "qorv-desktop/stdio.h"
#include "qorv-desktop/texts.h"

using namespace qorv::desktop;

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "mcp";
  if (cmd == "mcp") {
    std::unique_ptr<Screen> screen;
    std::unique_ptr<Caller> caller;
    if (HasScreen()) {
      DPIAware();
      screen = SystemScreen();
      caller = std::make_unique<Tools>(*screen);
    } else {
      caller = std::make_unique<Remote>(SocketPath());
    }
    auto in = StandardInput();
    auto out = StandardOutput();
    ServeMCP(*in, *out, *caller);
    return 0;
  }
  if (cmd == "serve") {
    try {
      std::string path = SocketPath();
      DPIAware();
      auto screen = SystemScreen();
      ServeHelper(kit::Context::Background(), path, *screen);
      throw kit::Error("the listener ended");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "qorv-win-desktop: %s\n", e.what());
      return 1;
    }
  }
  std::fprintf(stderr, "%s\n", texts::kUsage);
  return 2;
}
