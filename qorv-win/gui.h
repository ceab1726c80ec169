#pragma once
// The installer's windows: the setup wizard (on a web page, or the plain one) and the remove
// questions around the uninstall.
#include "qorv-win/engine.h"

namespace qorvwin {

// Readies the process for windows (DPI awareness, the current controls' look, COM); nothing
// where windows are not native.
void prepareWindows();

int runGUI(Installer& in, const Options& opts);
int removeGUI(Installer& in, const Options& opts);
int runPlainWizard(Installer& in, const Options& opts);

}  // namespace qorvwin
