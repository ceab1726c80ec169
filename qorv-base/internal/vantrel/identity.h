#pragma once
#include <string>

namespace qorv::vantrel {

struct Identity {
  std::string name;
  std::string home;
};

// The account the base runs as: the system's user record, with the home folder from the
// environment and the name from USER where the record gives none. Never fails.
Identity CurrentIdentity();

}  // namespace qorv::vantrel
