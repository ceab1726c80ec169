#include "qorv-win/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "packages/kit/testing.h"
#include "qorv-win/files.h"
#include "qorv-win/memory_system.h"
#include "qorv-win/paths.h"
#include "qorv-win/tasks.h"

namespace qorvwin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Args = std::vector<std::string>;

std::string sourceIcon() { return readFile(std::string(QORV_WIN_SOURCE) + "/payload/icon.png"); }

struct Fixture {
  kit::testing::TempDir tmp{"qw"};
  MemorySystem sys;
  std::map<std::string, std::string> payload;
  std::string said;
  std::vector<std::pair<int, std::string>> steps;
  std::vector<std::string> asked;
  bool answer = false;
  Installer in;
  std::string folder;

  Fixture() {
    sys.localAppDataDir = tmp.path() + "/local";
    sys.appDataDir = tmp.path() + "/roaming";
    sys.desktop = tmp.path() + "/desk";
    makeDirs(sys.desktop);
    makeDirs(tmp.path() + "/dl");
    sys.exe = tmp.path() + "/dl/Quorvel-x64.exe";
    writeFile(sys.exe, "the installer", 0755);
    for (const auto& p : kPrograms) payload[p] = "new " + p;
    payload["icon.png"] = sourceIcon();
    folder = tmp.path() + "/Q";
    in.sys = &sys;
    in.out = [this](std::string_view s) { said += s; };
    in.ask = [this](const std::string& q) {
      asked.push_back(q);
      return answer;
    };
    in.version = "261122-abcdef0";
    in.files = [this](const std::string& name) {
      auto it = payload.find(name);
      if (it == payload.end()) throw kit::Error("this installer was built without " + name);
      return it->second;
    };
    in.step = [this](int p, const std::string& s) { steps.push_back({p, s}); };
    in.settle = std::chrono::milliseconds(0);
  }

  Options quiet() {
    Options o;
    o.quiet = true;
    o.dir = folder;
    return o;
  }
  std::string installErr(const Options& o) {
    return kit::testing::ErrorOf([&] { in.install({"--quiet"}, o); });
  }
  // schtasks runs with the temporary XML path left out.
  std::vector<Args> tasks() {
    auto all = sys.schtasksRuns();
    for (auto& a : all) {
      if (a.size() == 6 && a[0] == "/Create") a[4] = "X";
    }
    return all;
  }
  // What a tool said in answer to one kind of call: (first argument, output) fails that call.
  void failRun(const std::string& first, const std::string& name, const std::string& output) {
    sys.onRun = [=](const MemorySystem::Call& c) -> std::string {
      if (!c.args.empty() && c.args[0] == first && (name.empty() || c.args[2] == name)) throw RunError("exit status 1", output);
      return "";
    };
  }
};

TEST(Install, FreshAtSignIn) {
  Fixture f;
  f.sys.needsSignIn = true;
  ASSERT_EQ(f.installErr(f.quiet()), "");
  for (const auto& p : kPrograms) {
    EXPECT_EQ(readFile(f.folder + "/" + p), "new " + p);
    EXPECT_FALSE(fileExists(f.folder + "/" + p + ".old"));
    EXPECT_FALSE(fileExists(f.folder + "/" + p + ".new"));
  }
  EXPECT_EQ(readFile(f.folder + "/Quorvel-remove.exe"), "the installer");
  auto ico = readFile(f.folder + "/Quorvel.ico");
  EXPECT_EQ(ico.substr(0, 10), std::string("\0\0\1\0\1\0\0\0\0\0", 10));
  std::string l = f.sys.localAppDataDir + "/qorv/logs";
  EXPECT_THAT(f.tasks(),
              ElementsAre(Args{"/End", "/TN", "\\Quorvel\\qorv-base"}, Args{"/End", "/TN", "\\Quorvel\\vantrel"},
                          Args{"/End", "/TN", "\\Quorvel\\desktop"},
                          Args{"/Create", "/TN", "\\Quorvel\\vantrel", "/XML", "X", "/F"},
                          Args{"/Create", "/TN", "\\Quorvel\\qorv-base", "/XML", "X", "/F"},
                          Args{"/Delete", "/TN", "\\Quorvel\\desktop", "/F"}, Args{"/Run", "/TN", "\\Quorvel\\vantrel"},
                          Args{"/Run", "/TN", "\\Quorvel\\qorv-base"}));
  // The task files are gone once registered.
  for (const auto& a : f.sys.schtasksRuns()) {
    if (a[0] == "/Create") {
      EXPECT_FALSE(fileExists(a[4])) << a[4];
    }
  }
  ASSERT_TRUE(f.sys.entry);
  auto e = *f.sys.entry;
  EXPECT_EQ(e.DisplayName, "Quorvel");
  EXPECT_EQ(e.DisplayVersion, "261122-abcdef0");
  EXPECT_EQ(e.Publisher, "Talvenor AI");
  EXPECT_EQ(e.InstallLocation, f.folder);
  EXPECT_EQ(e.UninstallString, f.folder + "/Quorvel-remove.exe --uninstall");
  EXPECT_EQ(e.DisplayIcon, f.folder + "/Quorvel.ico");
  EXPECT_EQ(e.EstimatedSizeKB, 0u);
  EXPECT_FALSE(e.AtBoot);
  std::vector<std::pair<int, std::string>> want = {
      {5, "Preparing the folder"}, {10, "Stopping Quorvel"}, {20, "Copying files"},
      {20, "Copying Quorvel-run.exe"}, {28, "Copying vantrel.exe"}, {36, "Copying qorv-base.exe"},
      {44, "Copying qorv-win-desktop.exe"}, {52, "Copying Quorvel.exe"}, {65, "Setting up automatic start"},
      {75, "Creating shortcuts"}, {80, "Starting Quorvel"}, {90, "Waiting for Quorvel to answer"}, {100, "Done"}};
  EXPECT_EQ(f.steps, want);
  EXPECT_TRUE(f.in.result.Started);
  EXPECT_TRUE(f.in.result.PageUp);
  EXPECT_TRUE(f.in.result.SignInNeeded);
  EXPECT_EQ(f.in.result.openURL(), "http://127.0.0.1:3970/settings/general");
  EXPECT_EQ(f.said, "Installing Quorvel 261122-abcdef0 into " + f.folder +
                        "\nQuorvel is running and starts by itself when you sign in to Windows.\n"
                        "Its page is http://127.0.0.1:3970; it is in the Start menu as Quorvel.\n"
                        "Sign in with your Quorvel account there: http://127.0.0.1:3970/settings/general\n");
  // Both shortcuts through PowerShell, then the app opened on the sign-in page.
  int ps = 0;
  for (const auto& r : f.sys.runs) ps += r.program == f.sys.powershell();
  EXPECT_EQ(ps, 2);
  EXPECT_THAT(f.sys.starts, ElementsAre(MemorySystem::Call{f.folder + "/Quorvel.exe", {"/settings/general"}}));
  EXPECT_TRUE(f.asked.empty());
  EXPECT_THAT(readFile(l + "/app.log"), HasSubstr(" installer 261122-abcdef0: started " + f.folder + "/Quorvel.exe (administrator copy: false)\n"));
}

TEST(Install, AtBootHandsOverBeforeAnything) {
  Fixture f;
  auto o = f.quiet();
  o.atBoot = "yes";
  o.noDesktop = true;
  o.noOpen = true;
  ASSERT_EQ(f.installErr(o), "");
  EXPECT_THAT(f.sys.elevations, ElementsAre(Args{"--quiet", "--at-boot", "--dir", f.folder, "--no-desktop", "--no-open"}));
  EXPECT_EQ(f.said, "Asking Windows for administrator rights; the install continues in that window.\n");
  EXPECT_TRUE(f.sys.runs.empty());
  EXPECT_FALSE(fileExists(f.folder));
  EXPECT_TRUE(f.steps.empty());

  Fixture g;
  g.sys.elevateError = "The operation was canceled by the user.";
  o.dir = g.folder;
  g.in.dir.clear();
  EXPECT_EQ(g.installErr(o), "administrator rights were not given (The operation was canceled by the user.); run it again "
                             "without --at-boot to start Quorvel at sign-in instead");
  EXPECT_FALSE(fileExists(g.folder));
}

TEST(Install, AskedWhenNotQuiet) {
  Fixture f;
  f.answer = true;
  Options o;
  o.dir = f.folder;
  f.in.install({"--quiet"}, o);
  ASSERT_EQ(f.asked.size(), 1u);
  EXPECT_EQ(f.asked[0], "Start Quorvel when the computer starts, even before you sign in? This needs an administrator once. [y/N]");
  EXPECT_EQ(f.sys.elevations.size(), 1u);
}

TEST(Install, AtBootWhenElevated) {
  Fixture f;
  f.sys.isElevated = true;
  auto o = f.quiet();
  o.atBoot = "yes";
  o.noOpen = true;
  ASSERT_EQ(f.installErr(o), "");
  auto t = f.tasks();
  EXPECT_EQ(t[5], (Args{"/Create", "/TN", "\\Quorvel\\desktop", "/XML", "X", "/F"}));
  EXPECT_EQ(t.back(), (Args{"/Run", "/TN", "\\Quorvel\\desktop"}));
  EXPECT_TRUE(f.sys.entry->AtBoot);
  EXPECT_THAT(f.said, HasSubstr("starts by itself when the computer starts."));
}

TEST(Install, QuietUpgradeOverBootInstallAsksFirst) {
  Fixture f;
  makeDirs(f.folder);
  writeFile(f.folder + "/qorv-base.exe", "old", 0755);
  f.sys.entry = UninstallEntry{.DisplayVersion = "250101-1111111", .InstallLocation = f.folder, .AtBoot = true};
  Options o;
  o.quiet = true;
  ASSERT_EQ(f.installErr(o), "");
  EXPECT_THAT(f.sys.elevations, ElementsAre(Args{"--quiet", "--at-boot", "--dir", f.folder}));
  EXPECT_EQ(readFile(f.folder + "/qorv-base.exe"), "old");
  // Moving such an install to sign-in needs the rights too.
  Fixture g;
  g.sys.entry = f.sys.entry;
  o.atBoot = "no";
  ASSERT_EQ(g.installErr(o), "");
  EXPECT_THAT(g.sys.elevations, ElementsAre(Args{"--quiet", "--at-logon", "--dir", f.folder}));
}

TEST(Install, NeedsAdminRestartsTheOldTasks) {
  Fixture f;
  f.failRun("/Create", "", "ERROR: Access is denied.");
  try {
    f.in.install({"--quiet"}, f.quiet());
    FAIL() << "no error";
  } catch (const NeedsAdmin& e) {
    EXPECT_STREQ(e.what(), "Quorvel is set to start with the computer, so changing it needs an administrator");
  }
  auto t = f.tasks();
  EXPECT_EQ(std::vector<Args>(t.end() - 2, t.end()),
            (std::vector<Args>{{"/Run", "/TN", "\\Quorvel\\vantrel"}, {"/Run", "/TN", "\\Quorvel\\qorv-base"}}));
  EXPECT_EQ(readFile(f.folder + "/vantrel.exe"), "new vantrel.exe");
  EXPECT_EQ(f.steps.back(), (std::pair<int, std::string>{65, "Setting up automatic start"}));

  // The same refusal in Korean, and in code page 949.
  for (std::string out : {"오류: 액세스가 거부되었습니다.", "\xBE\xD7\xBC\xBC\xBD\xBA\xB0\xA1 \xB0\xC5\xBA\xCE"}) {
    Fixture g;
    g.failRun("/Create", "", out);
    EXPECT_EQ(g.installErr(g.quiet()), "Quorvel is set to start with the computer, so changing it needs an administrator");
  }
}

TEST(Install, Failures) {
  {
    Fixture f;
    f.failRun("/Create", "\\Quorvel\\qorv-base", "  ERROR: The task XML is malformed.\r\n");
    EXPECT_EQ(f.installErr(f.quiet()), "register the \\Quorvel\\qorv-base task: exit status 1 ERROR: The task XML is malformed.");
  }
  {
    Fixture f;
    f.sys.isElevated = true;
    f.failRun("/Create", "", "ERROR: Access is denied.");
    EXPECT_EQ(f.installErr(f.quiet()), "register the \\Quorvel\\vantrel task: exit status 1 ERROR: Access is denied.");
  }
  {
    Fixture f;
    f.failRun("/Run", "\\Quorvel\\qorv-base", "ERROR: The system cannot find the file specified.\n");
    EXPECT_EQ(f.installErr(f.quiet()),
              "start \\Quorvel\\qorv-base: exit status 1 ERROR: The system cannot find the file specified.");
    EXPECT_TRUE(f.sys.entry.has_value());
    EXPECT_FALSE(f.in.result.Started);
  }
  {
    Fixture f;
    f.payload.erase("vantrel.exe");
    EXPECT_EQ(f.installErr(f.quiet()), "this installer was built without vantrel.exe");
    EXPECT_TRUE(fileExists(f.folder + "/Quorvel-run.exe"));
  }
  {
    Fixture f;
    f.sys.userError = "no account";
    EXPECT_EQ(f.installErr(f.quiet()), "who is signed in: no account");
  }
  {
    Fixture f;
    f.sys.checkError = "Quorvel needs Windows 10 version 1803 or later (this is 10.0 build 17133)";
    EXPECT_EQ(f.installErr(f.quiet()), *f.sys.checkError);
  }
  {
    Fixture f;
    writeFile(f.tmp.path() + "/file", "", 0644);
    auto o = f.quiet();
    o.dir = f.tmp.path() + "/file/Q";
    EXPECT_THAT(f.installErr(o), HasSubstr("cannot create " + o.dir +
                                           " (choose a folder that does not need an administrator): mkdir "));
  }
}

TEST(Install, FolderCheck) {
  Fixture f;
  makeDirs(f.folder);
  writeFile(f.folder + "/notes.txt", "mine", 0644);
  EXPECT_EQ(f.installErr(f.quiet()),
            f.folder + " has other files in it. Choose an empty or new folder, such as " + f.folder + "/Quorvel");
  EXPECT_TRUE(f.sys.runs.empty());
  removeQuietly(f.folder + "/notes.txt");
  writeFile(f.folder + "/Quorvel-run.exe", "old", 0755);
  EXPECT_EQ(f.installErr(f.quiet()), "");
}

TEST(Install, UpgradeGoesWhereTheAppsEntryPoints) {
  Fixture f;
  auto elsewhere = f.tmp.path() + "/Elsewhere";
  f.sys.entry = UninstallEntry{.DisplayVersion = "250101-1111111", .InstallLocation = elsewhere};
  Options o;
  o.quiet = true;
  ASSERT_EQ(f.installErr(o), "");
  EXPECT_EQ(readFile(elsewhere + "/qorv-base.exe"), "new qorv-base.exe");
  EXPECT_EQ(f.sys.entry->DisplayVersion, "261122-abcdef0");
}

TEST(Install, RemoverMakesNoCopyOfItself) {
  Fixture f;
  makeDirs(f.folder);
  f.sys.exe = f.folder + "/./Quorvel-REMOVE.exe";
  writeFile(f.folder + "/Quorvel-remove.exe", "installed remover", 0755);
  ASSERT_EQ(f.installErr(f.quiet()), "");
  EXPECT_EQ(readFile(f.folder + "/Quorvel-remove.exe"), "installed remover");
  EXPECT_TRUE(f.in.isRemover());
}

TEST(Install, NoStartAndPageNotAnswering) {
  {
    Fixture f;
    auto o = f.quiet();
    o.noStart = true;
    ASSERT_EQ(f.installErr(o), "");
    EXPECT_FALSE(f.in.result.Started);
    EXPECT_EQ(f.steps.back(), (std::pair<int, std::string>{100, "Installed (not started)"}));
    EXPECT_THAT(f.said, HasSubstr("Installed; not started (--no-start).\n"));
    for (const auto& t : f.tasks()) EXPECT_NE(t[0], "/Run");
  }
  {
    Fixture f;
    f.sys.waitError = "open " + f.sys.localAppDataDir + "/qorv/page.json: no such file or directory";
    f.sys.waitErrorKind = kit::ErrorKind::NotFound;
    ASSERT_EQ(f.installErr(f.quiet()), "");
    EXPECT_TRUE(f.in.result.Started);
    EXPECT_FALSE(f.in.result.PageUp);
    EXPECT_EQ(f.in.result.PageError, "");
    EXPECT_THAT(f.said, Not(HasSubstr("qorv-base says")));
    EXPECT_THAT(f.said, HasSubstr("Quorvel is installed and starts when you sign in to Windows, but its page did not answer yet.\n"
                                  "Open Quorvel in a minute; the log is " + f.sys.localAppDataDir + "/qorv/logs/qorv-base.log.\n"));
    EXPECT_TRUE(f.sys.starts.empty());
  }
  {
    Fixture f;
    f.sys.waitError = "the page's address is taken";
    ASSERT_EQ(f.installErr(f.quiet()), "");
    EXPECT_EQ(f.in.result.PageError, "the page's address is taken");
    EXPECT_THAT(f.said, HasSubstr("qorv-base says: the page's address is taken\n"));
    EXPECT_THAT(readFile(f.sys.localAppDataDir + "/qorv/logs/app.log"),
                HasSubstr("qorv-base's page did not answer: the page's address is taken"));
  }
}

TEST(Install, StopEndsOnlyThisInstallsPrograms) {
  Fixture f;
  f.sys.running = {{"Quorvel-run.exe", {11, 12}}, {"Quorvel.exe", {13}}};
  f.in.dir = f.folder;
  f.in.stop("PC\\ada");
  std::vector<Args> kills;
  for (const auto& r : f.sys.runs) {
    if (r.program == f.sys.taskkill()) kills.push_back(r.args);
  }
  EXPECT_THAT(kills, ElementsAre(Args{"/F", "/T", "/FI", "USERNAME eq PC\\ada", "/PID", "11", "/PID", "12"},
                                 Args{"/F", "/FI", "USERNAME eq PC\\ada", "/PID", "13"}));
}

TEST(Install, ShortcutFallbacks) {
  Fixture f;
  f.sys.onRun = [&](const MemorySystem::Call& c) -> std::string {
    if (c.program == f.sys.powershell()) throw RunError("exit status 1", "\nNew-Object : COM class not registered\n");
    return "";
  };
  auto o = f.quiet();
  o.noOpen = true;
  ASSERT_EQ(f.installErr(o), "");
  EXPECT_THAT(f.said, HasSubstr("Could not add the Start menu entry: exit status 1 New-Object : COM class not registered\n"));
  EXPECT_THAT(f.said, HasSubstr("Could not add the desktop shortcut: exit status 1 New-Object : COM class not registered\n"));
  auto url = readFile(f.sys.appDataDir + "/Microsoft/Windows/Start Menu/Programs/Quorvel.url");
  EXPECT_EQ(url, "[InternetShortcut]\r\nURL=file://" + f.folder + "/Quorvel.exe\r\nIconFile=" + f.folder +
                     "/Quorvel.ico\r\nIconIndex=0\r\n");
  auto log = readFile(f.sys.localAppDataDir + "/qorv/logs/app.log");
  EXPECT_THAT(log, HasSubstr("no .lnk for the Start menu, so a .url starts the app there: exit status 1"));
  EXPECT_THAT(log, HasSubstr("no desktop shortcut to the app: exit status 1"));
}

TEST(Install, NoShortcutsRemovesThem) {
  Fixture f;
  auto lnk = f.sys.appDataDir + "/Microsoft/Windows/Start Menu/Programs/Quorvel.lnk";
  makeDirs(DirOf(lnk));
  writeFile(lnk, "", 0644);
  writeFile(f.sys.desktop + "/Quorvel.lnk", "", 0644);
  auto o = f.quiet();
  o.noShortcut = o.noDesktop = true;
  ASSERT_EQ(f.installErr(o), "");
  EXPECT_FALSE(fileExists(lnk));
  EXPECT_FALSE(fileExists(f.sys.desktop + "/Quorvel.lnk"));
  for (const auto& r : f.sys.runs) EXPECT_NE(r.program, f.sys.powershell());
}

TEST(Uninstall, RemovesWhatTheInstallMade) {
  Fixture f;
  ASSERT_EQ(f.installErr(f.quiet()), "");
  writeFile(f.folder + "/vantrel.exe.old", "", 0755);
  for (const char* d : {"app", "setup", "setup-admin", "logs"}) makeDirs(f.sys.localAppDataDir + "/qorv/" + d + "/x");
  f.sys.language = "ko";
  f.sys.runs.clear();
  Installer r = f.in;
  r.dir.clear();
  r.uninstall({"--quiet"}, {});
  auto t = f.tasks();
  EXPECT_EQ(std::vector<Args>(t.end() - 3, t.end()),
            (std::vector<Args>{{"/Delete", "/TN", "\\Quorvel\\qorv-base", "/F"},
                               {"/Delete", "/TN", "\\Quorvel\\vantrel", "/F"},
                               {"/Delete", "/TN", "\\Quorvel\\desktop", "/F"}}));
  for (const auto& p : kPrograms) EXPECT_FALSE(fileExists(f.folder + "/" + p)) << p;
  EXPECT_FALSE(fileExists(f.folder + "/vantrel.exe.old"));
  EXPECT_FALSE(fileExists(f.folder + "/Quorvel.ico"));
  EXPECT_TRUE(fileExists(f.folder + "/Quorvel-remove.exe"));
  EXPECT_FALSE(fileExists(f.sys.desktop + "/Quorvel.lnk"));
  for (const char* d : {"app", "setup", "setup-admin"}) EXPECT_FALSE(fileExists(f.sys.localAppDataDir + "/qorv/" + d));
  EXPECT_TRUE(fileExists(f.sys.localAppDataDir + "/qorv/logs"));
  EXPECT_FALSE(f.sys.entry);
  EXPECT_FALSE(f.sys.language);
  EXPECT_THAT(f.sys.removedLater, ElementsAre(f.folder));
  EXPECT_THAT(f.said, testing::EndsWith("Removed Quorvel. Your crew, bots, and sign-in stay in %USERPROFILE%\\.qorv.\n"));
}

TEST(Uninstall, BootTasksHandOverToAnAdministrator) {
  Fixture f;
  f.sys.entry = UninstallEntry{.InstallLocation = f.folder, .AtBoot = true};
  f.failRun("/Delete", "\\Quorvel\\qorv-base", "ERROR: Access is denied.");
  f.in.uninstall({"--gui", "--quiet", "--language", "ko"}, {});
  EXPECT_THAT(f.sys.elevations, ElementsAre(Args{"--gui", "--quiet", "--language", "ko", "--uninstall"}));
  EXPECT_THAT(f.said, HasSubstr("administrator rights"));
  EXPECT_TRUE(f.sys.entry);
  EXPECT_TRUE(f.sys.removedLater.empty());
}

TEST(Place, Table) {
  kit::testing::TempDir tmp("qp");
  auto p = tmp.path() + "/a.exe";
  place(p, "one");
  EXPECT_EQ(readFile(p), "one");
  EXPECT_FALSE(fileExists(p + ".old"));
  writeFile(p + ".old", "stale", 0644);
  place(p, "two");
  EXPECT_EQ(readFile(p), "two");
  EXPECT_FALSE(fileExists(p + ".old"));
  EXPECT_FALSE(fileExists(p + ".new"));
  // A target that cannot be swapped stays as it was.
  auto d = tmp.path() + "/dir.exe";
  makeDirs(d + "/inside");
  makeDirs(d + ".new/x");
  EXPECT_NE(kit::testing::ErrorOf([&] { place(d, "x"); }), "");
  EXPECT_TRUE(std::filesystem::is_directory(d + "/inside"));
}

TEST(AccessDenied, Table) {
  struct Case { std::string out; bool want; };
  for (const auto& c : std::vector<Case>{{"ERROR: Access is DENIED.", true},
                                        {"오류: 액세스가 거부되었습니다.", true},
                                        {"\xB0\xC5\xBA\xCE", true},
                                        {"ERROR: The system cannot find the file specified.", false},
                                        {"", false}}) {
    EXPECT_EQ(accessDenied(c.out), c.want) << c.out;
  }
}

TEST(Shortcuts, ScriptAndAddresses) {
  EXPECT_EQ(shortcutScript("C:\\Users\\O'Neil\\Quorvel.lnk", "C:\\A\xE2\x80\x98" "B\\Quorvel.exe", "C:\\A\xE2\x80\x98" "B",
                           "C:\\$env:x\\Quorvel.ico"),
            "$ErrorActionPreference = 'Stop'; $s = (New-Object -ComObject WScript.Shell).CreateShortcut("
            "'C:\\Users\\O''Neil\\Quorvel.lnk'); $s.TargetPath = 'C:\\A\xE2\x80\x98\xE2\x80\x98" "B\\Quorvel.exe'; "
            "$s.WorkingDirectory = 'C:\\A\xE2\x80\x98\xE2\x80\x98" "B'; $s.IconLocation = 'C:\\$env:x\\Quorvel.ico,0'; "
            "$s.Description = 'Quorvel'; $s.Save()");
  EXPECT_EQ(fileURL("C:\\Apps\\Quorvel\\Quorvel.exe"), "file:///C:/Apps/Quorvel/Quorvel.exe");
  EXPECT_EQ(fileURL("C:\\My Apps\\100%\\Q#.exe"), "file:///C:/My%20Apps/100%25/Q%23.exe");
}

TEST(OpenPage, Cases) {
  {
    Fixture f;
    f.in.dir = f.folder;
    makeDirs(f.folder);
    writeFile(f.folder + "/Quorvel.exe", "", 0755);
    f.in.openPage("http://127.0.0.1:3970/");
    f.in.openPage("http://other:1/x");
    EXPECT_THAT(f.sys.starts, ElementsAre(MemorySystem::Call{f.folder + "/Quorvel.exe", {}},
                                          MemorySystem::Call{f.folder + "/Quorvel.exe", {"http://other:1/x"}}));
    f.sys.isElevated = true;
    f.in.openPage("http://127.0.0.1:3970");
    EXPECT_FALSE(fileExists(f.sys.localAppDataDir + "/qorv/app-open-path"));
    f.in.openPage("http://127.0.0.1:3970/settings/general");
    EXPECT_EQ(readFile(f.sys.localAppDataDir + "/qorv/app-open-path"), "/settings/general");
    EXPECT_EQ(f.sys.startedAsUser.size(), 2u);
  }
  {
    Fixture f;
    f.in.dir = f.folder;
    f.in.result.PageUp = true;
    f.in.openPage("http://127.0.0.1:3970/settings/general");
    EXPECT_THAT(f.sys.opened, ElementsAre("http://127.0.0.1:3970/settings/general"));
    EXPECT_THAT(readFile(f.sys.localAppDataDir + "/qorv/logs/app.log"),
                HasSubstr("the Quorvel app did not start, so the browser opens http://127.0.0.1:3970/settings/general: "));
    f.in.result.PageUp = false;
    EXPECT_NE(kit::testing::ErrorOf([&] { f.in.openPage("http://127.0.0.1:3970"); }), "");
    EXPECT_EQ(f.sys.opened.size(), 1u);
  }
}

}  // namespace
}  // namespace qorvwin
