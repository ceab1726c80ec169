#include "qorv-win/wizard.h"

#include "packages/kit/paths.h"
#include "packages/kit/strings.h"
#include "qorv-win/paths.h"

namespace qorvwin {

const std::string& pageName(WizardPage p) {
  static const std::string names[] = {"welcome", "options", "progress", "done"};
  return names[static_cast<int>(p)];
}

Wizard newWizard(Installer& in, const Options& opts) {
  Wizard w;
  auto at = in.sys->installed();
  w.dir = !opts.dir.empty() ? opts.dir : !at.dir.empty() ? at.dir : in.defaultDir();
  w.atBoot = opts.atBoot == "yes" || (opts.atBoot.empty() && at.atBoot);
  w.language = newLanguage(*in.sys, opts);
  w.version = in.version;
  w.installedVersion = at.version;
  w.shortcut = !opts.noShortcut;
  w.desktop = !opts.noDesktop;
  w.open = !opts.noOpen;
  w.wasAtBoot = at.atBoot;
  if (opts.gui && !opts.atBoot.empty() && in.sys->elevated()) {
    w.direct = true;
    w.page = WizardPage::progress;
  }
  return w;
}

std::string checkDir(const std::string& typed) {
#ifdef _WIN32
  return checkWindowsDir(typed);
#else
  // Away from Windows the host's own absolute paths are the install folders.
  std::string_view s = kit::TrimSpace(typed);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  s = kit::TrimSpace(s);
  if (s.empty()) throw kit::Error("Choose a folder to install into.");
  if (!s.starts_with("/")) throw kit::Error("Enter the folder's full path, such as C:\\Apps\\Quorvel.");
  return kit::CleanPath(s);
#endif
}

std::string checkWindowsDir(const std::string& typed) {
  std::string_view s = kit::TrimSpace(typed);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  s = kit::TrimSpace(s);
  if (s.empty()) throw kit::Error("Choose a folder to install into.");
  if (!IsAbsWindows(s)) throw kit::Error("Enter the folder's full path, such as C:\\Apps\\Quorvel.");
  return CleanWindows(s);
}

bool Wizard::needsAdmin(System& sys) const { return !sys.elevated() && (atBoot || wasAtBoot); }

Options Wizard::installOptions() const {
  Options o;
  o.quiet = true;
  o.noOpen = true;
  o.atBoot = atBoot ? "yes" : "no";
  o.dir = dir;
  o.noShortcut = !shortcut;
  o.noDesktop = !desktop;
  return o;
}

std::vector<std::string> Wizard::elevateArgs() const {
  std::vector<std::string> a = {"--gui", atBoot ? "--at-boot" : "--at-logon", "--dir", dir};
  if (!shortcut) a.push_back("--no-shortcut");
  if (!desktop) a.push_back("--no-desktop");
  for (auto& x : language.argument()) a.push_back(x);
  return a;
}

std::string Wizard::welcomeTitle() const {
  return language.tr(installedVersion.empty() ? "Install Quorvel" : "Update Quorvel");
}

std::string Wizard::welcomeText() const {
  auto t = language.tr(
               "Quorvel runs a crew of AI bots on this PC. Setup installs qorv-base and vantrel for your account, has "
               "them start in the background when you sign in to Windows, and installs the Quorvel app to work with "
               "your crew.") +
           "\n\n" + language.tr("No administrator is needed. Your crew, bots, and sign-in are kept in %USERPROFILE%\\.qorv.") +
           "\n\n" + language.tr("Version to install: {version}", {"version", version});
  if (!installedVersion.empty()) {
    t += "\n" + language.tr("Installed version: {version} (installing again updates it; your data stays)",
                            {"version", installedVersion});
  }
  return t;
}

std::string Wizard::doneTitle() const {
  if (err) return language.tr("Quorvel could not be installed");
  return language.tr(result.PageUp ? "Quorvel is ready" : "Quorvel is installed");
}

const std::string kSignInText =
    "Finish opens Settings > General. Under Hub, sign in with the user name and password of your account at "
    "hub.quorvel.net to connect this PC. No account yet? Create one at https://hub.quorvel.net/signup.";

std::vector<DoneStep> Wizard::doneSteps(const std::string& logDir) const {
  auto log = Join({logDir, "qorv-base.log"});
  auto& l = language;
  if (err) {
    return {{l.tr("Error"), l.text(errorText(err))},
            {l.tr("What to try"),
             l.tr("Change the options or run the installer again. If it keeps failing, send this screen and the log ({log}).",
                  {"log", log})}};
  }
  std::string startText, runningText;
  if (result.AtBoot) {
    startText = l.tr("Quorvel starts every time the computer starts, before anyone signs in.");
    runningText = l.tr(
        "Quorvel is running in the background and starts every time the computer starts, before anyone signs in. "
        "Closing the app does not stop your bots.");
  } else {
    startText = l.tr("Quorvel starts every time you sign in to Windows.");
    runningText = l.tr(
        "Quorvel is running in the background and starts every time you sign in to Windows. Closing the app does not "
        "stop your bots.");
  }
  std::vector<DoneStep> steps;
  if (result.PageUp) {
    steps.push_back({l.tr("Running"), runningText});
    if (result.SignInNeeded) {
      steps.push_back({l.tr("Sign in once"), l.tr(kSignInText)});
    } else {
      steps.push_back({l.tr("Signed in"),
                       l.tr("This PC is already connected to a Quorvel account. If asked to sign in, use the same account.")});
    }
    steps.push_back({l.tr("Bots"), l.tr("Bots work with Claude Code or Codex. If this PC has neither, the coordinator "
                                        "bot helps you connect one in your first chat.")});
  } else {
    steps.push_back({l.tr("Starts by itself"), startText});
    steps.push_back({l.tr("Still starting"),
                     l.tr("Its page has not answered yet. Open Quorvel in a minute. If it still does not open, send the "
                          "log ({log}).",
                          {"log", log})});
    if (!result.PageError.empty()) steps.push_back({l.tr("Error"), result.PageError});
  }
  std::vector<std::string> ways;
  if (shortcut) ways.push_back(l.tr("Start menu > Quorvel"));
  if (desktop) ways.push_back(l.tr("the desktop shortcut"));
  if (result.PageUp) ways.push_back(l.tr("{url} in a browser", {"url", result.page()}));
  if (ways.empty()) ways.push_back(Join({result.Dir, "Quorvel.exe"}));
  std::string again;
  for (size_t i = 0; i < ways.size(); i++) again += (i ? l.tr(", or ") : "") + ways[i];
  steps.push_back({l.tr("Open it again"), again});
  return steps;
}

std::string Wizard::doneText(const std::string& logDir) const {
  std::string out;
  for (const auto& s : doneSteps(logDir)) {
    if (!out.empty()) out += "\n\n";
    out += s.title + ": " + s.text;
  }
  return out;
}

}  // namespace qorvwin
