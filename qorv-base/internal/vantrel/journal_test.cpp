#include "qorv-base/internal/vantrel/journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace {

using qorv::vantrel::DecodeJournal;
using qorv::vantrel::JournalEvent;

// A stream that hands out its text in small pieces, then ends (or fails).
qorv::vantrel::ReadFn streamOf(std::string text, bool fail = false) {
  auto pos = std::make_shared<size_t>(0);
  return [text = std::move(text), fail, pos](char* buf, size_t n) -> size_t {
    if (*pos >= text.size()) {
      if (fail) throw std::runtime_error("read: connection reset by peer");
      return 0;
    }
    size_t k = std::min({n, size_t(4096), text.size() - *pos});
    std::copy_n(text.data() + *pos, k, buf);
    *pos += k;
    return k;
  };
}

std::string line(int seq, const std::string& payload) {
  return R"({"sequence":)" + std::to_string(seq) + R"(,"instance":"i","payload":)" + payload + "}\n";
}

// What a test compares of an event.
std::string shape(const JournalEvent& e) {
  return std::to_string(e.sequence) + " " + e.method + " [" + e.action + "|" + e.turnId + "|" + e.state + "|" +
         e.promptText + "|" + e.wakeRecord.text + "|" + e.sessionUpdate + "|" + e.contentType + "|" + e.text + "|" +
         e.toolCallId + "|" + e.title + "|" + e.rawInput.text + "]";
}

TEST(DecodeJournal, EachMethodGivesItsMembers) {
  struct Case {
    const char* name;
    std::string line;
    std::string want;  // "" when the line is no event
  } cases[] = {
      {"enqueued turn with a wake and images",
       line(1, R"({"method":"vantrel/queue","params":{"action":"enqueued","turnId":"t1","params":{"prompt":[{"type":"text","text":"a "},{"type":"image","data":"AAAA"},{"type":"text","text":"b"}],"_meta":{"qorvBase":{"wake":"w1","crew":"main"}}}}})"),
       R"(1 vantrel/queue [enqueued|t1||a b|{"wake":"w1","crew":"main"}||||||])"},
      {"queued turn without parameters", line(2, R"({"method":"vantrel/queue","params":{"action":"started","turnId":"t2"}})"),
       "2 vantrel/queue [started|t2|||||||||]"},
      {"prompt of another shape", line(3, R"({"method":"vantrel/queue","params":{"action":"enqueued","turnId":"t3","params":{"prompt":"x","_meta":null}}})"),
       "3 vantrel/queue [enqueued|t3|||||||||]"},
      {"turn state", line(4, R"({"method":"vantrel/turn","params":{"turnId":"t1","state":"completed","message":""}})"),
       "4 vantrel/turn [|t1|completed||||||||]"},
      {"turn state of another kind", line(5, R"({"method":"vantrel/turn","params":{"state":7}})"), "5 vantrel/turn [||||||||||]"},
      {"message chunk",
       line(6, R"({"method":"session/update","params":{"sessionId":"s","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"hi"}}}})"),
       "6 session/update [|||||agent_message_chunk|text|hi|||]"},
      {"tool call with an array of content",
       line(7, R"({"method":"session/update","params":{"update":{"sessionUpdate":"tool_call","toolCallId":"c1","title":"send","content":[{"type":"content"}],"rawInput":{"to":"x"}}}})"),
       R"(7 session/update [|||||tool_call|||c1|send|{"to":"x"}])"},
      {"other method", line(8, R"({"method":"vantrel/status","params":{"state":"ready"}})"), "8 vantrel/status [||||||||||]"},
      {"sequence of another kind", R"({"sequence":"9","payload":{"method":"m"}})" "\n", "0 m [||||||||||]"},
      {"keep-alive", "\n", ""},
      {"not JSON", "not json\n", ""},
      {"not an object", "42\n", ""},
      {"no payload", R"({"sequence":1})" "\n", ""},
      {"method of another kind", line(1, R"({"method":7})"), ""},
  };
  for (const auto& c : cases) {
    auto page = DecodeJournal(streamOf(c.line));
    EXPECT_FALSE(page.error) << c.name;
    if (c.want.empty()) {
      EXPECT_TRUE(page.events.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(page.events.size(), 1u) << c.name;
    EXPECT_EQ(shape(page.events[0]), c.want) << c.name;
  }
}

TEST(DecodeJournal, AFailedReadKeepsTheEventsBeforeIt) {
  const std::string first = line(1, R"({"method":"vantrel/turn","params":{"turnId":"t","state":"running"}})");
  struct Case {
    const char* name;
    std::string stream;
    bool fail;
    std::string err;
  } cases[] = {
      {"read failure", first, true, "read: connection reset by peer"},
      {"line over the limit", first + std::string(qorv::vantrel::JournalLineLimit + 1, 'x') + "\n" + first, false,
       "event line longer than 16777216 bytes"},
      {"last line without its end", first + first.substr(0, first.size() - 1), false, ""},
  };
  for (const auto& c : cases) {
    auto page = DecodeJournal(streamOf(c.stream, c.fail));
    EXPECT_EQ(kit::Message(page.error), c.err) << c.name;
    EXPECT_EQ(page.events.size(), c.err.empty() ? 2u : 1u) << c.name;
  }
}

}  // namespace
