#include <windows.h>

#include "qorv-base/internal/selfexec/relaunch.h"

namespace qorv::selfexec {

// The old process is not our child, but its handle can be waited on like any other.
bool WaitForExit(int64_t id, kit::Clock::duration limit, const kit::Context& ctx) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(id));
  if (!h) return true;  // gone already
  HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto reg = ctx.OnCancel([wake] { SetEvent(wake); });
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  HANDLE both[2] = {h, wake};
  DWORD r = WaitForMultipleObjects(2, both, FALSE, ms < 0 ? 0 : DWORD(std::min<int64_t>(ms, INFINITE - 1)));
  reg.reset();
  CloseHandle(wake);
  CloseHandle(h);
  return r == WAIT_OBJECT_0;
}

}  // namespace qorv::selfexec
