#pragma once
// Small request rules of the web server that need nothing but texts.
#include <string>
#include <string_view>

namespace qorv::server {

// The status of an error answer, from the error's text.
int statusForError(std::string_view text);

// "localhost" or a loopback IP address (127/8, ::1, IPv4-mapped loopback).
bool loopbackHost(std::string_view host);

// Requests that pass the sign-in gate without a session.
bool isPublic(std::string_view method, std::string_view path);
// A browser asking for a page (redirected to the login page rather than refused).
bool wantsPage(std::string_view method, std::string_view path, std::string_view accept);
bool mutating(std::string_view method);
// The sent token equals the expected one (never when empty), in constant time.
bool csrfMatch(std::string_view sent, std::string_view expected);

// Without a login the page listener must still refuse writes that other sites make the
// browser send: a state-changing request whose Host is not a loopback name, or whose Origin
// (without one, Referer) is not the page's own origin "http://" + Host. Requests with neither
// header are not from a browser page and pass.
bool crossSiteWrite(std::string_view method, std::string_view host, std::string_view origin,
                    std::string_view referer);

// Without a login only requests that name the page listener itself are answered, so that a
// name that a foreign site rebinds to 127.0.0.1 reads nothing: a loopback name or address with
// the listener's port (none for port 80).
bool ownHost(std::string_view host, std::string_view listenerPort);

// A request sent by a page of another site: its Origin (without one, its Referer) is present
// and is not ownOrigin.
bool foreignOrigin(std::string_view ownOrigin, std::string_view origin, std::string_view referer);

}  // namespace qorv::server
