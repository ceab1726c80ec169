// The coordinator's tools for the account's other bases and the base's hub mailbox.
#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/strings.h"
#include "packages/kit/task.h"
#include "qorv-base/internal/mcp/tools.h"

namespace qorv::mcp {

namespace {

using kit::Field;
using Pieces = std::optional<std::vector<std::string>>;

// The pieces of a list argument, trimmed, empty ones dropped; null when none is left.
Pieces pieces(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    auto piece = kit::TrimSpace(std::string_view(text).substr(start, nl - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = nl + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

struct baseMessage {
  std::string body;
  Pieces files;
  std::string to;
  static constexpr auto jsonFields =
      std::tuple{Field("body", &baseMessage::body), Field("files", &baseMessage::files), Field("to", &baseMessage::to)};
};

struct mailQuery {
  std::optional<int64_t> before{};
  std::string folder;
  std::optional<int64_t> limit{};
  static constexpr auto jsonFields = std::tuple{Field("before", &mailQuery::before, kit::OmitEmpty),
                                                Field("folder", &mailQuery::folder),
                                                Field("limit", &mailQuery::limit, kit::OmitEmpty)};
};

// read, mark and delete: the message id and whichever of the flags were given.
struct mailAction {
  std::optional<bool> files{};
  int64_t id = 0;
  std::optional<bool> read{}, spam{};
  static constexpr auto jsonFields =
      std::tuple{Field("files", &mailAction::files, kit::OmitEmpty), Field("id", &mailAction::id),
                 Field("read", &mailAction::read, kit::OmitEmpty), Field("spam", &mailAction::spam, kit::OmitEmpty)};
};

struct mailSettingsChange {
  std::optional<bool> takeMail;
  static constexpr auto jsonFields = std::tuple{Field("takeMail", &mailSettingsChange::takeMail, kit::OmitEmpty)};
};

struct outgoingMail {
  Pieces bcc, cc, files;
  std::optional<int64_t> inReplyTo{};
  std::string subject, text;
  Pieces to;
  static constexpr auto jsonFields =
      std::tuple{Field("bcc", &outgoingMail::bcc),         Field("cc", &outgoingMail::cc),
                 Field("files", &outgoingMail::files),     Field("inReplyTo", &outgoingMail::inReplyTo, kit::OmitEmpty),
                 Field("subject", &outgoingMail::subject), Field("text", &outgoingMail::text),
                 Field("to", &outgoingMail::to)};
};

struct delivered {
  std::string deliveredTo;
  int64_t files = 0;
  static constexpr auto jsonFields =
      std::tuple{Field("deliveredTo", &delivered::deliveredTo), Field("files", &delivered::files)};
};

struct textAnswer {
  std::string text;
  static constexpr auto jsonFields = std::tuple{Field("text", &textAnswer::text)};
};

struct leftCounts {
  int64_t hour = 0, day = 0;
  static constexpr auto jsonFields = std::tuple{Field("hour", &leftCounts::hour), Field("day", &leftCounts::day)};
};

struct sentMail {
  int64_t id = 0;
  std::string from, replyTo, to, cc, bcc, subject;
  leftCounts left;
  static constexpr auto jsonFields =
      std::tuple{Field("id", &sentMail::id),         Field("from", &sentMail::from),
                 Field("replyTo", &sentMail::replyTo), Field("to", &sentMail::to),
                 Field("cc", &sentMail::cc),         Field("bcc", &sentMail::bcc),
                 Field("subject", &sentMail::subject), Field("left", &sentMail::left)};
};

std::string sendBase(const Call& c) {
  baseMessage b{.body = c.arg("body"), .files = pieces(c.arg("files")), .to = c.arg("to")};
  auto raw = c.agentJSON("bases/send", kit::ToJSON(b));
  delivered d;
  try {
    kit::FromJSONInto(raw, d);
  } catch (const std::exception&) {
    return raw;
  }
  if (d.files < 1) return "delivered to " + d.deliveredTo;
  return "delivered to " + d.deliveredTo + " with " + std::to_string(d.files) + " files";
}

std::string mailList(const Call& c) {
  mailQuery b{.folder = c.trimmed("folder")};
  for (auto [n, to] : {std::pair{"before", &b.before}, {"limit", &b.limit}}) {
    if (c.has(n)) *to = c.number(n);
  }
  return indented(c.agentJSON("mail/list", kit::ToJSON(b)));
}

std::string mailMessage(const Call& c) {
  mailAction b{.id = c.number("id")};
  for (auto [n, to] : {std::pair{"files", &b.files}, {"read", &b.read}, {"spam", &b.spam}}) {
    if (c.has(n)) *to = c.trimmed(n) == "true";
  }
  std::string action = c.tool.substr(std::string_view("qorv_base_mail_").size());
  auto raw = c.agentJSON("mail/" + action, kit::ToJSON(b));
  if (action == "delete") return "deleted message " + std::to_string(b.id);
  if (action == "read") {
    std::string text;
    kit::IgnoreFailure("an answer of another shape is shown as it came", [&] { text = kit::FromJSON<textAnswer>(raw).text; });
    if (!text.empty()) return text;
  }
  return raw;
}

std::string mailSettings(const Call& c) {
  mailSettingsChange b;
  if (auto t = c.trimmed("take_mail"); !t.empty()) {
    if (t != "true" && t != "false") throw kit::Error("take_mail: give true or false, not " + kit::Quote(c.arg("take_mail")));
    b.takeMail = t == "true";
  }
  return indented(c.agentJSON("mail/settings", kit::ToJSON(b)));
}

std::string mailSend(const Call& c) {
  outgoingMail b{.bcc = pieces(c.arg("bcc")),
                 .cc = pieces(c.arg("cc")),
                 .files = pieces(c.arg("files")),
                 .subject = c.arg("subject"),
                 .text = c.arg("text"),
                 .to = pieces(c.arg("to"))};
  if (!c.trimmed("reply_to").empty()) b.inReplyTo = c.number("reply_to");
  auto raw = c.agentJSON("mail/send", kit::ToJSON(b));
  sentMail m;
  try {
    kit::FromJSONInto(raw, m);
  } catch (const std::exception&) {
    return raw;
  }
  std::string out = "sent (record " + std::to_string(m.id) + ")\nfrom: " + m.from + "\n";
  if (!m.replyTo.empty()) out += "reply-to: " + m.replyTo + "\n";
  out += "to: " + m.to + "\n";
  if (!m.cc.empty()) out += "cc: " + m.cc + "\n";
  if (!m.bcc.empty()) out += "bcc: " + m.bcc + "\n";
  out += "subject: " + m.subject + "\nrecipients left: " + std::to_string(m.left.hour) + " this hour, " +
         std::to_string(m.left.day) + " today";
  return out;
}

}  // namespace

std::optional<std::string> callBaseTool(const Call& c) {
  const auto& t = c.tool;
  if (t == "qorv_base_list_bases") return indented(c.agentJSON("bases/list"));
  if (t == "qorv_base_send_base") return sendBase(c);
  if (t == "qorv_base_mail_list") return mailList(c);
  if (t == "qorv_base_mail_read" || t == "qorv_base_mail_mark" || t == "qorv_base_mail_delete") return mailMessage(c);
  if (t == "qorv_base_mail_settings") return mailSettings(c);
  if (t == "qorv_base_mail_send") return mailSend(c);
  return std::nullopt;
}

}  // namespace qorv::mcp
