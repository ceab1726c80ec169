// Quorvel-x64.exe, and in the install folder Quorvel-remove.exe.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "qorv-win/console.h"
#include "qorv-win/gui.h"
#include "qorv-win/language.h"
#include "qorv-win/wizard.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "qorv-win/win32.h"
#endif

extern const char* const QORV_VERSION_TEXT;

namespace qorvwin {
int wizardMain(Installer& in, const Options& opts) { return runGUI(in, opts); }
}  // namespace qorvwin

int main(int argc, char** argv) {
  using namespace qorvwin;
  std::vector<std::string> args;
#ifdef _WIN32
  args = win32::commandLineArgs();
#else
  for (int i = 1; i < argc; i++) args.emplace_back(argv[i]);
#endif
  (void)argc;
  (void)argv;
  catalog();
  auto sys = NewSystem();
  Console console{
      .out = [](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stdout), std::fflush(stdout); },
      .err = [](std::string_view s) { std::fwrite(s.data(), 1, s.size(), stderr), std::fflush(stderr); },
      .readLine = [](std::string& line) { return static_cast<bool>(std::getline(std::cin, line)); },
  };
  auto attach = [] {
#ifdef _WIN32
    win32::attachConsole();
    // The texts are written as they are, line feeds and all.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
  };
  return runMain(args, *sys, QORV_VERSION, console, attach, wizardMain);
}
