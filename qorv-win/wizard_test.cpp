#include "qorv-win/wizard.h"

#include <gtest/gtest.h>

#include "packages/kit/testing.h"
#include "qorv-win/memory_system.h"

namespace qorvwin {
namespace {

struct W {
  MemorySystem sys;
  Installer in;
  W() {
    sys.localAppDataDir = "/l";
    in.sys = &sys;
    in.version = "261122-abcdef0";
  }
};

TEST(Wizard, NewFromInstallAndOptions) {
  W w;
  auto z = newWizard(w.in, {});
  EXPECT_EQ(z.dir, "/l/Programs/Quorvel");
  EXPECT_FALSE(z.atBoot);
  EXPECT_TRUE(z.shortcut && z.desktop && z.open);
  EXPECT_EQ(z.page, WizardPage::welcome);
  EXPECT_EQ(z.welcomeTitle(), "Install Quorvel");
  EXPECT_EQ(pageName(z.page), "welcome");

  w.sys.entry = UninstallEntry{.DisplayVersion = "250101-1111111", .InstallLocation = "/old", .AtBoot = true};
  z = newWizard(w.in, {});
  EXPECT_EQ(z.dir, "/old");
  EXPECT_TRUE(z.atBoot && z.wasAtBoot);
  EXPECT_TRUE(z.needsAdmin(w.sys));
  EXPECT_EQ(z.welcomeTitle(), "Update Quorvel");

  Options logon;
  logon.atBoot = "no";
  z = newWizard(w.in, logon);
  EXPECT_FALSE(z.atBoot);
  EXPECT_TRUE(z.wasAtBoot);
  EXPECT_TRUE(z.needsAdmin(w.sys));
  w.sys.isElevated = true;
  EXPECT_FALSE(z.needsAdmin(w.sys));

  logon.gui = true;
  EXPECT_TRUE(newWizard(w.in, logon).direct);
  EXPECT_EQ(newWizard(w.in, logon).page, WizardPage::progress);
  Options gui;
  gui.gui = true;
  EXPECT_FALSE(newWizard(w.in, gui).direct);
}

TEST(Wizard, Language) {
  W w;
  w.sys.languages = {"fr-FR", "ko-KR"};
  auto z = newWizard(w.in, {});
  EXPECT_EQ(z.language.tag(), "ko");
  EXPECT_EQ(z.language.argument(), (std::vector<std::string>{"--language", "system"}));
  EXPECT_EQ(z.welcomeTitle(), "Quorvel 설치하기");
  w.sys.language = "en";
  EXPECT_EQ(newWizard(w.in, {}).language.tag(), "en");
  Options o;
  o.language = "system";
  EXPECT_EQ(newWizard(w.in, o).language.tag(), "ko");
  o.language = "KO";
  EXPECT_EQ(newWizard(w.in, o).language.argument(), (std::vector<std::string>{"--language", "ko"}));
}

TEST(Wizard, CheckDir) {
  struct Case { std::string in, want, err; };
  for (const auto& c : std::vector<Case>{
           {"  \"C:\\My Apps\\\\Quorvel\\\"  ", "C:\\My Apps\\Quorvel", ""},
           {"C:\\", "C:\\", ""},
           {"c:/x/../y", "c:\\y", ""},
           {"\\\\server\\share\\Q", "\\\\server\\share\\Q", ""},
           {"Apps\\Quorvel", "", "Enter the folder's full path, such as C:\\Apps\\Quorvel."},
           {"\\Apps", "", "Enter the folder's full path, such as C:\\Apps\\Quorvel."},
           {"C:Apps", "", "Enter the folder's full path, such as C:\\Apps\\Quorvel."},
           {"   ", "", "Choose a folder to install into."},
           {"\"\"", "", "Choose a folder to install into."},
       }) {
    std::string got;
    auto err = kit::testing::ErrorOf([&] { got = checkWindowsDir(c.in); });
    EXPECT_EQ(err, c.err) << c.in;
    EXPECT_EQ(got, c.want) << c.in;
  }
}

TEST(Wizard, OptionsAndElevation) {
  W w;
  auto z = newWizard(w.in, {});
  z.dir = "C:\\Q";
  z.atBoot = true;
  z.desktop = false;
  auto o = z.installOptions();
  EXPECT_TRUE(o.quiet && o.noOpen && o.noDesktop);
  EXPECT_FALSE(o.noShortcut || o.noStart || o.gui || o.uninstall);
  EXPECT_EQ(o.atBoot, "yes");
  EXPECT_EQ(o.dir, "C:\\Q");
  z.language.chosen = "ko";
  EXPECT_EQ(z.elevateArgs(),
            (std::vector<std::string>{"--gui", "--at-boot", "--dir", "C:\\Q", "--no-desktop", "--language", "ko"}));
}

TEST(Wizard, Texts) {
  W w;
  auto z = newWizard(w.in, {});
  EXPECT_EQ(z.welcomeText(),
            "Quorvel runs a crew of AI bots on this PC. Setup installs qorv-base and vantrel for your account, has them "
            "start in the background when you sign in to Windows, and installs the Quorvel app to work with your crew.\n\n"
            "No administrator is needed. Your crew, bots, and sign-in are kept in %USERPROFILE%\\.qorv.\n\n"
            "Version to install: 261122-abcdef0");
  z.installedVersion = "250101-1111111";
  EXPECT_TRUE(z.welcomeText().ends_with("\nInstalled version: 250101-1111111 (installing again updates it; your data stays)"));
}

TEST(Wizard, DoneSteps) {
  W w;
  auto z = newWizard(w.in, {});
  z.err = std::make_exception_ptr(kit::Error("put vantrel.exe in place: who is signed in: x"));
  auto steps = z.doneSteps("/l/qorv/logs");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0], (DoneStep{"Error", "put vantrel.exe in place: who is signed in: x"}));
  EXPECT_EQ(z.doneTitle(), "Quorvel could not be installed");
  z.language.chosen = "ko";
  EXPECT_EQ(z.doneSteps("/l")[0].text, "vantrel.exe을(를) 넣지 못했어요: 로그인한 사용자를 알 수 없어요: x");
  z.language.chosen = "en";

  z.err = nullptr;
  z.result = {.Dir = "/q", .PageUp = true, .SignInNeeded = true, .PageURL = "http://127.0.0.1:4000"};
  z.shortcut = z.desktop = false;
  steps = z.doneSteps("/l");
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[1].title, "Sign in once");
  EXPECT_EQ(steps[1].text, kSignInText);
  EXPECT_EQ(steps[3], (DoneStep{"Open it again", "http://127.0.0.1:4000 in a browser"}));
  EXPECT_EQ(z.doneTitle(), "Quorvel is ready");

  z.result = {.Dir = "/q", .AtBoot = true, .PageError = "the port is taken"};
  steps = z.doneSteps("/l");
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0], (DoneStep{"Starts by itself", "Quorvel starts every time the computer starts, before anyone signs in."}));
  EXPECT_EQ(steps[1].text, "Its page has not answered yet. Open Quorvel in a minute. If it still does not open, send the log (/l/qorv-base.log).");
  EXPECT_EQ(steps[2], (DoneStep{"Error", "the port is taken"}));
  EXPECT_EQ(steps[3], (DoneStep{"Open it again", "/q/Quorvel.exe"}));
  EXPECT_EQ(z.doneTitle(), "Quorvel is installed");
  z.shortcut = z.desktop = true;
  EXPECT_EQ(z.doneSteps("/l")[3].text, "Start menu > Quorvel, or the desktop shortcut");
  // The base's own error stays in English.
  z.language.chosen = "ko";
  EXPECT_EQ(z.doneSteps("/l")[2].text, "the port is taken");
  EXPECT_TRUE(z.doneText("/l").starts_with("자동으로 시작: "));
}

}  // namespace
}  // namespace qorvwin
