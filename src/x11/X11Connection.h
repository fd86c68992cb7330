#pragma once

// The one connection to the X display that every part of the X11 back end works on (the screen
// reader, the pointer, the key state, the presenter): the server carries out one connection's
// requests in order, which is what lets a window's move reach the server before the copy that must
// not see it. The connection also holds what the parts share on it: the event queue, the steps
// that go before each read of the screen, and whether shared memory works with this server.
#include <X11/Xlib.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/Desktop.h"
#include "x11/X11Support.h"

namespace desktop::x11 {

// --- Pixel conversion ---------------------------------------------------------------------------

struct Channel {
  unsigned long mask = 0;
  int shift = 0;
  int bits = 0;

  explicit Channel(unsigned long m = 0)
      : mask(m), shift(m ? std::countr_zero(m) : 0), bits(std::popcount(m)) {}

  std::uint8_t From(unsigned long pixel) const {
    const unsigned long value = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
    return static_cast<std::uint8_t>(value * 255 / ((1ul << bits) - 1));
  }
};

struct PixelLayout {
  Channel red, green, blue;
  // The common case on every current server: 32 bits a pixel, bytes B, G, R, unused.
  bool IsBgrx(const XImage& image) const {
    return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && red.mask == 0xff0000 &&
           green.mask == 0x00ff00 && blue.mask == 0x0000ff;
  }
};

// Whether pixels may go through memory shared with the server (MIT-SHM), when it offers it. Off:
// every copy is a plain GetImage and the presenter gives no frame buffers.
enum class SharedMemory { On, Off };

class X11Connection {
 public:
  // Opens the display named by $DISPLAY. Throws rtl::Exception with a clear message when it
  // cannot be opened, has no true colours, or does not give the contents of its root window.
  explicit X11Connection(SharedMemory sharedMemory = SharedMemory::On);
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  Display* display() const { return display_.get(); }
  int screen() const { return screen_; }
  Window root() const { return root_; }
  Visual* visual() const { return visual_; }
  int depth() const { return depth_; }
  const PixelLayout& layout() const { return layout_; }

  // --- Events ---
  // The queue is one for all parts: each part that selected events hands in what it does with
  // one, and what it does once after a run of them.
  void OnEvent(std::function<void(const XEvent&)> handler) { eventHandlers_.push_back(std::move(handler)); }
  void AfterEvents(std::function<void()> step) { afterEvents_.push_back(std::move(step)); }
  // Reads only what has already arrived with earlier replies: no round trip, no system call.
  void HandleQueuedEvents();

  // --- Before the screen is read ---
  // A part whose requests change what the screen shows (the presenter's moves, held back in a
  // batch) hands in a step that sends them: every read of the screen runs the steps first, with
  // the block it is about to read, so that the server carries them out before the read.
  void BeforeScreenRead(std::function<void(Point source, Size size)> step) {
    beforeScreenRead_.push_back(std::move(step));
  }
  void PrepareScreenRead(Point source, Size size) {
    for (const auto& step : beforeScreenRead_) step(source, size);
  }
  // What our own requests changed on the screen (a frame moved, shown or hidden) is reported by
  // DAMAGE only after a later reply: a block held from before such a change is stale at once.
  void NoteOwnScreenChange() { ++ownScreenChanges_; }
  std::uint64_t OwnScreenChanges() const { return ownScreenChanges_; }

  // --- Shared memory ---
  // Empty while shared memory can be used on this connection; otherwise why not.
  const std::string& SharedMemoryRefusal() const { return sharedMemoryRefusal_; }
  bool SharedMemoryUsable() const { return sharedMemoryRefusal_.empty(); }
  // Once a segment could not be had, no part asks again.
  void StopSharedMemory(const std::string& reason) { sharedMemoryRefusal_ = reason; }
  // A segment of `bytes` attached here and in the server, proven by a real copy of a pixel of the
  // root window; null, with `reason` set, when it cannot be made.
  std::unique_ptr<SharedSegment> AttachSegment(std::size_t bytes, std::string& reason);

 private:
  std::string RefusalToCopyRoot();

  UniqueDisplay display_;
  int screen_ = 0;
  Window root_ = None;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  PixelLayout layout_;
  std::vector<std::function<void(const XEvent&)>> eventHandlers_;
  std::vector<std::function<void()>> afterEvents_;
  std::vector<std::function<void(Point, Size)>> beforeScreenRead_;
  std::uint64_t ownScreenChanges_ = 0;
  std::string sharedMemoryRefusal_;
};

}  // namespace desktop::x11
