#include "qorv-base/cmd/qorv-base/daemon.h"
#include "qorv-base/cmd/qorv-base/texts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;
using namespace qorv::cmd::daemon;

namespace {

struct Captured {
  kit::Logger log{"qorv-base: "};
  std::vector<std::string> lines;
  Captured() {
    log.SetSink([this](std::string_view l) { lines.emplace_back(l); });
  }
  // The lines without the prefix and the time.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto l : lines) {
      l = l.substr(std::string("qorv-base: 2006/01/02 15:04:05 ").size());
      if (!l.empty() && l.back() == '\n') l.pop_back();
      out.push_back(l);
    }
    return out;
  }
};

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("daemon-log-" + std::to_string(::getpid()));
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(LogFile, RotatesOnlyAboveTwentyMebibytes) {
  struct Case {
    const char* name;
    long long size;
    bool rotated;
  } cases[] = {{"exactly the limit", kLogRotateBytes, false}, {"one byte over", kLogRotateBytes + 1, true}};
  for (auto& c : cases) {
    fs::remove_all(dir);
    auto path = (dir / "logs" / "qorv-base.log").string();
    fs::create_directories(dir / "logs");
    { std::ofstream(path + ".old") << "older"; }
    fs::resize_file(fs::path(path + ".old"), 5);
    { std::ofstream f(path); }
    fs::resize_file(path, c.size);
    int fd = openLog(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x\n", 2), 2);
    ::close(fd);
    if (c.rotated) {
      EXPECT_EQ(fs::file_size(path + ".old"), (uintmax_t)c.size) << c.name;
      EXPECT_EQ(fs::file_size(path), 2u) << c.name;
    } else {
      EXPECT_EQ(fs::file_size(path + ".old"), 5u) << c.name;
      EXPECT_EQ(fs::file_size(path), (uintmax_t)c.size + 2) << c.name;
    }
  }
}

TEST_F(LogFile, CreatesOwnerOnlyFolderAndFile) {
  auto path = (dir / "a" / "b" / "qorv-base.log").string();
  int fd = openLog(path);
  ::close(fd);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "a" / "b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder in the way is an error.
  fs::create_directories(dir / "taken");
  EXPECT_THROW(openLog((dir / "taken").string()), kit::Error);
}

TEST(PageAddress, LocalURL) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"127.0.0.1:3970", "http://127.0.0.1:3970"},
      {"0.0.0.0:3971", "http://127.0.0.1:3971"},
      {"[::]:4000", "http://127.0.0.1:4000"},
      {"[::1]:3970", "http://[::1]:3970"},
      {"192.168.1.5:3970", "http://192.168.1.5:3970"},
      {"no-port", "http://no-port"},
  };
  for (auto& c : cases) EXPECT_EQ(localURL(c.in), c.want) << c.in;
}

TEST(PageAddress, FallbackCandidates) {
  auto got = fallbackAddresses("127.0.0.1:3970");
  ASSERT_EQ(got.size(), 11u);
  EXPECT_EQ(got.front(), "127.0.0.1:3971");
  EXPECT_EQ(got[9], "127.0.0.1:3980");
  EXPECT_EQ(got.back(), "127.0.0.1:0");
  EXPECT_EQ(fallbackAddresses("[::1]:65533"), (std::vector<std::string>{"[::1]:65534", "[::1]:65535", "[::1]:0"}));
  for (const char* bad : {"127.0.0.1:http", "127.0.0.1", "127.0.0.1:"}) EXPECT_ANY_THROW(fallbackAddresses(bad)) << bad;
}

// A fake page listener: the addresses in `taken` refuse.
struct FakeListen {
  std::set<std::string> taken{};
  std::vector<std::string> tried{};
  int pauses{0};
  std::string operator()(const std::string& a) {
    tried.push_back(a);
    if (taken.count(a)) throw kit::Error("listen tcp " + a + ": bind: address already in use");
    return a.substr(a.rfind(':') + 1) == "0" ? a.substr(0, a.rfind(':')) + ":45678" : a;
  }
};

std::string listen(FakeListen& f, const std::string& address, bool given, Captured& cap) {
  std::function<std::string(const std::string&)> lw = [&](const std::string& a) { return f(a); };
  std::function<std::string(const std::string&)> addr = [](const std::string& l) { return l; };
  return listenPage<std::string>(address, given, lw, addr, [&](std::chrono::milliseconds d) {
    EXPECT_EQ(d.count(), 300);
    f.pauses++;
  }, cap.log);
}

TEST(PageListener, GivenAddressHasNoFallback) {
  FakeListen f{{"127.0.0.1:3970"}};
  Captured cap;
  try {
    listen(f, "127.0.0.1:3970", true, cap);
    FAIL();
  } catch (const kit::Error& e) {
    EXPECT_STREQ(e.what(),
                 "the page's address 127.0.0.1:3970, given with --http, cannot be used: listen tcp 127.0.0.1:3970: "
                 "bind: address already in use");
  }
  EXPECT_EQ(f.tried.size(), 1u);
}

TEST(PageListener, RetriesThenMovesToTheNextFreePort) {
  FakeListen f{{"127.0.0.1:3970", "127.0.0.1:3971"}};
  Captured cap;
  EXPECT_EQ(listen(f, "127.0.0.1:3970", false, cap), "127.0.0.1:3972");
  EXPECT_EQ(f.pauses, 3);
  EXPECT_EQ(f.tried, (std::vector<std::string>{"127.0.0.1:3970", "127.0.0.1:3970", "127.0.0.1:3970", "127.0.0.1:3970",
                                               "127.0.0.1:3971", "127.0.0.1:3972"}));
  EXPECT_EQ(cap.messages(), (std::vector<std::string>{
                                "127.0.0.1:3970 is taken or not allowed (listen tcp 127.0.0.1:3970: bind: address already "
                                "in use); the page is on 127.0.0.1:3972 instead"}));
}

TEST(PageListener, AnyFreePortWhenTheNextTenAreTaken) {
  FakeListen f;
  for (int p = 3970; p <= 3980; p++) f.taken.insert("127.0.0.1:" + std::to_string(p));
  Captured cap;
  EXPECT_EQ(listen(f, "127.0.0.1:3970", false, cap), "127.0.0.1:45678");
  f.taken.insert("127.0.0.1:0");
  try {
    listen(f, "127.0.0.1:3970", false, cap);
    FAIL();
  } catch (const kit::Error& e) {
    EXPECT_STREQ(e.what(),
                 "no port for the page: 127.0.0.1:3970: listen tcp 127.0.0.1:3970: bind: address already in use; the "
                 "others, the last being: listen tcp 127.0.0.1:0: bind: address already in use");
  }
}

TEST(PageListener, AddressWithoutAPortKeepsTheFirstError) {
  FakeListen f{{"nonsense"}};
  Captured cap;
  try {
    listen(f, "nonsense", false, cap);
    FAIL();
  } catch (const kit::Error& e) {
    EXPECT_STREQ(e.what(), "listen tcp nonsense: bind: address already in use");
  }
}

// The turn over a scripted series of probe results.
struct Turn {
  std::vector<Probe> probes;
  size_t next{0};
  std::string page{"http://127.0.0.1:3970"};
  std::vector<std::string> written{};
  int sleeps{0};
  TurnDeps deps() {
    return TurnDeps{
        .probe = [this] { return probes[std::min(next++, probes.size() - 1)]; },
        .findPage = [this](const kit::Context&) -> std::string {
          if (page.empty()) throw kit::Error("open page.json: no such file or directory");
          return page;
        },
        .writeError = [this](const std::string& e) { written.push_back(e); },
        .sleep =
            [this](std::chrono::milliseconds d) {
              EXPECT_EQ(d.count(), 3000);
              sleeps++;
              return true;
            },
    };
  }
};

TEST(SingleInstance, ByHand) {
  {
    Turn t{{Probe::free}};
    Captured cap;
    EXPECT_FALSE(takeTurn(t.deps(), false, cap.log));
    EXPECT_TRUE(cap.lines.empty());
  }
  {
    Turn t{{Probe::live}};
    Captured cap;
    EXPECT_TRUE(takeTurn(t.deps(), false, cap.log));
    EXPECT_EQ(cap.messages(), (std::vector<std::string>{
                                  "qorv-base is already running for this account; using it: its page is http://127.0.0.1:3970"}));
  }
  {
    Turn t{{Probe::live}, 0, ""};
    Captured cap;
    EXPECT_TRUE(takeTurn(t.deps(), false, cap.log));
    EXPECT_EQ(cap.messages(), (std::vector<std::string>{"qorv-base is already running for this account; using it: its "
                                                        "page's address is in its log (an older qorv-base does not share it)"}));
  }
  {
    Turn t{{Probe::held}};
    Captured cap;
    try {
      takeTurn(t.deps(), false, cap.log);
      FAIL();
    } catch (const kit::Error& e) {
      EXPECT_STREQ(e.what(), kHeldSocket);
    }
    EXPECT_EQ(std::string(kHeldSocket).size(), 145u);
    EXPECT_EQ(t.written, (std::vector<std::string>{kHeldSocket}));
    EXPECT_EQ(cap.messages(), (std::vector<std::string>{kHeldSocket}));
  }
}

TEST(SingleInstance, SupervisedWaitsAndReportsOnlyChanges) {
  Turn t{{Probe::held, Probe::held, Probe::live, Probe::live, Probe::held, Probe::free}};
  Captured cap;
  EXPECT_FALSE(takeTurn(t.deps(), true, cap.log));
  EXPECT_EQ(t.sleeps, 5);
  EXPECT_EQ(t.written.size(), 2u);
  auto m = cap.messages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0], kHeldSocket);
  EXPECT_EQ(m[1].rfind("qorv-base is already running", 0), 0u);
  EXPECT_EQ(m[2], kHeldSocket);
}

TEST(CoordinatorKeeper, BacksOffOnFailuresAndReturnsTo30sOnSuccess) {
  // Passes: 7 failures, one success, one failure; the loop ends at the tenth wait.
  std::vector<bool> outcomes{false, false, false, false, false, false, false, true, false};
  size_t pass = 0;
  std::vector<long> waits;
  Captured cap;
  keepCoordinator(
      [&] {
        if (!outcomes[pass++]) throw kit::Error("vantrel daemon is not responding: no runner");
      },
      [&](std::chrono::seconds d) {
        waits.push_back(d.count());
        return waits.size() <= outcomes.size();
      },
      cap.log);
  EXPECT_EQ(pass, outcomes.size());
  EXPECT_EQ(waits, (std::vector<long>{0, 30, 60, 120, 240, 480, 960, 960, 30, 30}));
  auto m = cap.messages();
  ASSERT_EQ(m.size(), 8u);
  EXPECT_EQ(m[0], "keep the coordinator running: vantrel daemon is not responding: no runner (next try in 30s)");
  EXPECT_EQ(m[5], "keep the coordinator running: vantrel daemon is not responding: no runner (next try in 16m0s)");
}

TEST(Hub, DefaultAddress) {
  struct Case {
    const char* env;
    std::string want;
  } cases[] = {
      {nullptr, std::string(qorv::cmd::kBuiltinHub)},
      {"  ", std::string(qorv::cmd::kBuiltinHub)},
      {" https://hub.example// ", "https://hub.example"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
  };
  for (auto& c : cases) {
    if (c.env) ::setenv("QORV_HUB_URL", c.env, 1); else ::unsetenv("QORV_HUB_URL");
    EXPECT_EQ(defaultHub(), c.want) << (c.env ? c.env : "(unset)");
  }
  ::unsetenv("QORV_HUB_URL");
}

TEST(SingleInstance, SupervisorVariables) {
  for (const char* v : {"QORV_LAUNCHER", "INVOCATION_ID", "XPC_SERVICE_NAME"}) ::unsetenv(v);
  EXPECT_FALSE(supervised());
  ::setenv("XPC_SERVICE_NAME", "com.other.thing", 1);
  EXPECT_FALSE(supervised());
  ::setenv("XPC_SERVICE_NAME", "io.qorv.base", 1);
  EXPECT_TRUE(supervised());
  ::unsetenv("XPC_SERVICE_NAME");
  ::setenv("QORV_LAUNCHER", "", 1);
  EXPECT_FALSE(supervised());
  ::setenv("QORV_LAUNCHER", "1", 1);
  EXPECT_TRUE(supervised());
  ::unsetenv("QORV_LAUNCHER");
  ::setenv("INVOCATION_ID", "abc", 1);
  EXPECT_TRUE(supervised());
  for (const char* v : {"QORV_LAUNCHER", "INVOCATION_ID", "XPC_SERVICE_NAME"}) ::unsetenv(v);
}

}  // namespace
