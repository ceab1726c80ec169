#include "packages/i18n/i18n.h"

#include "packages/kit/json.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>
#include <stdexcept>

#include "packages/kit/strings.h"

namespace i18n {
namespace {

constexpr std::string_view kFolder = "locales/";

// language.json: the language's own name, when it is a string.
struct languageFile {
  kit::RawJSON name;
  static constexpr auto jsonFields = std::tuple{kit::Field("name", &languageFile::name)};
};

// A built-in JSON object of strings; throws for a missing file or any other shape.
std::map<std::string, std::string> readMap(const Tree& tree, const std::string& path) {
  auto it = tree.find(path);
  if (it == tree.end()) throw std::runtime_error("open " + path + ": file does not exist");
  std::map<std::string, std::string> out;
  for (const auto& [key, raw] : kit::FromJSON<std::map<std::string, kit::RawJSON>>(it->second)) {
    auto text = kit::StringValue(raw.text);
    if (!text) throw std::runtime_error(path + ": " + key + " is not a string");
    out.emplace(key, std::move(*text));
  }
  return out;
}

bool placeholderAt(std::string_view s, size_t i, std::string& name, size_t& end) {
  if (s[i] != '{' || i + 1 >= s.size() || !std::isalpha(static_cast<unsigned char>(s[i + 1])) ||
      static_cast<unsigned char>(s[i + 1]) >= 0x80)
    return false;
  size_t j = i + 2;
  while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80 && std::isalnum(static_cast<unsigned char>(s[j]))) j++;
  if (j >= s.size() || s[j] != '}') return false;
  name.assign(s.substr(i + 1, j - i - 1));
  end = j + 1;
  return true;
}

// The lazy, anchored match: each placeholder takes the shortest value that lets the rest match.
bool matchFrom(std::string_view s, const std::vector<Catalog::Piece>& pieces, size_t k, size_t pos,
               std::vector<std::string>& values) {
  // pieces[k] is the placeholder whose value starts at pos; pieces[k+1].literal follows it.
  const auto& next = pieces[k + 1];
  if (next.name.empty()) {  // the tail: the value takes everything up to it
    if (s.size() < pos + next.literal.size() || !s.ends_with(next.literal)) return false;
    values.emplace_back(s.substr(pos, s.size() - next.literal.size() - pos));
    return true;
  }
  for (size_t at = s.find(next.literal, pos); at != std::string_view::npos; at = s.find(next.literal, at + 1)) {
    values.emplace_back(s.substr(pos, at - pos));
    if (matchFrom(s, pieces, k + 1, at + next.literal.size(), values)) return true;
    values.pop_back();
  }
  return false;
}

bool match(std::string_view s, const Catalog::Pattern& p, std::vector<std::string>& values) {
  const auto& head = p.pieces.front().literal;
  if (!s.starts_with(head)) return false;
  values.clear();
  return matchFrom(s, p.pieces, 0, head.size(), values);
}

}  // namespace

std::vector<Language> LanguagesOf(const Tree& tree) {
  std::vector<std::string> tags;
  for (auto it = tree.lower_bound(kFolder); it != tree.end() && it->first.starts_with(kFolder); ++it) {
    std::string_view rest = std::string_view(it->first).substr(kFolder.size());
    auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) continue;  // a file beside the folders
    std::string tag(rest.substr(0, slash));
    if (tags.empty() || tags.back() != tag) tags.push_back(tag);
  }
  if (tags.empty()) return {{"en", "English"}};
  std::vector<Language> out;
  for (const auto& tag : tags) {
    Language l{tag, tag};
    try {
      auto path = std::string(kFolder) + tag + "/language.json";
      if (auto it = tree.find(path); it != tree.end()) {
        if (auto name = kit::StringValue(kit::FromJSON<languageFile>(it->second).name.text)) l.name = *name;
      }
    } catch (const std::exception&) {
      // an unreadable language.json leaves the tag as the name
    }
    out.push_back(std::move(l));
  }
  std::stable_sort(out.begin(), out.end(), [](const Language& a, const Language& b) {
    if ((a.tag == "en") != (b.tag == "en")) return a.tag == "en";
    return a.tag < b.tag;
  });
  return out;
}

const std::vector<Language>& Languages() {
  static const std::vector<Language> all = LanguagesOf(Locales());
  return all;
}

std::string Supported(const std::vector<Language>& languages, std::string_view tag) {
  std::string t = kit::ToLowerASCII(kit::TrimSpace(tag));
  std::replace(t.begin(), t.end(), '_', '-');
  if (t.empty()) return "";
  std::string primary = t.substr(0, t.find('-'));
  std::string found;
  for (const auto& l : languages) {
    auto lt = kit::ToLowerASCII(l.tag);
    if (lt == t) return l.tag;
    if (found.empty() && lt == primary) found = l.tag;
  }
  return found;
}

std::string Supported(std::string_view tag) { return Supported(Languages(), tag); }

std::string Match(const std::vector<std::string>& tags) {
  for (const auto& t : tags) {
    if (auto s = Supported(t); !s.empty()) return s;
  }
  return "en";
}

std::string fill(std::string_view s, const std::vector<std::string>& pairs) {
  if (pairs.size() < 2) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '{') {
      bool done = false;
      for (size_t p = 0; p + 1 < pairs.size(); p += 2) {
        std::string ph = "{" + pairs[p] + "}";
        if (s.substr(i).starts_with(ph)) {
          out += pairs[p + 1];
          i += ph.size();
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    out += s[i++];
  }
  return out;
}

bool Catalog::compile(const std::string& key, Pattern& out) {
  Pattern p{key, 0, {}, {}};
  std::string lit;
  for (size_t i = 0; i < key.size();) {
    std::string name;
    size_t end;
    if (placeholderAt(key, i, name, end)) {
      p.literal += lit.size();
      p.pieces.push_back({lit, name});
      p.names.push_back(name);
      lit.clear();
      i = end;
    } else {
      lit += key[i++];
    }
  }
  if (p.names.empty()) return false;
  p.literal += lit.size();
  if (p.literal <= 4) return false;
  p.pieces.push_back({lit, ""});
  out = std::move(p);
  return true;
}

Catalog Catalog::Load(const Tree& tree, const std::string& domain) {
  Catalog c;
  std::set<std::string> keys;
  for (const auto& l : LanguagesOf(tree)) {
    try {
      auto m = readMap(tree, std::string(kFolder) + l.tag + "/" + domain + ".json");
      for (const auto& [k, v] : m) keys.insert(k);
      c.messages_[l.tag] = std::move(m);
    } catch (const std::exception&) {
      // that language shows everything in English
    }
  }
  for (const auto& k : keys) {
    Pattern p;
    if (compile(k, p)) c.patterns_.push_back(std::move(p));
  }
  std::stable_sort(c.patterns_.begin(), c.patterns_.end(), [](const Pattern& a, const Pattern& b) {
    if (a.literal != b.literal) return a.literal > b.literal;
    return a.key < b.key;
  });
  return c;
}

Catalog Catalog::Load(const std::string& domain) { return Load(Locales(), domain); }

std::string Catalog::T(const std::string& lang, const std::string& key, const std::vector<std::string>& values) const {
  std::string s = key;
  if (auto m = messages_.find(lang); m != messages_.end()) {
    if (auto it = m->second.find(key); it != m->second.end() && !it->second.empty()) s = it->second;
  }
  return fill(s, values);
}

std::string Catalog::text(const std::string& lang, const std::string& s, int depth) const {
  if (lang == "en" || s.empty()) return s;
  auto m = messages_.find(lang);
  if (m == messages_.end()) return s;
  const auto& table = m->second;
  if (auto it = table.find(s); it != table.end() && !it->second.empty()) return it->second;
  std::vector<std::string> values;
  for (const auto& p : patterns_) {
    auto tr = table.find(p.key);
    if (tr == table.end()) continue;
    if (!match(s, p, values)) continue;
    std::vector<std::string> pairs;
    for (size_t i = 0; i < p.names.size(); i++) {
      pairs.push_back(p.names[i]);
      pairs.push_back(p.names[i] == "error" && depth < 3 ? text(lang, values[i], depth + 1) : values[i]);
    }
    return fill(tr->second.empty() ? p.key : tr->second, pairs);
  }
  return s;
}

std::map<std::string, std::string> Catalog::Messages(const std::string& lang) const {
  auto m = messages_.find(lang);
  return m == messages_.end() ? std::map<std::string, std::string>{} : m->second;
}

}  // namespace i18n
