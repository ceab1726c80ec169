#include "qorv-win/language.h"

namespace qorvwin {

const i18n::Catalog& catalog() {
  static const i18n::Catalog c = i18n::Catalog::Load("windows");
  return c;
}

std::string Language::tag() const { return chosen.empty() ? i18n::Match(system) : chosen; }

std::string Language::tr(const std::string& key, const std::vector<std::string>& values) const {
  return catalog().T(tag(), key, values);
}

std::string Language::text(const std::string& s) const { return catalog().Text(tag(), s); }

std::vector<std::string> Language::argument() const { return {"--language", chosen.empty() ? "system" : chosen}; }

Language newLanguage(System& sys, const Options& opts) {
  Language l;
  l.system = sys.systemLanguages();
  l.chosen = i18n::Supported(opts.language.empty() ? sys.savedLanguage() : opts.language);
  return l;
}

}  // namespace qorvwin
