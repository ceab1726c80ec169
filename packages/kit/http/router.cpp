#include "packages/kit/http/router.h"

#include "packages/kit/paths.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "packages/kit/error.h"

namespace kit::http {

namespace {

struct Seg {
  std::string s;  // literal text ("/" for {$}) or the wildcard's name
  bool wild = false;
  bool multi = false;
};

struct Route {
  std::string pattern, method, path;
  std::vector<Seg> segs;
  std::vector<std::string> names;  // of wildcards, in path order ("" for an anonymous rest)
  Handler handler;
};

enum class Rel { Equivalent, MoreGeneral, MoreSpecific, Disjoint, Overlaps };

Rel inverse(Rel r) {
  if (r == Rel::MoreGeneral) return Rel::MoreSpecific;
  if (r == Rel::MoreSpecific) return Rel::MoreGeneral;
  return r;
}

Rel combine(Rel a, Rel b) {
  switch (a) {
    case Rel::Equivalent:
      return b;
    case Rel::Disjoint:
      return Rel::Disjoint;
    case Rel::Overlaps:
      return b == Rel::Disjoint ? Rel::Disjoint : Rel::Overlaps;
    default:
      if (b == Rel::Equivalent) return a;
      if (b == inverse(a)) return Rel::Overlaps;
      return b;
  }
}

Rel compareSegs(const Seg& a, const Seg& b) {
  if (a.multi && b.multi) return Rel::Equivalent;
  if (a.multi) return Rel::MoreGeneral;
  if (b.multi) return Rel::MoreSpecific;
  if (a.wild && b.wild) return Rel::Equivalent;
  if (a.wild) return b.s == "/" ? Rel::Disjoint : Rel::MoreGeneral;
  if (b.wild) return a.s == "/" ? Rel::Disjoint : Rel::MoreSpecific;
  return a.s == b.s ? Rel::Equivalent : Rel::Disjoint;
}

Rel comparePaths(const Route& p1, const Route& p2) {
  bool m1 = p1.segs.back().multi, m2 = p2.segs.back().multi;
  if (p1.segs.size() != p2.segs.size() && !m1 && !m2) return Rel::Disjoint;
  Rel rel = Rel::Equivalent;
  size_t n = std::min(p1.segs.size(), p2.segs.size());
  for (size_t i = 0; i < n; i++) {
    rel = combine(rel, compareSegs(p1.segs[i], p2.segs[i]));
    if (rel == Rel::Disjoint) return rel;
  }
  if (p1.segs.size() == p2.segs.size()) return rel;
  if (p1.segs.size() < p2.segs.size() && m1) return combine(rel, Rel::MoreGeneral);
  if (p2.segs.size() < p1.segs.size() && m2) return combine(rel, Rel::MoreSpecific);
  return Rel::Disjoint;
}

Rel compareMethods(const Route& p1, const Route& p2) {
  if (p1.method == p2.method) return Rel::Equivalent;
  if (p1.method.empty()) return Rel::MoreGeneral;
  if (p2.method.empty()) return Rel::MoreSpecific;
  if (p1.method == "GET" && p2.method == "HEAD") return Rel::MoreGeneral;
  if (p2.method == "GET" && p1.method == "HEAD") return Rel::MoreSpecific;
  return Rel::Disjoint;
}

bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isIdent(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    bool ok = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && c >= '0' && c <= '9') ||
              static_cast<unsigned char>(c) >= 0x80;
    if (!ok) return false;
  }
  return true;
}

std::string unescapeOr(std::string_view s) {
  auto u = Unescape(s, false);
  return u ? *u : std::string(s);
}

Route parsePattern(std::string_view pattern) {
  auto bad = [&](std::string_view why) {
    return Error(fmt::format("parsing {:?}: {}", std::string(pattern), why), ErrorKind::Invalid);
  };
  Route r;
  r.pattern = std::string(pattern);
  std::string_view rest = pattern;
  if (size_t sp = rest.find_first_of(" \t"); sp != std::string_view::npos) {
    r.method = std::string(rest.substr(0, sp));
    rest = rest.substr(sp);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (r.method.empty() || !std::all_of(r.method.begin(), r.method.end(), isTokenChar)) throw bad("bad method");
  }
  if (rest.empty() || rest.front() != '/') throw bad("patterns must name a path beginning with \"/\"");
  r.path = std::string(rest);
  std::set<std::string> seen;
  while (!rest.empty()) {
    rest.remove_prefix(1);
    if (rest.empty()) {
      r.segs.push_back({"", true, true});
      r.names.push_back("");
      break;
    }
    size_t i = rest.find('/');
    std::string_view seg = rest.substr(0, i);
    rest = i == std::string_view::npos ? std::string_view() : rest.substr(i);
    if (seg.find('{') == std::string_view::npos && seg.find('}') == std::string_view::npos) {
      r.segs.push_back({unescapeOr(seg), false, false});
      continue;
    }
    if (seg.size() < 2 || seg.front() != '{' || seg.back() != '}') throw bad("bad wildcard segment (must be whole segment)");
    std::string_view name = seg.substr(1, seg.size() - 2);
    if (name == "$") {
      if (!rest.empty()) throw bad("{$} not at end");
      r.segs.push_back({"/", false, false});
      break;
    }
    bool multi = name.size() > 3 && name.substr(name.size() - 3) == "...";
    if (multi) name.remove_suffix(3);
    if (!isIdent(name)) throw bad(fmt::format("bad wildcard name {:?}", std::string(name)));
    if (!seen.insert(std::string(name)).second) throw bad(fmt::format("duplicate wildcard name {:?}", std::string(name)));
    if (multi && !rest.empty()) throw bad("{...} wildcard not at end");
    r.segs.push_back({std::string(name), true, multi});
    r.names.emplace_back(name);
    if (multi) break;
  }
  if (r.segs.empty()) r.segs.push_back({"", true, true});
  return r;
}

struct Node {
  int route = -1;
  std::map<std::string, std::unique_ptr<Node>, std::less<>> lit;
  std::unique_ptr<Node> wild;
  int multi = -1;
};

std::pair<std::string, std::string_view> firstSegment(std::string_view path) {
  if (path == "/") return {"/", ""};
  path.remove_prefix(1);
  size_t i = path.find('/');
  if (i == std::string_view::npos) i = path.size();
  return {unescapeOr(path.substr(0, i)), path.substr(i)};
}

int matchPath(const Node* n, std::string_view path, std::vector<std::string>& vals) {
  if (!n) return -1;
  if (path.empty()) return n->route;
  auto [seg, rest] = firstSegment(path);
  if (auto it = n->lit.find(seg); it != n->lit.end()) {
    size_t mark = vals.size();
    int r = matchPath(it->second.get(), rest, vals);
    if (r >= 0) return r;
    vals.resize(mark);
  }
  if (seg != "/" && n->wild) {
    size_t mark = vals.size();
    vals.push_back(seg);
    int r = matchPath(n->wild.get(), rest, vals);
    if (r >= 0) return r;
    vals.resize(mark);
  }
  if (n->multi >= 0) {
    vals.push_back(unescapeOr(path.substr(1)));
    return n->multi;
  }
  return -1;
}

size_t countSlashes(std::string_view p) { return static_cast<size_t>(std::count(p.begin(), p.end(), '/')); }

}  // namespace

struct Router::Impl {
  std::vector<Route> routes;
  std::map<std::string, Node> trees;  // by method; "" for every method

  int match(std::string_view method, std::string_view path, std::vector<std::string>& vals) const {
    auto tryTree = [&](const std::string& m) {
      auto it = trees.find(m);
      if (it == trees.end()) return -1;
      vals.clear();
      return matchPath(&it->second, path, vals);
    };
    int r = tryTree(std::string(method));
    if (r < 0 && method == "HEAD") r = tryTree("GET");
    if (r < 0) r = tryTree("");
    return r;
  }

  bool exact(int r, std::string_view path) const {
    if (r < 0) return false;
    const auto& segs = routes[static_cast<size_t>(r)].segs;
    if (!segs.back().multi) return true;
    if (!path.empty() && path.back() != '/') return false;
    return segs.size() == countSlashes(path);
  }
};

Router::Router() : impl_(std::make_shared<Impl>()) {}

void Router::Handle(std::string_view pattern, Handler h) {
  Route r = parsePattern(pattern);
  for (const auto& o : impl_->routes) {
    Rel mrel = compareMethods(r, o);
    if (mrel == Rel::Disjoint) continue;
    Rel rel = combine(mrel, comparePaths(r, o));
    if (rel == Rel::Equivalent || rel == Rel::Overlaps) {
      throw Error(fmt::format("pattern {:?} conflicts with pattern {:?}", r.pattern, o.pattern), ErrorKind::AlreadyExists);
    }
  }
  r.handler = std::move(h);
  int idx = static_cast<int>(impl_->routes.size());
  Node* n = &impl_->trees[r.method];
  for (size_t i = 0; i < r.segs.size(); i++) {
    const Seg& s = r.segs[i];
    if (s.multi) {
      n->multi = idx;
      n = nullptr;
      break;
    }
    auto& next = s.wild ? n->wild : n->lit[s.s];
    if (!next) next = std::make_unique<Node>();
    n = next.get();
  }
  if (n) n->route = idx;
  impl_->routes.push_back(std::move(r));
}

Router::Match Router::Find(std::string_view method, std::string_view path, std::string_view rawQuery) const {
  Match m;
  auto withQuery = [&](std::string p) {
    if (!rawQuery.empty()) p += "?" + std::string(rawQuery);
    return p;
  };
  if (method != "CONNECT") {
    std::string clean = CleanPath(path);
    if (clean != path) {
      m.status = 301;
      m.location = withQuery(clean);
      return m;
    }
  }
  std::vector<std::string> vals;
  int r = impl_->match(method, path, vals);
  if (!impl_->exact(r, path) && (path.empty() || path.back() != '/')) {
    std::string slashed = std::string(path) + "/";
    std::vector<std::string> v2;
    int r2 = impl_->match(method, slashed, v2);
    if (impl_->exact(r2, slashed)) {
      m.status = 301;
      m.location = withQuery(slashed);
      return m;
    }
  }
  if (r >= 0) {
    const Route& route = impl_->routes[static_cast<size_t>(r)];
    m.handler = &route.handler;
    m.pattern = route.pattern;
    for (size_t i = 0; i < vals.size() && i < route.names.size(); i++) {
      if (!route.names[i].empty()) m.values.emplace_back(route.names[i], vals[i]);
    }
    return m;
  }
  std::set<std::string> methods;
  for (const auto& [mname, tree] : impl_->trees) {
    if (mname.empty() || mname == method) continue;
    std::vector<std::string> v;
    if (matchPath(&tree, path, v) >= 0) methods.insert(mname);
  }
  if (methods.count("GET")) methods.insert("HEAD");
  if (!methods.empty()) {
    m.status = 405;
    for (const auto& x : methods) m.allow += (m.allow.empty() ? "" : ", ") + x;
    return m;
  }
  m.status = 404;
  return m;
}

void Router::operator()(Request& r, Response& w) const {
  Match m = Find(r.method, r.path, r.rawQuery);
  if (m.handler) {
    for (auto& [k, v] : m.values) r.SetPathValue(k, v);
    (*m.handler)(r, w);
    return;
  }
  if (m.status == 301) {
    w.Header().Set("Location", m.location);
    if (r.method == "GET" || r.method == "HEAD") {
      w.Header().Set("Content-Type", "text/html; charset=utf-8");
      w.WriteHeader(301);
      std::string esc;
      for (char c : m.location) {
        if (c == '&') esc += "&amp;";
        else if (c == '<') esc += "&lt;";
        else if (c == '>') esc += "&gt;";
        else if (c == '"') esc += "&#34;";
        else if (c == '\'') esc += "&#39;";
        else esc += c;
      }
      if (r.method == "GET") w.Write("<a href=\"" + esc + "\">Moved Permanently</a>.\n\n");
    } else {
      w.WriteHeader(301);
    }
    return;
  }
  if (m.status == 405) {
    w.Header().Set("Allow", m.allow);
    PlainError(w, "Method Not Allowed", 405);
    return;
  }
  PlainError(w, "404 page not found", 404);
}

std::string CleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string np = kit::CleanPath(p.front() == '/' ? std::string(p) : "/" + std::string(p));
  // A trailing slash names a subtree: it stays.
  if (p.back() == '/' && np != "/") np += '/';
  return np;
}

}  // namespace kit::http
