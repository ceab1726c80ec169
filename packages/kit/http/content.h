#pragma once
// Serving a file's bytes the way browsers expect: Last-Modified, conditional requests and one
// byte range.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "packages/kit/http/server.h"

namespace kit::http {

// "Mon, 02 Jan 2006 15:04:05 GMT".
std::string FormatHTTPDate(std::time_t t);
// Reads that form; nullopt for anything else.
std::optional<std::time_t> ParseHTTPDate(std::string_view s);

// Answers r with content, modified at modtime: 304 when If-Modified-Since is not older, 412 when
// If-Unmodified-Since is, 206 for one satisfiable range ("bytes=a-b", "a-", "-n"), 416 for an
// unsatisfiable one, else 200 with all of it. The caller sets Content-Type first.
void ServeContent(Request& r, Response& w, std::time_t modtime, std::string_view content);

}  // namespace kit::http
