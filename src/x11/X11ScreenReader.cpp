// Block copies of the root window on X11: MIT-SHM when the server offers it, plain GetImage
// otherwise, and the DAMAGE reports that let an unchanged block be answered without a read.
#include "x11/X11ScreenReader.h"

#include <algorithm>
#include <cstring>

#include "rtl/Rtl.h"

namespace desktop::x11 {
namespace {

// Writes the whole image into the bottom-up BGR target with its top-left corner at `to`.
void ConvertInto(XImage& image, const PixelLayout& layout, const PixelSurface& target, Point to) {
  if (layout.IsBgrx(image)) {
    for (int y = 0; y < image.height; ++y) {
      const auto* from =
          reinterpret_cast<const std::uint8_t*>(image.data) + std::size_t(y) * image.bytes_per_line;
      std::uint8_t* into = target.Pixel(to.X, to.Y + y);
      for (int x = 0; x < image.width; ++x, from += 4, into += 3) {
        into[0] = from[0];
        into[1] = from[1];
        into[2] = from[2];
      }
    }
    return;
  }
  for (int y = 0; y < image.height; ++y) {
    std::uint8_t* into = target.Pixel(to.X, to.Y + y);
    for (int x = 0; x < image.width; ++x, into += 3) {
      const unsigned long pixel = XGetPixel(&image, x, y);
      into[0] = layout.blue.From(pixel);
      into[1] = layout.green.From(pixel);
      into[2] = layout.red.From(pixel);
    }
  }
}

}  // namespace

ScreenReader::ScreenReader(X11Connection& connection) : connection_(connection) {
  Display* display = connection_.display();
  // The root grows and shrinks with RandR; its ConfigureNotify keeps our clip rectangle right
  // without asking the server on every copy. A notice sent by another client counts too: none
  // does in practice, and the tests stand one in for a resize, which Xvfb refuses.
  XWindowAttributes attributes;
  XGetWindowAttributes(display, connection_.root(), &attributes);
  rootWidth_ = attributes.width;
  rootHeight_ = attributes.height;
  XSelectInput(display, connection_.root(), StructureNotifyMask);

  if (!connection_.SharedMemoryUsable()) {
    FallBackToPlain(connection_.SharedMemoryRefusal());
  } else {
    // The first copy grows it to the block's size.
    std::string reason;
    segment_ = connection_.AttachSegment(4096, reason);
    if (!segment_) FallBackToPlain(reason);
  }
  StartDamageReports();
  connection_.OnEvent([this](const XEvent& event) { HandleEvent(event); });
  connection_.AfterEvents([this] { SubtractDamage(); });
}

void ScreenReader::StartDamageReports() {
  Display* display = connection_.display();
  int eventBase = 0;
  int errorBase = 0;
  if (!XDamageQueryExtension(display, &eventBase, &errorBase)) return;
  // The root's damage includes what is drawn into every window on it. Delta reports send a part
  // only when it is not already damaged: one report per changed part between two subtracts, how
  // often that part is drawn over.
  const ErrorWatch watch(display);
  damage_ = XDamageCreate(display, connection_.root(), XDamageReportDeltaRectangles);
  XSync(display, False);
  if (watch.Failed()) {
    damage_ = None;
    return;
  }
  damageEventType_ = eventBase + XDamageNotify;
}

// Frames for a window stop too: they need the same server's shared memory.
void ScreenReader::FallBackToPlain(std::string reason) {
  segment_.reset();
  connection_.StopSharedMemory(reason);
  rtl::Say("copying the screen without shared memory (" + reason + ")");
}

CopyOutcome ScreenReader::CopyBlock(Point source, const PixelSurface& target, Point at, Size size) {
  // The steps of the parts that change the screen (the presenter's held move) go first, and the
  // server carries out a connection's requests in order: a window moved out of the block before
  // this read is not in the copy.
  connection_.PrepareScreenRead(source, size);
  if (size.Width <= 0 || size.Height <= 0) return {};
  if (!target.bits || at.X < 0 || at.Y < 0 || at.X > target.width - size.Width ||
      at.Y > target.height - size.Height)
    return CopyOutcome::Failed("the block does not fit the bitmap it is copied into");
  connection_.HandleQueuedEvents();

  // X answers BadMatch for a rectangle that leaves the root window, so clip first; what lies
  // outside keeps the target's pixels.
  const long long left = std::max<long long>(source.X, 0);
  const long long top = std::max<long long>(source.Y, 0);
  const long long right = std::min<long long>(static_cast<long long>(source.X) + size.Width, rootWidth_);
  const long long bottom = std::min<long long>(static_cast<long long>(source.Y) + size.Height, rootHeight_);
  if (right <= left || bottom <= top) return {};
  const Point to{at.X + static_cast<int>(left - source.X), at.Y + static_cast<int>(top - source.Y)};
  const int x = static_cast<int>(left);
  const int y = static_cast<int>(top);
  const int width = static_cast<int>(right - left);
  const int height = static_cast<int>(bottom - top);
  if (AnswerFromHeld(target, to, x, y, width, height)) return {};
  // A read leaves after the subtract that HandleQueuedEvents may have queued: whatever is drawn
  // from then on is reported again.
  CopyOutcome outcome =
      segment_ ? CopyShared(x, y, width, height, target, to) : CopyPlain(x, y, width, height, target, to);
  if (outcome.Done()) HoldBlock(target, to, x, y, width, height);
  return outcome;
}

void ScreenReader::HoldBlock(const PixelSurface& target, Point to, int x, int y, int width, int height) {
  if (damage_ == None) return;
  const std::size_t rowBytes = std::size_t(width) * 3;
  held_.rows.resize(rowBytes * height);
  for (int row = 0; row < height; ++row)
    std::memcpy(held_.rows.data() + rowBytes * row, target.Pixel(to.X, to.Y + row), rowBytes);
  held_.x = x;
  held_.y = y;
  held_.width = width;
  held_.height = height;
  held_.ownChanges = connection_.OwnScreenChanges();
  held_.valid = true;
}

// The reports of everything drawn up to the reply that the tick's pointer reading waited for are
// in the queue; what was drawn since shows in the next tick.
bool ScreenReader::AnswerFromHeld(const PixelSurface& target, Point to, int x, int y, int width, int height) {
  const auto holdsThisBlock = [&] {
    return held_.valid && held_.ownChanges == connection_.OwnScreenChanges() && held_.x == x &&
           held_.y == y && held_.width == width && held_.height == height;
  };
  // A moving pointer asks for another block every tick: only a possible answer is worth a look
  // at reports still waiting in the socket.
  if (damage_ == None || !holdsThisBlock()) return false;
  XEventsQueued(connection_.display(), QueuedAfterReading);
  connection_.HandleQueuedEvents();
  if (!holdsThisBlock()) return false;
  const std::size_t rowBytes = std::size_t(width) * 3;
  for (int row = 0; row < height; ++row)
    std::memcpy(target.Pixel(to.X, to.Y + row), held_.rows.data() + rowBytes * row, rowBytes);
  return true;
}

CopyOutcome ScreenReader::CopyShared(int x, int y, int width, int height, const PixelSurface& target,
                                     Point to) {
  Display* display = connection_.display();
  UniqueImageHeader image(XShmCreateImage(display, connection_.visual(), connection_.depth(), ZPixmap,
                                          nullptr, segment_->Info(), width, height));
  if (!image) return CopyOutcome::Failed("XShmCreateImage failed");
  const std::size_t bytes = std::size_t(image->bytes_per_line) * height;
  if (bytes > segment_->Bytes()) {
    std::string reason;
    auto larger = connection_.AttachSegment(bytes, reason);
    if (!larger) {
      FallBackToPlain(reason);
      return CopyPlain(x, y, width, height, target, to);
    }
    segment_ = std::move(larger);
    image->obdata = reinterpret_cast<char*>(segment_->Info());
  }
  image->data = segment_->Info()->shmaddr;
  const ErrorWatch watch(display);
  if (!XShmGetImage(display, connection_.root(), image.get(), x, y, AllPlanes) || watch.Failed())
    return CopyOutcome::Failed("ShmGetImage of the root window failed" +
                               (watch.Failed() ? ": " + watch.Text() : ""));
  ConvertInto(*image, connection_.layout(), target, to);
  return {};
}

CopyOutcome ScreenReader::CopyPlain(int x, int y, int width, int height, const PixelSurface& target,
                                    Point to) {
  const ErrorWatch watch(connection_.display());
  UniqueImage image(XGetImage(connection_.display(), connection_.root(), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap));
  if (!image || watch.Failed())
    return CopyOutcome::Failed("GetImage of the root window failed" +
                               (watch.Failed() ? ": " + watch.Text() : ""));
  ConvertInto(*image, connection_.layout(), target, to);
  return {};
}

void ScreenReader::HandleEvent(const XEvent& event) {
  if (event.type == damageEventType_) {
    const XRectangle& drawn = reinterpret_cast<const XDamageNotifyEvent&>(event).area;
    damageToSubtract_ = true;
    if (held_.valid && drawn.x < held_.x + held_.width && held_.x < drawn.x + drawn.width &&
        drawn.y < held_.y + held_.height && held_.y < drawn.y + drawn.height)
      held_.valid = false;
  } else if (event.type == ConfigureNotify && event.xconfigure.window == connection_.root()) {
    rootWidth_ = event.xconfigure.width;
    rootHeight_ = event.xconfigure.height;
    held_.valid = false;
  }
}

// Queued only: it leaves with the next request that the server must answer, before any read of
// the screen.
void ScreenReader::SubtractDamage() {
  if (!damageToSubtract_) return;
  XDamageSubtract(connection_.display(), damage_, None, None);
  damageToSubtract_ = false;
}

}  // namespace desktop::x11
