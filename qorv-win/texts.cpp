// The installer's fixed texts, kept together so their bytes can be reviewed in one place.
#include "qorv-win/console.h"

namespace qorvwin {

const std::string kUsage =
    "Quorvel for Windows: installs qorv-base and vantrel for this account and\n"
    "starts them with Windows.\n"
    "\n"
    "  Quorvel-x64.exe              install, or update what is installed\n"
    "  Quorvel-x64.exe --at-boot    also start them when the computer starts,\n"
    "                               before anyone signs in (asks for administrator)\n"
    "  Quorvel-x64.exe --at-logon   start them when you sign in (the default)\n"
    "  Quorvel-x64.exe --uninstall  remove them (your data in %USERPROFILE%\\.qorv stays)\n"
    "  --dir FOLDER                 install there (default %LOCALAPPDATA%\\Programs\\Quorvel)\n"
    "  --no-shortcut                no Start menu entry\n"
    "  --no-desktop                 no desktop shortcut\n"
    "  --no-open                    do not open the page at the end\n"
    "  --quiet                      ask nothing\n"
    "  --native                     the plain setup wizard, without WebView2\n"
    "  --language TAG               the setup wizard's language (en, ko, or system)\n"
    "With no options it opens the setup wizard.\n";

}  // namespace qorvwin
