#pragma once
// The plain setup wizard: the four pages drawn with standard controls in one fixed window. The
// page logic works on a control tree behind an interface, so Win32 and a tree in memory (the
// tests') serve it alike.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "packages/kit/log.h"
#include "packages/kit/task.h"
#include "qorv-win/engine.h"
#include "qorv-win/wizard.h"

namespace qorvwin {

enum class ControlKind { label, title, combo, edit, button, check, progress };

struct ControlSpec {
  ControlKind kind;
  std::string key;   // the English label ("" for none)
  std::string name;  // "" for none
  int id = 0;
  std::optional<WizardPage> page;  // none: on every page
  int x = 0, y = 0, width = 0, height = 0;
  bool defaultButton = false;
};

// The controls of the window, in creation (and tab) order, at 96 DPI.
const std::vector<ControlSpec>& plainControls();

// Control ids the window procedure tells apart.
inline constexpr int kIdBack = 100, kIdNext = 101, kIdCancel = 102, kIdBrowse = 103, kIdLanguage = 109;

// What the wizard does to its window. Handles are the creation order's indexes.
class ControlTree {
 public:
  virtual ~ControlTree() = default;
  virtual int Create(const ControlSpec& control, const std::string& text, int x, int y, int w, int h) = 0;
  virtual void Show(int c, bool on) = 0;
  virtual void Enable(int c, bool on) = 0;
  virtual void SetText(int c, const std::string& text) = 0;
  virtual std::string Text(int c) = 0;
  virtual void SetChecked(int c, bool on) = 0;
  virtual bool Checked(int c) = 0;
  virtual void Move(int c, int x, int y, int w, int h) = 0;
  virtual void Focus(int c) = 0;
  virtual void SetProgress(int c, int percent) = 0;
  virtual void ResetItems(int c, const std::vector<std::string>& items, int selected) = 0;
  virtual int Selected(int c) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void Destroy() = 0;
  // A message box over the window; the button pressed.
  virtual int Message(const std::string& text, unsigned flags) = 0;
  // The folder dialog; "" when cancelled.
  virtual std::string PickFolder(const std::string& title) = 0;
  // Hands the install's news to the window's thread (progress, or the end).
  virtual void PostProgress() = 0;
  virtual void PostEnded() = 0;
};

// The plain wizard's record.
class PlainWizard {
 public:
  PlainWizard(Installer& in, Wizard w, ControlTree& tree, int dpi);
  ~PlainWizard();

  void build();
  // The first page shown: progress (with the install started) in a direct copy, else welcome.
  void open();
  void translate();
  void pickLanguage();
  void showPage(WizardPage p);
  void next();
  void back();
  void cancel();
  void browse();
  // The window's messages from the install task.
  void progressed();
  void ended();
  // Whether the window may close now (never while installing).
  bool closeAllowed() const;
  bool failedAtEnd();
  int control(const std::string& name) const { return ctl_.at(name); }
  const Wizard& wizard() const { return w_; }

 private:
  void handOver();
  void start();
  int px(int v) const { return v * dpi_ / 96; }
  bool checked(const std::string& name) { return tree_.Checked(ctl_.at(name)); }

  Installer& in_;
  Wizard w_;
  ControlTree& tree_;
  int dpi_;
  std::map<std::string, int> ctl_;
  std::map<int, std::string> keys_;
  std::map<WizardPage, std::vector<int>> pages_;
  std::mutex mu_;
  int pct_ = 0;          // guarded by mu_
  std::string status_;   // guarded by mu_
  bool done_ = false;    // guarded by mu_
  std::exception_ptr err_;  // guarded by mu_
  InstallResult result_;    // guarded by mu_
  kit::Logger log_{"setup: "};
  kit::TaskGroup work_{kit::Context::Background(), &log_};
};

}  // namespace qorvwin
