#pragma once
// The models and reasoning efforts that an agent offers, read from the runner's configOptions.
// Pure functions: unreadable input gives empty results, never an error.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/kit/json.h"

namespace qorv::vantrel {

// One flat choice of an option.
struct ModelOption {
  std::string value;    // plain-text form of the choice's value
  std::string name;     // the choice's name, else value
  bool current = false;

  static constexpr auto jsonFields = std::tuple{
      kit::Field("value", &ModelOption::value),
      kit::Field("name", &ModelOption::name),
      kit::Field("current", &ModelOption::current),
  };
};

struct ChoiceList {
  std::string current;  // value of the first entry marked current, "" when none
  std::vector<ModelOption> choices;
};

// The first option whose id or category is one of ids, its choices flattened.
ChoiceList Choices(std::string_view rawOptions, const std::vector<std::string>& ids);

// True when nothing needs setting for the wanted value (an empty one included).
bool ConfigSelected(std::string_view rawOptions, const std::vector<std::string>& ids, std::string_view wanted);

struct ConfigMatch {
  std::string configId;
  std::string rawValue;  // the choice's value as JSON text, to send unchanged
};
// The option id and value that select the wanted value; nullopt when no choice has it.
std::optional<ConfigMatch> MatchConfig(std::string_view rawOptions, const std::vector<std::string>& ids,
                                       std::string_view wanted);

// The default (mid-tier) model of a list, and its larger model.
std::optional<std::string> MidTier(const std::vector<ModelOption>& list);
std::optional<std::string> Largest(const std::vector<ModelOption>& list);

// "small", "mid", "mid-specific", "large", or "" when nothing tells.
std::string modelTier(std::string_view name, std::string_view value);

}  // namespace qorv::vantrel
