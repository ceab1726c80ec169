#include "qorv-win/gui.h"

#include "qorv-win/language.h"
#include "qorv-win/setup.h"
#include "qorv-win/window/window.h"

namespace qorvwin {

namespace {

int box(const Language& lang, const std::string& text, unsigned flags) {
  return window::MessageBox(nullptr, text, lang.tr("Quorvel Setup"), flags);
}

}  // namespace

int removeGUI(Installer& in, const Options& opts) {
  Language lang = newLanguage(*in.sys, opts);
  if (!opts.quiet) {
    int answer = box(lang,
                     lang.tr("Remove Quorvel from this computer?\n\nYour crew, bots, and sign-in (%USERPROFILE%\\.qorv) "
                             "are not deleted."),
                     window::kYesNoQuestion);
    if (answer != window::kAnswerYes) return 0;
  }
  std::string said;
  in.out = [&said](std::string_view s) { said += s; };
  std::vector<std::string> extra = {"--gui", "--quiet"};
  for (const auto& a : lang.argument()) extra.push_back(a);
  try {
    in.uninstall(extra, opts);
  } catch (const std::exception& e) {
    box(lang, lang.tr("Quorvel could not be removed: {error}", {"error", lang.text(e.what())}), window::kIconError);
    return 1;
  }
  // An elevated copy took over and reports for itself.
  if (said.find("administrator rights") != std::string::npos) return 0;
  box(lang, lang.tr("Quorvel was removed. Your crew, bots, and sign-in are still in %USERPROFILE%\\.qorv."),
      window::kIconInformation);
  return 0;
}

int runGUI(Installer& in, const Options& opts) {
  prepareWindows();
  if (opts.uninstall || in.isRemover()) return removeGUI(in, opts);
  Language lang = newLanguage(*in.sys, opts);
  try {
    in.sys->check();
  } catch (const std::exception& e) {
    box(lang, lang.text(e.what()), window::kIconError);
    return 1;
  }
  if (!opts.native) {
    std::string version;
    try {
      version = window::RuntimeVersion();
    } catch (const std::exception&) {
      version.clear();
    }
    if (!version.empty()) return runSetupView(in, opts);
  }
  return runPlainWizard(in, opts);
}

}  // namespace qorvwin
