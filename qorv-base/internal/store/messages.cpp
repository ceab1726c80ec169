#include <algorithm>
#include <cstdint>

#include "qorv-base/internal/store/scan.h"

namespace qorv::store {

namespace {

constexpr std::string_view kMsg = "msg-";

// number, sender, recipient, body, created_at, delivered_at
Message scanMessage(const sql::Rows& r) {
  return Message{.id = formatID(kMsg, r.Int(0)),
                 .from = r.Text(1),
                 .to = r.Text(2),
                 .body = r.Text(3),
                 .createdAt = timeAt(r, 4),
                 .deliveredAt = optTimeAt(r, 5)};
}

#define MESSAGE_COLUMNS "SELECT id, sender, recipient, body, created_at, delivered_at FROM messages "

}  // namespace

Message Store::AppendMessage(const std::string& crew, const Message& m) {
  std::lock_guard lock(mu);
  auto c = db.Acquire();
  if (!crewExists(c, crew)) throw notFound("crew", crew);
  c.Exec("INSERT INTO messages (crew, sender, recipient, body, created_at, delivered_at) "
         "VALUES (?, ?, ?, ?, ?, ?)",
         {crew, m.from, m.to, m.body, stamp(m.createdAt), stampOpt(m.deliveredAt)});
  Message out = m;
  out.id = formatID(kMsg, c.LastInsertId());
  return out;
}

std::vector<Message> Store::Messages(const std::string& crew, const std::string& agentName,
                                     const std::string& before, int limit) {
  auto c = db.Acquire();
  if (!crewExists(c, crew)) throw notFound("crew", crew);
  int64_t below = INT64_MAX;
  if (!before.empty()) {
    auto n = parseID(kMsg, before);
    if (!n) throw kit::Error("message id " + kit::Quote(before) + " is not valid",
                             kit::ErrorKind::Invalid);
    below = *n;
  }
  int64_t take = limit > 0 ? limit : -1;  // SQLite reads a negative limit as none
  std::vector<Message> out;
  // Separate texts per filter, so that each gets the plan that walks messages_crew backwards.
  auto rows = agentName.empty()
                  ? c.Query(MESSAGE_COLUMNS "WHERE crew = ? AND id < ? ORDER BY id DESC LIMIT ?",
                            {crew, below, take})
                  : c.Query(MESSAGE_COLUMNS
                            "WHERE crew = ? AND id < ? AND (sender = ? OR recipient = ?) "
                            "ORDER BY id DESC LIMIT ?",
                            {crew, below, agentName, agentName, take});
  while (rows.Next()) out.push_back(scanMessage(rows));
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<Message> Store::Undelivered(const std::string& crew, const std::string& recipient) {
  auto c = db.Acquire();
  // The condition on delivered_at lets the partial index messages_pending answer this.
  auto rows = c.Query(MESSAGE_COLUMNS
                      "WHERE crew = ? AND recipient = ? AND delivered_at IS NULL ORDER BY id",
                      {crew, recipient});
  std::vector<Message> out;
  while (rows.Next()) out.push_back(scanMessage(rows));
  return out;
}

void Store::MarkDelivered(const std::string& crew, const std::vector<std::string>& ids, Time at) {
  std::lock_guard lock(mu);
  auto tx = db.BeginImmediate();
  auto& q = tx.conn();
  if (!crewExists(q, crew)) throw notFound("crew", crew);
  auto when = stamp(at);
  for (const auto& id : ids) {
    auto n = parseID(kMsg, id);
    if (!n) continue;
    // A message keeps its first delivery time.
    q.Exec("UPDATE messages SET delivered_at = ? WHERE id = ? AND crew = ? AND delivered_at IS NULL",
           {when, *n, crew});
  }
  tx.Commit();
}

std::optional<Message> Store::LastMessage(const std::string& crew, const std::string& agentName) {
  auto c = db.Acquire();
  auto rows = c.Query(MESSAGE_COLUMNS
                      "WHERE crew = ? AND (sender = ? OR recipient = ?) ORDER BY id DESC LIMIT 1",
                      {crew, agentName, agentName});
  if (!rows.Next()) return std::nullopt;
  return scanMessage(rows);
}

}  // namespace qorv::store
