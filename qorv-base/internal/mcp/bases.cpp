// The coordinator's tools for the account's other bases and the base's hub mailbox.
#include <boost/json.hpp>

#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/strings.h"
#include "packages/kit/task.h"
#include "qorv-base/internal/mcp/tools.h"

namespace qorv::mcp {

namespace {

using kit::Field;
using Body = std::map<std::string, boost::json::value>;

// The pieces of a list argument, trimmed, empty ones dropped; null when none is left.
boost::json::value pieces(const std::string& text) {
  boost::json::array out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    auto piece = kit::TrimSpace(std::string_view(text).substr(start, nl - start));
    if (!piece.empty()) out.emplace_back(boost::json::string_view(piece.data(), piece.size()));
    start = nl + 1;
  }
  if (out.empty()) return nullptr;
  return out;
}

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
  Body b{{"to", boost::json::string(c.arg("to"))},
         {"body", boost::json::string(c.arg("body"))},
         {"files", pieces(c.arg("files"))}};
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
  Body b{{"folder", boost::json::string(c.trimmed("folder"))}};
  for (auto n : {"before", "limit"}) {
    if (c.has(n)) b[n] = c.number(n);
  }
  return indented(c.agentJSON("mail/list", kit::ToJSON(b)));
}

// read, mark and delete: the message id and whichever of the flags were given.
std::string mailMessage(const Call& c) {
  Body b{{"id", c.number("id")}};
  for (auto n : {"files", "read", "spam"}) {
    if (c.has(n)) b[n] = c.trimmed(n) == "true";
  }
  std::string action = c.tool.substr(std::string_view("qorv_base_mail_").size());
  auto raw = c.agentJSON("mail/" + action, kit::ToJSON(b));
  if (action == "delete") return "deleted message " + std::to_string(b["id"].as_int64());
  if (action == "read") {
    std::string text;
    kit::IgnoreFailure("an answer of another shape is shown as it came", [&] { text = kit::FromJSON<textAnswer>(raw).text; });
    if (!text.empty()) return text;
  }
  return raw;
}

std::string mailSettings(const Call& c) {
  Body b;
  if (auto t = c.trimmed("take_mail"); !t.empty()) {
    if (t != "true" && t != "false") throw kit::Error("take_mail: give true or false, not " + kit::Quote(c.arg("take_mail")));
    b["takeMail"] = t == "true";
  }
  return indented(c.agentJSON("mail/settings", kit::ToJSON(b)));
}

std::string mailSend(const Call& c) {
  Body b{{"subject", boost::json::string(c.arg("subject"))}, {"text", boost::json::string(c.arg("text"))}};
  for (auto n : {"to", "cc", "bcc", "files"}) b[n] = pieces(c.arg(n));
  if (!c.trimmed("reply_to").empty()) b["inReplyTo"] = c.number("reply_to");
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
