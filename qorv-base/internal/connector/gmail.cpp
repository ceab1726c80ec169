// The bots' Gmail calls, and the mail they send, which waits for the operator's approval.
#include "packages/kit/crypto.h"
#include "packages/kit/error.h"
#include "packages/kit/format.h"
#include "packages/kit/http/url.h"
#include "packages/kit/strings.h"
#include "qorv-base/internal/connector/manager.h"

namespace qorv::connector {

namespace {

constexpr size_t mailTextLimit = 100000;
constexpr int pendingLimit = 100;

struct gmailMessage {
  std::string id, threadId, snippet;
  gmailPart payload;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("id", &gmailMessage::id), kit::Field("threadId", &gmailMessage::threadId),
                 kit::Field("snippet", &gmailMessage::snippet), kit::Field("payload", &gmailMessage::payload)};
};
struct threadList {
  std::vector<ThreadHit> threads;
  static constexpr auto jsonFields = std::tuple{kit::Field("threads", &threadList::threads)};
};
struct threadAnswer {
  std::string id;
  std::vector<gmailMessage> messages;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("id", &threadAnswer::id), kit::Field("messages", &threadAnswer::messages)};
};
struct labelList {
  std::vector<Label> labels;
  static constexpr auto jsonFields = std::tuple{kit::Field("labels", &labelList::labels)};
};
struct rawMessage {
  std::string raw;
  static constexpr auto jsonFields = std::tuple{kit::Field("raw", &rawMessage::raw)};
};
struct draftRequest {
  rawMessage message;
  static constexpr auto jsonFields = std::tuple{kit::Field("message", &draftRequest::message)};
};
struct idAnswer {
  std::string id;
  static constexpr auto jsonFields = std::tuple{kit::Field("id", &idAnswer::id)};
};

bool blank(std::string_view s) { return kit::TrimSpace(s).empty(); }

std::string header(const std::vector<gmailHeader>& headers, std::string_view name) {
  for (auto& h : headers)
    if (kit::ToLowerASCII(h.name) == kit::ToLowerASCII(name)) return h.value;
  return "";
}

MailMessage flattenMessage(const gmailMessage& m) {
  MailMessage out{.id = m.id,
                  .from = header(m.payload.headers, "From"),
                  .to = header(m.payload.headers, "To"),
                  .subject = header(m.payload.headers, "Subject")};
  auto body = partText(m.payload);
  out.body = limitText(body.empty() ? m.snippet : body);
  return out;
}

}  // namespace

std::string decodeBody(std::string_view data) {
  if (data.empty()) return "";
  std::string out;
  try {
    out = kit::Base64RawURLDecode(data);
  } catch (const std::exception&) {
    try {
      out = kit::Base64URLDecode(data);
    } catch (const std::exception&) {
      return "";
    }
  }
  if (kit::ValidUTF8(out).size() != out.size()) return "";
  return out;
}

std::string partText(const gmailPart& p) {
  if (p.mimeType.starts_with("text/plain")) {
    if (auto own = decodeBody(p.body.data); !own.empty()) return own;
  }
  std::string html;
  for (auto& sub : p.parts) {
    auto text = partText(sub);
    if (text.empty()) continue;
    if (!sub.mimeType.starts_with("text/html")) return text;
    if (html.empty()) html = std::move(text);
  }
  auto own = decodeBody(p.body.data);
  if (!own.empty() && p.mimeType != "text/html") return own;
  if (!html.empty()) return html;
  if (p.mimeType == "text/html") return own;
  return "";
}

std::string limitText(std::string s) {
  if (s.size() <= mailTextLimit) return s;
  s.resize(mailTextLimit);
  return s + "…";
}

std::string rfc822(const std::string& to, const std::string& cc, const std::string& subject, const std::string& body) {
  auto t = headerValue(to), c = headerValue(cc), s = headerValue(subject);
  if (t.find('@') == std::string::npos) throw kit::Error("recipient " + kit::Quote(t) + " is not an email address");
  if (s.empty()) throw kit::Error("subject is empty");
  if (blank(body)) throw kit::Error("message body is empty");
  if (body.size() > mailTextLimit) throw kit::Error("message body is too long");
  std::string msg = "To: " + t + "\r\n";
  if (!c.empty()) msg += "Cc: " + c + "\r\n";
  msg += "Subject: " + s + "\r\n";
  msg += "Content-Type: text/plain; charset=utf-8\r\n\r\n";
  msg += body;
  return kit::Base64RawURLEncode(msg);
}

std::vector<ThreadHit> Manager::SearchThreads(const kit::Context& ctx, const std::string& crew, const std::string& bot,
                                              const std::string& query) {
  allow(crew, bot, "gmail");
  threadList ans;
  googleJSON(ctx, "GET", gmailBase + "/users/me/threads?maxResults=10&q=" + kit::http::QueryEscape(query), std::nullopt, ans);
  if (ans.threads.size() > 10) ans.threads.resize(10);
  return ans.threads;
}

MailThread Manager::ReadThread(const kit::Context& ctx, const std::string& crew, const std::string& bot,
                               const std::string& id) {
  allow(crew, bot, "gmail");
  if (blank(id)) throw kit::Error("thread id is empty");
  threadAnswer ans;
  googleJSON(ctx, "GET", gmailBase + "/users/me/threads/" + kit::http::PathEscape(id) + "?format=full", std::nullopt, ans);
  MailThread out{.id = ans.id};
  for (auto& m : ans.messages) out.messages.push_back(flattenMessage(m));
  return out;
}

MailMessage Manager::ReadMessage(const kit::Context& ctx, const std::string& crew, const std::string& bot,
                                 const std::string& id) {
  allow(crew, bot, "gmail");
  if (blank(id)) throw kit::Error("message id is empty");
  gmailMessage ans;
  googleJSON(ctx, "GET", gmailBase + "/users/me/messages/" + kit::http::PathEscape(id) + "?format=full", std::nullopt, ans);
  return flattenMessage(ans);
}

std::string Manager::CreateDraft(const kit::Context& ctx, const std::string& crew, const std::string& bot,
                                 const std::string& to, const std::string& cc, const std::string& subject,
                                 const std::string& body) {
  allow(crew, bot, "gmail");
  draftRequest req{.message = {.raw = rfc822(to, cc, subject, body)}};
  idAnswer ans;
  googleJSON(ctx, "POST", gmailBase + "/users/me/drafts", kit::ToJSON(req), ans);
  return ans.id;
}

std::vector<Label> Manager::ListLabels(const kit::Context& ctx, const std::string& crew, const std::string& bot) {
  allow(crew, bot, "gmail");
  labelList ans;
  googleJSON(ctx, "GET", gmailBase + "/users/me/labels", std::nullopt, ans);
  return ans.labels;
}

store::Outbound Manager::QueueSend(const std::string& crew, const std::string& bot, const std::string& to,
                                   const std::string& cc, const std::string& subject, const std::string& body) {
  allow(crew, bot, "gmail");
  rfc822(to, cc, subject, body);
  if (!outbox) throw kit::Error("the mail queue is not configured");
  store::Outbound mail{.crew = crew,
                       .agent = bot,
                       .to = headerValue(to),
                       .cc = headerValue(cc),
                       .subject = headerValue(subject),
                       .body = body,
                       .status = "pending",
                       .createdAt = std::chrono::system_clock::now()};
  auto stored = outbox->QueueOutbound(mail, pendingLimit);
  notify("outbound");
  return stored;
}

std::vector<store::Outbound> Manager::Outbound() { return outbox ? outbox->OutboundList() : std::vector<store::Outbound>{}; }

// The send runs under its own limit, not the page's request: a page that goes away once Gmail
// has the mail must not put it back to pending for a second send.
store::Outbound Manager::Approve(const kit::Context&, const std::string& id) {
  return decide(kit::Context::Background(), id, true);
}

store::Outbound Manager::Reject(const std::string& id) { return decide(kit::Context::Background(), id, false); }

store::Outbound Manager::decide(const kit::Context& ctx, const std::string& id, bool approve) {
  if (!outbox) throw kit::Error("outbound " + id + " not found");
  if (!approve) {
    auto moved = outbox->MoveOutbound(id, {"pending"}, "rejected", "");
    notify("outbound");
    return moved;
  }
  auto mail = outbox->MoveOutbound(id, {"pending"}, "sending", "");
  auto putBack = [&] {
    kit::IgnoreFailure("the mail stays sending, which only blocks a second send", [&] {
      outbox->MoveOutbound(id, {"sending"}, "pending", "");
    });
  };
  std::string raw, token;
  try {
    raw = rfc822(mail.to, mail.cc, mail.subject, mail.body);
    token = accessToken(ctx);
  } catch (...) {
    putBack();
    throw;
  }
  auto [rctx, cancel] = kit::WithTimeout(ctx, requestLimit);
  kit::http::Answer a;
  std::string data;
  try {
    a = authorized(rctx, "POST", gmailBase + "/users/me/messages/send", token, "application/json",
                   kit::ToJSON(rawMessage{raw}));
    data = a.ReadAll(2 << 20);
  } catch (...) {
    // Gmail may have the mail when its answer did not come in time: no second send then.
    if (!rctx.Done()) putBack();
    throw;
  }
  if (a.status >= 300) {
    putBack();
    throw kit::Error("google " + std::to_string(a.status) + ": " + shortText(data));
  }
  idAnswer sent;
  try {
    if (!data.empty()) kit::FromJSONInto(data, sent);
  } catch (const std::exception& e) {
    // Gmail took the mail: it is not sent again.
    throw kit::Error(std::string("google response: ") + e.what());
  }
  auto moved = outbox->MoveOutbound(id, {"sending"}, "sent", sent.id);
  notify("outbound");
  return moved;
}

}  // namespace qorv::connector
