#pragma once
// URL pieces as Go's net/url writes and reads them.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kit::http {

// One path segment: everything but letters, digits and -_.~$&+:=@ is percent-encoded, so a
// slash, question mark, semicolon, comma or blank never splits the path (url.PathEscape).
std::string PathEscape(std::string_view s);
// A query key or value: a blank becomes "+" (url.QueryEscape).
std::string QueryEscape(std::string_view s);
// Undoes percent-encoding; nullopt for a malformed escape. With plusAsSpace "+" reads as a blank.
std::optional<std::string> Unescape(std::string_view s, bool plusAsSpace);

// Query pairs in their order; malformed pairs are skipped as Go's ParseQuery skips them.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;
QueryPairs ParseQuery(std::string_view rawQuery);
// "k=v&k2=v2" with keys in sorted order and values escaped (url.Values.Encode).
std::string EncodeQuery(QueryPairs pairs);

// An absolute URL split into its parts: "https://host:8443/a/b?x=1".
struct URL {
  std::string scheme;    // "http", "https"
  std::string host;      // authority as written: "qorv-base", "127.0.0.1:3970", "[::1]:80"
  std::string hostname;  // host without port and brackets
  std::string port;      // "" when not written
  std::string target;    // path and query as sent on the request line, at least "/"
};
// Throws kit::Error for a text that is not an absolute http or https URL.
URL ParseURL(std::string_view text);

}  // namespace kit::http
