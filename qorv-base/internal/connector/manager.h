#pragma once
// The Google connectors (gmail, gdrive): one OAuth grant kept in google-token.json, the bots'
// Gmail and Drive calls on it, and the queue of mail that waits for the operator.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "packages/kit/context.h"
#include "packages/kit/http/client.h"
#include "packages/kit/json.h"
#include "packages/kit/task.h"
#include "qorv-base/internal/store/records.h"

namespace qorv::connector {

// The crew service's grant table.
class Grants {
 public:
  virtual ~Grants() = default;
  virtual void GrantConnector(const std::string& crew, const std::string& agent, const std::string& name, bool on) = 0;
  virtual bool HasGrant(const std::string& crew, const std::string& agent, const std::string& name) = 0;
};

// The store's queue of mail waiting for approval.
class Outbox {
 public:
  virtual ~Outbox() = default;
  virtual store::Outbound MoveOutbound(const std::string& id, const std::vector<std::string>& from,
                                       const std::string& to, const std::string& gmailId) = 0;
  virtual std::vector<store::Outbound> OutboundList() = 0;
  virtual store::Outbound QueueOutbound(const store::Outbound& mail, int limit) = 0;
};

struct Status {
  std::string name{};
  bool connected = false;
  static constexpr auto jsonFields = std::tuple{kit::Field("name", &Status::name), kit::Field("connected", &Status::connected)};
};

struct BeginResult {
  std::string name{};
  bool connected = false;
  std::string authUrl{};
  std::string mode{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("name", &BeginResult::name), kit::Field("connected", &BeginResult::connected),
                 kit::Field("authUrl", &BeginResult::authUrl, kit::OmitEmpty),
                 kit::Field("mode", &BeginResult::mode, kit::OmitEmpty)};
};

struct ThreadHit {
  std::string id{}, snippet{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("id", &ThreadHit::id), kit::Field("snippet", &ThreadHit::snippet, kit::OmitEmpty)};
};

struct MailMessage {
  std::string id{}, from{}, to{}, subject{}, body{};
  static constexpr auto jsonFields = std::tuple{
      kit::Field("id", &MailMessage::id), kit::Field("from", &MailMessage::from, kit::OmitEmpty),
      kit::Field("to", &MailMessage::to, kit::OmitEmpty), kit::Field("subject", &MailMessage::subject, kit::OmitEmpty),
      kit::Field("body", &MailMessage::body, kit::OmitEmpty)};
};

struct MailThread {
  std::string id{};
  std::vector<MailMessage> messages{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("id", &MailThread::id), kit::Field("messages", &MailThread::messages)};
};

struct Label {
  std::string id{}, name{};
  static constexpr auto jsonFields = std::tuple{kit::Field("id", &Label::id), kit::Field("name", &Label::name)};
};

struct Draft {
  std::string id{};
  static constexpr auto jsonFields = std::tuple{kit::Field("id", &Draft::id)};
};

struct DriveFile {
  std::string id{}, name{}, mimeType{};
  static constexpr auto jsonFields = std::tuple{kit::Field("id", &DriveFile::id), kit::Field("name", &DriveFile::name),
                                                kit::Field("mimeType", &DriveFile::mimeType)};
};

struct DriveBody {
  std::string id{}, name{}, mimeType{}, content{}, note{};
  static constexpr auto jsonFields = std::tuple{
      kit::Field("id", &DriveBody::id), kit::Field("name", &DriveBody::name), kit::Field("mimeType", &DriveBody::mimeType),
      kit::Field("content", &DriveBody::content, kit::OmitEmpty), kit::Field("note", &DriveBody::note, kit::OmitEmpty)};
};

// The token file google-token.json, keys in this order.
struct tokenFile {
  std::string accessToken{};
  std::string refreshToken{};
  std::string expiry;  // RFC 3339, written in local time with its offset
  std::string scope{};
  std::vector<std::string> connectors{};
  static constexpr auto jsonFields = std::tuple{
      kit::Field("accessToken", &tokenFile::accessToken), kit::Field("refreshToken", &tokenFile::refreshToken),
      kit::Field("expiry", &tokenFile::expiry), kit::Field("scope", &tokenFile::scope),
      kit::Field("connectors", &tokenFile::connectors)};
};

struct Options {
  std::string dir{}, redirect{}, publicURL{}, returnURL{}, clientType{}, clientFile{};
  std::string authURL{}, tokenURL{}, gmailBase{}, driveBase{};
  std::shared_ptr<Grants> grants{};
  std::function<void(const std::string&)> notify{};
  std::shared_ptr<Outbox> outbox{};
};

struct Client {
  std::string id{}, secret{}, type{};
};

class Manager {
 public:
  explicit Manager(Options o);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  std::vector<Status> List();
  void Remove(const std::string& name);
  void Grant(const std::string& crew, const std::string& bot, const std::string& name, bool on);

  // Sign-in.
  BeginResult Begin(const std::string& name, const std::string& back);
  std::string Callback(const kit::Context& ctx, const std::string& code, const std::string& state);
  std::string backFor(const std::string& state);

  // Gmail.
  std::vector<ThreadHit> SearchThreads(const kit::Context& ctx, const std::string& crew, const std::string& bot,
                                       const std::string& query);
  MailThread ReadThread(const kit::Context& ctx, const std::string& crew, const std::string& bot, const std::string& id);
  MailMessage ReadMessage(const kit::Context& ctx, const std::string& crew, const std::string& bot, const std::string& id);
  std::string CreateDraft(const kit::Context& ctx, const std::string& crew, const std::string& bot, const std::string& to,
                          const std::string& cc, const std::string& subject, const std::string& body);
  std::vector<Label> ListLabels(const kit::Context& ctx, const std::string& crew, const std::string& bot);
  store::Outbound QueueSend(const std::string& crew, const std::string& bot, const std::string& to, const std::string& cc,
                            const std::string& subject, const std::string& body);
  std::vector<store::Outbound> Outbound();
  store::Outbound Approve(const kit::Context& ctx, const std::string& id);
  store::Outbound Reject(const std::string& id);

  // Drive.
  std::vector<DriveFile> SearchFiles(const kit::Context& ctx, const std::string& crew, const std::string& bot,
                                     const std::string& query);
  DriveBody ReadFile(const kit::Context& ctx, const std::string& crew, const std::string& bot, const std::string& id);
  DriveFile CreateFile(const kit::Context& ctx, const std::string& crew, const std::string& bot, const std::string& name,
                       const std::string& mimeType, const std::string& content);
  DriveFile UpdateFile(const kit::Context& ctx, const std::string& crew, const std::string& bot, const std::string& id,
                       const std::string& content);

  // The client id, secret and stated type.
  Client readClient();
  tokenFile exchange(const kit::Context& ctx, const Client& c, const std::string& code, const std::string& redirect,
                     const std::string& verifier);
  tokenFile refresh(const kit::Context& ctx, const Client& c, const std::string& refreshToken);
  std::string accessToken(const kit::Context& ctx);
  // One authenticated JSON request; raw, when given, receives the answer's bytes.
  void google(const kit::Context& ctx, const std::string& method, const std::string& url,
              const std::optional<std::string>& body, std::string* raw);
  template <class T>
  void googleJSON(const kit::Context& ctx, const std::string& method, const std::string& url,
                  const std::optional<std::string>& body, T& dest);

  void allow(const std::string& crew, const std::string& bot, const std::string& name);
  std::string tokenPath() const;
  // Throws the read failure unchanged (NotFound for a missing file).
  tokenFile loadToken();
  void saveToken(const tokenFile& t);

 private:
  struct pendingAuth {
    std::string name;
    std::chrono::system_clock::time_point created;
    std::string verifier, redirect, back;
    std::function<void()> close;
  };
  // One request with the bearer token; a transport failure reads "google: ...".
  kit::http::Answer authorized(const kit::Context& rctx, const std::string& method, const std::string& url,
                               const std::string& token, const std::string& contentType, std::optional<std::string> body);
  tokenFile postToken(const kit::Context& ctx, const kit::http::QueryPairs& form, const std::string& previousRefresh);
  // The stored grant, or an empty one when there is no file.
  tokenFile loadOrEmpty();
  std::string resolveMode(const std::string& stated) const;
  std::pair<std::string, std::function<void()>> redirectFor(const std::string& mode);
  std::pair<std::string, std::function<void()>> listenDesktop();
  void sweepPending();
  store::Outbound decide(const kit::Context& ctx, const std::string& id, bool approve);
  std::string fileMeta(const kit::Context& ctx, const std::string& id, DriveFile& meta);
  std::string exportFile(const kit::Context& ctx, const std::string& id, const std::string& type);
  DriveFile upload(const kit::Context& ctx, const std::string& method, const std::string& url, const std::string& name,
                   const std::string& type, const std::string& content, const std::string& fileId);
  std::string uploadBase() const;

 public:
  const std::string dir, redirect, publicURL, returnURL, clientType, clientFile;
  const std::string authURL, tokenURL, gmailBase, driveBase;

 private:
  std::shared_ptr<Grants> grants{};
  std::function<void(const std::string&)> notify{};
  kit::http::Client http;
  std::shared_ptr<Outbox> outbox{};
  std::mutex mu;
  std::map<std::string, pendingAuth> pending;
  // The desktop sign-ins' loopback servers and their closes.
  kit::TaskGroup tasks;
};

std::shared_ptr<Manager> Open(Options o);

// Limit of every request to Google.
inline constexpr std::chrono::seconds requestLimit{30};

// Pure helpers, exposed for tests.
void validName(const std::string& name);
// The list with name added when it is missing.
std::vector<std::string> unionOf(std::vector<std::string> list, const std::string& name);
std::string shortText(std::string_view answer);
std::string headerValue(std::string_view s);
std::vector<std::string> scopesFor(const std::vector<std::string>& connectors);
bool covers(std::string_view granted, const std::vector<std::string>& wanted);
Client parseClient(std::string_view data);
std::string decodeBody(std::string_view data);
std::string limitText(std::string s);
std::string rfc822(const std::string& to, const std::string& cc, const std::string& subject, const std::string& body);
std::string driveQuery(std::string_view query);
std::string multipartFile(const std::string& boundary, const std::string& name, const std::string& type,
                          const std::string& content);
void writeLoopbackPage(kit::http::Response& w, const std::string& title, const std::string& text, const std::string& back);

// A MIME part of Gmail's message resource.
struct gmailHeader {
  std::string name{}, value{};
  static constexpr auto jsonFields = std::tuple{kit::Field("name", &gmailHeader::name), kit::Field("value", &gmailHeader::value)};
};
struct gmailBody {
  std::string data{};
  static constexpr auto jsonFields = std::tuple{kit::Field("data", &gmailBody::data)};
};
struct gmailPart {
  std::string mimeType{};
  std::vector<gmailHeader> headers{};
  gmailBody body{};
  std::vector<gmailPart> parts{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("mimeType", &gmailPart::mimeType), kit::Field("headers", &gmailPart::headers),
                 kit::Field("body", &gmailPart::body), kit::Field("parts", &gmailPart::parts)};
};
std::string partText(const gmailPart& p);

}  // namespace qorv::connector

namespace qorv::connector {

template <class T>
void Manager::googleJSON(const kit::Context& ctx, const std::string& method, const std::string& url,
                         const std::optional<std::string>& body, T& dest) {
  std::string raw{};
  google(ctx, method, url, body, &raw);
  if (raw.empty()) return;
  try {
    kit::FromJSONInto(raw, dest);
  } catch (const std::exception& e) {
    throw kit::Error(std::string("google response: ") + e.what());
  }
}

}  // namespace qorv::connector
