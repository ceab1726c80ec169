#pragma once
// The installer's and the app window's texts in English and Korean. The English text is the
// key; texts built by formatting are matched against the keys with placeholders ("{name}") and
// translated with their values carried over.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace i18n {

// Files built into a program, by slash path ("locales/ko/windows.json").
using Tree = std::map<std::string, std::string, std::less<>>;

// The program's own language files; every program that uses the catalog links one definition
// (qorv-win/locales).
const Tree& Locales();

struct Language {
  std::string tag;
  std::string name;
  bool operator==(const Language&) const = default;
};

// The languages of the built-in folder, "en" first, then by tag; computed once.
const std::vector<Language>& Languages();
// The same for any tree (the built-in one goes through Languages).
std::vector<Language> LanguagesOf(const Tree& tree);

// The catalog's own spelling of a supported tag that matches tag ("KO_kr" gives "ko"), or empty.
std::string Supported(std::string_view tag);
std::string Supported(const std::vector<Language>& languages, std::string_view tag);
// The first supported entry of tags; "en" when none is.
std::string Match(const std::vector<std::string>& tags);

// Replaces "{name}" by its value for each name/value pair, in one pass: text brought in by a
// value is not scanned again, and a placeholder without a pair stays.
std::string fill(std::string_view s, const std::vector<std::string>& pairs);

class Catalog {
 public:
  Catalog() = default;
  // Reads the domain's table in every language; never fails (a language without a readable
  // table shows everything in English).
  static Catalog Load(const std::string& domain);
  static Catalog Load(const Tree& tree, const std::string& domain);

  // The translation of a fixed key with its placeholders filled from values (name, value, ...).
  std::string T(const std::string& lang, const std::string& key,
                const std::vector<std::string>& values = {}) const;
  // The translation of any English text, fixed or formatted.
  std::string Text(const std::string& lang, const std::string& s) const { return text(lang, s, 0); }
  // A copy of that language's table.
  std::map<std::string, std::string> Messages(const std::string& lang) const;

  struct Piece {
    std::string literal;  // text before the placeholder (or the tail, for the last piece)
    std::string name;     // the placeholder; empty for the tail
  };
  struct Pattern {
    std::string key;
    size_t literal = 0;  // bytes of the key outside its placeholders
    std::vector<Piece> pieces;
    std::vector<std::string> names;
  };
  // The key as a pattern; false when it holds no placeholder or too little fixed text.
  static bool compile(const std::string& key, Pattern& out);
  const std::vector<Pattern>& patterns() const { return patterns_; }

 private:
  std::string text(const std::string& lang, const std::string& s, int depth) const;

  std::map<std::string, std::map<std::string, std::string>> messages_;
  std::vector<Pattern> patterns_;
};

}  // namespace i18n
