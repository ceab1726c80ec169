#include "vantrel/internal/engine/state.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "packages/kit/format.h"
#include "packages/kit/task.h"
#include "packages/kit/testing.h"

namespace vantrel::engine {
namespace {

namespace fs = std::filesystem;

TEST(StateFile, EncodesMinimalAndFullInstances) {
  PersistedInstance plain;
  plain.name = "a";
  plain.image = "claude";
  plain.sessionId = "s1";
  plain.cwd = "/w";
  plain.pid = 42;
  PersistedInstance full = plain;
  full.name = "b";
  full.queue.push_back({"turn-1", "{\"prompt\": [1.50, \"x<y\"]}", kit::ParseTime("2026-01-02T03:04:05.5Z")});
  full.environment = {{"Z", "1"}, {"A", "2"}};
  full.mcpServers = {"{\"name\":\"m\",\"args\":[]}"};
  full.autoRemove = true;
  full.autoApprove = true;

  EXPECT_EQ(EncodeState(PersistedState{std::vector<PersistedInstance>{plain}}),
            "{\n"
            "  \"instances\": [\n"
            "    {\n"
            "      \"name\": \"a\",\n"
            "      \"image\": \"claude\",\n"
            "      \"sessionId\": \"s1\",\n"
            "      \"cwd\": \"/w\",\n"
            "      \"pid\": 42\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(EncodeState(PersistedState{}), "{\n  \"instances\": null\n}");

  std::string text = EncodeState(PersistedState{std::vector<PersistedInstance>{full}});
  EXPECT_NE(text.find("\"params\": {\n            \"prompt\": [\n              1.50,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"environment\": {\n        \"A\": \"2\",\n        \"Z\": \"1\"\n      }"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\"args\": []"), std::string::npos) << text;
  EXPECT_NE(text.find("\"autoRemove\": true"), std::string::npos) << text;

  // What is written reads back the same, raw values byte for byte once compacted.
  auto back = DecodeState(text);
  ASSERT_TRUE(back.instances);
  ASSERT_EQ(back.instances->size(), 1u);
  const auto& b = (*back.instances)[0];
  EXPECT_EQ(b.name, "b");
  EXPECT_EQ(b.pid, 42);
  ASSERT_EQ(b.queue.size(), 1u);
  EXPECT_EQ(b.queue[0].id, "turn-1");
  EXPECT_NE(b.queue[0].params.find("1.50"), std::string::npos);
  EXPECT_EQ(kit::FormatTime(b.queue[0].createdAt), "2026-01-02T03:04:05.5Z");
  EXPECT_EQ(b.environment, full.environment);
  ASSERT_EQ(b.mcpServers.size(), 1u);
  EXPECT_TRUE(b.autoRemove);
  EXPECT_TRUE(b.autoApprove);
}

// The file a daemon of an earlier build wrote must read the same; and this one writes it alike.
TEST(StateFile, WritesTheseExactBytes) {
  PersistedInstance in;
  in.name = "b<1>";
  in.image = "claude";
  in.sessionId = "";
  in.cwd = "/w & x";
  in.pid = 0;
  in.queue.push_back({"t1", "{\"prompt\": [1.50, \"x<y\"]}", kit::ParseTime("2026-01-02T03:04:05.5Z")});
  in.queue.push_back({"t2", "{}", kit::ParseTime("2026-01-02T03:04:06Z")});
  in.environment = {{"Z", "<1>"}};
  in.mcpServers = {"{\"name\": \"m\", \"args\": []}", "{}"};
  in.autoApprove = true;
  PersistedInstance second;
  second.name = "c";
  EXPECT_EQ(EncodeState(PersistedState{std::vector<PersistedInstance>{in, second}}), R"({
  "instances": [
    {
      "name": "b\u003c1\u003e",
      "image": "claude",
      "sessionId": "",
      "cwd": "/w \u0026 x",
      "pid": 0,
      "queue": [
        {
          "id": "t1",
          "params": {
            "prompt": [
              1.50,
              "x<y"
            ]
          },
          "createdAt": "2026-01-02T03:04:05.5Z"
        },
        {
          "id": "t2",
          "params": {},
          "createdAt": "2026-01-02T03:04:06Z"
        }
      ],
      "environment": {
        "Z": "\u003c1\u003e"
      },
      "mcpServers": [
        {
          "name": "m",
          "args": []
        },
        {}
      ],
      "autoApprove": true
    },
    {
      "name": "c",
      "image": "",
      "sessionId": "",
      "cwd": "",
      "pid": 0
    }
  ]
})");
  EXPECT_EQ(EncodeState(PersistedState{std::vector<PersistedInstance>{}}), "{\n  \"instances\": []\n}");
}

TEST(StateFile, DecodeIgnoresUnknownMembersAndRefusesBadText) {
  auto st = DecodeState("{\"instances\":[{\"name\":\"x\",\"future\":{\"a\":1}}],\"other\":true}");
  ASSERT_TRUE(st.instances);
  EXPECT_EQ((*st.instances)[0].name, "x");
  EXPECT_FALSE(DecodeState("{\"instances\":null}").instances);
  for (const char* bad : {"not json", "{\"instances\":[{\"name\":3}]}", "[]"}) {
    EXPECT_THROW(DecodeState(bad), std::exception) << bad;
  }
}

TEST(StateFile, WritesAtomicallyOwnerOnly) {
  kit::testing::TempDir tmp("vstate");
  const std::string& root = tmp.path();
  std::string path = root + "/deep/vantrel/state.json";
  EXPECT_FALSE(ReadStateFile(path));
  WriteStateFile(path, PersistedState{});
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((root + "/deep/vantrel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  EXPECT_EQ(*ReadStateFile(path), "{\n  \"instances\": null\n}");

  // A path whose folder is a file cannot be written; the error names it.
  std::ofstream(root + "/file") << "x";
  EXPECT_THROW(WriteStateFile(root + "/file/state.json", PersistedState{}), std::exception);
}

}  // namespace
}  // namespace vantrel::engine

namespace vantrel::engine {
namespace {

PersistedState named(const std::string& name) {
  PersistedInstance p;
  p.name = name;
  p.image = "claude";
  p.sessionId = "s";
  p.cwd = "/w";
  return {std::vector<PersistedInstance>{p}};
}

TEST(StateWriter, ChangesThatComeDuringAWriteShareTheNextAndWaitersSeeTheirFailure) {
  kit::testing::TempDir d;
  std::string path = (fs::path(d.path()) / "v" / "state.json").string();
  StateWriter w(path);
  auto [ctx, cancel] = kit::WithCancel(kit::Context::Background());
  auto runner = std::make_unique<kit::TaskGroup>(ctx);
  runner->Go("write the state", [&](kit::Context c) { w.Run(c); });
  StateWriter::Ticket last;
  for (int i = 0; i < 200; i++) last = w.Put(named("i" + std::to_string(i)));
  w.Wait(kit::Context::Background(), last);
  auto text = ReadStateFile(path);
  ASSERT_TRUE(text);
  EXPECT_EQ(DecodeState(*text).instances->at(0).name, "i199") << "the newest state is the one on disk";

  // A folder where the file should be: the write fails and its waiter hears of it.
  fs::remove(path);
  fs::create_directories(path);
  auto n = w.Put(named("x"));
  EXPECT_THROW(w.Wait(kit::Context::Background(), n), kit::Error);
  fs::remove_all(path);
  // The same state again after a failed write is written, not taken as done.
  n = w.Put(named("x"));
  w.Wait(kit::Context::Background(), n);
  EXPECT_EQ(DecodeState(*ReadStateFile(path)).instances->at(0).name, "x");
  // A change that leaves the state as it is shares the last write and its number.
  EXPECT_EQ(w.Put(named("x")), n);
  w.Wait(kit::Context::Background(), w.Put(named("y")));
  EXPECT_EQ(DecodeState(*ReadStateFile(path)).instances->at(0).name, "y");

  // After the daemon's end, a change is written by its own caller.
  cancel();
  runner.reset();
  w.Wait(kit::Context::Background(), w.Put(named("z")));
  EXPECT_EQ(DecodeState(*ReadStateFile(path)).instances->at(0).name, "z");
  EXPECT_EQ(StateWriter("").Put(named("none")), nullptr);
}

}  // namespace
}  // namespace vantrel::engine
