#pragma once
// Serving a whole file's bytes as an answer: its type, byte ranges.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "packages/kit/http/server.h"

namespace kit::http {

// The type of a file name's extension (".js" "text/javascript; charset=utf-8"); "" when unknown.
std::string TypeByExtension(std::string_view name);
// The type that the first 512 bytes of data suggest (the browsers' sniffing rules, shortened).
std::string DetectContentType(std::string_view data);

// Answers data as the content named name: "Content-Type" (unless set already) from the name's
// extension, else sniffed; "Accept-Ranges"; a single byte range of "Range" as 206 (416 when it
// lies outside the data); several ranges get the whole content.
void ServeContent(Request& r, Response& w, std::string_view name, std::string_view data);
// The same for a file modified at modtime: "Last-Modified", 304 when If-Modified-Since is not
// older, 412 when If-Unmodified-Since is, and the whole content for a Range whose If-Range date
// is stale.
void ServeContent(Request& r, Response& w, std::string_view name, std::time_t modtime, std::string_view data);

// "Mon, 02 Jan 2006 15:04:05 GMT".
std::string FormatHTTPDate(std::time_t t);
// Reads that form; nullopt for anything else.
std::optional<std::time_t> ParseHTTPDate(std::string_view s);

}  // namespace kit::http
