#pragma once
// The state that both setup wizards share, and the texts of their first and last pages.
#include <exception>
#include <string>
#include <vector>

#include "qorv-win/engine.h"
#include "qorv-win/language.h"

namespace qorvwin {

enum class WizardPage { welcome = 0, options = 1, progress = 2, done = 3 };
// "welcome", "options", "progress", "done".
const std::string& pageName(WizardPage p);

struct DoneStep {
  std::string title;
  std::string text;
  bool operator==(const DoneStep&) const = default;
};

struct Wizard {
  WizardPage page = WizardPage::welcome;
  std::string installedVersion;
  std::string version;
  std::string dir;
  bool atBoot = false;
  bool shortcut = true;
  bool desktop = true;
  bool open = true;
  bool direct = false;
  bool wasAtBoot = false;
  InstallResult result;
  std::exception_ptr err;
  Language language;

  Options installOptions() const;
  std::vector<std::string> elevateArgs() const;
  bool needsAdmin(System& sys) const;
  std::string welcomeTitle() const;
  std::string welcomeText() const;
  std::string doneTitle() const;
  std::vector<DoneStep> doneSteps(const std::string& logDir) const;
  std::string doneText(const std::string& logDir) const;
};

Wizard newWizard(Installer& in, const Options& opts);
// The typed folder in its clean form; throws with a catalog key as the text.
std::string checkDir(const std::string& typed);
// The same by Windows' rules (a drive or a share), whatever system this is.
std::string checkWindowsDir(const std::string& typed);

// The hub's address as the done page names it.
extern const std::string kSignInText;

}  // namespace qorvwin
