#pragma once
#include <string>

namespace qorv::vantrel {

struct Identity {
  std::string name;
  std::string home;
};

// The account the base runs as: the home folder from HOME (the user record's when HOME is unset
// or empty), the name from the user record (USER where the record gives none). Never fails.
Identity CurrentIdentity();

}  // namespace qorv::vantrel
