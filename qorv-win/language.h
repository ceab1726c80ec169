#pragma once
// The language of one run of the installer: chosen on the command line or saved earlier, else
// the one Windows prefers.
#include <string>
#include <vector>

#include "packages/i18n/i18n.h"
#include "qorv-win/engine.h"

namespace qorvwin {

// The program-wide catalog of the domain "windows", loaded at start.
const i18n::Catalog& catalog();

struct Language {
  std::string chosen;               // empty: follow Windows
  std::vector<std::string> system;  // Windows' preferred UI languages, most preferred first

  std::string tag() const;
  std::string tr(const std::string& key, const std::vector<std::string>& values = {}) const;
  std::string text(const std::string& s) const;
  std::vector<std::string> argument() const;
};

Language newLanguage(System& sys, const Options& opts);

}  // namespace qorvwin
