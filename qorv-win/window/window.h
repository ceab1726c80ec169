#pragma once
// The one window binding of the installer's wizard and the app window: a top-level window that
// shows a web document, with named functions the document's script calls (JSON in and out, run
// on the window's thread). On Windows it hosts WebView2; elsewhere a browser shows it from a
// loopback address.
#include <functional>
#include <memory>
#include <string>

namespace qorvwin::window {

struct Options {
  std::string dataDir;  // the browser's data folder
  std::string title;
  int width = 0;
  int height = 0;
};

// Every call but Dispatch and Close belongs on the window's thread (the one that runs Run).
class Window {
 public:
  virtual ~Window() = default;
  virtual void SetFixedSize(int width, int height) = 0;
  virtual void SetMinimumSize(int width, int height) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  // fn takes the call's arguments as a JSON array and gives its answer as JSON ("" for none).
  virtual void Bind(const std::string& name, std::function<std::string(const std::string& args)> fn) = 0;
  // Runs at the start of every document the window makes, before its own scripts.
  virtual void DocumentScript(const std::string& script) = 0;
  virtual void SetHTML(const std::string& html) = 0;
  virtual void Navigate(const std::string& url) = 0;
  // Runs fn on the window's thread; from any thread.
  virtual void Dispatch(std::function<void()> fn) = 0;
  // The message loop, until the window closes.
  virtual void Run() = 0;
  // Asks the window to close; from any thread.
  virtual void Close() = 0;
  // The native window (an HWND on Windows; null elsewhere).
  virtual void* Handle() = 0;
};

// The installed runtime's version; "" when there is none. Throws when it cannot be told.
std::string RuntimeVersion();
// A new window; throws when none can be made.
std::unique_ptr<Window> Open(const Options& o);
// The system's DPI (96 where it has none); the work area's left, top, right and bottom (all
// zero where there is none).
int SystemDPI();
struct Area {
  int left = 0, top = 0, right = 0, bottom = 0;
};
Area WorkArea();

// The wizards' window functions; where windows are not native they do nothing (PickFolder
// answers "").
// Centres the window in the primary screen's work area, shrunk to fit it.
void CenterWindow(void* window);
// The window's small and big icons from a PNG, scaled for dpi.
void SetWindowIcon(void* window, const std::string& png, int dpi);
// The shell's folder dialog for file-system folders; "" when cancelled.
std::string PickFolder(void* owner, const std::string& title);
// Greys the Close command of the window's system menu (the close button and Alt+F4 with it).
void SetCloseEnabled(void* window, bool on);

// Flags and answers of a message box, as Windows numbers them.
inline constexpr unsigned kIconError = 0x10, kYesNoQuestion = 0x24, kIconInformation = 0x40;
inline constexpr int kAnswerOK = 1, kAnswerYes = 6, kAnswerNo = 7;
// Shows text with a title; gives the button pressed (where no one can answer: the default).
int MessageBox(void* owner, const std::string& text, const std::string& title, unsigned flags);

}  // namespace qorvwin::window
