#include "packages/kit/http/content.h"

#include <gtest/gtest.h>

namespace kit::http {
namespace {

TEST(HTTPDate, FormatsAndReadsBack) {
  EXPECT_EQ(FormatHTTPDate(1136214245), "Mon, 02 Jan 2006 15:04:05 GMT");
  EXPECT_EQ(ParseHTTPDate("Mon, 02 Jan 2006 15:04:05 GMT"), 1136214245);
  EXPECT_EQ(ParseHTTPDate("Mon, 02 Jan 2006 15:04:05 UTC"), std::nullopt);
  EXPECT_EQ(ParseHTTPDate("yesterday"), std::nullopt);
}

TEST(ServeContent, HonoursConditionsAndOneRange) {
  const std::time_t mod = 1136214245;
  const std::string older = "Mon, 02 Jan 2006 15:04:04 GMT", same = FormatHTTPDate(mod);
  struct Case {
    const char* name;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body, contentRange;
  } cases[] = {
      {"whole", "GET", {}, 200, "0123456789", ""},
      {"not modified", "GET", {{"If-Modified-Since", same}}, 304, "", ""},
      {"modified since", "GET", {{"If-Modified-Since", older}}, 200, "0123456789", ""},
      {"unmodified since fails", "GET", {{"If-Unmodified-Since", older}}, 412, "", ""},
      {"first bytes", "GET", {{"Range", "bytes=0-3"}}, 206, "0123", "bytes 0-3/10"},
      {"open end", "GET", {{"Range", "bytes=7-"}}, 206, "789", "bytes 7-9/10"},
      {"suffix", "GET", {{"Range", "bytes=-2"}}, 206, "89", "bytes 8-9/10"},
      {"end cut to the size", "GET", {{"Range", "bytes=5-99"}}, 206, "56789", "bytes 5-9/10"},
      {"beyond", "GET", {{"Range", "bytes=10-"}}, 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"several ranges: all of it", "GET", {{"Range", "bytes=0-1,3-4"}}, 200, "0123456789", ""},
      {"stale If-Range: all of it", "GET", {{"Range", "bytes=0-1"}, {"If-Range", older}}, 200, "0123456789", ""},
      {"current If-Range", "GET", {{"Range", "bytes=0-1"}, {"If-Range", same}}, 206, "01", "bytes 0-1/10"},
  };
  for (const auto& c : cases) {
    ResponseRecorder rec;
    Request r;
    r.method = c.method;
    for (const auto& [k, v] : c.headers) r.headers.Set(k, v);
    ServeContent(r, rec.w, "n.txt", mod, "0123456789");
    rec.w.Finish();
    EXPECT_EQ(rec.status, c.status) << c.name;
    EXPECT_EQ(rec.body, c.body) << c.name;
    EXPECT_EQ(rec.headers.Get("Content-Range"), c.contentRange) << c.name;
    if (c.status != 412) {
      EXPECT_EQ(rec.headers.Get("Last-Modified"), same) << c.name;
    }
  }
}

}  // namespace
}  // namespace kit::http
