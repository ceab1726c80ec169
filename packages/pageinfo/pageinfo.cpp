#include "packages/pageinfo/pageinfo.h"

#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <thread>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"
#include "packages/kit/files.h"
#include "packages/kit/format.h"

namespace pageinfo {

namespace json = boost::json;
using namespace std::chrono_literals;

namespace {

// 14 ASCII characters and a zero byte; every program that proves or checks uses the same.
constexpr std::string_view kLabel{"quorvel-page-1\0", 15};

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void appendString(std::string& out, std::string_view s) {
  out += json::serialize(json::string_view(s.data(), s.size()));
}

}  // namespace

std::string NewKey() { return kit::HexEncode(kit::RandomBytes(32)); }

std::optional<std::string> Prove(std::string_view key, std::string_view challenge) {
  if (key.empty()) return std::nullopt;
  std::string raw;
  try {
    raw = kit::HexDecode(challenge);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (raw.size() < 16 || raw.size() > 64) return std::nullopt;
  std::string message(kLabel);
  message += raw;
  return kit::HexEncode(kit::HMACSHA256(key, message));
}

std::string Encode(const File& f) {
  std::string out = "{";
  auto member = [&](std::string_view k) {
    if (out.size() > 1) out += ',';
    appendString(out, k);
    out += ':';
  };
  if (!f.url.empty()) member("url"), appendString(out, f.url);
  if (!f.key.empty()) member("key"), appendString(out, f.key);
  if (!f.error.empty()) member("error"), appendString(out, f.error);
  member("pid");
  out += std::to_string(f.pid);
  member("at");
  appendString(out, kit::FormatTime(f.at));
  out += '}';
  return out;
}

File Decode(std::string_view text) {
  json::error_code ec;
  json::value v = json::parse(json::string_view(text.data(), text.size()), ec);
  if (ec) throw kit::Error(ec.message());
  File f;
  if (v.is_null()) return f;
  if (!v.is_object()) throw kit::Error("cannot unmarshal " + std::string(json::to_string(v.kind())) + " into File");
  auto text_ = [](const json::value& x, const char* name, std::string& out) {
    if (x.is_null()) return;
    if (!x.is_string()) throw kit::Error(std::string("cannot unmarshal into field ") + name + " of type string");
    out = std::string(x.get_string());
  };
  const char* names[] = {"url", "key", "error", "pid", "at"};
  for (const auto& kv : v.as_object()) {
    const char* name = nullptr;
    for (const char* n : names) {
      if (kv.key() == n) name = n;
    }
    if (!name) {
      for (const char* n : names) {
        if (equalFold(kv.key(), n)) {
          name = n;
          break;
        }
      }
    }
    if (!name) continue;
    const json::value& x = kv.value();
    std::string_view n = name;
    if (n == "url") text_(x, name, f.url);
    if (n == "key") text_(x, name, f.key);
    if (n == "error") text_(x, name, f.error);
    if (n == "pid" && !x.is_null()) {
      if (!x.is_int64()) throw kit::Error("cannot unmarshal into field pid of type int");
      f.pid = x.get_int64();
    }
    if (n == "at" && !x.is_null()) {
      if (!x.is_string()) throw kit::Error("cannot unmarshal into field at of type time");
      f.at = kit::ParseTime(std::string_view(x.get_string()));
    }
  }
  return f;
}

void Write(const std::string& path, const std::string& url, const std::string& key,
           const std::string& error, int64_t pid, std::chrono::system_clock::time_point at) {
  std::string text = Encode(File{url, key, error, pid, at});
  // A reader holding the file open can make the replace fail for a moment on some systems:
  // 21 tries, 50 ms apart; the temporary file never stays behind.
  for (int attempt = 1;; ++attempt) {
    try {
      kit::WriteFileAtomic(path, text, 0600, 0700);
      return;
    } catch (const std::exception&) {
      if (attempt == 21) throw;
    }
    std::this_thread::sleep_for(50ms);
  }
}

File Read(const std::string& path) {
  std::string text = kit::ReadFile(path);
  try {
    return Decode(text);
  } catch (const std::exception& e) {
    throw kit::Wrap(path, e);
  }
}

bool loopback(std::string_view address) {
  auto u = boost::urls::parse_uri(address);
  if (!u) return false;
  if (!equalFold(u->scheme(), "http")) return false;
  if (!u->has_authority() || !u->has_port() || u->port().empty()) return false;
  if (u->has_userinfo()) return false;
  if (!u->encoded_path().empty() || u->has_query() || u->has_fragment()) return false;
  switch (u->host_type()) {
    case boost::urls::host_type::name:
      return u->encoded_host() == "localhost";
    case boost::urls::host_type::ipv4:
      return u->host_ipv4_address().to_bytes()[0] == 127;
    case boost::urls::host_type::ipv6: {
      auto v6 = u->host_ipv6_address();
      if (v6.is_v4_mapped()) return v6.to_bytes()[12] == 127;
      return v6.is_loopback();
    }
    default:
      return false;
  }
}

std::string Find(const kit::Context& ctx, const std::string& path) {
  File f = Read(path);
  if (!f.error.empty()) throw kit::Error(f.error);
  if (!loopback(f.url) || f.key.empty()) throw kit::Error(std::string(NotAnswering));
  std::string challenge = kit::HexEncode(kit::RandomBytes(32));
  auto answer = detail::fetchProof(ctx, f.url + "/v1/instance?challenge=" + challenge);
  auto want = Prove(f.key, challenge);
  if (!answer || !want || !kit::ConstantTimeEqual(*answer, *want)) {
    throw kit::Error(std::string(NotAnswering));
  }
  return f.url;
}

}  // namespace pageinfo
