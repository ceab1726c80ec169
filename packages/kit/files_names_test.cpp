// kit's whole-file helpers with names outside ASCII, on Linux and, built for Windows, under Wine.
#include <gtest/gtest.h>

#include <string>

#include "packages/kit/error.h"
#include "packages/kit/files.h"
#include "packages/kit/log.h"
#include "packages/kit/testing.h"

namespace kit {
namespace {

TEST(FileNames, WholeFilesLocksAndLogsUnderNonASCIINames) {
  kit::testing::TempDir tmp;
  // "설정" and "données": a folder made on the way, then files inside it.
  std::string dir = tmp.path() + "/\xec\x84\xa4\xec\xa0\x95/donn\xc3\xa9" "es";
  std::string config = dir + "/r\xc3\xa9glages.json";
  WriteFileAtomic(config, "{\"a\":1}\r\n");
  EXPECT_TRUE(IsDir(dir));
  EXPECT_TRUE(Exists(config));
  EXPECT_EQ(ReadFile(config), "{\"a\":1}\r\n");
  WriteFileAtomic(config, "{\"a\":2}");
  EXPECT_EQ(ReadFile(config), "{\"a\":2}");
  auto info = Lstat(config);
  EXPECT_EQ(info.name, "r\xc3\xa9glages.json");
  EXPECT_TRUE(info.isRegular);
  EXPECT_EQ(info.size, 7);

  AtomicWrite how;
  how.tempPath = dir + "/.\xed\x95\x9c.tmp";
  auto f = AtomicFile::Create(config, how);
  f.Write("streamed");
  EXPECT_EQ(ReadFile(config), "{\"a\":2}") << "nothing shows before the commit";
  f.Commit();
  EXPECT_EQ(ReadFile(config), "streamed");
  EXPECT_FALSE(Exists(dir + "/.\xed\x95\x9c.tmp"));

  std::string once = dir + "/\xc3\xa9" "crit";
  WriteFileExclusive(once, "first");
  try {
    WriteFileExclusive(once, "second");
    ADD_FAILURE() << "a second exclusive write went through";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::AlreadyExists) << e.what();
  }
  EXPECT_EQ(ReadFile(once), "first");

  std::string lockPath = dir + "/\xec\x9e\xa0\xea\xb8\x88.lock", heldBy;
  auto held = TryLockFile(lockPath, "pid 7", heldBy);
  ASSERT_TRUE(held);
  EXPECT_FALSE(TryLockFile(lockPath, "pid 8", heldBy));
  EXPECT_EQ(heldBy, "pid 7") << "the holder's note stays readable";
  held.reset();
  EXPECT_TRUE(TryLockFile(lockPath, "pid 8", heldBy));

  std::string logPath = dir + "/journal-\xc3\xa0.log";
  {
    Logger log;
    log.OpenFile(logPath, false);
    log.Print("first line");
    log.Print("second line");
  }
  auto logged = ReadFile(logPath);
  EXPECT_NE(logged.find(" first line\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find(" second line\n"), std::string::npos) << logged;

  for (const auto& p : {config, once, lockPath, logPath}) RemoveIfExists(p);
  RemoveIfExists(dir);
  EXPECT_FALSE(Exists(dir));
  RemoveIfExists(dir);
  EXPECT_THROW(ReadFile(config), Error);
}

}  // namespace
}  // namespace kit
