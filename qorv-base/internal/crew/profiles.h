#pragma once
// Model profiles: what the operator sets, how a coordinator's empty profile is filled from the
// runner's choices, and how a profile is put on a running instance.
#include <string>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/json.h"
#include "qorv-base/internal/crew/core.h"

namespace qorv::crew {

// The profile a bot is added with or given.
struct Profile {
  std::string role{};
  std::string model{};
  std::string effort{};
  std::string heavyModel{};
  std::string heavyEffort{};
  bool escalate = false;

  static constexpr auto jsonFields = std::tuple{
      kit::Field("role", &Profile::role),
      kit::Field("model", &Profile::model),
      kit::Field("effort", &Profile::effort),
      kit::Field("heavyModel", &Profile::heavyModel),
      kit::Field("heavyEffort", &Profile::heavyEffort),
      kit::Field("escalate", &Profile::escalate),
  };
};

// The option ids of a model and of an effort.
extern const std::vector<std::string> kModelIds;
extern const std::vector<std::string> kEffortIds;

class Profiles {
 public:
  explicit Profiles(Core& core) : core_(core) {}

  void SetModel(const kit::Context& ctx, const std::string& crew, const std::string& id, const std::string& model);
  void SetProfile(const kit::Context& ctx, const std::string& crew, const std::string& id, const Profile& profile);
  // value: any JSON value, as its text.
  void SetOption(const kit::Context& ctx, const std::string& crew, const std::string& id, const std::string& configId,
                 const std::string& value);
  // A coordinator's empty models filled from the runner's choices (and stored); never fails.
  store::Agent resolveCoreModels(const kit::Context& ctx, const std::string& crew, bool heavy,
                                 const store::Agent& bot);
  // applyProfile whose failure is only logged.
  void ensureProfile(const kit::Context& ctx, bool heavy, const store::Agent& bot);
  // Puts the bot's profile (its larger one when heavy) on its running instance.
  void applyProfile(const kit::Context& ctx, bool heavy, const store::Agent& bot);

 private:
  void applyOption(const kit::Context& ctx, const std::string& options, const std::string& wanted,
                   const store::Agent& bot, const std::vector<std::string>& ids, const std::string& label);

  Core& core_;
};

}  // namespace qorv::crew
