#pragma once
// The base's client of the hub's account and mail API: every call authenticated with the device
// key, JSON in and out, the hub's refusals as errors.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/error.h"
#include "packages/kit/http/client.h"
#include "packages/kit/json.h"
#include "qorv-base/internal/config/config.h"

namespace qorv::hubaccount {

// The hub's refusal of a request; its text is the hub's message.
class Error : public kit::Error {
 public:
  Error(int status, std::string message) : kit::Error(message), Status(status), Message(std::move(message)) {}
  int Status;
  std::string Message;
};

// The account as the hub describes it to this device.
struct Info {
  std::string username;
  std::string email;
  int64_t deviceId = 0;
  std::string basename;
  bool main = false;
  std::string baseURL;
  std::string mainURL;
  bool online = false;
  std::string hubURL;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("username", &Info::username), kit::Field("email", &Info::email, kit::OmitEmpty),
      kit::Field("deviceId", &Info::deviceId),  kit::Field("basename", &Info::basename),
      kit::Field("main", &Info::main),          kit::Field("baseURL", &Info::baseURL),
      kit::Field("mainURL", &Info::mainURL),    kit::Field("online", &Info::online),
      kit::Field("hubURL", &Info::hubURL)};
};

// One base of the account.
struct Base {
  std::string name;
  bool main = false;
  bool online = false;
  bool self = false;
  std::string baseURL;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("name", &Base::name), kit::Field("main", &Base::main), kit::Field("online", &Base::online),
                 kit::Field("self", &Base::self), kit::Field("baseURL", &Base::baseURL)};
};

// A file sent to another base: its name without folders and its bytes as standard base64.
struct File {
  std::string name;
  std::string data;
  static constexpr auto jsonFields = std::tuple{kit::Field("name", &File::name), kit::Field("data", &File::data)};
};

struct Registration {
  std::string key;
  int64_t deviceId = 0;
  std::string username;
  std::string basename;
  bool main = false;
  std::string baseURL;
  std::string mainURL;
  std::optional<std::vector<std::string>> taken;
  std::string message;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("key", &Registration::key),           kit::Field("deviceId", &Registration::deviceId),
      kit::Field("username", &Registration::username), kit::Field("basename", &Registration::basename),
      kit::Field("main", &Registration::main),         kit::Field("baseURL", &Registration::baseURL),
      kit::Field("mainURL", &Registration::mainURL),   kit::Field("taken", &Registration::taken),
      kit::Field("message", &Registration::message)};
};

// A received mail as the hub gives it.
struct MailEnvelope {
  int64_t id = 0;
  std::string envelopeFrom, envelopeTo, from, to, subject;
  std::optional<std::string> sentAt;
  std::string receivedAt;
  int64_t size = 0;
  std::string auth;
  bool spam = false;
  bool read = false;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("id", &MailEnvelope::id),           kit::Field("envelopeFrom", &MailEnvelope::envelopeFrom),
      kit::Field("envelopeTo", &MailEnvelope::envelopeTo), kit::Field("from", &MailEnvelope::from),
      kit::Field("to", &MailEnvelope::to),           kit::Field("subject", &MailEnvelope::subject),
      kit::Field("sentAt", &MailEnvelope::sentAt),   kit::Field("receivedAt", &MailEnvelope::receivedAt),
      kit::Field("size", &MailEnvelope::size),       kit::Field("auth", &MailEnvelope::auth),
      kit::Field("spam", &MailEnvelope::spam),       kit::Field("read", &MailEnvelope::read)};
};

struct MailAttachment {
  std::string name, contentType;
  int64_t size = 0;
  bool inline_ = false;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("name", &MailAttachment::name), kit::Field("contentType", &MailAttachment::contentType),
                 kit::Field("size", &MailAttachment::size), kit::Field("inline", &MailAttachment::inline_)};
};

struct MailMessage {
  MailEnvelope message;
  std::string messageId, cc, replyTo;
  std::string text;
  bool hasHTML = false;
  bool truncated = false;
  std::vector<MailAttachment> attachments;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("message", &MailMessage::message),   kit::Field("messageId", &MailMessage::messageId),
      kit::Field("cc", &MailMessage::cc),             kit::Field("replyTo", &MailMessage::replyTo),
      kit::Field("text", &MailMessage::text),         kit::Field("hasHTML", &MailMessage::hasHTML),
      kit::Field("truncated", &MailMessage::truncated), kit::Field("attachments", &MailMessage::attachments)};
};

struct MailFile {
  std::string name;
  std::string contentType;
  std::string data;  // standard base64
  static constexpr auto jsonFields =
      std::tuple{kit::Field("name", &MailFile::name), kit::Field("contentType", &MailFile::contentType, kit::OmitEmpty),
                 kit::Field("data", &MailFile::data)};
};

struct MailSend {
  std::vector<std::string> to, cc, bcc;
  std::string subject;
  std::string text;
  int64_t inReplyTo = 0;
  std::vector<MailFile> files;
  static constexpr auto jsonFields = std::tuple{
      kit::Field("to", &MailSend::to, kit::OmitEmpty),         kit::Field("cc", &MailSend::cc, kit::OmitEmpty),
      kit::Field("bcc", &MailSend::bcc, kit::OmitEmpty),       kit::Field("subject", &MailSend::subject, kit::OmitEmpty),
      kit::Field("text", &MailSend::text),                      kit::Field("inReplyTo", &MailSend::inReplyTo, kit::OmitEmpty),
      kit::Field("files", &MailSend::files, kit::OmitEmpty)};
};

// The hub account of this base; it exists only while config.json has a hub section.
class Account {
 public:
  config::Hub hub;
  // The overall limit of the account's own calls.
  std::chrono::seconds timeout{20};
  kit::http::Client client;

  // The common request: the device key as bearer, JSON both ways, at most 1 MiB of answer.
  // decode is called with the body of a successful answer.
  void send(const kit::Context& ctx, std::chrono::seconds limit, const std::string& method, const std::string& path,
            const std::optional<std::string>& body, const std::function<void(const std::string&)>& decode) const;
  // An account call answered with the account.
  Info call(const kit::Context& ctx, const std::string& method, const std::string& path,
            const std::optional<std::string>& body = std::nullopt) const;
  std::vector<Base> Bases(const kit::Context& ctx) const;
  std::string SendToBase(const kit::Context& ctx, const std::string& to, const std::string& from,
                         const std::string& body, const std::vector<File>& files) const;

  // The mail API; the list and settings answers are the hub's JSON, unread.
  std::string MailList(const kit::Context& ctx, const std::string& folder, int64_t before, int64_t limit) const;
  std::string SentList(const kit::Context& ctx, int64_t before, int64_t limit) const;
  MailMessage MailGet(const kit::Context& ctx, int64_t id) const;
  std::string MailAttachmentData(const kit::Context& ctx, int64_t id, int index, int64_t maxBytes) const;
  void MailMark(const kit::Context& ctx, int64_t id, bool read, std::optional<bool> spam) const;
  void MailDelete(const kit::Context& ctx, int64_t id) const;
  std::string SendMail(const kit::Context& ctx, const MailSend& m) const;
  std::string MailSettings(const kit::Context& ctx, std::optional<bool> takeMail) const;

 private:
  std::string address(const std::string& path) const;
};

// A base name from a host name: lower case, cut at a dot after the first character, only a-z
// and 0-9, at most 30 bytes, "base" when nothing is left.
std::string SuggestBasename(const std::string& host);
// The name, or the name with the first free number from 2 on (cut to stay within 30 bytes).
std::string FreeName(const std::string& name, const std::vector<std::string>& taken);

struct RegisterResult {
  int status = 0;
  Registration reg;
};
// Registers this device (an empty base name only probes the login). 200, 201, 409 and 422 come
// back for the caller to judge; any other answer throws with the hub's message.
RegisterResult Register(const kit::Context& ctx, const std::string& hubURL, const std::string& login,
                        const std::string& password, const std::string& basename);

// The computer's host name.
std::string HostName();

}  // namespace qorv::hubaccount
