#include "packages/kit/http/client.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "packages/kit/error.h"
#include "packages/kit/http/router.h"
#include "packages/kit/http/running_test.h"
#include "packages/kit/net/socket.h"
#include "packages/kit/testing.h"

namespace kit::http {
namespace {

TEST(Client, FollowsRedirectsAsGoDoes) {
  Router r;
  auto to = [](int code, std::string where) {
    return [code, where](Request&, Response& w) {
      w.Header().Set("Location", where);
      w.WriteHeader(code);
    };
  };
  r.Handle("/old", to(301, "/new"));
  r.Handle("/see-other", to(303, "sub/new"));
  r.Handle("/keep", to(307, "/new"));
  r.Handle("/loop", to(302, "/loop"));
  r.Handle("/nowhere", [](Request&, Response& w) { w.WriteHeader(302); });
  r.Handle("/new", [](Request& q, Response& w) { w.Write(q.method + " /new " + q.ReadBody() + " " + q.headers.Get("Authorization")); });
  r.Handle("/sub/new", [](Request& q, Response& w) { w.Write(q.method + " /sub/new"); });
  Running s(r);
  Client c;
  struct Case {
    std::string method, path, body;
    int status;
    std::string answer;
  };
  std::vector<Case> cases = {
      {"GET", "/old", "", 200, "GET /new  secret"},
      {"POST", "/old", "data", 200, "GET /new  secret"},
      {"POST", "/see-other", "data", 200, "GET /sub/new"},
      {"POST", "/keep", "data", 200, "POST /new data secret"},
      {"GET", "/nowhere", "", 302, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.method + " " + k.path);
    ClientRequest rq;
    rq.method = k.method;
    rq.url = s.base() + k.path;
    rq.headers.Set("Authorization", "secret");
    if (!k.body.empty()) rq.body = k.body;
    auto a = c.Do(Context(), rq);
    EXPECT_EQ(a.status, k.status);
    EXPECT_EQ(a.ReadAll(), k.answer);
  }
  try {
    c.Get(Context(), s.base() + "/loop");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Get \"" + s.base() + "/loop\": stopped after 10 redirects");
  }
  ClientOptions o;
  o.maxRedirects = 0;
  auto raw = Client(o).Get(Context(), s.base() + "/old");
  EXPECT_EQ(raw.status, 301);
  EXPECT_EQ(raw.headers.Get("Location"), "/new");
}

// A peer that answers each connection with fixed bytes and then closes it.
struct RawPeer {
  std::unique_ptr<net::Listener> l = net::ListenTCP("127.0.0.1:0");
  std::thread t;
  explicit RawPeer(std::string answer) {
    t = std::thread([this, answer] {
      try {
        for (;;) {
          auto c = l->Accept();
          char buf[4096];
          std::string req;
          while (req.find("\r\n\r\n") == std::string::npos) {
            size_t n = c->ReadSome(buf, sizeof buf);
            if (n == 0) break;
            req.append(buf, n);
          }
          c->WriteAll(answer);
          c->CloseWrite();
        }
      } catch (const Error&) {
      }
    });
  }
  ~RawPeer() {
    l->Close();
    t.join();
  }
};

TEST(Client, ReadsAnswersOfOtherShapes) {
  struct Case {
    std::string wire;
    int status;
    std::string body;
    bool fails;
  };
  std::vector<Case> cases = {
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end", 200, "until the end", false},
      {"HTTP/1.0 404 Gone Away\r\n\r\n", 404, "", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 200, "abcde", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", 200, "", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.wire);
    RawPeer p(k.wire);
    auto a = Client().Get(Context(), "http://" + p.l->Address() + "/");
    EXPECT_EQ(a.status, k.status);
    if (k.fails) {
      EXPECT_THROW(a.ReadAll(), Error);
    } else {
      EXPECT_EQ(a.ReadAll(), k.body);
    }
  }
  RawPeer gone("");
  try {
    Client().Get(Context(), "http://" + gone.l->Address() + "/x");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Get \"http://" + gone.l->Address() + "/x\": EOF");
  }
  RawPeer wrong("SSH-2.0-OpenSSH\r\n\r\n");
  EXPECT_THROW(Client().Get(Context(), "http://" + wrong.l->Address() + "/"), Error);
}

// A server may answer from the head alone and close a connection that asked to be closed; a
// small body then must not arrive after it (a broken pipe instead of the answer).
TEST(Client, AnswerBeforeTheBodyIsReadComesBackWithoutKeepAlive) {
  kit::testing::TempDir dir("kc");
  std::string path = dir.path() + "/s";
  Running s(net::ListenUnix(path), [](const Request&, Response& w) { PlainError(w, "not here", 503); });
  ClientOptions o;
  o.keepAlive = false;
  o.dial = [&](const Context& ctx, const URL&) { return net::DialUnix(ctx, path); };
  Client c(o);
  for (int i = 0; i < 300; i++) {
    ClientRequest rq;
    rq.method = "POST";
    rq.url = "http://local/x";
    rq.body = "{}";
    try {
      auto a = c.Do(Context(), rq);
      EXPECT_EQ(a.status, 503);
      EXPECT_EQ(a.ReadAll(), "not here\n");
    } catch (const Error& e) {
      ADD_FAILURE() << "request " << i << ": " << e.what();
      break;
    }
  }
}

TEST(Client, RefusesWhatIsNoHTTPURL) {
  for (std::string url : {"ftp://x/y", "qorv-base/v1", "http:///v1"}) {
    EXPECT_THROW(Client().Get(Context(), url), Error) << url;
  }
}

}  // namespace
}  // namespace kit::http
