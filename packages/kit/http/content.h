#pragma once
// Serving a whole file's bytes as an answer: its type, byte ranges.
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

}  // namespace kit::http
