#pragma once

// What the X11 back end's rooms share: the process-wide X error handling and the owners of X
// resources, shared memory segments among them.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "x11/X11Display.h"
#include "x11/X11Owners.h"

namespace desktop::x11 {

// --- Process-wide X error handling ---------------------------------------------------------------
//
// Xlib's handlers are global to the process and cover every Xlib connection in it; Qt's own
// xcb connection does not go through them. We install ours before our first request, because the
// default one exits on the BadAccess that a remote server gives for shared memory. Qt's xcb plugin
// opens an Xlib display as well and, when the application object is made, puts in a handler that
// ignores every error and an IO handler that reports "The X11 connection broke" before exiting.
// Neither ends the program on an X error, so nothing here depends on our recorder staying in:
// every copy checks its request's own result, and each shared segment is proven by a real
// ShmGetImage; the recorder adds the error's name while it is in place.

struct RecordedError {
  Display* display = nullptr;
  unsigned long count = 0;
  int code = 0;
};
inline RecordedError lastXError;

inline int RecordXError(Display* display, XErrorEvent* event) {
  lastXError.display = display;
  lastXError.code = event->error_code;
  ++lastXError.count;
  return 0;
}

inline int ExitOnIOError(Display*) { ExitForLostDisplay(); }

inline void InstallErrorHandlersOnce() {
  static const bool installed = [] {
    XSetErrorHandler(RecordXError);
    XSetIOErrorHandler(ExitOnIOError);
    return true;
  }();
  (void)installed;
}

// Counts the errors of one connection from a point on; single-threaded like the rest of the
// desktop, so an error recorded while our request ran is our request's.
class ErrorWatch {
 public:
  explicit ErrorWatch(Display* display) : display_(display), start_(lastXError.count) {}
  bool Failed() const { return lastXError.count != start_ && lastXError.display == display_; }
  std::string Text() const {
    char text[128] = "unknown error";
    XGetErrorText(display_, lastXError.code, text, sizeof text);
    return text;
  }

 private:
  Display* display_;
  unsigned long start_;
};

// --- Owners of X resources ----------------------------------------------------------------------

struct ImageDestroyer {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using UniqueImage = std::unique_ptr<XImage, ImageDestroyer>;

// A header laid over the shared segment: the pixels belong to the segment, only the header is ours.
struct ImageHeaderDestroyer {
  void operator()(XImage* image) const {
    image->data = nullptr;
    XDestroyImage(image);
  }
};
using UniqueImageHeader = std::unique_ptr<XImage, ImageHeaderDestroyer>;

// A graphics context for drawables of the root window's depth.
class UniqueGc {
 public:
  UniqueGc() = default;
  UniqueGc(const UniqueGc&) = delete;
  UniqueGc& operator=(const UniqueGc&) = delete;
  ~UniqueGc() { reset(nullptr, nullptr); }
  void reset(Display* display, GC gc) {
    if (gc_) XFreeGC(display_, gc_);
    display_ = display;
    gc_ = gc;
  }
  GC get() const { return gc_; }

 private:
  Display* display_ = nullptr;
  GC gc_ = nullptr;
};

struct KeyboardDescriptionDeleter {
  void operator()(XkbDescPtr keyboard) const { XkbFreeKeyboard(keyboard, 0, True); }
};

// A System V shared memory segment attached both here and in the X server. It is marked for
// removal as soon as both sides hold it, so the kernel frees it however the process ends.
class SharedSegment {
 public:
  // Returns null and sets `reason` when the segment cannot be made or the server cannot attach it.
  static std::unique_ptr<SharedSegment> Create(Display* display, std::size_t bytes, std::string& reason) {
    std::unique_ptr<SharedSegment> segment(new SharedSegment(display, bytes));
    XShmSegmentInfo& info = segment->info_;
    info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info.shmid < 0) {
      reason = "shmget of " + std::to_string(bytes) + " bytes failed: " + std::strerror(errno);
      return nullptr;
    }
    void* address = shmat(info.shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      reason = std::string("shmat failed: ") + std::strerror(errno);
      return nullptr;
    }
    info.shmaddr = static_cast<char*>(address);
    info.readOnly = False;
    const ErrorWatch watch(display);
    segment->attachedToServer_ = XShmAttach(display, &info);
    XSync(display, False);
    if (!segment->attachedToServer_ || watch.Failed()) {
      // A remote server cannot reach our memory and answers BadAccess.
      reason = "the X server could not attach the segment (" +
               (watch.Failed() ? watch.Text() : std::string("XShmAttach failed")) + ")";
      segment->attachedToServer_ = false;
      return nullptr;
    }
    segment->RemoveId();
    return segment;
  }

  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;

  ~SharedSegment() {
    if (attachedToServer_) XShmDetach(display_, &info_);
    if (info_.shmaddr) shmdt(info_.shmaddr);
    RemoveId();
  }

  XShmSegmentInfo* Info() { return &info_; }
  std::size_t Bytes() const { return bytes_; }

 private:
  SharedSegment(Display* display, std::size_t bytes) : display_(display), bytes_(bytes) {
    info_.shmid = -1;
    info_.shmaddr = nullptr;
  }

  void RemoveId() {
    if (info_.shmid >= 0) shmctl(info_.shmid, IPC_RMID, nullptr);
    info_.shmid = -1;
  }

  Display* display_;
  std::size_t bytes_;
  XShmSegmentInfo info_{};
  bool attachedToServer_ = false;
};

}  // namespace desktop::x11
