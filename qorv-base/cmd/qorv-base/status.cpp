// qorv-base status: whether the daemon and the runner answer, and where the page is.
#include <cstdio>
#include <string>

#include "packages/kit/context.h"
#include "packages/kit/error.h"
#include "packages/kit/task.h"
#include "packages/pageinfo/pageinfo.h"
#include "qorv-base/cmd/qorv-base/commands.h"
#include "qorv-base/cmd/qorv-base/flags.h"
#include "qorv-base/internal/client/client.h"
#include "qorv-base/internal/paths/paths.h"

namespace qorv::cmd {

void statusCommand(const Args& args) {
  if (!args.empty()) throw kit::Error("status takes no arguments");
  auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), std::chrono::seconds(10));
  auto c = dial();
  auto health = c.Health(ctx);
  auto member = [&](const char* k) {
    auto it = health.find(k);
    return it == health.end() ? std::string() : it->second;
  };
  std::string out = "qorv-base: " + member("qorvBase") + "\nvantrel: " + member("vantrel") + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  kit::IgnoreFailure("a page that is missing, failed or does not prove itself is simply not shown", [&] {
    std::string url = pageinfo::Find(ctx, paths::PageFile(paths::ListenEndpoint()));
    std::string line = "page: " + url + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  });
}

}  // namespace qorv::cmd
