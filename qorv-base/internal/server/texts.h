#pragma once
// Fixed texts of the web server, kept in texts.cpp.
#include <string>
#include <string_view>

namespace qorv::server {

// The style sheet of the login page and of the server's own small result pages.
extern const std::string_view loginStyle;

// The login page: one self-contained document without script.
std::string loginDocument(std::string_view errorLine, bool hubMode);

// The page on which a browser sign-in ends: refresh marks the return after 1 s; exactly one of
// the back link (session), the close note for a success, or the try-again note.
std::string oauthDoneDocument(bool ok, bool session, std::string_view title, std::string_view errorText,
                              std::string_view page);

// The answer of the page route when the build carries no page.
extern const std::string_view pageNotBuilt;

// The page on which a browser sign-in ends (see Server::writeOAuthDone).
std::string oauthDoneDocument(std::string_view title, std::string_view errorText, std::string_view page, bool ok,
                              bool session);

// The desktop viewer's refusals.
namespace texts {
extern const std::string_view desktopNeedsSignIn;
extern const std::string_view desktopOffForHub;
extern const std::string_view desktopNeedsNoVNC;
extern const std::string_view desktopForeignOrigin;
extern const std::string_view desktopNotRunning;
extern const std::string_view desktopNotAnswering;
}  // namespace texts

}  // namespace qorv::server
