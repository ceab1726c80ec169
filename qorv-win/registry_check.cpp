// Run on Windows (or under Wine) by the tests: a round trip of the Apps entry and the language
// choice through the real registry, printed as lines the test compares.
#include <cstdio>

#include "qorv-win/system.h"

int main() {
  auto sys = qorvwin::NewSystem();
  auto show = [&](const char* when) {
    auto in = sys->installed();
    std::printf("%s: dir=%s version=%s atBoot=%d language=%s\n", when, in.dir.c_str(), in.version.c_str(), in.atBoot ? 1 : 0,
                sys->savedLanguage().c_str());
  };
  try {
    sys->removeUninstallEntry();
    show("before");
    sys->setUninstallEntry({"Quorvel", "261122-abcdef0", "Talvenor AI", "C:\\Apps\\Q & R", "x --uninstall", "C:\\q.ico", 1234, true});
    sys->saveLanguage("ko");
    show("written");
    sys->saveLanguage("");
    sys->saveLanguage("");
    show("language cleared");
    sys->removeUninstallEntry();
    sys->removeUninstallEntry();
    show("removed");
  } catch (const std::exception& e) {
    std::printf("error: %s\n", e.what());
    return 1;
  }
  return 0;
}
