#include "packages/pageinfo/pageinfo.h"

#include <boost/url/parse.hpp>

#include "packages/kit/crypto.h"
#include "packages/kit/error.h"
#include "packages/kit/files.h"
#include "packages/kit/format.h"
#include "packages/kit/json.h"

namespace pageinfo {

using namespace std::chrono_literals;

namespace {

// 14 ASCII characters and a zero byte; every program that proves or checks uses the same.
constexpr std::string_view kLabel{"quorvel-page-1\0", 15};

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

namespace {

// The file as it is written: the time as its RFC 3339 text.
struct Wire {
  std::string url, key, error;
  int64_t pid = 0;
  std::string at;
  static constexpr auto jsonFields =
      std::tuple{kit::Field("url", &Wire::url, kit::OmitEmpty), kit::Field("key", &Wire::key, kit::OmitEmpty),
                 kit::Field("error", &Wire::error, kit::OmitEmpty), kit::Field("pid", &Wire::pid),
                 kit::Field("at", &Wire::at)};
};

}  // namespace

std::string Encode(const File& f) {
  return kit::ToJSON(Wire{f.url, f.key, f.error, f.pid, kit::FormatTime(f.at)});
}

File Decode(std::string_view text) {
  auto w = kit::FromJSON<Wire>(text);
  File f{w.url, w.key, w.error, w.pid, {}};
  if (!w.at.empty()) f.at = kit::ParseTime(w.at);
  return f;
}

void Write(const std::string& path, const std::string& url, const std::string& key,
           const std::string& error, int64_t pid, std::chrono::system_clock::time_point at) {
  std::string text = Encode(File{url, key, error, pid, at});
  // A reader holding the file open can make the replace fail for a moment on some systems:
  // 21 tries, 50 ms apart; the temporary file never stays behind.
  kit::AtomicWrite how;
  how.tempPrefix = ".page-";
  how.renameAttempts = 21;
  how.renameWait = 50ms;
  kit::WriteFileAtomic(path, text, how);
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
  if (u->scheme_id() != boost::urls::scheme::http) return false;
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
