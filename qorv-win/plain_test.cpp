#include "qorv-win/plain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "packages/kit/testing.h"
#include "qorv-win/memory_system.h"

namespace qorvwin {
namespace {

// The window's controls in memory; posted messages wait until the test pumps them.
class memoryTree : public ControlTree {
 public:
  struct Control {
    ControlSpec layout;
    std::string text;
    bool visible = true, enabled = true, checked = false, focused = false;
    int x = 0, y = 0, w = 0, h = 0, progress = 0, selected = -1;
    std::vector<std::string> items;
  };
  std::vector<Control> c;
  std::string title;
  bool destroyed = false;
  std::vector<std::string> messages;
  std::string folder;
  std::mutex mu;
  std::vector<int> posted;  // 1 progress, 2 ended; guarded by mu

  int Create(const ControlSpec& s, const std::string& text, int x, int y, int w, int h) override {
    c.push_back({s, text, true, true, false, false, x, y, w, h});
    return static_cast<int>(c.size()) - 1;
  }
  void Show(int i, bool on) override { c[i].visible = on; }
  void Enable(int i, bool on) override { c[i].enabled = on; }
  void SetText(int i, const std::string& t) override { c[i].text = t; }
  std::string Text(int i) override { return c[i].text; }
  void SetChecked(int i, bool on) override { c[i].checked = on; }
  bool Checked(int i) override { return c[i].checked; }
  void Move(int i, int x, int y, int w, int h) override { c[i].x = x, c[i].y = y, c[i].w = w, c[i].h = h; }
  void Focus(int i) override { c[i].focused = true; }
  void SetProgress(int i, int p) override { c[i].progress = p; }
  void ResetItems(int i, const std::vector<std::string>& items, int sel) override { c[i].items = items, c[i].selected = sel; }
  int Selected(int i) override { return c[i].selected; }
  void SetTitle(const std::string& t) override { title = t; }
  void Destroy() override { destroyed = true; }
  int Message(const std::string& text, unsigned) override {
    messages.push_back(text);
    return 1;
  }
  std::string PickFolder(const std::string&) override { return folder; }
  void PostProgress() override {
    std::lock_guard g(mu);
    posted.push_back(1);
  }
  void PostEnded() override {
    std::lock_guard g(mu);
    posted.push_back(2);
  }
  // Runs the posted messages until the install ended.
  void pumpUntilEnded(PlainWizard& pw) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20); std::chrono::steady_clock::now() < end;) {
      std::vector<int> now;
      {
        std::lock_guard g(mu);
        now.swap(posted);
      }
      for (int m : now) {
        if (m == 1) pw.progressed();
        if (m == 2) return pw.ended();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "the install did not end";
  }
};

struct fixture {
  MemorySystem sys;
  Installer in;
  memoryTree tree;
  fixture() {
    sys.localAppDataDir = "/l";
    in.sys = &sys;
    in.version = "261122-abcdef0";
    in.files = [](const std::string& name) -> std::string { throw kit::Error("this installer was built without " + name); };
  }
  memoryTree::Control& named(PlainWizard& pw, const std::string& name) { return tree.c[pw.control(name)]; }
};

TEST(PlainWizard, ControlsAsTheTableSaysScaledByDPI) {
  fixture f;
  PlainWizard pw(f.in, newWizard(f.in, {}), f.tree, 144);
  pw.build();
  ASSERT_EQ(f.tree.c.size(), plainControls().size());
  auto& next = f.named(pw, "next");
  EXPECT_EQ(std::vector<int>({next.x, next.y, next.w, next.h}), std::vector<int>({495, 534, 150, 45}));
  EXPECT_EQ(next.layout.id, kIdNext);
  EXPECT_TRUE(next.layout.defaultButton);
  EXPECT_EQ(f.named(pw, "dir").text, "/l/Programs/Quorvel");
  EXPECT_TRUE(f.named(pw, "shortcut").checked);
  EXPECT_FALSE(f.named(pw, "atBoot").checked);
  EXPECT_FALSE(f.named(pw, "status").visible);
}

TEST(PlainWizard, PagesButtonsAndARefusedFolder) {
  fixture f;
  PlainWizard pw(f.in, newWizard(f.in, {}), f.tree, 96);
  pw.build();
  pw.showPage(WizardPage::welcome);
  EXPECT_EQ(f.tree.title, "Quorvel Setup");
  EXPECT_EQ(f.named(pw, "title0").text, "Install Quorvel");
  EXPECT_FALSE(f.named(pw, "back").enabled);
  EXPECT_EQ(f.named(pw, "next").text, "Next >");
  EXPECT_EQ(f.named(pw, "language").items.front(), "System language");
  pw.back();  // only from options
  EXPECT_EQ(pw.wizard().page, WizardPage::welcome);
  pw.next();
  EXPECT_EQ(pw.wizard().page, WizardPage::options);
  EXPECT_EQ(f.named(pw, "next").text, "Install");
  EXPECT_TRUE(f.named(pw, "dir").visible);
  EXPECT_FALSE(f.named(pw, "title0").visible);
  f.named(pw, "dir").text = "relative";
  pw.next();
  EXPECT_EQ(f.tree.messages, std::vector<std::string>{"Enter the folder's full path, such as C:\\Apps\\Quorvel."});
  EXPECT_EQ(pw.wizard().page, WizardPage::options);
  f.tree.folder = "/picked/Quorvel";
  pw.browse();
  EXPECT_EQ(f.named(pw, "dir").text, "/picked/Quorvel");
  pw.back();
  EXPECT_EQ(pw.wizard().page, WizardPage::welcome);
  pw.cancel();
  EXPECT_TRUE(f.tree.destroyed);
}

TEST(PlainWizard, AFailedInstallEndsOnTheCloseButton) {
  fixture f;
  PlainWizard pw(f.in, newWizard(f.in, {}), f.tree, 96);
  pw.build();
  pw.showPage(WizardPage::options);
  kit::testing::TempDir dir("qp");
  f.named(pw, "dir").text = dir.path() + "/Quorvel";
  pw.next();
  EXPECT_EQ(pw.wizard().page, WizardPage::progress);
  EXPECT_FALSE(pw.closeAllowed());
  EXPECT_FALSE(f.named(pw, "cancel").enabled);
  pw.cancel();
  EXPECT_FALSE(f.tree.destroyed);
  f.tree.pumpUntilEnded(pw);
  EXPECT_EQ(pw.wizard().page, WizardPage::done);
  EXPECT_TRUE(pw.failedAtEnd());
  EXPECT_EQ(f.named(pw, "title3").text, "Quorvel could not be installed");
  EXPECT_NE(f.named(pw, "doneText").text.find("this installer was built without"), std::string::npos);
  EXPECT_EQ(f.named(pw, "next").text, "Close");
  EXPECT_EQ(f.named(pw, "next").x, 436);
  EXPECT_FALSE(f.named(pw, "open").visible);
  EXPECT_FALSE(f.named(pw, "back").visible);
  pw.next();
  EXPECT_TRUE(f.tree.destroyed);
  EXPECT_TRUE(f.sys.opened.empty());
}

TEST(PlainWizard, AtBootHandsOverOrComesBackWhenRefused) {
  fixture f;
  PlainWizard pw(f.in, newWizard(f.in, {}), f.tree, 96);
  pw.build();
  pw.showPage(WizardPage::options);
  f.named(pw, "dir").text = "/opt/Quorvel";
  f.named(pw, "atBoot").checked = true;
  f.sys.elevateError = "The operation was canceled by the user.";
  pw.next();
  EXPECT_EQ(f.tree.messages.back(), "Administrator approval was not given. Click Install again and choose Yes when Windows asks.");
  EXPECT_EQ(pw.wizard().page, WizardPage::options);
  EXPECT_FALSE(f.tree.destroyed);
  f.sys.elevateError.reset();
  pw.next();
  ASSERT_EQ(f.sys.elevations.size(), 1u);
  EXPECT_EQ(f.sys.elevations.back()[1], "--at-boot");
  EXPECT_TRUE(f.tree.destroyed);
}

TEST(PlainWizard, OpensOnWelcomeOrInstallsAtOnceInADirectCopy) {
  {
    fixture f;
    PlainWizard pw(f.in, newWizard(f.in, {}), f.tree, 96);
    pw.build();
    pw.open();
    EXPECT_EQ(pw.wizard().page, WizardPage::welcome);
    EXPECT_TRUE(f.named(pw, "title0").visible);
    EXPECT_FALSE(f.named(pw, "back").enabled);
  }
  {
    fixture f;
    f.sys.isElevated = true;
    Options o;
    o.gui = true;
    o.atBoot = "yes";
    PlainWizard pw(f.in, newWizard(f.in, o), f.tree, 96);
    pw.build();
    pw.open();
    EXPECT_EQ(pw.wizard().page, WizardPage::progress);
    for (const char* b : {"back", "next", "cancel"}) EXPECT_FALSE(f.named(pw, b).enabled) << b;
    EXPECT_FALSE(pw.closeAllowed());
    f.tree.pumpUntilEnded(pw);
    // This installer carries no payload, so the install fails and says so.
    EXPECT_EQ(pw.wizard().page, WizardPage::done);
    EXPECT_TRUE(pw.failedAtEnd());
    EXPECT_EQ(f.named(pw, "next").text, "Close");
  }
}

TEST(PlainWizard, ChoosingALanguageRelabelsEverything) {
  fixture f;
  PlainWizard pw(f.in, newWizard(f.in, {}), f.tree, 96);
  pw.build();
  pw.showPage(WizardPage::welcome);
  auto& list = f.named(pw, "language");
  int ko = -1;
  for (size_t i = 0; i < list.items.size(); i++)
    if (list.items[i] == "한국어") ko = static_cast<int>(i);
  ASSERT_GT(ko, 0);
  list.selected = ko;
  pw.pickLanguage();
  EXPECT_NE(f.tree.title, "Quorvel Setup");
  EXPECT_NE(f.named(pw, "next").text, "Next >");
  EXPECT_EQ(f.sys.language, std::optional<std::string>("ko"));
  list.selected = 0;
  pw.pickLanguage();
  EXPECT_EQ(f.tree.title, "Quorvel Setup");
  EXPECT_EQ(f.sys.language, std::nullopt);
}

}  // namespace
}  // namespace qorvwin
