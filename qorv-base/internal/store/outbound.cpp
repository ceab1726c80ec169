#include <algorithm>

#include "qorv-base/internal/store/scan.h"

namespace qorv::store {

namespace {

constexpr std::string_view kMail = "mail-";

#define OUTBOUND_COLUMNS \
  "SELECT id, crew, agent, to_addr, cc, subject, body, status, gmail_id, created_at FROM outbound "

Outbound scanOutbound(const sql::Rows& r) {
  return Outbound{.id = formatID(kMail, r.Int(0)),
                  .crew = r.Text(1),
                  .agent = r.Text(2),
                  .to = r.Text(3),
                  .cc = r.Text(4),
                  .subject = r.Text(5),
                  .body = r.Text(6),
                  .status = r.Text(7),
                  .gmailId = r.Text(8),
                  .createdAt = timeAt(r, 9)};
}

kit::Error outboundNotFound(const std::string& id) {
  return kit::Error("outbound " + id + " not found", kit::ErrorKind::NotFound);
}

}  // namespace

Outbound Store::QueueOutbound(const Outbound& mail, int limit) {
  std::lock_guard lock(mu);
  auto c = db.Acquire();
  int64_t pending = 0;
  {
    auto rows = c.Query("SELECT count(*) FROM outbound WHERE status = 'pending'");
    if (rows.Next()) pending = rows.Int(0);
  }
  if (pending >= limit) throw kit::Error("too many messages are waiting for approval");
  c.Exec("INSERT INTO outbound (crew, agent, to_addr, cc, subject, body, status, gmail_id, "
         "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
         {mail.crew, mail.agent, mail.to, mail.cc, mail.subject, mail.body, mail.status,
          mail.gmailId, stamp(mail.createdAt)});
  Outbound out = mail;
  out.id = formatID(kMail, c.LastInsertId());
  return out;
}

std::vector<Outbound> Store::OutboundList() {
  auto c = db.Acquire();
  auto rows = c.Query(OUTBOUND_COLUMNS "ORDER BY id");
  std::vector<Outbound> out;
  while (rows.Next()) out.push_back(scanOutbound(rows));
  return out;
}

std::optional<Outbound> Store::outboundRow(sql::Conn& q, int64_t id) {
  auto rows = q.Query(OUTBOUND_COLUMNS "WHERE id = ?", {id});
  if (!rows.Next()) return std::nullopt;
  return scanOutbound(rows);
}

Outbound Store::MoveOutbound(const std::string& id, const std::vector<std::string>& from,
                             const std::string& to, const std::string& gmailId) {
  std::lock_guard lock(mu);
  auto n = parseID(kMail, id);
  if (!n) throw outboundNotFound(id);
  auto c = db.Acquire();
  auto mail = outboundRow(c, *n);
  if (!mail) throw outboundNotFound(id);
  // The check and the move are one step under the lock, so a mail is sent at most once.
  if (std::find(from.begin(), from.end(), mail->status) == from.end()) {
    throw kit::Error("outbound " + id + " is already " + mail->status);
  }
  c.Exec("UPDATE outbound SET status = ?, gmail_id = CASE WHEN ? = '' THEN gmail_id ELSE ? END "
         "WHERE id = ?",
         {to, gmailId, gmailId, *n});
  mail = outboundRow(c, *n);
  if (!mail) throw outboundNotFound(id);
  return *mail;
}

}  // namespace qorv::store
