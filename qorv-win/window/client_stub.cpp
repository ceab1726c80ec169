// A stand-in for the WebView2 runtime's client library, for the tests under Wine: it is found and
// loaded where the runtime's would be, notes what it was asked in the file that
// QORV_CLIENT_STUB_LOG names, and cannot make an environment, as a broken runtime.
#include <windows.h>

#include <cstdio>

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool checkRunning, int runtimeType, PCWSTR userDataFolder, IUnknown*, IUnknown*) {
  wchar_t log[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"QORV_CLIENT_STUB_LOG", log, MAX_PATH);
  if (n && n < MAX_PATH) {
    // In text mode ("t"), as files here are binary by default: the wide line goes out narrow.
    if (FILE* f = _wfopen(log, L"at")) {
      fwprintf(f, L"%d %d %ls\n", checkRunning ? 1 : 0, runtimeType, userDataFolder ? userDataFolder : L"");
      fclose(f);
    }
  }
  return E_FAIL;
}
