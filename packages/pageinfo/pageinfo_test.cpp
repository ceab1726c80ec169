#include "packages/pageinfo/pageinfo.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "packages/kit/crypto.h"
#include "packages/kit/format.h"
#include "packages/kit/testing.h"

namespace pageinfo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readAll(const std::string& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using kit::testing::ErrorOf;

class PageTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("page-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path() const { return (dir_ / "qorv" / "page.json").string(); }
  fs::path dir_;
};

TEST_F(PageTest, WritesCompactOwnerOnlyAndReadsBack) {
  auto at = kit::ParseTime("2026-03-04T05:06:07.25Z");
  Write(path(), "http://127.0.0.1:3970", std::string(64, 'a'), "", 4242, at);
  EXPECT_EQ(readAll(path()),
            "{\"url\":\"http://127.0.0.1:3970\",\"key\":\"" + std::string(64, 'a') +
                "\",\"pid\":4242,\"at\":\"2026-03-04T05:06:07.25Z\"}");
  struct stat st;
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "qorv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(Read(path()), (File{"http://127.0.0.1:3970", std::string(64, 'a'), "", 4242, at}));

  // A failed daemon: only error, pid and time; the file is replaced whole.
  Write(path(), "", "", "listen tcp 127.0.0.1:3970: address already in use", 7, at);
  EXPECT_EQ(readAll(path()),
            "{\"error\":\"listen tcp 127.0.0.1:3970: address already in use\",\"pid\":7,"
            "\"at\":\"2026-03-04T05:06:07.25Z\"}");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "qorv"), fs::directory_iterator()), 1);
}

TEST_F(PageTest, FailedWritesAreReportedAndLeaveNothingBehind) {
  auto now = std::chrono::system_clock::now();
  // The folder cannot be made.
  EXPECT_NE(ErrorOf([&] { Write("/dev/null/qorv/page.json", "", "", "x", 1, now); }), "");
  // The replace keeps failing (the target is a folder with something in it): tried again, then
  // reported, with no temporary file left.
  fs::create_directories(dir_ / "qorv" / "page.json" / "inside");
  EXPECT_TRUE(ErrorOf([&] { Write(path(), "", "", "x", 1, now); })
                  .starts_with("rename " + (dir_ / "qorv" / ".page-").string()));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "qorv"), fs::directory_iterator()), 1);
}

TEST_F(PageTest, ReadIgnoresUnknownKeysAndNamesThePathOnBadJSON) {
  fs::create_directories(dir_ / "qorv");
  std::ofstream(path()) << R"({"URL":"http://localhost:1","Pid":3,"extra":[1],"at":"2026-01-01T00:00:00Z"})";
  auto f = Read(path());
  EXPECT_EQ(f.url, "http://localhost:1");
  EXPECT_EQ(f.pid, 3);
  for (const char* bad : {"{", "{\"pid\":\"x\"}", "{\"at\":\"yesterday\"}", "[]"}) {
    std::ofstream(path()) << bad;
    EXPECT_TRUE(ErrorOf([&] { Read(path()); }).starts_with(path() + ": ")) << bad;
  }
  fs::remove(path());
  EXPECT_NE(ErrorOf([&] { Read(path()); }), "");
}

TEST(Prove, AcceptsOnlyKeysAndChallengesOfTheRightShape) {
  const std::string key = NewKey();
  ASSERT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(NewKey(), key);

  const std::pair<std::string, bool> cases[] = {
      {std::string(32, 'a'), true},    // 16 bytes
      {std::string(128, '0'), true},   // 64 bytes
      {std::string(30, 'a'), false},   // 15 bytes
      {std::string(130, '0'), false},  // 65 bytes
      {std::string(31, 'a'), false},   // odd length
      {std::string(32, 'g'), false},   // not hex
      {"", false},
      {std::string(32, 'A'), true},  // upper-case hex decodes too
  };
  for (const auto& [challenge, ok] : cases) {
    auto p = Prove(key, challenge);
    EXPECT_EQ(p.has_value(), ok) << challenge;
    if (p) {
      EXPECT_EQ(p->size(), 64u);
      EXPECT_EQ(p->find_first_not_of("0123456789abcdef"), std::string::npos);
    }
  }
  EXPECT_FALSE(Prove("", std::string(32, 'a')));
}

TEST(Prove, IsHMACOfLabelAndChallengeUnderTheKeyText) {
  const std::string key(64, 'k');
  const std::string challenge = "00112233445566778899aabbccddeeff";
  auto p = Prove(key, challenge);
  ASSERT_TRUE(p);
  std::string message("quorvel-page-1\0", 15);
  message += kit::HexDecode(challenge);
  EXPECT_EQ(*p, kit::HexEncode(kit::HMACSHA256(key, message)));
  EXPECT_NE(*Prove(std::string(64, 'j'), challenge), *p);
  EXPECT_EQ(*Prove(key, "00112233445566778899AABBCCDDEEFF"), *p);
}

TEST(Loopback, TakesOnlyAPlainLoopbackOrigin) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:3970", true},
      {"http://localhost:3971", true},
      {"http://[::1]:3970", true},
      {"HTTP://127.0.0.1:3970", true},
      {"http://127.8.9.10:1", true},
      {"http://[::ffff:127.0.0.1]:3970", true},
      {"http://127.0.0.1:3970/", false},
      {"https://127.0.0.1:3970", false},
      {"http://127.0.0.1", false},
      {"http://127.0.0.1:", false},
      {"http://192.168.1.5:3970", false},
      {"http://u@127.0.0.1:3970", false},
      {"http://u:p@127.0.0.1:3970", false},
      {"http://localhost.:3970", false},
      {"http://LOCALHOST:3970", false},
      {"http://127.0.0.1:3970?x=1", false},
      {"http://127.0.0.1:3970#f", false},
      {"http://127.0.0.1:3970/x", false},
      {"http://[::2]:3970", false},
      {"127.0.0.1:3970", false},
      {"", false},
  };
  for (const auto& [address, want] : cases) EXPECT_EQ(loopback(address), want) << address;
}

// A one-shot HTTP server on loopback that answers each request with what `answer` makes of
// the challenge.
class FakeDaemon {
 public:
  // `elsewhere` answers requests for /elsewhere (where a redirect points).
  explicit FakeDaemon(std::function<std::string(const std::string& challenge)> answer,
                      std::function<std::string(const std::string& challenge)> elsewhere = nullptr)
      : answer_(std::move(answer)), elsewhere_(std::move(elsewhere)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::jthread([this] { serve(); });
  }
  ~FakeDaemon() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string lastTarget() const { return target_; }

 private:
  void serve() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[1024];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t r = ::read(c, buf, sizeof buf);
        if (r <= 0) break;
        req.append(buf, size_t(r));
      }
      auto sp = req.find(' ');
      target_ = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
      auto q = target_.find("challenge=");
      std::string challenge = q == std::string::npos ? "" : target_.substr(q + 10);
      std::string resp = target_.starts_with("/elsewhere") ? elsewhere_(challenge) : answer_(challenge);
      ::write(c, resp.data(), resp.size());
      ::close(c);
    }
  }

  std::function<std::string(const std::string&)> answer_;
  std::function<std::string(const std::string&)> elsewhere_;
  int fd_ = -1;
  int port_ = 0;
  std::string target_;
  std::jthread thread_;
};

std::string ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST_F(PageTest, FindTakesTheAddressOnlyWithAValidProof) {
  const std::string key = NewKey();
  const std::string other = NewKey();
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> answer;
    bool found;
  };
  const Case cases[] = {
      {"right key", [&](const std::string& c) { return ok("{\"proof\":\"" + *Prove(key, c) + "\"}\n"); }, true},
      {"right key, more after the object",
       [&](const std::string& c) { return ok("{\"proof\":\"" + *Prove(key, c) + "\"} trailing"); }, true},
      {"other key", [&](const std::string& c) { return ok("{\"proof\":\"" + *Prove(other, c) + "\"}"); }, false},
      {"no proof", [&](const std::string&) { return ok("{}"); }, false},
      {"not an object", [&](const std::string& c) { return ok("[\"" + *Prove(key, c) + "\"]"); }, false},
      {"proof past 4096 bytes",
       [&](const std::string& c) { return ok("{\"pad\":\"" + std::string(4096, 'x') + "\",\"proof\":\"" + *Prove(key, c) + "\"}"); },
       false},
      // A redirect is the answer: were it followed, the second request would get the proof.
      {"redirect",
       [&](const std::string& c) {
         return "HTTP/1.1 302 Found\r\nLocation: /elsewhere?challenge=" + c +
                "\r\nContent-Length: 0\r\n\r\n";
       },
       false},
      {"server error", [&](const std::string& c) {
         std::string body = "{\"proof\":\"" + *Prove(key, c) + "\"}";
         return "HTTP/1.1 500 Oops\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
       },
       false},
  };
  auto proved = [&](const std::string& c) { return ok("{\"proof\":\"" + *Prove(key, c) + "\"}"); };
  for (const auto& c : cases) {
    FakeDaemon d(c.answer, proved);
    Write(path(), d.url(), key, "", 1, std::chrono::system_clock::now());
    std::string got, err;
    try {
      got = Find(kit::Context::Background(), path());
    } catch (const std::exception& e) {
      err = e.what();
    }
    if (c.found) {
      EXPECT_EQ(got, d.url()) << c.name;
      EXPECT_TRUE(d.lastTarget().starts_with("/v1/instance?challenge=")) << d.lastTarget();
      EXPECT_EQ(d.lastTarget().size(), std::string("/v1/instance?challenge=").size() + 64);
    } else {
      EXPECT_EQ(err, NotAnswering) << c.name;
    }
  }
}

TEST_F(PageTest, FindReportsTheFileItself) {
  auto now = std::chrono::system_clock::now();
  Write(path(), "", "", "the store is locked by another process", 9, now);
  EXPECT_EQ(ErrorOf([&] { Find(kit::Context::Background(), path()); }), "the store is locked by another process");

  for (const char* url : {"http://192.168.1.5:3970", "http://127.0.0.1:3970/x", ""}) {
    Write(path(), url, NewKey(), "", 9, now);
    EXPECT_EQ(ErrorOf([&] { Find(kit::Context::Background(), path()); }), NotAnswering) << url;
  }
  Write(path(), "http://127.0.0.1:3970", "", "", 9, now);
  EXPECT_EQ(ErrorOf([&] { Find(kit::Context::Background(), path()); }), NotAnswering);

  // Nobody listens on the address: a port that was free a moment ago.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  Write(path(), "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)), NewKey(), "", 9, now);
  EXPECT_EQ(ErrorOf([&] { Find(kit::Context::Background(), path()); }), NotAnswering);

  fs::remove(path());
  auto err = ErrorOf([&] { Find(kit::Context::Background(), path()); });
  EXPECT_NE(err, "");
  EXPECT_NE(err, NotAnswering);
}

TEST_F(PageTest, FindGivesUpOnASilentServer) {
  // Accepts but never answers: the request's own limit ends it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 4);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  Write(path(), "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)), NewKey(), "", 9,
        std::chrono::system_clock::now());
  EXPECT_EQ(ErrorOf([&] { Find(kit::Context::Background(), path()); }), NotAnswering);
  auto [ctx, cancel] = kit::WithCancel(kit::Context::Background());
  cancel();
  EXPECT_EQ(ErrorOf([&] { Find(ctx, path()); }), NotAnswering);
  ::close(fd);
}

}  // namespace
}  // namespace pageinfo
