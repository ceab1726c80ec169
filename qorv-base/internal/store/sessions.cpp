#include <algorithm>
#include <cstdint>

#include "qorv-base/internal/store/scan.h"

namespace qorv::store {

Session Store::SaveSession(const std::string& crew, const std::string& agentName, Time endedAt,
                           const std::vector<SessionLine>& lines) {
  std::lock_guard lock(mu);
  auto tx = db.BeginImmediate();
  auto& q = tx.conn();
  auto count = static_cast<int64_t>(lines.size());
  q.Exec("INSERT INTO sessions (crew, agent, ended_at, lines) VALUES (?, ?, ?, ?)",
         {crew, agentName, stamp(endedAt), count});
  auto id = q.LastInsertId();
  int64_t seq = 0;
  for (const auto& l : lines) {
    // Lines are numbered here, whatever numbers they came with.
    q.Exec("INSERT INTO session_lines (session, seq, kind, sender, recipient, body, at) "
           "VALUES (?, ?, ?, ?, ?, ?, ?)",
           {id, ++seq, l.kind, l.from, l.to, l.text, stampOpt(l.at)});
  }
  tx.Commit();
  return Session{.id = id, .endedAt = endedAt, .lines = count};
}

std::pair<Session, std::vector<SessionLine>> Store::PreviousSession(const std::string& crew,
                                                                    const std::string& agentName,
                                                                    int back, int offset,
                                                                    int limit) {
  if (back < 1) back = 1;
  auto c = db.Acquire();
  Session s;
  {
    auto rows = c.Query("SELECT id, ended_at, lines FROM sessions WHERE crew = ? AND agent = ? "
                        "ORDER BY id DESC LIMIT 1 OFFSET ?",
                        {crew, agentName, back - 1});
    if (!rows.Next()) {
      throw kit::Error("no reset session " + std::to_string(back) + " back for " + agentName,
                       kit::ErrorKind::NotFound);
    }
    s = Session{.id = rows.Int(0), .endedAt = timeAt(rows, 1), .lines = rows.Int(2)};
  }
  std::vector<SessionLine> lines;
  auto rows = c.Query("SELECT seq, kind, sender, recipient, body, at FROM session_lines "
                      "WHERE session = ? ORDER BY seq DESC LIMIT ? OFFSET ?",
                      {s.id, std::max(limit, 0), std::max(offset, 0)});
  while (rows.Next()) {
    lines.push_back(SessionLine{.n = rows.Int(0),
                                .kind = rows.Text(1),
                                .from = rows.Text(2),
                                .to = rows.Text(3),
                                .text = rows.Text(4),
                                .at = optTimeAt(rows, 5)});
  }
  return {s, std::move(lines)};
}

std::map<std::string, std::string> Store::Drafts(const std::string& crew) {
  auto c = db.Acquire();
  auto rows = c.Query("SELECT agent, text FROM drafts WHERE crew = ?", {crew});
  std::map<std::string, std::string> out;
  while (rows.Next()) out[rows.Text(0)] = rows.Text(1);
  return out;
}

void Store::SetDraft(const std::string& crew, const std::string& agentName,
                     const std::string& text, Time at) {
  std::lock_guard lock(mu);
  auto c = db.Acquire();
  if (text.empty()) {
    c.Exec("DELETE FROM drafts WHERE crew = ? AND agent = ?", {crew, agentName});
    return;
  }
  c.Exec("INSERT INTO drafts (crew, agent, text, updated_at) VALUES (?, ?, ?, ?) "
         "ON CONFLICT (crew, agent) DO UPDATE SET text = excluded.text, "
         "updated_at = excluded.updated_at",
         {crew, agentName, text, stamp(at)});
}

}  // namespace qorv::store
