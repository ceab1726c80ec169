#include "qorv-base/internal/secrets/vault.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"
#include "packages/kit/files.h"
#include "packages/kit/format.h"
#include "packages/kit/strings.h"
#include "packages/kit/task.h"

namespace qorv::secrets {

namespace {

constexpr size_t keySize = 32;
constexpr size_t privateFileLimit = 8 << 20;
// Fixed once: every build that reads the same vault files uses it.
constexpr std::string_view aadLabel{"qorv-base vault v1\0", 19};

struct fileFormat {
  int64_t version = 0;
  std::vector<Entry> entries{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("version", &fileFormat::version), kit::Field("entries", &fileFormat::entries)};
};

std::string aadOf(const Entry& e) {
  std::string a(aadLabel);
  a += e.id;
  a += '\0';
  a += e.username;
  for (auto& o : e.origins) {
    a += '\0';
    a += o;
  }
  return a;
}

Info infoOf(const Entry& e) {
  return {e.id, e.name, e.origins, e.username, e.bots, e.created, e.updated, e.lastUsed};
}

Time now() { return std::chrono::system_clock::now(); }

bool isNotFound(const std::exception& e) { return kit::KindOf(e) == kit::ErrorKind::NotFound; }

bool allows(const std::vector<std::string>& bots, const std::string& crew, const std::string& bot) {
  if (bots.empty()) return true;
  for (auto& b : bots)
    if (b.size() == crew.size() + 1 + bot.size() && b.starts_with(crew) && b[crew.size()] == '/' && b.ends_with(bot)) return true;
  return false;
}

}  // namespace

void Opened::Zero() noexcept { kit::Wipe(password); }

bool Entry::Allows(const std::string& crew, const std::string& bot) const { return allows(bots, crew, bot); }

std::string newID(std::string_view prefix) { return std::string(prefix) + "_" + kit::HexEncode(kit::RandomBytes(8)); }

bool oneLine(std::string_view s, size_t limit, bool runes) {
  if (s.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return false;
  return (runes ? kit::RuneCount(s) : s.size()) <= limit;
}

std::string Origin(std::string_view site) {
  std::string s(kit::TrimSpace(site));
  if (s.empty()) throw kit::Error("give the site, such as https://accounts.example.com");
  if (s.find("://") == std::string::npos) s = "https://" + s;
  auto bad = [&] { return kit::Error(kit::Quote(s) + " is not a site address"); };
  auto sep = s.find("://");
  std::string scheme = kit::ToLowerASCII(s.substr(0, sep));
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0])) ||
      scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") != std::string::npos)
    throw bad();
  std::string rest = s.substr(sep + 3);
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string::npos) throw bad();
  std::string host, port;
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) throw bad();
    host = authority.substr(1, close - 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') throw bad();
      port = after.substr(1);
    }
  } else {
    auto colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
    if (host.find(':') != std::string::npos) throw bad();
  }
  if (host.empty() || port.find_first_not_of("0123456789") != std::string::npos) throw bad();
  for (unsigned char c : host)
    if (c <= ' ' || c == 0x7f || c == '%' || c == '\\') throw bad();
  host = kit::ToLowerASCII(host);
  if (scheme == "http") {
    if (host != "localhost" && host != "127.0.0.1" && host != "::1")
      throw kit::Error(s + " is plain http; a password goes only to an https site (or this computer's own http://localhost)");
  } else if (scheme != "https") {
    throw kit::Error(kit::Quote(s) + " is not an https site");
  }
  if ((scheme == "https" && port == "443") || (scheme == "http" && port == "80")) port.clear();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

bool Matches(std::string_view query, const Info& login) {
  auto words = kit::Fields(kit::ToLower(query));
  if (words.empty()) return true;
  auto ascii = [](std::string_view t) { return std::all_of(t.begin(), t.end(), [](unsigned char c) { return c < 0x80; }); };
  bool plain = ascii(login.name) && ascii(login.username);
  for (auto& o : login.origins) plain = plain && ascii(o);
  if (plain) {
    // A word holds no line end, so it occurs in the joined text exactly when it occurs in a part.
    auto in = [](std::string_view hay, std::string_view word) {
      return std::search(hay.begin(), hay.end(), word.begin(), word.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
             }) != hay.end();
    };
    for (auto& word : words) {
      bool found = in(login.name, word) || in(login.username, word);
      for (size_t i = 0; !found && i < login.origins.size(); i++) found = in(login.origins[i], word);
      if (!found) return false;
    }
    return true;
  }
  std::string text = login.name + "\n" + login.username;
  for (auto& o : login.origins) text += "\n" + o;
  text = kit::ToLower(text);
  for (auto& word : words)
    if (text.find(word) == std::string::npos) return false;
  return true;
}

void checkPassword(std::string_view password) {
  if (password.empty()) throw kit::Error("the password is empty");
  if (password.size() > maxPassword) throw kit::Error(fmt::format("a password is at most {} bytes", maxPassword));
  if (password.find('\0') != std::string_view::npos || kit::ValidUTF8(password).size() != password.size())
    throw kit::Error("a password is text without NUL");
}

void setFields(Entry& e, std::string name, const std::vector<std::string>& origins, const std::string& username,
               const std::vector<std::string>& bots) {
  name = std::string(kit::TrimSpace(name));
  std::vector<std::string> sites;
  for (auto& o : origins) {
    auto n = Origin(o);
    if (std::find(sites.begin(), sites.end(), n) == sites.end()) sites.push_back(n);
  }
  if (sites.empty()) throw kit::Error("a login needs the site it is for");
  if (sites.size() > maxSites) throw kit::Error(fmt::format("a login is for at most {} sites", maxSites));
  if (name.empty()) name = sites[0].substr(sites[0].find("://") + 3);
  if (!oneLine(name, maxName, true)) throw kit::Error(fmt::format("a login's name is one line of at most {} characters", maxName));
  if (!oneLine(username, maxUsername, false))
    throw kit::Error(fmt::format("a username is one line of at most {} bytes", maxUsername));
  std::vector<std::string> allowed;
  for (auto& b : bots) {
    std::string t(kit::TrimSpace(b));
    auto slash = t.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == t.size() ||
        t.find_first_of(std::string_view(" \0", 2)) != std::string::npos)
      throw kit::Error("a bot is named crew/bot, not " + kit::Quote(t));
    if (std::find(allowed.begin(), allowed.end(), t) == allowed.end()) allowed.push_back(t);
  }
  e.name = std::move(name);
  e.origins = std::move(sites);
  e.username = username;
  e.bots = std::move(allowed);
}

std::string readPrivate(const std::string& path) {
  auto info = kit::Lstat(path);
  if (!info.isRegular) throw kit::Error(path + " is not a plain file");
  if (info.mode & 077) {
    try {
      kit::Chmod(path, 0600);
    } catch (const std::exception&) {
      throw kit::Error(fmt::format("{} is open to other accounts (mode {:o})", path, info.mode & 0777));
    }
  }
  if (info.size > int64_t(privateFileLimit)) throw kit::Error(path + " is too large");
  return kit::ReadFile(path);
}

void writePrivate(const std::string& path, std::string_view data, bool exclusive) {
  auto dir = kit::Dir(path);
  kit::MkdirAll(dir, 0700);
  kit::IgnoreFailure("a folder that stays open still holds only sealed passwords", [&] {
    if (kit::Lstat(dir).mode & 077) kit::Chmod(dir, 0700);
  });
  if (exclusive) return kit::WriteFileExclusive(path, data, 0600);
  kit::WriteFileAtomic(path, data, kit::AtomicWrite{.mode = 0600, .dirMode = 0700, .tempPrefix = "." + kit::Base(path) + "."});
}

Vault::Vault(std::string d, std::string k, std::function<void(const std::string&)> l)
    : dataPath(std::move(d)), keyPath(std::move(k)), logf(l ? std::move(l) : [](const std::string&) {}) {}

Vault::~Vault() { kit::Wipe(key); }

void Vault::load() {
  if (loaded) return;
  std::vector<Entry> read;
  try {
    auto data = readPrivate(dataPath);
    fileFormat f;
    try {
      kit::FromJSONInto(data, f);
    } catch (const std::exception& e) {
      throw kit::Error(dataPath + ": " + e.what());
    }
    if (f.version != 1) throw kit::Error(fmt::format("{}: version {} is not one this qorv-base reads", dataPath, f.version));
    read = std::move(f.entries);
  } catch (const kit::Error& e) {
    if (!isNotFound(e)) throw;
  }
  std::string k;
  try {
    k = readPrivate(keyPath);
  } catch (const kit::Error& e) {
    if (!isNotFound(e)) throw;
    if (!read.empty()) throw kit::Error(dataPath + " holds logins but their key " + keyPath + " is missing");
  }
  if (!k.empty() || kit::Exists(keyPath)) {
    if (k.size() != keySize) {
      kit::Wipe(k);
      throw kit::Error(fmt::format("{} is not a {}-byte key", keyPath, keySize));
    }
    key = std::move(k);
  }
  entries = std::move(read);
  loaded = true;
  harden();
}

void Vault::harden() {
  if (guard || key.empty()) return;
  kit::IgnoreFailure("the folders are made again when a file is written", [&] {
    kit::MkdirAll(kit::Dir(dataPath), 0700);
    kit::MkdirAll(kit::Dir(keyPath), 0700);
  });
  guard = true;
}

void Vault::makeKey() {
  auto k = kit::RandomBytes(keySize);
  try {
    writePrivate(keyPath, k, true);
  } catch (...) {
    kit::Wipe(k);
    throw;
  }
  key = std::move(k);
  harden();
}

void Vault::save() { writePrivate(dataPath, kit::ToJSONIndent(fileFormat{1, entries}), false); }

void Vault::seal(Entry& e, const std::string& password) {
  if (key.empty()) throw kit::Error("the vault has no key yet");
  auto nonce = kit::RandomBytes(12);
  e.nonce = kit::Base64Encode(nonce);
  e.sealed = kit::Base64Encode(kit::AESGCMSeal(key, nonce, password, aadOf(e)));
}

std::string Vault::open(const Entry& e) {
  std::string nonce, sealed;
  try {
    nonce = kit::Base64Decode(e.nonce);
    sealed = kit::Base64Decode(e.sealed);
  } catch (const std::exception&) {
    throw kit::Error("login " + kit::Quote(e.id) + " is damaged");
  }
  if (nonce.size() != 12) throw kit::Error("login " + kit::Quote(e.id) + " is damaged");
  try {
    return kit::AESGCMOpen(key, nonce, sealed, aadOf(e));
  } catch (const std::exception&) {
    throw kit::Error("login " + kit::Quote(e.id) +
                     " does not open with this key (the file was changed, or the key is another one)");
  }
}

Entry* Vault::find(const std::string& id) {
  for (auto& e : entries)
    if (e.id == id) return &e;
  return nullptr;
}

std::vector<const Entry*> Vault::newestFirst() const {
  std::vector<const Entry*> order;
  order.reserve(entries.size());
  for (auto& e : entries) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) { return a->created > b->created; });
  return order;
}

std::vector<Info> Vault::List() {
  std::lock_guard lock(mu);
  load();
  std::vector<Info> out;
  out.reserve(entries.size());
  for (auto* e : newestFirst()) out.push_back(infoOf(*e));
  return out;
}

std::vector<Info> Vault::ListFor(const std::string& crew, const std::string& bot, const std::string& site) {
  std::string origin;
  if (!kit::TrimSpace(site).empty()) origin = Origin(site);
  std::lock_guard lock(mu);
  load();
  std::vector<Info> out;
  for (auto* e : newestFirst()) {
    if (!e->Allows(crew, bot)) continue;
    if (!origin.empty() && std::find(e->origins.begin(), e->origins.end(), origin) == e->origins.end()) continue;
    out.push_back(infoOf(*e));
  }
  return out;
}

Info Vault::Add(const std::string& name, const std::vector<std::string>& sites, const std::string& username,
                std::string& password, const std::vector<std::string>& bots) {
  struct wipe {
    std::string& s;
    ~wipe() { kit::Wipe(s); }
  } w{password};
  std::lock_guard lock(mu);
  load();
  if (entries.size() >= maxLogins) throw kit::Error(fmt::format("the vault holds {} logins, its most", maxLogins));
  Entry e;
  e.id = newID("sec");
  e.created = e.updated = now();
  setFields(e, name, sites, username, bots);
  checkPassword(password);
  if (key.empty()) makeKey();
  seal(e, password);
  entries.push_back(e);
  try {
    save();
  } catch (...) {
    entries.pop_back();
    throw;
  }
  return infoOf(e);
}

Info Vault::Update(const std::string& id, Change change) {
  std::string password = change.password.value_or("");
  struct wipe {
    std::string& a;
    std::optional<std::string>& b;
    ~wipe() {
      kit::Wipe(a);
      if (b) kit::Wipe(*b);
    }
  } w{password, change.password};
  std::lock_guard lock(mu);
  load();
  auto* e = find(id);
  if (!e) throw kit::Error("login " + kit::Quote(id) + " not found");
  if (change.password) checkPassword(password);
  else password = open(*e);
  Entry copy = *e;
  setFields(copy, change.name.value_or(e->name), change.origins.value_or(e->origins), change.username.value_or(e->username),
            change.bots.value_or(e->bots));
  copy.updated = now();
  seal(copy, password);
  Entry old = std::exchange(*e, copy);
  try {
    save();
  } catch (...) {
    *find(id) = old;
    throw;
  }
  return infoOf(copy);
}

void Vault::Delete(const std::string& id) {
  std::lock_guard lock(mu);
  load();
  auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; });
  if (it == entries.end()) throw kit::Error("login " + kit::Quote(id) + " not found");
  auto before = entries;
  entries.erase(it);
  try {
    save();
  } catch (...) {
    entries = std::move(before);
    throw;
  }
}

Opened Vault::OpenFor(const std::string& id, const std::string& crew, const std::string& bot) {
  std::lock_guard lock(mu);
  load();
  auto* e = find(id);
  if (!e) throw kit::Error("login " + kit::Quote(id) + " not found; qorv_base_secrets_list shows the ones you may use");
  if (!e->Allows(crew, bot))
    throw kit::Error("login " + kit::Quote(id) + " is not for you; the operator chooses which bots use it in Settings > Logins");
  Opened o;
  o.sites = e->origins;
  o.username = e->username;
  o.password = open(*e);
  return o;
}

void Vault::MarkUsed(const std::string& id) {
  std::lock_guard lock(mu);
  auto* e = find(id);
  if (!e) return;
  e->lastUsed = now();
  try {
    save();
  } catch (const std::exception& err) {
    logf(std::string("secrets: ") + err.what());
  }
}

std::vector<Alert> Vault::Alerts() {
  std::lock_guard lock(mu);
  return alerts;
}

}  // namespace qorv::secrets
