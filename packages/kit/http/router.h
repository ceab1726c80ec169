#pragma once
// The route table: patterns "METHOD /path/{name}/{rest...}" matched as Go's ServeMux does.
//
// A pattern is an optional method, a blank and a path. "{name}" matches one path segment,
// "{name...}" the rest of the path, "{$}" only the end of a path that ends in "/", and a path that
// ends in "/" matches every path below it. A pattern without a method matches every method; a
// GET pattern also answers HEAD. The most specific pattern wins whatever the order of
// registration; two patterns that match the same requests with equal precedence are refused
// when the second is registered. A path that matches only under other methods is answered 405
// with an "Allow" header; no match at all is 404. Unclean paths ("/a//b", "/a/../b") are
// redirected to their clean form, and "/a" to "/a/" when only the subtree "/a/" is registered.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "packages/kit/http/server.h"

namespace kit::http {

class Router {
 public:
  Router();
  // Throws kit::Error for a malformed pattern or one that conflicts with an earlier one.
  void Handle(std::string_view pattern, Handler h);

  // The answer of the table; also usable as a Handler (copies share the table).
  void operator()(Request& r, Response& w) const;

  struct Match {
    const Handler* handler = nullptr;  // nullptr: no route
    std::string pattern;
    std::vector<std::pair<std::string, std::string>> values;
    int status = 0;        // 0 when found, else 301, 404 or 405
    std::string allow;     // the Allow header of a 405
    std::string location;  // the target of a 301
  };
  // What the table does with a request (path still percent-encoded, query without "?").
  Match Find(std::string_view method, std::string_view path, std::string_view rawQuery = "") const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Go's path cleaning for request paths: "." and ".." resolved, repeated slashes joined, a
// trailing slash kept.
std::string CleanPath(std::string_view p);

}  // namespace kit::http
