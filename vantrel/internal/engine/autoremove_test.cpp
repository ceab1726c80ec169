#include "vantrel/internal/engine/autoremove.h"

#include <gtest/gtest.h>

namespace vantrel::engine {
namespace {

using namespace std::chrono_literals;

TEST(AutoRemove, Decisions) {
  auto t0 = std::chrono::system_clock::now();
  struct Case {
    const char* what;
    AutoRemoveView view;
    std::chrono::system_clock::duration age;  // since creation and since the last activity
    std::optional<std::string> want;
  } cases[] = {
      {"finished", {true, "running", t0, t0, 1, false}, 1s, "finished"},
      {"busy with a second turn", {true, "running", t0, t0, 1, true}, 1s, std::nullopt},
      {"unused just past the limit", {true, "running", t0, t0, 0, false}, 121s, "unused"},
      {"exactly 120 s is not yet unused", {true, "running", t0, t0, 0, false}, 120s, std::nullopt},
      {"stalled", {true, "running", t0, t0, 1, true}, 31min, "stalled"},
      {"exactly 30 min is not yet stalled", {true, "running", t0, t0, 1, true}, 30min, std::nullopt},
      {"not temporary", {false, "running", t0, t0, 1, false}, 10h, std::nullopt},
      {"already stopping", {true, "stopping", t0, t0, 1, false}, 10h, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecideAutoRemove(c.view, t0 + c.age), c.want) << c.what;
  }
  EXPECT_TRUE(FinishedForAutoRemove(cases[0].view));
  EXPECT_FALSE(FinishedForAutoRemove(cases[1].view));
  EXPECT_FALSE(FinishedForAutoRemove(cases[2].view));
}

}  // namespace
}  // namespace vantrel::engine
