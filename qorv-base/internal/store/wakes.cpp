#include "qorv-base/internal/store/scan.h"
#include "qorv-base/internal/store/store.h"

namespace qorv::store {

namespace {

constexpr std::string_view kMsg = "msg-";

std::string joinIds(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
  return out;
}

std::vector<std::string> splitIds(const std::string& text) {
  std::vector<std::string> out;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

}  // namespace

void Store::RecordWake(const std::string& crew, const Wake& w) {
  std::lock_guard lock(mu);
  auto c = db.Acquire();
  if (!crewExists(c, crew)) throw notFound("crew", crew);
  c.Exec("INSERT INTO wakes (crew, wake, agent, since, messages, reply, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
         {crew, w.wake, w.agent, static_cast<int64_t>(w.since), joinIds(w.messages), w.reply, stamp(w.createdAt)});
}

std::vector<Wake> Store::PendingWakes(const std::string& crew, const std::string& agent) {
  auto c = db.Acquire();
  auto rows = c.Query("SELECT wake, agent, since, messages, reply, created_at FROM wakes "
                      "WHERE crew = ? AND agent = ? ORDER BY rowid",
                      {crew, agent});
  std::vector<Wake> out;
  while (rows.Next())
    out.push_back(Wake{.wake = rows.Text(0), .agent = rows.Text(1), .since = rows.Int(2),
                       .messages = splitIds(rows.Text(3)), .reply = rows.Int(4) != 0,
                       .createdAt = timeAt(rows, 5)});
  return out;
}

SettledWake Store::SettleWake(const std::string& crew, const std::string& wake, const std::optional<Message>& reply,
                              bool takeBack) {
  std::lock_guard lock(mu);
  auto tx = db.BeginImmediate();
  auto& q = tx.conn();
  SettledWake out;
  std::vector<std::string> ids;
  {
    auto rows = q.Query("SELECT messages FROM wakes WHERE crew = ? AND wake = ?", {crew, wake});
    if (!rows.Next()) return out;  // settled before: the first settling wins
    ids = splitIds(rows.Text(0));
  }
  q.Exec("DELETE FROM wakes WHERE crew = ? AND wake = ?", {crew, wake});
  out.first = true;
  if (reply) {
    q.Exec("INSERT INTO messages (crew, sender, recipient, body, created_at, delivered_at) "
           "VALUES (?, ?, ?, ?, ?, ?)",
           {crew, reply->from, reply->to, reply->body, stamp(reply->createdAt), stampOpt(reply->deliveredAt)});
    out.reply = *reply;
    out.reply->id = formatID(kMsg, q.LastInsertId());
  }
  if (takeBack) {
    for (const auto& id : ids) {
      auto n = parseID(kMsg, id);
      if (!n) continue;
      // Only once, so that a message the agent always fails on cannot hold up every wake after it.
      if (q.Exec("UPDATE messages SET delivered_at = NULL, taken_back = 1 "
                 "WHERE id = ? AND crew = ? AND taken_back = 0 AND delivered_at IS NOT NULL",
                 {*n, crew}) > 0)
        out.takenBack.push_back(id);
    }
  }
  tx.Commit();
  return out;
}

}  // namespace qorv::store
