#include "qorv-base/internal/crew/transcript.h"

#include <gtest/gtest.h>

#include "packages/kit/json.h"

namespace qorv::crew {
namespace {

// Journal lines as the runner writes them.
std::string event(long long seq, const std::string& method, const std::string& params) {
  return R"({"sequence":)" + std::to_string(seq) + R"(,"payload":{"method":")" + method + R"(","params":)" + params + "}}\n";
}
std::string queued(long long seq, const std::string& turn, const std::string& turnParams) {
  return event(seq, "vantrel/queue", R"({"action":"enqueued","turnId":")" + turn + R"(","params":)" + turnParams + "}");
}
std::string wake(const std::string& extra, const std::string& messages) {
  return R"({"prompt":[{"type":"text","text":"the wake prompt"}],"_meta":{"qorvBase":{"wake":"wake-1","crew":"main","agent":"dev")" +
         extra + R"(,"messages":)" + messages + "}}}";
}
std::string turn(long long seq, const std::string& id, const std::string& state) {
  return event(seq, "vantrel/turn", R"({"turnId":")" + id + R"(","state":")" + state + R"("})");
}
std::string chunk(long long seq, const std::string& text) {
  return event(seq, "session/update",
               R"({"update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":)" +
                   kit::ToJSON(text) + "}}}");
}
std::string tool(long long seq, const std::string& kind, const std::string& id, const std::string& title,
                 const std::string& input) {
  return event(seq, "session/update",
               R"({"update":{"sessionUpdate":")" + kind + R"(","toolCallId":")" + id + R"(","title":")" + title +
                   R"(","rawInput":)" + input + "}}");
}

// The journal as the runner's client hands it over, folded.
std::vector<store::SessionLine> fold(const std::string& journal, std::exception_ptr& err) {
  size_t pos = 0;
  auto page = vantrel::DecodeJournal([&](char* buf, size_t n) {
    size_t k = std::min(n, journal.size() - pos);
    std::copy_n(journal.data() + pos, k, buf);
    pos += k;
    return k;
  });
  err = page.error;
  return FoldJournal(page.events, "dev");
}

std::vector<store::SessionLine> fold(const std::string& journal) {
  std::exception_ptr err;
  auto lines = fold(journal, err);
  EXPECT_FALSE(err);
  return lines;
}

std::string shape(const std::vector<store::SessionLine>& lines) {
  std::string out;
  for (auto& l : lines) out += l.kind + "(" + l.from + ">" + l.to + ":" + l.text + ") ";
  return out;
}

TEST(FoldJournal, OperatorMessagesAndAnswersInOrder) {
  std::string j;
  long long s = 1;
  for (int i = 1; i <= 3; i++) {
    std::string id = "turn-" + std::to_string(i);
    j += queued(s++, id,
                wake("", R"([{"id":"msg-)" + std::to_string(i) + R"(","from":"operator","body":"question )" +
                             std::to_string(i) + R"(","createdAt":"2026-03-01T09:0)" + std::to_string(i) + R"(:00Z"}])"));
    j += turn(s++, id, "running");
    j += chunk(s++, "answer ");
    j += chunk(s++, std::to_string(i));
    j += turn(s++, id, "completed");
  }
  auto lines = fold(j);
  EXPECT_EQ(shape(lines),
            "operator(operator>dev:question 1) agent(dev>:answer 1) operator(operator>dev:question 2) "
            "agent(dev>:answer 2) operator(operator>dev:question 3) agent(dev>:answer 3) ");
  ASSERT_TRUE(lines[0].at);
  EXPECT_EQ(kit::FormatTime(*lines[0].at), "2026-03-01T09:01:00Z");
  EXPECT_FALSE(lines[1].at);
}

TEST(FoldJournal, SaveTurnsAndRetriesLeaveNoTrace) {
  std::string j = queued(1, "t1", wake(R"(,"reset":true)", "[]")) + turn(2, "t1", "running") + chunk(3, "I saved it all") +
                  turn(4, "t1", "completed") + queued(5, "t2", wake(R"(,"retry":true)", "[]")) +
                  turn(6, "t2", "running") + chunk(7, "a better answer") + turn(8, "t2", "failed") +
                  queued(9, "t3", R"({"prompt":[{"type":"text","text":" from "},{"type":"image","data":"x"},{"type":"text","text":"someone "}]})") +
                  turn(10, "t3", "running") + chunk(11, "ok") + turn(12, "t3", "completed");
  EXPECT_EQ(shape(fold(j)), "prompt(>dev:from someone) agent(dev>:ok) ");
}

TEST(FoldJournal, SendToolCallsBecomeMailRewrittenInPlace) {
  std::string j = queued(1, "t1", wake("", R"([{"id":"msg-1","from":"core","body":"look at the parser","createdAt":"0001-01-01T00:00:00Z"}])")) +
                  turn(2, "t1", "running") + chunk(3, "Looking. ") +
                  tool(4, "tool_call", "c1", "mcp__qorv-base__qorv_base_send", R"({"to":"scout","body":"first"})") +
                  tool(5, "tool_call_update", "c1", "", R"({"to":"scout","body":"done"})") +
                  tool(6, "tool_call", "c2", "Read file", R"({"path":"/x"})") +
                  tool(7, "tool_call", "c3", "qorv_base_send_base", R"({"to":"base:laptop","body":"  "})") +
                  chunk(8, "Sent.") + turn(9, "t1", "completed") + "not json\n\n" + event(10, "other", "{}");
  auto lines = fold(j);
  EXPECT_EQ(shape(lines), "mail(core>dev:look at the parser) agent(dev>:Looking.) mail(dev>scout:done) agent(dev>:Sent.) ");
  EXPECT_FALSE(lines[0].at);  // the zero time is left out
}

TEST(FoldJournal, AnOverlongLineEndsTheFoldKeepingWhatCameBefore) {
  std::string j = queued(1, "t1", R"({"prompt":[{"type":"text","text":"hello"}]})") +
                  chunk(2, std::string(vantrel::JournalLineLimit + 10, 'x'));
  std::exception_ptr err;
  auto lines = fold(j, err);
  EXPECT_TRUE(err);
  EXPECT_EQ(shape(lines), "prompt(>dev:hello) ");
}

}  // namespace
}  // namespace qorv::crew
