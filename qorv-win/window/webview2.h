#pragma once
// The few WebView2 interfaces the window host calls, declared from the public API reference:
// each with its interface id and its methods in vtable order. Slots the host never calls are
// declared only to keep the order, without their parameters.
#include <windows.h>
#include <unknwn.h>

namespace qorvwin::window::wv2 {

struct Token {
  INT64 value;
};

// IIDs, as the API reference gives them.
inline constexpr GUID kIIDWebView = {0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
inline constexpr GUID kIIDController = {0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
inline constexpr GUID kIIDEnvironment = {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
inline constexpr GUID kIIDSettings = {0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
inline constexpr GUID kIIDEnvironmentDone = {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr GUID kIIDControllerDone = {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr GUID kIIDMessageHandler = {0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr GUID kIIDMessageArgs = {0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};

struct Settings : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
};

struct MessageArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Source() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson() = 0;
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) = 0;
};

struct WebView;

struct MessageHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(WebView* sender, MessageArgs* args) = 0;
};

struct WebView : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source() = 0;
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting() = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading() = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted() = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting() = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted() = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening() = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested() = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed() = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed() = 0;
  // The completion handlers of these two may be null: the host needs no answer.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script, IUnknown* done) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated() = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, IUnknown* done) = 0;
  virtual HRESULT STDMETHODCALLTYPE CapturePreview() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson() = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(MessageHandler* handler, Token* token) = 0;
};

struct Controller : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible() = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds() = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor() = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor() = 0;
  // reason 0: programmatic
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested() = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed() = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(WebView** webView) = 0;
};

struct ControllerDone : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, Controller* controller) = 0;
};

struct Environment : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent, ControllerDone* done) = 0;
};

struct EnvironmentDone : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, Environment* environment) = 0;
};

// The runtime's own client library (EmbeddedBrowserWebView.dll) makes the environment; the
// installed runtime is type 0.
using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(bool checkRunning, int runtimeType, PCWSTR userDataFolder,
                                                     IUnknown* options, EnvironmentDone* done);

}  // namespace qorvwin::window::wv2
