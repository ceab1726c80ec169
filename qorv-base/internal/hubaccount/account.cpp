#include "qorv-base/internal/hubaccount/account.h"


#include <algorithm>

#include <fmt/format.h>

#include "packages/kit/host.h"
#include "packages/kit/http/url.h"
#include "packages/kit/strings.h"

namespace qorv::hubaccount {

namespace {

constexpr size_t answerLimit = 1 << 20;

struct Refusal {
  std::string message;
  static constexpr auto jsonFields = std::tuple{kit::Field("message", &Refusal::message)};
};

// The hub's message in an answer, "" when it has none.
std::string messageOf(const std::string& body) {
  try {
    return kit::FromJSON<Refusal>(body).message;
  } catch (const std::exception&) {
    return "";
  }
}

std::string trimmedHub(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

struct BasesAnswer {
  std::vector<Base> bases;
  static constexpr auto jsonFields = std::tuple{kit::Field("bases", &BasesAnswer::bases)};
};

struct Delivered {
  std::string deliveredTo;
  static constexpr auto jsonFields = std::tuple{kit::Field("deliveredTo", &Delivered::deliveredTo)};
};

struct ToBase {
  std::string to, from, body;
  std::vector<File> files;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("to", &ToBase::to), kit::Field("from", &ToBase::from), kit::Field("body", &ToBase::body),
                 kit::Field("files", &ToBase::files, kit::OmitEmpty)};
};

struct Mark {
  bool read = false;
  std::optional<bool> spam;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("read", &Mark::read), kit::Field("spam", &Mark::spam, kit::OmitEmpty)};
};

struct TakeMail {
  bool takeMail = false;
  static constexpr auto jsonFields = std::tuple{kit::Field("takeMail", &TakeMail::takeMail)};
};

struct RegisterBody {
  std::string login, password, basename;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("login", &RegisterBody::login), kit::Field("password", &RegisterBody::password),
                 kit::Field("basename", &RegisterBody::basename)};
};

std::string listQuery(const std::string& folder, int64_t before, int64_t limit) {
  std::string q;
  auto add = [&](std::string_view k, const std::string& v) {
    if (!q.empty()) q += '&';
    q += std::string(k) + "=" + kit::http::QueryEscape(v);
  };
  if (!folder.empty()) add("folder", folder);
  if (before > 0) add("before", std::to_string(before));
  if (limit > 0) add("limit", std::to_string(limit));
  return "?" + q;
}

// A successful answer must be JSON; its text is kept as it came.
void rawJSON(const std::string& body, std::string& out) {
  kit::ValidateJSON(body);
  out = body;
}

}  // namespace

std::string Account::address(const std::string& path) const { return trimmedHub(hub.url) + path; }

void Account::send(const kit::Context& parent, std::chrono::seconds limit, const std::string& method,
                   const std::string& path, const std::optional<std::string>& body,
                   const std::function<void(const std::string&)>& decode) const {
  config::CheckHubURL(hub.url);
  auto [ctx, cancel] = kit::WithTimeout(parent, limit);
  kit::http::ClientRequest rq;
  rq.method = method;
  rq.url = address(path);
  rq.headers.Set("Authorization", "Bearer " + hub.key);
  rq.headers.Set("Content-Type", "application/json");
  rq.body = body;
  kit::http::Answer a;
  try {
    a = client.Do(ctx, rq);
  } catch (const std::exception& e) {
    throw kit::Wrap("the hub is unreachable", e);
  }
  std::string text = a.ReadAll(answerLimit);
  a.Close();
  if (a.status >= 300) {
    auto m = messageOf(text);
    if (m.empty()) m = fmt::format("the hub answered HTTP {}", a.status);
    throw Error(a.status, m);
  }
  decode(text);
}

Info Account::call(const kit::Context& ctx, const std::string& method, const std::string& path,
                   const std::optional<std::string>& body) const {
  Info info;
  send(ctx, timeout, method, path, body, [&](const std::string& t) { info = kit::FromJSON<Info>(t); });
  info.hubURL = hub.url;
  return info;
}

std::vector<Base> Account::Bases(const kit::Context& ctx) const {
  BasesAnswer a;
  send(ctx, timeout, "GET", "/api/v1/me/bases", std::nullopt, [&](const std::string& t) { a = kit::FromJSON<BasesAnswer>(t); });
  return a.bases;
}

std::string Account::SendToBase(const kit::Context& ctx, const std::string& to, const std::string& from,
                                const std::string& body, const std::vector<File>& files) const {
  Delivered d;
  send(ctx, files.empty() ? timeout : std::chrono::seconds(600), "POST", "/api/v1/me/messages",
       kit::ToJSON(ToBase{to, from, body, files}), [&](const std::string& t) { d = kit::FromJSON<Delivered>(t); });
  return d.deliveredTo;
}

std::string Account::MailList(const kit::Context& ctx, const std::string& folder, int64_t before, int64_t limit) const {
  std::string out;
  send(ctx, timeout, "GET", "/api/v1/me/mail" + listQuery(folder, before, limit), std::nullopt,
       [&](const std::string& t) { rawJSON(t, out); });
  return out;
}

std::string Account::SentList(const kit::Context& ctx, int64_t before, int64_t limit) const {
  std::string out;
  send(ctx, timeout, "GET", "/api/v1/me/sent" + listQuery("", before, limit), std::nullopt,
       [&](const std::string& t) { rawJSON(t, out); });
  return out;
}

MailMessage Account::MailGet(const kit::Context& ctx, int64_t id) const {
  MailMessage m;
  send(ctx, timeout, "GET", fmt::format("/api/v1/me/mail/{}", id), std::nullopt,
       [&](const std::string& t) { m = kit::FromJSON<MailMessage>(t); });
  return m;
}

std::string Account::MailAttachmentData(const kit::Context& parent, int64_t id, int index, int64_t maxBytes) const {
  config::CheckHubURL(hub.url);
  auto [ctx, cancel] = kit::WithTimeout(parent, std::chrono::seconds(300));
  kit::http::ClientRequest rq;
  rq.url = address(fmt::format("/api/v1/me/mail/{}/attachments/{}", id, index));
  rq.headers.Set("Authorization", "Bearer " + hub.key);
  kit::http::Answer a;
  try {
    a = client.Do(ctx, rq);
  } catch (const std::exception& e) {
    throw kit::Wrap("the hub is unreachable", e);
  }
  if (a.status != 200) {
    a.Close();
    throw Error(a.status, fmt::format("the hub answered HTTP {} for file {}", a.status, index));
  }
  std::string data = a.ReadAll(static_cast<size_t>(maxBytes) + 1);
  a.Close();
  if (static_cast<int64_t>(data.size()) > maxBytes)
    throw kit::Error(fmt::format("file {} is over {} MB", index, maxBytes / (1 << 20)));
  return data;
}

void Account::MailMark(const kit::Context& ctx, int64_t id, bool read, std::optional<bool> spam) const {
  send(ctx, timeout, "POST", fmt::format("/api/v1/me/mail/{}/read", id), kit::ToJSON(Mark{read, spam}),
       [](const std::string& t) { kit::ValidateJSON(t); });
}

void Account::MailDelete(const kit::Context& ctx, int64_t id) const {
  send(ctx, timeout, "DELETE", fmt::format("/api/v1/me/mail/{}", id), std::nullopt,
       [](const std::string& t) { kit::ValidateJSON(t); });
}

std::string Account::SendMail(const kit::Context& ctx, const MailSend& m) const {
  std::string out;
  send(ctx, std::chrono::seconds(300), "POST", "/api/v1/me/mail/send", kit::ToJSON(m),
       [&](const std::string& t) { rawJSON(t, out); });
  return out;
}

std::string Account::MailSettings(const kit::Context& ctx, std::optional<bool> takeMail) const {
  std::string out;
  if (takeMail) {
    send(ctx, timeout, "POST", "/api/v1/me/mail/settings", kit::ToJSON(TakeMail{*takeMail}),
         [&](const std::string& t) { rawJSON(t, out); });
  } else {
    send(ctx, timeout, "GET", "/api/v1/me/mail/settings", std::nullopt, [&](const std::string& t) { rawJSON(t, out); });
  }
  return out;
}

std::string SuggestBasename(const std::string& host) {
  std::string_view in = kit::TrimSpace(host);
  // Full Unicode lowering, one code point at a time (U+212A KELVIN SIGN becomes k); bytes that
  // are not UTF-8 are dropped below anyway.
  std::string s = kit::ToLower(in);
  auto dot = s.find('.');
  if (dot != std::string::npos && dot > 0) s.resize(dot);
  std::string out;
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  if (out.size() > 30) out.resize(30);
  return out.empty() ? "base" : out;
}

std::string FreeName(const std::string& name, const std::vector<std::string>& taken) {
  auto used = [&](const std::string& n) { return std::find(taken.begin(), taken.end(), n) != taken.end(); };
  if (!used(name)) return name;
  for (int i = 2;; i++) {
    std::string suffix = std::to_string(i);
    std::string stem = name;
    if (stem.size() + suffix.size() > 30) stem.resize(30 - suffix.size());
    if (!used(stem + suffix)) return stem + suffix;
  }
}

RegisterResult Register(const kit::Context& parent, const std::string& hubURL, const std::string& login,
                        const std::string& password, const std::string& basename) {
  config::CheckHubURL(trimmedHub(hubURL));
  auto [ctx, cancel] = kit::WithTimeout(parent, std::chrono::seconds(30));
  kit::http::ClientRequest rq;
  rq.method = "POST";
  rq.url = trimmedHub(hubURL) + "/api/v1/devices";
  rq.headers.Set("Content-Type", "application/json");
  rq.body = kit::ToJSON(RegisterBody{login, password, basename});
  static const kit::http::Client client;
  kit::http::Answer a;
  try {
    a = client.Do(ctx, rq);
  } catch (const std::exception& e) {
    throw kit::Wrap("reach the hub", e);
  }
  RegisterResult r;
  r.status = a.status;
  std::string text = a.ReadAll(answerLimit);
  a.Close();
  try {
    r.reg = kit::FromJSON<Registration>(text);
  } catch (const std::exception&) {
    r.reg = Registration{};
  }
  if (r.reg.message.empty() && r.status >= 300) r.reg.message = fmt::format("the hub answered HTTP {}", r.status);
  if (r.status != 200 && r.status != 201 && r.status != 409 && r.status != 422) throw Error(r.status, r.reg.message);
  return r;
}

std::string HostName() { return kit::HostName(); }

}  // namespace qorv::hubaccount
