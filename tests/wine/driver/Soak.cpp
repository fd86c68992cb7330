// soak: a long run with the pointer wandering and the window hidden and shown; nothing grows.
// The magnifier makes and frees its working objects every tick, so one that is not freed shows
// within a few hundred ticks. The soak reads what the process holds after a warm-up and again at
// the end, and compares. Each figure is first tried on the driver itself, making a known number
// of the things it counts: a figure this Wine does not report is printed as such and not used.

#include <windows.h>
// These two build on the types that windows.h defines.
#include <psapi.h>
#include <winternl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "Checks.h"
#include "Support.h"

namespace driver {
namespace {

enum Measure {
  kGuiGdi,
  kGuiUser,
  kGdiTable,
  kWindows,
  kHandles,
  kSystemHandles,
  kWorkingSet,
  kPrivate,
  kMeasureCount
};

struct MeasureInfo {
  const char* name;
  const char* source;
  bool memory;  // in KiB, with an allowance; counts may not grow at all
};
constexpr MeasureInfo kMeasures[kMeasureCount] = {
    {"GDI objects", "GetGuiResources GR_GDIOBJECTS", false},
    {"USER objects", "GetGuiResources GR_USEROBJECTS", false},
    {"GDI objects", "entries in use in the GDI handle table", false},
    {"windows", "EnumWindows, EnumChildWindows, message-only", false},
    {"handles", "GetProcessHandleCount", false},
    {"handles", "the system's handle list (NtQuerySystemInformation)", false},
    {"working set", "GetProcessMemoryInfo WorkingSetSize", true},
    {"private bytes", "GetProcessMemoryInfo PagefileUsage", true},
};

// Resident and private memory move by a page here and there as heaps and Wine's own caches
// settle; a leak of one refresh's bitmaps (about 620 KiB) every few ticks passes 2 MiB at once.
constexpr long long kMemoryAllowanceKiB = 2048;

using Reading = std::array<long long, kMeasureCount>;  // -1: the figure could not be read
constexpr long long kUnread = -1;

// The process's GDI handle table lies at byte 0xF8 of its 64-bit process environment block;
// entries are 24 bytes, the object's type in byte 14, zero for a free entry.
constexpr std::size_t kPebGdiHandleTable = 0xF8;
constexpr std::size_t kGdiEntrySize = 24;
constexpr std::size_t kGdiEntryType = 14;
constexpr std::size_t kGdiMaxEntries = 0x10000;

long long GdiTableEntriesInUse(HANDLE process) {
  using QueryProcess = LONG(NTAPI*)(HANDLE, PROCESSINFOCLASS, void*, ULONG, ULONG*);
  static const auto query = reinterpret_cast<QueryProcess>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  PROCESS_BASIC_INFORMATION basic{};
  ULONG length = 0;
  if (!query || query(process, ProcessBasicInformation, &basic, sizeof basic, &length) != 0 ||
      !basic.PebBaseAddress)
    return kUnread;
  std::uint64_t table = 0;
  if (!::ReadProcessMemory(process, reinterpret_cast<const BYTE*>(basic.PebBaseAddress) + kPebGdiHandleTable,
                           &table, sizeof table, nullptr) ||
      !table)
    return kUnread;
  MEMORY_BASIC_INFORMATION region{};
  const auto* start = reinterpret_cast<const BYTE*>(table);
  if (!::VirtualQueryEx(process, start, &region, sizeof region) || region.State != MEM_COMMIT) return kUnread;
  const std::size_t available = static_cast<const BYTE*>(region.BaseAddress) + region.RegionSize - start;
  std::vector<BYTE> entries(std::min(available / kGdiEntrySize, kGdiMaxEntries) * kGdiEntrySize);
  if (entries.empty() || !::ReadProcessMemory(process, start, entries.data(), entries.size(), nullptr))
    return kUnread;
  long long inUse = 0;
  for (std::size_t at = 0; at < entries.size(); at += kGdiEntrySize)
    inUse += entries[at + kGdiEntryType] != 0;
  return inUse;
}

// The process's entries in the system's list of open handles.
long long HandlesInSystemList(DWORD processId) {
  using QuerySystem = LONG(NTAPI*)(SYSTEM_INFORMATION_CLASS, void*, ULONG, ULONG*);
  static const auto query = reinterpret_cast<QuerySystem>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  constexpr LONG kLengthMismatch = static_cast<LONG>(0xC0000004);
  if (!query) return kUnread;
  std::vector<BYTE> buffer(1 << 16);
  for (;;) {
    ULONG needed = 0;
    const LONG status =
        query(SystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == kLengthMismatch) {
      buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
      continue;
    }
    if (status != 0) return kUnread;
    break;
  }
  const auto* list = reinterpret_cast<const SYSTEM_HANDLE_INFORMATION*>(buffer.data());
  long long count = 0;
  for (ULONG i = 0; i < list->Count; ++i) count += list->Handle[i].OwnerPid == processId;
  return count;
}

// Every window of the process: top-level ones with their children, and message-only ones.
struct WindowCount {
  DWORD processId;
  long long windows = 0;
};

BOOL CALLBACK CountChild(HWND, LPARAM data) {
  ++reinterpret_cast<WindowCount*>(data)->windows;
  return TRUE;
}

BOOL CALLBACK CountTopLevel(HWND window, LPARAM data) {
  auto* count = reinterpret_cast<WindowCount*>(data);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (owner == count->processId) {
    ++count->windows;
    ::EnumChildWindows(window, CountChild, data);
  }
  return TRUE;
}

long long WindowsOf(DWORD processId) {
  WindowCount count{processId};
  ::EnumWindows(CountTopLevel, reinterpret_cast<LPARAM>(&count));
  for (HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); window;
       window = ::FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr)) {
    CountTopLevel(window, reinterpret_cast<LPARAM>(&count));
  }
  return count.windows;
}

Reading Read(HANDLE process, DWORD processId) {
  Reading reading;
  reading.fill(kUnread);
  reading[kGuiGdi] = ::GetGuiResources(process, GR_GDIOBJECTS);
  reading[kGuiUser] = ::GetGuiResources(process, GR_USEROBJECTS);
  reading[kGdiTable] = GdiTableEntriesInUse(process);
  reading[kWindows] = WindowsOf(processId);
  DWORD handles = 0;
  if (::GetProcessHandleCount(process, &handles)) reading[kHandles] = handles;
  reading[kSystemHandles] = HandlesInSystemList(processId);
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof memory;
  if (::GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory)) {
    reading[kWorkingSet] = static_cast<long long>(memory.WorkingSetSize / 1024);
    reading[kPrivate] = static_cast<long long>(memory.PagefileUsage / 1024);
  }
  return reading;
}

// Something made in the driver's own process to see which figures move: `count` of them, or
// `count` KiB; what `make` returns holds them until it goes.
struct Probe {
  const char* what;
  std::vector<Measure> measures;
  long long count;
  std::function<std::shared_ptr<void>()> make;
};

// Tries every figure on the driver's own process, through a real handle as for the magnifier
// (the pseudo-handle of the current process takes other paths in Wine). A count must move by
// exactly what was made and come back when it is freed; memory must grow by most of what was
// written. Returns which figures this Wine reports.
std::array<bool, kMeasureCount> CheckWhatWineReports() {
  const DWORD self = ::GetCurrentProcessId();
  const UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, self));
  if (!process) Fatal("opening the driver's own process");
  constexpr int kMade = 8;
  constexpr std::size_t kBytes = 32u << 20;
  const Probe probes[] = {
      {"8 brushes",
       {kGuiGdi, kGdiTable},
       kMade,
       [] {
         auto brushes = std::make_shared<std::vector<UniqueBrush>>();
         for (int i = 0; i < kMade; ++i) brushes->emplace_back(::CreateSolidBrush(RGB(i, 2 * i, 3 * i)));
         return std::shared_ptr<void>(brushes);
       }},
      {"8 windows",
       {kGuiUser, kWindows},
       kMade,
       [] {
         auto windows = std::make_shared<std::vector<UniqueWindow>>();
         for (int i = 0; i < kMade; ++i) {
           windows->emplace_back(::CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 10, 10, nullptr,
                                                   nullptr, nullptr, nullptr));
         }
         return std::shared_ptr<void>(windows);
       }},
      {"8 events",
       {kHandles, kSystemHandles},
       kMade,
       [] {
         auto events = std::make_shared<std::vector<UniqueHandle>>();
         for (int i = 0; i < kMade; ++i) events->emplace_back(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
         return std::shared_ptr<void>(events);
       }},
      {"32 MiB written",
       {kWorkingSet, kPrivate},
       kBytes / 1024,
       [] {
         auto memory = std::make_shared<UniqueMemory>(
             ::VirtualAlloc(nullptr, kBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
         if (!*memory) Fatal("committing 32 MiB");
         for (std::size_t at = 0; at < kBytes; at += 4096) static_cast<volatile BYTE*>(memory->get())[at] = 1;
         return std::shared_ptr<void>(memory);
       }},
  };

  // What Wine makes on first use stays out of the counts: the objects of the first reading (the
  // screen's device contexts and regions), and the thread's input-method window, which comes
  // with its first window and goes with its last: one window is kept for the whole check.
  Read(process.get(), self);
  const UniqueWindow keeper(
      ::CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));
  std::array<bool, kMeasureCount> reported{};
  for (const Probe& probe : probes) {
    probe.make();
    const Reading before = Read(process.get(), self);
    std::shared_ptr<void> made = probe.make();
    const Reading after = Read(process.get(), self);
    made.reset();
    const Reading freed = Read(process.get(), self);
    for (Measure measure : probe.measures) {
      const MeasureInfo& info = kMeasures[measure];
      const long long change = after[measure] - before[measure];
      const bool read = before[measure] != kUnread && after[measure] != kUnread && freed[measure] != kUnread;
      reported[measure] = read && (info.memory ? change >= probe.count * 9 / 10
                                               : change == probe.count && freed[measure] == before[measure]);
      std::printf("note %-13s %-52s %s: %lld, %lld with %s, %lld freed\n", info.name, info.source,
                  reported[measure] ? "reported" : "NOT REPORTED by this Wine", before[measure],
                  after[measure], probe.what, freed[measure]);
    }
  }
  return reported;
}

// The lowest of several readings a little apart. A reading taken inside a tick also sees that
// tick's working objects (up to three GDI objects more) and the memory they use; the lowest of
// five is what the process holds between ticks, at the start and at the end alike, so counts
// need no allowance.
Reading Lowest(const Magnifier& magnifier, const std::function<void()>& between) {
  constexpr int kReadings = 5;
  Reading lowest = Read(magnifier.process.get(), magnifier.processId);
  for (int i = 1; i < kReadings; ++i) {
    between();
    const Reading next = Read(magnifier.process.get(), magnifier.processId);
    for (int measure = 0; measure < kMeasureCount; ++measure) {
      lowest[measure] = lowest[measure] == kUnread || next[measure] == kUnread
                            ? kUnread
                            : std::min(lowest[measure], next[measure]);
    }
  }
  return lowest;
}

// The pointer's wander: mostly anywhere on the screen, often on an edge, now and then in a corner.
class Wander {
 public:
  Wander(RECT screen, unsigned walk) : screen_(screen), random_(walk) {}

  POINT Next() {
    const int right = screen_.right - 1, bottom = screen_.bottom - 1;
    const int kind = Pick(0, 7);
    POINT point{Pick(screen_.left, right), Pick(screen_.top, bottom)};
    if (kind == 0) {
      point = {Pick(0, 1) ? right : screen_.left, Pick(0, 1) ? bottom : screen_.top};
      ++corners;
    } else if (kind <= 2) {
      const int edge = Pick(0, 3);  // left, right, top, bottom
      if (edge < 2)
        point.x = edge == 0 ? screen_.left : right;
      else
        point.y = edge == 2 ? screen_.top : bottom;
      ++edges;
    }
    ++moves;
    return point;
  }
  int moves = 0, edges = 0, corners = 0;

 private:
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  RECT screen_;
  std::minstd_rand random_;
};

// Moves the pointer several times a second and presses Ctrl+Alt+B, then Ctrl+Alt+Z, now and then.
class Exercise {
 public:
  Exercise(const Magnifier& magnifier, unsigned walk)
      : magnifier_(magnifier), wander_(VirtualScreen(), walk) {}

  // Runs for `milliseconds`; with `chords`, hides and shows the window on the way, and leaves
  // it shown at the end.
  void Run(DWORD milliseconds, bool chords) {
    const DWORD start = ::GetTickCount();
    DWORD nextMove = start, nextChord = start + 1000;
    bool hidden = false;
    for (DWORD now = start; now - start < milliseconds; now = ::GetTickCount()) {
      if (static_cast<LONG>(now - nextMove) >= 0) {
        const POINT point = wander_.Next();
        ::SetCursorPos(point.x, point.y);
        nextMove += kMoveMilliseconds;
      }
      // No hiding in the last seconds, so that the window is shown again well before the end.
      if (chords && static_cast<LONG>(now - nextChord) >= 0 &&
          (hidden || now - start + 3000 < milliseconds)) {
        hidden = !hidden;
        Press(hidden);
        nextChord = ::GetTickCount() + (hidden ? 1500 : 3500);
      }
      Pump(10);
    }
    if (hidden) Press(false);
  }

  void Press(bool hide) {
    const auto reached = [&] { return (::IsWindowVisible(magnifier_.window) != FALSE) != hide; };
    ++(hide ? hides : shows);
    // The pointer rests first. Wine takes the state of Ctrl and Alt from the X server when the
    // pointer enters another X window, and the X server never saw keys sent with SendInput: a
    // chord pressed while such an event is on its way is let go at once.
    Pump(300);
    Keys({VK_CONTROL, VK_MENU, static_cast<WORD>(hide ? 'B' : 'Z')}, true);
    const bool done = WaitFor(reached, 3000);
    Keys({VK_CONTROL, VK_MENU, static_cast<WORD>(hide ? 'B' : 'Z')}, false);
    if (!done) ++(hide ? missedHides : missedShows);
  }

  std::function<void()> Pause(DWORD milliseconds) {
    return [this, milliseconds] { Run(milliseconds, false); };
  }

  const Wander& Moves() const { return wander_; }
  int hides = 0, shows = 0, missedHides = 0, missedShows = 0;

 private:
  static constexpr DWORD kMoveMilliseconds = 125;
  const Magnifier& magnifier_;
  Wander wander_;
};

void PrintFigures(const Reading& start, const Reading& end, const std::array<bool, kMeasureCount>& reported) {
  std::printf("\n%-17s %-52s %10s %10s %8s %8s\n", "figure", "source", "start", "end", "growth", "allowed");
  for (int measure = 0; measure < kMeasureCount; ++measure) {
    const MeasureInfo& info = kMeasures[measure];
    char name[32];
    std::snprintf(name, sizeof name, "%s%s", info.name, info.memory ? " KiB" : "");
    if (!reported[measure]) {
      std::printf("%-17s %-52s %10s %10s %8s %8s  not reported by this Wine (reads %lld)\n", name,
                  info.source, "-", "-", "-", "-", end[measure]);
      continue;
    }
    std::printf("%-17s %-52s %10lld %10lld %+8lld %8lld\n", name, info.source, start[measure], end[measure],
                end[measure] - start[measure], info.memory ? kMemoryAllowanceKiB : 0);
  }
  std::printf("\n");
}

}  // namespace

int Soak(const std::wstring& executable, int ticks, unsigned walk) {
  constexpr int kTickMilliseconds = 50;  // the magnifier's 20 Hz
  constexpr int kWarmUpTicks = 100;
  if (ticks < 200) {
    std::fprintf(stderr, "soak: at least 200 ticks, so that the chords are pressed a few times\n");
    return 2;
  }
  const std::array<bool, kMeasureCount> reported = CheckWhatWineReports();
  // A soak blind to one kind of leak would pass for the wrong reason.
  Report(reported[kGuiGdi] || reported[kGdiTable], "GDI objects can be counted");
  Report(reported[kGuiUser] || reported[kWindows], "USER objects, or at least windows, can be counted");
  Report(reported[kHandles] || reported[kSystemHandles], "handles can be counted");
  Report(reported[kWorkingSet] && reported[kPrivate], "working set and private bytes can be read");
  if (AnyFailed()) return 1;

  const PatternWindow pattern;
  Magnifier magnifier = Start(executable);
  std::printf("note soak: %d ticks (%d s at 20 Hz) after a warm-up of %d ticks; pointer walk %u\n", ticks,
              ticks * kTickMilliseconds / 1000, kWarmUpTicks, walk);
  Exercise exercise(magnifier, walk);
  exercise.Run(kWarmUpTicks * kTickMilliseconds, true);
  const Reading start = Lowest(magnifier, exercise.Pause(200));
  exercise.Run(static_cast<DWORD>(ticks) * kTickMilliseconds, true);
  const Reading end = Lowest(magnifier, exercise.Pause(200));
  Report(Running(magnifier), "Lupinara.exe is still running after the soak");

  const Wander& moves = exercise.Moves();
  std::printf("note %d pointer moves (%d on an edge, %d in a corner), %d hides and %d shows\n", moves.moves,
              moves.edges, moves.corners, exercise.hides, exercise.shows);
  Report(exercise.missedHides == 0 && exercise.missedShows == 0,
         "every Ctrl+Alt+B hid the window and every Ctrl+Alt+Z showed it (%d and %d missed)",
         exercise.missedHides, exercise.missedShows);

  PrintFigures(start, end, reported);
  for (int measure = 0; measure < kMeasureCount; ++measure) {
    if (!reported[measure]) continue;
    const MeasureInfo& info = kMeasures[measure];
    const long long growth = end[measure] - start[measure];
    const long long allowed = info.memory ? kMemoryAllowanceKiB : 0;
    Report(growth <= allowed, "%s (%s): %lld%s -> %lld%s, grew by %lld, %lld allowed", info.name, info.source,
           start[measure], info.memory ? " KiB" : "", end[measure], info.memory ? " KiB" : "", growth,
           allowed);
  }

  // Still following: the window lies beside the pointer's last place.
  ::SetCursorPos(300, 200);
  RECT frame{};
  const bool followed = WaitFor(
      [&] {
        ::GetWindowRect(magnifier.window, &frame);
        return ::IsWindowVisible(magnifier.window) && frame.left == 385 && frame.top == 245;
      },
      3000);
  Report(followed, "after the soak the shown window follows the pointer: (%ld, %ld), expected (385, 245)",
         frame.left, frame.top);
  Pump(300);
  EndWithQuitChord(magnifier, "Ctrl+Alt+X then ends it");
  return ExitCode();
}

}  // namespace driver
