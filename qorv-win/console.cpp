#include "qorv-win/console.h"

#include <cctype>

#include "packages/kit/strings.h"

namespace qorvwin {
namespace {

}  // namespace

Options parseOptions(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); i++) {
    std::string form = kit::ToLowerASCII(args[i]);
    size_t strip = form.find_first_not_of("-/");
    form = strip == std::string::npos ? "" : form.substr(strip);
    auto value = [&](const char* missing) {
      if (i + 1 >= args.size() || kit::TrimSpace(args[i + 1]).empty()) throw kit::Error(missing, kit::ErrorKind::Invalid);
      return args[++i];
    };
    if (form == "?" || form == "h" || form == "help") throw kit::Error("help", kit::ErrorKind::HelpRequested);
    if (form == "q" || form == "y" || form == "yes" || form == "quiet") o.quiet = true;
    else if (form == "dir") o.dir = value("--dir needs a folder");
    else if (form == "gui") o.gui = true;
    else if (form == "native") o.native = o.gui = true;
    else if (form == "at-boot") o.atBoot = "yes";
    else if (form == "at-logon") o.atBoot = "no";
    else if (form == "no-open") o.noOpen = true;
    else if (form == "no-start") o.noStart = true;
    else if (form == "no-desktop") o.noDesktop = true;
    else if (form == "no-shortcut") o.noShortcut = true;
    else if (form == "uninstall") o.uninstall = true;
    else if (form == "language") o.language = value("--language needs a language, such as en or ko, or system");
    else throw kit::Error("unknown option " + args[i], kit::ErrorKind::Invalid);
  }
  return o;
}

bool askOn(const std::string& question, const std::function<void(std::string_view)>& out,
           const std::function<bool(std::string&)>& readLine) {
  out(question + " ");
  std::string line;
  if (!readLine(line)) return false;
  auto a = kit::ToLowerASCII(kit::TrimSpace(line));
  return a == "y" || a == "yes";
}

int runMain(const std::vector<std::string>& args, System& sys, const std::string& version, Console& console,
            const std::function<void()>& attachConsole, const std::function<int(Installer&, const Options&)>& wizard,
            const std::function<std::string(const std::string&)>& files) {
  Options opts;
  std::exception_ptr failed;
  bool help = false;
  try {
    opts = parseOptions(args);
  } catch (const kit::Error& e) {
    if (e.kind() == kit::ErrorKind::HelpRequested) help = true;
    else failed = std::current_exception();
  }
  if (!help && !failed && (args.empty() || opts.gui)) {
    Installer in;
    in.sys = &sys;
    in.out = [](std::string_view) {};
    in.ask = [](const std::string&) { return false; };
    in.version = version;
    in.files = files;
    return wizard(in, opts);
  }
  attachConsole();
  if (help) {
    console.out(kUsage);
    return 0;
  }
  Installer in;
  in.sys = &sys;
  in.out = console.out;
  in.ask = [&](const std::string& q) { return askOn(q, console.out, console.readLine); };
  in.version = version;
  in.files = files;
  if (!failed) {
    try {
      std::vector<std::string> extra = {"--quiet"};
      if (opts.noStart) extra.push_back("--no-start");
      bool remove = opts.uninstall;
      bool remover = in.isRemover();
      if (!remove && remover) {
        remove = opts.quiet || in.ask("Remove Quorvel from this computer? Your data stays. [y/N]");
        if (!remove) {
          in.say("Nothing was changed. To update, use the Updates button on the page, or a new installer from the hub.");
        }
      }
      if (remove) {
        in.uninstall(extra, opts);
      } else if (!remover) {
        in.install(extra, opts);
      }
    } catch (const std::exception&) {
      failed = std::current_exception();
    }
  }
  if (failed) console.err("Quorvel: " + errorText(failed) + "\n");
  if (!opts.quiet) {
    console.out("\nPress Enter to close. ");
    std::string line;
    console.readLine(line);
  }
  return failed ? 1 : 0;
}

}  // namespace qorvwin
