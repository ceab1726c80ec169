#include "qorv-win/gui.h"
#include "qorv-win/language.h"
#include "qorv-win/window/window.h"

namespace qorvwin {

void prepareWindows() {}

// The plain wizard's controls exist only as Win32 windows, which this build has not got.
int runPlainWizard(Installer& in, const Options& opts) {
  Language lang = newLanguage(*in.sys, opts);
  window::MessageBox(nullptr,
                     lang.tr("The setup window could not be opened: {error}",
                             {"error", "this build has no plain setup window; run Quorvel-x64.exe --help for the console installer"}),
                     lang.tr("Quorvel Setup"), window::kIconError);
  return 1;
}

}  // namespace qorvwin
