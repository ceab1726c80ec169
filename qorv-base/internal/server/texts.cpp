#include "qorv-base/internal/server/texts.h"

#include "packages/kit/strings.h"

namespace qorv::server {

const std::string_view loginStyle = R"css(:root{color-scheme:light dark;--bg:#f6f8fc;--card:#fff;--line:#dfe3eb;--text:#1f1f1f;--muted:#5f6368;--accent:#0b57d0;--danger:#b3261e;--on-accent:#fff}
@media (prefers-color-scheme:dark){:root{--bg:#111318;--card:#1b1d22;--line:#30333a;--text:#e8eaed;--muted:#9aa0a6;--accent:#8ab4f8;--danger:#f2b8b5;--on-accent:#0b1d3a}}
*{box-sizing:border-box}
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:var(--bg);color:var(--text);font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif}
.card{width:22rem;max-width:92vw;display:flex;flex-direction:column;gap:.75rem;background:var(--card);border:1px solid var(--line);border-radius:14px;padding:1.4rem}
h1{margin:0;font-size:1.25rem;font-weight:600}
p{margin:0}
.muted{color:var(--muted)}
.error{color:var(--danger)}
label{display:grid;gap:.25rem;font-size:.85rem;color:var(--muted)}
input{font:inherit;color:var(--text);background:var(--card);border:1px solid var(--line);border-radius:9px;padding:.5rem .6rem}
button{font:inherit;border:0;border-radius:9px;padding:.55rem .8rem;background:var(--accent);color:var(--on-accent);cursor:pointer}
)css";

std::string loginDocument(std::string_view errorLine, bool hubMode) {
  std::string d;
  d += "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
       "<title>qorv-base</title>\n"
       "<link rel=\"icon\" type=\"image/png\" sizes=\"32x32\" href=\"/favicon-32.png\">\n"
       "<link rel=\"apple-touch-icon\" href=\"/apple-touch-icon.png\">\n<style>\n";
  d += loginStyle;
  d += "</style>\n</head>\n<body>\n<form class=\"card\" method=\"post\" action=\"/v1/login\">\n"
       "<img src=\"/logo.png\" alt=\"Quorvel\" width=\"44\" height=\"44\">\n<h1>Sign in</h1>\n";
  if (hubMode) d += "<p class=\"muted\">Use your Quorvel account.</p>\n";
  if (!errorLine.empty()) d += "<p class=\"error\">" + kit::HTMLEscape(errorLine) + "</p>\n";
  d += "<label>Username<input name=\"username\" autocomplete=\"username\" required></label>\n"
       "<label>Password<input name=\"password\" type=\"password\" autocomplete=\"current-password\" required></label>\n"
       "<button type=\"submit\">Sign in</button>\n</form>\n</body>\n</html>\n";
  return d;
}

std::string oauthDoneDocument(bool ok, bool session, std::string_view title, std::string_view errorText,
                              std::string_view page) {
  std::string d;
  d += "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
       "<title>qorv-base</title>\n"
       "<link rel=\"icon\" type=\"image/png\" sizes=\"32x32\" href=\"/favicon-32.png\">\n";
  if (ok && session) d += "<meta http-equiv=\"refresh\" content=\"1;url=" + kit::HTMLEscape(page) + "\">\n";
  d += "<style>\n";
  d += loginStyle;
  d += ".button{align-self:flex-start;text-decoration:none;border-radius:9px;padding:.55rem .8rem;"
       "background:var(--accent);color:var(--on-accent)}\n";
  d += "</style>\n</head>\n<body>\n<div class=\"card\">\n"
       "<img src=\"/logo.png\" alt=\"Quorvel\" width=\"44\" height=\"44\">\n<h1>" +
       kit::HTMLEscape(title) + "</h1>\n";
  if (!errorText.empty()) d += "<p class=\"error\">" + kit::HTMLEscape(errorText) + "</p>\n";
  if (session) {
    d += "<a class=\"button\" href=\"" + kit::HTMLEscape(page) + "\">Back to qorv-base</a>\n";
  } else if (ok) {
    d += "<p class=\"muted\">You can close this tab and go back to Quorvel.</p>\n";
  } else {
    d += "<p class=\"muted\">Close this tab and try again from Quorvel.</p>\n";
  }
  d += "</div>\n</body>\n</html>\n";
  return d;
}

const std::string_view pageNotBuilt =
    "The qorv-base page is not built. Run `make web` (npm in web/), then rebuild qorv-base.\n";

namespace texts {
const std::string_view desktopNeedsSignIn =
    "The desktop needs a sign-in: set a login for this base or sign it in to Quorvel first.";
const std::string_view desktopOffForHub =
    "Bots' desktops are turned off for the hub on this computer (shellOverHub: false in config.json); open them on "
    "this computer's own page.";
const std::string_view desktopNeedsNoVNC =
    "The desktop viewer needs noVNC on this computer: install the novnc package (Debian and Ubuntu: sudo apt install "
    "novnc x11vnc).";
const std::string_view desktopForeignOrigin = "the desktop opens only from this base's own page";
const std::string_view desktopNotRunning = "this bot's desktop is not running";
const std::string_view desktopNotAnswering = "this bot's desktop is not answering";
}  // namespace texts

}  // namespace qorv::server
