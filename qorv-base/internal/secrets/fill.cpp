#include "qorv-base/internal/secrets/fill.h"

#include "packages/kit/context.h"
#include "packages/kit/crypto.h"
#include "packages/kit/error.h"
#include "packages/kit/files.h"
#include "packages/kit/json.h"
#include "packages/kit/net/socket.h"
#include "packages/kit/os/system.h"

namespace qorv::secrets {

namespace {

constexpr auto connectLimit = std::chrono::seconds(3);
constexpr auto exchangeLimit = std::chrono::seconds(45);

struct reply {
  bool ok = false;
  std::string error{};
  std::vector<std::string> filled{};
  std::string page{};
  std::string note{};
  static constexpr auto jsonFields =
      std::tuple{kit::Field("ok", &reply::ok), kit::Field("error", &reply::error), kit::Field("filled", &reply::filled),
                 kit::Field("page", &reply::page), kit::Field("note", &reply::note)};
};

const char* unreadable = "your desktop's browser answered something unreadable";

}  // namespace

const std::map<std::string, std::string> refusedSystems = {{"windows", "Windows"}, {"darwin", "macOS"}};

std::string_view thisSystem() { return kit::os::System(); }

std::optional<std::string> fillRefusal(std::string_view system, const std::map<std::string, std::string>& table) {
  auto it = table.find(std::string(system));
  if (it == table.end()) return std::nullopt;
  return "filling a login is not available on " + it->second +
         " yet: qorv-base cannot check that the window in focus is the login's site. Ask the operator to sign in on the "
         "screen themselves.";
}

void appendJSONString(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  out += '"';
}

std::string fillMessage(bool submit, const std::vector<std::string>& sites, const std::string& username,
                        const std::string& password) {
  auto origins = kit::ToJSON(sites);
  std::string user;
  kit::AppendJSONString(user, username, true);
  std::string line;
  // One reservation, so the password is copied once and no stale copy is left by a regrowth.
  line.reserve(origins.size() + user.size() + 2 * password.size() + 128);
  line += "{\"op\":\"fill\",\"origins\":";
  line += origins;
  line += ",\"username\":";
  line += user;
  line += ",\"password\":";
  appendJSONString(line, password);
  line += submit ? ",\"submit\":true}\n" : ",\"submit\":false}\n";
  return line;
}

FillResult Fill(const std::string& shareDir, bool submit, const std::vector<std::string>& sites,
                const std::string& username, const std::string& password) {
  auto path = kit::JoinPath(shareDir, "fill.sock");
  kit::FileInfo info;
  bool socket = false;
  try {
    info = kit::Lstat(path);
    socket = info.isSocket;
  } catch (const std::exception&) {
    socket = false;
  }
  if (!socket)
    throw kit::Error(
        "your desktop browser is not running, or its helper is too old to fill logins: take a screenshot to start the desktop "
        "and open the login page, then try again (the operator may need to update qorv-linux-vnc and restart you)");
  if (info.mode & 077) throw kit::Error("the desktop's fill socket is open to other accounts; not sending a password there");
  std::unique_ptr<kit::net::Conn> conn;
  try {
    auto [ctx, cancel] = kit::WithTimeout(kit::Context::Background(), connectLimit);
    conn = kit::net::DialUnix(ctx, path);
  } catch (const std::exception&) {
    throw kit::Error("could not reach your desktop's browser; take a screenshot to start the desktop and try again");
  }
  auto [deadline, cancel] = kit::WithTimeout(kit::Context::Background(), exchangeLimit);
  auto cut = deadline.OnCancel([&conn] { conn->Shutdown(); });
  auto line = fillMessage(submit, sites, username, password);
  try {
    size_t off = 0;
    while (off < line.size()) off += conn->WriteSome(line.data() + off, line.size() - off);
  } catch (const std::exception& e) {
    kit::Wipe(line);
    throw kit::Error(std::string("could not reach your desktop's browser: ") + e.what());
  }
  kit::Wipe(line);
  std::string got;
  char buf[4096];
  try {
    while (got.find('\n') == std::string::npos) {
      size_t n = conn->ReadSome(buf, sizeof buf);
      if (n == 0) break;
      got.append(buf, n);
      if (got.size() > maxFillReply && got.find('\n') == std::string::npos) throw kit::Error(unreadable);
    }
  } catch (const kit::Error& e) {
    if (std::string_view(e.what()) == unreadable) throw;
  }
  if (got.empty()) throw kit::Error("your desktop's browser did not answer");
  got = got.substr(0, got.find('\n'));
  reply r;
  try {
    r = kit::FromJSON<reply>(got);
  } catch (const std::exception&) {
    throw kit::Error(unreadable);
  }
  if (!r.ok) throw kit::Error(r.error.empty() ? "the browser did not fill the login" : r.error);
  return {r.filled, r.page, r.note};
}

std::string Describe(const std::vector<std::string>& filled, const std::string& page, const std::string& note, bool submit) {
  std::string items;
  for (auto& f : filled) {
    if (!items.empty()) items += " and ";
    items += f;
  }
  std::string out = "Filled " + (items.empty() ? std::string("nothing") : items) + " on " + page + ".";
  out += submit ? " Pressed Enter to sign in; take a screenshot to see how it went."
                : " Sign in with the page's button, or take a screenshot first.";
  if (!note.empty()) out += " " + note;
  out += " The password is not shown to you and is not in this answer.";
  return out;
}

}  // namespace qorv::secrets
