#include "vantrel/internal/engine/testing_test.h"

namespace vantrel::engine::testing {
namespace {

TEST(AllowOption, KindDecidesBeforeNamesAndDenyWordsVeto) {
  struct Case {
    std::string what;
    std::vector<PermissionOption> options;
    std::string want;
  };
  std::vector<Case> cases = {
      {"allow_once beats an earlier allow_always",
       {{"always", "Always", "allow_always"}, {"once", "Once", "allow_once"}},
       "once"},
      {"allow_always without allow_once", {{"no", "No", "reject_once"}, {"always", "Always", "allow_always"}}, "always"},
      {"a name that allows", {{"a", "Nope", ""}, {"b", "Yes, proceed", ""}}, "b"},
      {"a name that also denies", {{"b", "Allow, but never again", ""}}, ""},
      {"the id alone qualifies", {{"approve", "Reject", ""}}, "approve"},
      {"the word must open the text", {{"x", "Please allow", ""}}, ""},
      {"white space before the word", {{"x", "  ACCEPT it", ""}}, "x"},
      {"only rejections", {{"r1", "Reject", "reject_once"}, {"r2", "Deny", "reject_always"}}, ""},
      {"no options", {}, ""},
  };
  for (auto& c : cases) EXPECT_EQ(allowOptionID(c.options), c.want) << c.what;
}

using Permissions = FakeAgentTest;

TEST_F(Permissions, AutoApproveAnswersWithTheAllowOptionAndJournalsInOrder) {
  create("a");
  mgr->SetAutoApprove("a", true);
  auto id = enqueue("a", prompt("@permission no=reject_once=No,yes=allow_once=Yes"));
  auto events = until("a", turnEnded(id));
  std::vector<std::string> order;
  for (auto& e : events) {
    auto m = method(*e.payload);
    if (m == "session/request_permission" || m == "vantrel/request" || m == "vantrel/auto-approve")
      order.push_back(m + " " + param(*e.payload, "state"));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"vantrel/auto-approve setting", "session/request_permission ",
                                             "vantrel/request answered", "vantrel/auto-approve approved"}));
  EXPECT_EQ(text(events), "permission: selected yes");
  EXPECT_TRUE(mgr->Snapshot("a").pendingRequests.empty());
}

TEST_F(Permissions, WithoutAnAllowOptionTheRequestWaitsForAnAnswer) {
  create("a");
  mgr->SetAutoApprove("a", true);
  auto id = enqueue("a", prompt("@permission no=reject_once=No"));
  until("a", [](const std::string& p) { return p.find("\"skipped\"") != std::string::npos; });
  auto snap = mgr->Snapshot("a");
  ASSERT_EQ(snap.pendingRequests.size(), 1u);
  EXPECT_EQ(mgr->List().at(0).pendingRequests, 1);
  auto key = snap.pendingRequests[0].id;
  auto rawId = *RawMember(*snap.pendingRequests[0].payload, "id");

  // An answer for another id is accepted and sends nothing.
  mgr->Respond("a", {{"id", "\"nope\""}, {"result", "{}"}});
  EXPECT_EQ(mgr->Snapshot("a").pendingRequests.size(), 1u);

  // The caller's answer (without jsonrpc) reaches the agent through exec's answer path.
  auto res = mgr->Exec(kit::Context::Background(), "a",
                       {{"id", std::string(rawId)}, {"result", R"({"outcome":{"outcome":"selected","optionId":"no"}})"}});
  EXPECT_EQ(res.outcome->Wait(kit::Context::Background()), nullptr);
  auto events = until("a", turnEnded(id));
  EXPECT_EQ(text(events), "permission: selected no");
  // The answer is journaled once it has been written to the agent, which may have ended the
  // turn by then: follow the journal for it rather than expect it among the turn's events.
  auto answered = until("a", [&](const std::string& p) {
    return method(p) == "vantrel/request" && param(p, "id") == key && param(p, "state") == "answered";
  });
  EXPECT_EQ(param(*answered.back().payload, "id"), key);
  EXPECT_TRUE(mgr->Snapshot("a").pendingRequests.empty());
}

TEST_F(Permissions, SwitchingAutoApproveOnAnswersWhatIsPending) {
  create("a");
  auto id = enqueue("a", prompt("@permission ok=allow_once=Ok"));
  until("a", [](const std::string& p) { return p.find("session/request_permission") != std::string::npos; });
  ASSERT_EQ(mgr->Snapshot("a").pendingRequests.size(), 1u);
  auto off = mgr->SetAutoApprove("a", false);
  EXPECT_FALSE(off.autoApprove);
  EXPECT_EQ(off.pendingRequests.size(), 1u);
  auto on = mgr->SetAutoApprove("a", true);
  EXPECT_TRUE(on.autoApprove);
  auto events = until("a", turnEnded(id));
  EXPECT_EQ(text(events), "permission: selected ok");
}

TEST_F(Permissions, RequestsForUndeclaredServicesAreRefusedAtOnce) {
  create("a");
  auto id = enqueue("a", prompt("@read-file /etc/hostname\n@terminal ls"));
  auto events = until("a", turnEnded(id));
  EXPECT_EQ(text(events), "read-file failed: -32601 Method not foundterminal failed: -32601 Method not found");
  EXPECT_EQ(param(*events.back().payload, "state"), "completed");
  EXPECT_TRUE(mgr->Snapshot("a").pendingRequests.empty());
}

}  // namespace
}  // namespace vantrel::engine::testing
