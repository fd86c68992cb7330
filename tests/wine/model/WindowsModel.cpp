// A small model of the rules by which Windows differs from Wine, put into the magnifier's process
// by the Wine driver (tests/wine/driver, Start with a ModelSetup): it replaces the program's
// imports of the few calls where the two differ and behaves as Windows does, as far as the driver
// asks through the shared section (ModelState.h). It also notes some of the program's calls for
// the checks to read. Without the section it changes nothing.
//
// Each piece names the Windows behaviour it imitates and where that is documented.

#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "ModelState.h"

namespace {

model::State* state = nullptr;

// The calls as the program imported them, before the model took their place.
decltype(&::SetWaitableTimerEx) realSetWaitableTimerEx;
decltype(&::GetProcAddress) realGetProcAddress;
decltype(&::FlushFileBuffers) realFlushFileBuffers;
decltype(&::MoveFileExW) realMoveFileExW;
decltype(&::OpenProcessToken) realOpenProcessToken;
decltype(&::GetCursorPos) realGetCursorPos;
decltype(&::GetAsyncKeyState) realGetAsyncKeyState;
decltype(&::SetForegroundWindow) realSetForegroundWindow;
decltype(&::SetWindowPos) realSetWindowPos;
decltype(&::PeekMessageW) realPeekMessageW;
decltype(&::GetMessageW) realGetMessageW;
decltype(&::SendInput) realSendInput;
decltype(&::BitBlt) realBitBlt;
decltype(&::SetWinEventHook) realSetWinEventHook;
decltype(&::OutputDebugStringW) realOutputDebugStringW;
decltype(&::UnhookWinEvent) realUnhookWinEvent;

void Note(const char* format, ...) {
  const LONG index = ::InterlockedIncrement(&state->eventCount) - 1;
  if (index >= model::State::kMaxEvents) return;
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(state->events[index].text, sizeof state->events[index].text, format, arguments);
  va_end(arguments);
}

std::string Utf8(const wchar_t* text) {
  char narrow[1024] = "";
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr);
  return narrow;
}

bool OursAndTopLevel(HWND window) {
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  return owner == ::GetCurrentProcessId() && ::GetAncestor(window, GA_ROOT) == window;
}

// ---- Windows 10 1809: no period on a high-resolution timer ----------------------------------
// SetWaitableTimerEx with a period on a timer made with CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
// fails with ERROR_INVALID_PARAMETER on 1809 (reported in asio #1404 and python-can #1654);
// one-shot timers work.
BOOL WINAPI ModelSetWaitableTimerEx(HANDLE timer, const LARGE_INTEGER* due, LONG period,
                                    PTIMERAPCROUTINE routine, LPVOID argument, PREASON_CONTEXT reason,
                                    ULONG delay) {
  if (state->refusePeriodicTimers && period != 0) {
    Note("timer period refused");
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return realSetWaitableTimerEx(timer, due, period, routine, argument, reason, delay);
}

// ---- The secure desktop and disconnected sessions ----------------------------------------
// While a UAC prompt or the lock screen has the input, GetCursorPos fails with
// ERROR_ACCESS_DENIED, and a copy from the screen's context fails (error 6, ERROR_INVALID_HANDLE,
// on a locked desktop). Documented on GetCursorPos's page ("the input desktop must be the current
// desktop").
BOOL WINAPI ModelGetCursorPos(POINT* position) {
  if (state->desktopUnreadable) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return realGetCursorPos(position);
}

bool IsScreenContext(HDC context) {
  if (!context || ::GetObjectType(context) != OBJ_DC) return false;
  const HWND window = ::WindowFromDC(context);
  return !window || window == ::GetDesktopWindow();
}

BOOL WINAPI ModelBitBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                        DWORD operation) {
  const bool fromScreen = IsScreenContext(source);
  if (state->desktopUnreadable && fromScreen) {
    ::InterlockedIncrement(&state->screenCopiesRefused);
    ::SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const BOOL copied = realBitBlt(target, x, y, width, height, source, sourceX, sourceY, operation);
  if (copied && fromScreen) ::InterlockedIncrement(&state->screenCopiesMade);
  return copied;
}

// ---- User Interface Privilege Isolation ----------------------------------------------------
// While a window of a process at a higher integrity level has the foreground, GetAsyncKeyState
// returns 0 for every key (GetAsyncKeyState's page: "the foreground thread belongs to another
// process and the desktop does not allow the hook or the journal record"), SendInput into it is
// dropped (SendInput's page: "This function fails when it is blocked by UIPI"), and its token
// cannot be opened for a query. Hot keys still arrive: RegisterHotKey is not subject to UIPI.
HWND ElevatedWindow() { return reinterpret_cast<HWND>(state->elevatedWindow); }

bool ElevatedHasForeground() { return ElevatedWindow() && state->elevatedHasForeground; }

DWORD ElevatedProcess() {
  DWORD owner = 0;
  if (ElevatedWindow()) ::GetWindowThreadProcessId(ElevatedWindow(), &owner);
  return owner;
}

SHORT WINAPI ModelGetAsyncKeyState(int key) {
  if (ElevatedHasForeground()) return 0;
  if (key >= 0 && key < 256 && state->keysHeld[key]) return static_cast<SHORT>(0x8000);
  return realGetAsyncKeyState(key);
}

UINT WINAPI ModelSendInput(UINT count, INPUT* inputs, int size) {
  if (ElevatedHasForeground()) {
    Note("input dropped");
    return 0;
  }
  Note("input %u", count);
  return realSendInput(count, inputs, size);
}

BOOL WINAPI ModelOpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
  if (ElevatedWindow() && ::GetProcessId(process) == ElevatedProcess()) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return realOpenProcessToken(process, access, token);
}

// ---- Foreground events ----------------------------------------------------------------------
// Windows calls an out-of-context EVENT_SYSTEM_FOREGROUND hook from the hooking thread while it
// retrieves its messages, whenever a window takes the foreground (SetWinEventHook's page; "Event
// Constants"). Wine 8 sends none, so the model looks at the foreground each time the program
// looks for a message, and calls the hook as Windows would.
HWINEVENTHOOK foregroundHook = nullptr;
WINEVENTPROC foregroundProcedure = nullptr;
bool skipOwnProcess = false;
HWND lastForeground = nullptr;

HWINEVENTHOOK WINAPI ModelSetWinEventHook(DWORD first, DWORD last, HMODULE module, WINEVENTPROC procedure,
                                          DWORD process, DWORD thread, DWORD flags) {
  const HWINEVENTHOOK hook = realSetWinEventHook(first, last, module, procedure, process, thread, flags);
  if (hook && first <= EVENT_SYSTEM_FOREGROUND && EVENT_SYSTEM_FOREGROUND <= last &&
      !(flags & WINEVENT_INCONTEXT)) {
    foregroundHook = hook;
    foregroundProcedure = procedure;
    skipOwnProcess = (flags & WINEVENT_SKIPOWNPROCESS) != 0;
    lastForeground = ::GetForegroundWindow();
  }
  return hook;
}

BOOL WINAPI ModelUnhookWinEvent(HWINEVENTHOOK hook) {
  if (hook == foregroundHook) foregroundHook = nullptr, foregroundProcedure = nullptr;
  return realUnhookWinEvent(hook);
}

HWND lastGiven = nullptr;

void DeliverForegroundEvent() {
  if (!foregroundProcedure) return;
  HWND foreground = ElevatedHasForeground() ? ElevatedWindow() : ::GetForegroundWindow();
  const HWND given = reinterpret_cast<HWND>(state->foregroundGiven);
  if (given && given != lastGiven) {
    lastGiven = given;
    foreground = given;
  } else if (foreground == lastForeground) {
    return;
  }
  lastForeground = foreground;
  DWORD owner = 0;
  const DWORD thread = ::GetWindowThreadProcessId(foreground, &owner);
  if (!foreground || (skipOwnProcess && owner == ::GetCurrentProcessId())) return;
  Note("foreground event");
  foregroundProcedure(foregroundHook, EVENT_SYSTEM_FOREGROUND, foreground, OBJID_WINDOW, CHILDID_SELF, thread,
                      ::GetTickCount());
}

// ---- The foreground lock --------------------------------------------------------------------
// A process may take the foreground only when it received the last input event, among other
// cases (SetForegroundWindow's page); a hot key's WM_HOTKEY is such an event while it is handled.
// A process started by the foreground process may take it once, for its first window.
bool handlingHotKey = false;
bool startGrantUsed = false;

BOOL WINAPI ModelPeekMessageW(MSG* message, HWND window, UINT first, UINT last, UINT remove) {
  DeliverForegroundEvent();
  const BOOL got = realPeekMessageW(message, window, first, last, remove);
  handlingHotKey = got && message->message == WM_HOTKEY;
  return got;
}

BOOL WINAPI ModelGetMessageW(MSG* message, HWND window, UINT first, UINT last) {
  DeliverForegroundEvent();
  const BOOL got = realGetMessageW(message, window, first, last);
  handlingHotKey = got > 0 && message->message == WM_HOTKEY;
  return got;
}

BOOL WINAPI ModelSetForegroundWindow(HWND window) {
  if (state->foregroundLock && !handlingHotKey && startGrantUsed) {
    ::InterlockedIncrement(&state->foregroundRefusals);
    Note("foreground refused");
    return FALSE;
  }
  startGrantUsed = true;
  const BOOL taken = realSetForegroundWindow(window);
  if (taken) ::InterlockedExchange(&state->elevatedHasForeground, 0);
  return taken;
}

// ---- Monitors of different DPI ------------------------------------------------------------
// A per-monitor aware window takes the DPI of the monitor that holds the largest part of it.
// When a move changes that, Windows asks the window for its new size with WM_GETDPISCALEDSIZE
// (else scales it linearly) and sends WM_DPICHANGED with the suggested rectangle, the window's
// place with that size (High DPI Desktop Application Development on Windows; the pages of both
// messages).
struct WindowDpi {
  HWND window;
  UINT dpi;
};
WindowDpi windowDpis[16];
UINT(WINAPI* realGetDpiForWindow)(HWND) = nullptr;

UINT SystemDpi(HWND window) { return realGetDpiForWindow ? realGetDpiForWindow(window) : 96; }

UINT MonitorDpiOf(HWND window) {
  RECT rect{};
  ::GetWindowRect(window, &rect);
  const LONG split = state->secondMonitorLeft;
  const LONG onFirst = std::max<LONG>(0, std::min(rect.right, split) - rect.left);
  const LONG onSecond = std::max<LONG>(0, rect.right - std::max(rect.left, split));
  return onSecond > onFirst ? static_cast<UINT>(state->secondMonitorDpi) : SystemDpi(window);
}

UINT* TrackedDpi(HWND window) {
  for (WindowDpi& known : windowDpis) {
    if (known.window == window) return &known.dpi;
  }
  for (WindowDpi& known : windowDpis) {
    if (!known.window || !::IsWindow(known.window)) {
      known = {window, MonitorDpiOf(window)};
      return &known.dpi;
    }
  }
  return nullptr;
}

UINT WINAPI ModelGetDpiForWindow(HWND window) {
  const HWND root = ::GetAncestor(window, GA_ROOT);
  if (!state->secondMonitorLeft || !root || !OursAndTopLevel(root)) return SystemDpi(window);
  const UINT* dpi = TrackedDpi(root);
  return dpi ? *dpi : SystemDpi(window);
}

int dpiChangeDepth = 0;

void FollowMonitorDpi(HWND window) {
  UINT* dpi = TrackedDpi(window);
  const UINT now = MonitorDpiOf(window);
  // A window that answers WM_DPICHANGED by moving back and forth is moved back and forth: only a
  // runaway is cut short.
  if (!dpi || *dpi == now || dpiChangeDepth > 2) return;
  const UINT before = *dpi;
  *dpi = now;
  ::InterlockedIncrement(&state->dpiChanges);
  RECT rect{};
  ::GetWindowRect(window, &rect);
  SIZE size{rect.right - rect.left, rect.bottom - rect.top};
  ++dpiChangeDepth;
  if (!::SendMessageW(window, WM_GETDPISCALEDSIZE, now, reinterpret_cast<LPARAM>(&size)))
    size = {MulDiv(size.cx, static_cast<int>(now), static_cast<int>(before)),
            MulDiv(size.cy, static_cast<int>(now), static_cast<int>(before))};
  RECT suggested{rect.left, rect.top, rect.left + size.cx, rect.top + size.cy};
  Note("dpi %u -> %u, suggested %ldx%ld", before, now, size.cx, size.cy);
  ::SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(now, now), reinterpret_cast<LPARAM>(&suggested));
  --dpiChangeDepth;
}

BOOL WINAPI ModelSetWindowPos(HWND window, HWND after, int x, int y, int width, int height, UINT flags) {
  const BOOL moved = realSetWindowPos(window, after, x, y, width, height, flags);
  if (!moved || !OursAndTopLevel(window)) return moved;
  if (!(flags & SWP_NOMOVE)) Note("move %d %d", x, y);
  if (state->secondMonitorLeft && (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE))) FollowMonitorDpi(window);
  return moved;
}

// Entry points that the program looks up by name, for the ones the model replaces.
FARPROC WINAPI ModelGetProcAddress(HMODULE module, LPCSTR name) {
  const FARPROC real = realGetProcAddress(module, name);
  if (reinterpret_cast<ULONG_PTR>(name) > 0xFFFF && std::strcmp(name, "GetDpiForWindow") == 0 && real) {
    realGetDpiForWindow = reinterpret_cast<UINT(WINAPI*)(HWND)>(reinterpret_cast<void (*)()>(real));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&ModelGetDpiForWindow));
  }
  return real;
}

// ---- Files: only noted, for the order of the snapshot's calls -------------------------------
BOOL WINAPI ModelFlushFileBuffers(HANDLE file) {
  wchar_t name[1024] = L"";
  ::GetFinalPathNameByHandleW(file, name, 1024, FILE_NAME_NORMALIZED);
  const BOOL flushed = realFlushFileBuffers(file);
  Note("flush %s", Utf8(name).c_str());
  return flushed;
}

BOOL WINAPI ModelMoveFileExW(const wchar_t* from, const wchar_t* to, DWORD flags) {
  const BOOL renamed = realMoveFileExW(from, to, flags);
  Note("rename %s -> %s%s", Utf8(from).c_str(), Utf8(to).c_str(), renamed ? "" : " (failed)");
  return renamed;
}

// ---- The debugger's output: only noted, for the checks to read what a debugger would show ----
void WINAPI ModelOutputDebugStringW(const wchar_t* text) {
  Note("debug %s", Utf8(text).c_str());
  realOutputDebugStringW(text);
}

// ---- Taking the imports' places -----------------------------------------------------------
struct Replacement {
  const char* name;
  void* model;
  void** real;
};

template <class Function>
Replacement Replace(const char* name, Function model, Function& real) {
  return {name, reinterpret_cast<void*>(model), reinterpret_cast<void**>(&real)};
}

void ReplaceImports(HMODULE module) {
  const Replacement replacements[] = {
      Replace("SetWaitableTimerEx", &ModelSetWaitableTimerEx, realSetWaitableTimerEx),
      Replace("GetProcAddress", &ModelGetProcAddress, realGetProcAddress),
      Replace("FlushFileBuffers", &ModelFlushFileBuffers, realFlushFileBuffers),
      Replace("MoveFileExW", &ModelMoveFileExW, realMoveFileExW),
      Replace("OpenProcessToken", &ModelOpenProcessToken, realOpenProcessToken),
      Replace("GetCursorPos", &ModelGetCursorPos, realGetCursorPos),
      Replace("GetAsyncKeyState", &ModelGetAsyncKeyState, realGetAsyncKeyState),
      Replace("SetForegroundWindow", &ModelSetForegroundWindow, realSetForegroundWindow),
      Replace("SetWindowPos", &ModelSetWindowPos, realSetWindowPos),
      Replace("PeekMessageW", &ModelPeekMessageW, realPeekMessageW),
      Replace("GetMessageW", &ModelGetMessageW, realGetMessageW),
      Replace("SendInput", &ModelSendInput, realSendInput),
      Replace("BitBlt", &ModelBitBlt, realBitBlt),
      Replace("SetWinEventHook", &ModelSetWinEventHook, realSetWinEventHook),
      Replace("UnhookWinEvent", &ModelUnhookWinEvent, realUnhookWinEvent),
      Replace("OutputDebugStringW", &ModelOutputDebugStringW, realOutputDebugStringW),
  };
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!imports.VirtualAddress) return;
  for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       library->Name; ++library) {
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
        base + (library->OriginalFirstThunk ? library->OriginalFirstThunk : library->FirstThunk));
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      for (const Replacement& replacement : replacements) {
        if (std::strcmp(reinterpret_cast<const char*>(byName->Name), replacement.name) != 0) continue;
        DWORD protection = 0;
        ::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
        *replacement.real = reinterpret_cast<void*>(slots->u1.Function);
        slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement.model);
        ::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      }
    }
  }
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t name[64];
  model::StateName(::GetCurrentProcessId(), name);
  const HANDLE section = ::OpenFileMappingW(FILE_MAP_WRITE, FALSE, name);
  if (!section) return TRUE;
  state = static_cast<model::State*>(::MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, sizeof(model::State)));
  ::CloseHandle(section);  // the view keeps the section
  if (!state) return TRUE;
  ReplaceImports(::GetModuleHandleW(nullptr));
  ::InterlockedExchange(&state->attached, 1);
  return TRUE;
}
