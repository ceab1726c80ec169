#pragma once
// The logins vault: website logins that bots may have typed into their desktop browsers. The
// password is sealed with AES-256-GCM under a key in a file of its own; nothing here gives a
// password to anything but the fill.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "packages/kit/json.h"

namespace qorv::secrets {

using Time = std::chrono::system_clock::time_point;

struct Entry {
  std::string id{};
  std::string name{};
  std::vector<std::string> origins{};
  std::string username{};
  std::vector<std::string> bots{};
  Time created{};
  Time updated{};
  std::optional<Time> lastUsed{};
  std::string nonce{};   // standard base64
  std::string sealed{};  // standard base64: ciphertext and tag
  static constexpr auto jsonFields = std::tuple{
      kit::Field("id", &Entry::id),           kit::Field("name", &Entry::name),
      kit::Field("origins", &Entry::origins), kit::Field("username", &Entry::username),
      kit::Field("bots", &Entry::bots, kit::OmitEmpty), kit::Field("created", &Entry::created),
      kit::Field("updated", &Entry::updated), kit::Field("lastUsed", &Entry::lastUsed, kit::OmitEmpty),
      kit::Field("nonce", &Entry::nonce),     kit::Field("sealed", &Entry::sealed)};
  bool Allows(const std::string& crew, const std::string& bot) const;
};

// A login as it leaves the vault: never its password.
struct Info {
  std::string id{};
  std::string name{};
  std::vector<std::string> origins{};
  std::string username{};
  std::vector<std::string> bots{};
  Time created{};
  Time updated{};
  std::optional<Time> lastUsed{};
  static constexpr auto jsonFields = std::tuple{
      kit::Field("id", &Info::id),           kit::Field("name", &Info::name),
      kit::Field("origins", &Info::origins), kit::Field("username", &Info::username),
      kit::Field("bots", &Info::bots),       kit::Field("created", &Info::created),
      kit::Field("updated", &Info::updated), kit::Field("lastUsed", &Info::lastUsed, kit::OmitEmpty)};
};

struct Change {
  std::optional<std::string> name{};
  std::optional<std::vector<std::string>> origins{};
  std::optional<std::string> username{};
  std::optional<std::vector<std::string>> bots{};
  std::optional<std::string> password{};  // only from inside the base
  static constexpr auto jsonFields =
      std::tuple{kit::Field("name", &Change::name), kit::Field("origins", &Change::origins),
                 kit::Field("username", &Change::username), kit::Field("bots", &Change::bots)};
};

// A login opened for filling; the receiver calls Zero when done.
struct Opened {
  std::vector<std::string> sites{};
  std::string username{};
  std::string password{};
  void Zero() noexcept;
  Opened() = default;
  Opened(Opened&&) = default;
  Opened& operator=(Opened&&) = default;
  ~Opened() { Zero(); }
};

struct Alert {
  Time at{};
  std::string text{};
  static constexpr auto jsonFields = std::tuple{kit::Field("at", &Alert::at), kit::Field("text", &Alert::text)};
};

inline constexpr size_t maxLogins = 500, maxSites = 8, maxName = 80, maxUsername = 256, maxPassword = 1024;

class Vault {
 public:
  Vault(std::string dataPath, std::string keyPath, std::function<void(const std::string&)> logf);
  ~Vault();

  std::pair<std::string, std::string> Paths() const { return {dataPath, keyPath}; }
  std::vector<Info> List();
  std::vector<Info> ListFor(const std::string& crew, const std::string& bot, const std::string& site);
  // The password is wiped before Add and Update return, whatever the outcome.
  Info Add(const std::string& name, const std::vector<std::string>& sites, const std::string& username,
           std::string& password, const std::vector<std::string>& bots);
  Info Update(const std::string& id, Change change);
  void Delete(const std::string& id);
  Opened OpenFor(const std::string& id, const std::string& crew, const std::string& bot);
  void MarkUsed(const std::string& id);
  std::vector<Alert> Alerts();

 private:
  void load();
  void harden();
  void makeKey();
  void save();
  void seal(Entry& e, const std::string& password);
  std::string open(const Entry& e);
  Entry* find(const std::string& id);
  std::vector<const Entry*> newestFirst() const;

  const std::string dataPath, keyPath;
  std::function<void(const std::string&)> logf;
  std::mutex mu;
  bool loaded = false;
  std::string key;
  std::vector<Entry> entries;
  bool guard = false;
  std::vector<Alert> alerts;
};

// The normalised origin of a site text ("https://host[:port]"); throws the refusal.
std::string Origin(std::string_view site);
bool Matches(std::string_view query, const Info& login);
// "prefix_" and 16 lower-case hex digits.
std::string newID(std::string_view prefix);
void checkPassword(std::string_view password);
// Checks and applies the fields; e changes only when all pass.
void setFields(Entry& e, std::string name, const std::vector<std::string>& origins, const std::string& username,
               const std::vector<std::string>& bots);
// A line of text with at most limit units (code points when runes, else bytes) and no NUL, CR or LF.
bool oneLine(std::string_view s, size_t limit, bool runes);

// Owner-only files: read refusing links, other types and other accounts' rights; written whole.
std::string readPrivate(const std::string& path);
void writePrivate(const std::string& path, std::string_view data, bool exclusive);

}  // namespace qorv::secrets
