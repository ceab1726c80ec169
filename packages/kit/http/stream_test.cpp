#include "packages/kit/http/stream.h"

#include <gtest/gtest.h>


namespace kit::http {
namespace {

using namespace std::chrono_literals;

TEST(StreamWriter, FramesNDJSONAndServerSentEvents) {
  ResponseRecorder nd;
  StreamWriter n(nd.w, StreamFormat::NDJSON);
  n.Add(R"({"a":1})");
  n.Add(R"({"b":2})");
  EXPECT_TRUE(n.Flush());
  EXPECT_EQ(nd.body, "{\"a\":1}\n{\"b\":2}\n");
  EXPECT_EQ(nd.headers.Get("Content-Type"), "application/x-ndjson");
  EXPECT_EQ(nd.flushes, 1);

  ResponseRecorder se;
  StreamWriter s(se.w, StreamFormat::SSE);
  s.AddEvent("ready", "{}");
  s.AddEvent("update", R"({"crew":"main","kind":"messages"})");
  s.Add("two\nlines");
  s.Flush();
  EXPECT_EQ(se.body,
            "event: ready\ndata: {}\n\nevent: update\ndata: {\"crew\":\"main\",\"kind\":\"messages\"}\n\n"
            "data: two\ndata: lines\n\n");
  EXPECT_EQ(se.status, 200);
  EXPECT_EQ(se.headers.Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(se.headers.Get("Cache-Control"), "no-cache");
  EXPECT_EQ(se.headers.Get("X-Accel-Buffering"), "no");
}

TEST(StreamWriter, PumpWritesWhatIsReadyInOneFlush) {
  ResponseRecorder rec;
  StreamWriter s(rec.w, StreamFormat::NDJSON);
  Queue<int> q;
  for (int i = 0; i < 100; i++) q.Push(i);
  q.Close();
  auto end = s.Pump(Context::Background(), q, [](StreamWriter& w, int v) { w.Add(std::to_string(v)); });
  EXPECT_EQ(end, StreamWriter::End::Closed);
  EXPECT_EQ(rec.flushes, 1) << "a hundred ready items, one write";
  EXPECT_EQ(rec.body.substr(0, 6), "0\n1\n2\n");

  Queue<int> full(1, Overflow::Close);
  full.Push(1);
  full.Push(2);
  EXPECT_EQ(s.Pump(Context::Background(), full, [](StreamWriter& w, int v) { w.Add(std::to_string(v)); }),
            StreamWriter::End::Overflowed);
}

TEST(StreamWriter, KeepAliveOnlyWhenAskedForAndTheContextEndsThePump) {
  ResponseRecorder rec;
  StreamWriter s(rec.w, StreamFormat::NDJSON);
  Queue<int> q;
  auto [ctx, cancel] = WithTimeout(Context::Background(), 200ms);
  auto end = s.Pump(ctx, q, [](StreamWriter& w, int v) { w.Add(std::to_string(v)); }, {.keepAlive = 1ms});
  EXPECT_EQ(end, StreamWriter::End::Canceled);
  EXPECT_NE(rec.body.find("\n"), std::string::npos) << "silence brings keep-alive lines";
  EXPECT_EQ(rec.body.find_first_not_of('\n'), std::string::npos);
}

}  // namespace
}  // namespace kit::http
