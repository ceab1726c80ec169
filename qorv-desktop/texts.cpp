#include "qorv-desktop/texts.h"

namespace qorv::desktop::texts {

const char* const kScreenshotDescription =
    "Capture this Windows computer's main screen as a PNG of at most 1280\xC3\x97" "720 (scaled down from the "
    "screen). It is the account's real screen, with its own browsers and apps, which a person may be using too.";
const char* const kClickDescription = "Left click at pixel coordinates of the last screenshot.";
const char* const kTypeTextDescription = "Type Unicode text into the focused field (as key strokes, not the clipboard).";
const char* const kPressKeyDescription = "Press a navigation key or focus the browser address bar.";

const char* const kNoOneSignedIn =
    "no one is signed in to this Windows computer, so there is no screen to use (qorv-base started at boot, "
    "before a sign-in). Sign in to Windows, then try again";
const char* const kPermissions = "Windows needs no permission for the screen tools.";
const char* const kUsage = "usage: qorv-win-desktop [mcp | serve]";

}  // namespace qorv::desktop::texts
