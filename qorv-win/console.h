#pragma once
// The command line and the console face of the installer.
#include <functional>
#include <string>
#include <vector>

#include "qorv-win/engine.h"

namespace qorvwin {

extern const std::string kUsage;

// The options of the command line after the program's name. Throws an error of the kind HelpRequested ("help") for a
// request for the usage text, and kit::Error for anything else it refuses.
Options parseOptions(const std::vector<std::string>& args);

// The console question: the text and one blank, then a yes for "y" or "yes".
bool askOn(const std::string& question, const std::function<void(std::string_view)>& out,
           const std::function<bool(std::string&)>& readLine);

// The program's entry after start-up; in, out and err are the console's streams.
struct Console {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
  std::function<bool(std::string&)> readLine;  // false at the end of input
};
// Runs the command line: the wizard face (through wizard) or the console face. The exit status.
int runMain(const std::vector<std::string>& args, System& sys, const std::string& version, Console& console,
            const std::function<void()>& attachConsole,
            const std::function<int(Installer&, const Options&)>& wizard,
            const std::function<std::string(const std::string&)>& files = {});

}  // namespace qorvwin
