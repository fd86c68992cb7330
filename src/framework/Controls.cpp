// The framework's controls and timer on the back end's peers, and its bitmap.
#include "backend/Backend.h"
#include "framework/BmpDecoder.h"
#include "framework/Framework.h"

#include <algorithm>

namespace framework {

// The alpha byte is masked off. The coordinates are not checked, so they must lie inside the
// image.
std::uint32_t TBitmap::PixelRGB(int x, int y) const {
  return image_.pixels[static_cast<std::size_t>(y) * image_.width + x] & 0xFFFFFF;
}

// Bytes that the plain decoder refuses go to the platform's codecs. If those throw, the old image
// and the stream's position stay as they were and OnChange is not called.
void TBitmap::LoadFromStream(rtl::TMemoryStream& stream) {
  if (auto plain = DecodePlainBmp(stream.Remaining())) {
    image_ = std::move(*plain);
  } else {
    image_ = Application.Platform().DecodeImage(stream.Remaining());
  }
  // Goes to the end whatever length the picture had, so any bytes after it are skipped too.
  stream.Position = stream.Size();
  if (OnChange) OnChange();
}

void TBitmap::SaveToFile(const std::filesystem::path& fileName) const {
  // The extension is lowered first, so "A.PNG" is accepted as well. Any other extension throws
  // before anything is encoded or written.
  std::string extension = fileName.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension != ".png") throw rtl::Exception("No image encoder for \"" + fileName.string() + "\"");
  backend::Platform& platform = Application.Platform();
  rtl::WriteFileAtomically(platform.Files(), fileName, platform.EncodePng(image_));
}

// Assigning a bitmap to itself skips the copy but still calls OnChange, so a viewer shows the
// picture again.
void TBitmap::Assign(const TBitmap& source) {
  if (&source != this) image_ = source.image_;
  if (OnChange) OnChange();
}

TControl::TControl(TForm& parent, std::unique_ptr<backend::ControlPeer> peer)
    : TComponent(&parent), peer_(std::move(peer)) {
  UpdateBounds();
}

TControl::~TControl() = default;

void TControl::UpdateBounds() { peer_->SetBounds(x_, y_, width_, height_); }

void TControl::ApplyProperty(const DescriptionProperty& property, const HandlerTable& handlers) {
  if (property.name == "Position" || property.name == "Size") {
    const std::vector<std::string> items = ReadList(property);
    if (items.size() != 2) FailProperty(property, "expected two numbers");
    // Each item is wrapped as a property with the same name and line, so a bad number is reported
    // where it was written.
    const int first = ReadInt({property.name, items[0], property.line});
    const int second = ReadInt({property.name, items[1], property.line});
    if (property.name == "Position") {
      x_ = first;
      y_ = second;
    } else {
      // Checked before the fields are set, so a refused size leaves the old one in place.
      // Positions may be negative.
      if (first < 0 || second < 0) FailProperty(property, "a size cannot be negative");
      width_ = first;
      height_ = second;
    }
    UpdateBounds();
  } else if (property.name == "TabOrder") {
    tabOrder_ = ReadInt(property);
  } else {
    TComponent::ApplyProperty(property, handlers);
  }
}

// The text is kept in the peer and not copied here, so each read asks the peer.
std::string TTextControl::GetText() const { return Peer().Text(); }
void TTextControl::SetText(std::string text) { Peer().SetText(text); }

void TTextControl::ApplyProperty(const DescriptionProperty& property, const HandlerTable& handlers) {
  if (property.name == "Text") {
    Text = ReadText(property);
  } else {
    TControl::ApplyProperty(property, handlers);
  }
}

TButton::TButton(TForm& parent) : TTextControl(parent, parent.Peer().CreateButton([this] { Click(); })) {}

// Dispatch runs the handler inside Guard and does nothing when no handler is set.
void TButton::Click() { Dispatch(OnClick, this); }

void TButton::ApplyProperty(const DescriptionProperty& property, const HandlerTable& handlers) {
  if (property.name == "OnClick") {
    OnClick = handlers.Notify(property);
  } else {
    TTextControl::ApplyProperty(property, handlers);
  }
}

TEdit::TEdit(TForm& parent) : TTextControl(parent, parent.Peer().CreateEdit()) {}

void TEdit::ApplyProperty(const DescriptionProperty& property, const HandlerTable& handlers) {
  if (property.name == "Touch.InteractiveGestures") {
    InteractiveGestures = ReadList(property);
  } else {
    TTextControl::ApplyProperty(property, handlers);
  }
}

TLabel::TLabel(TForm& parent) : TTextControl(parent, parent.Peer().CreateLabel()) {}

TImageViewer::TImageViewer(TForm& parent) : TControl(parent, parent.Peer().CreateImageViewer()) {
  // Every load or assignment of the bitmap ends in OnChange, which hands the picture to the peer
  // with the scale as it is at that moment.
  bitmap_.OnChange = [this] { Viewer().ShowPicture(bitmap_.Image(), BitmapScale); };
}

// The cast holds because the constructor makes the peer with CreateImageViewer.
backend::ImageViewerPeer& TImageViewer::Viewer() const {
  return static_cast<backend::ImageViewerPeer&>(Peer());
}

void TImageViewer::ApplyProperty(const DescriptionProperty& property, const HandlerTable& handlers) {
  if (property.name == "BitmapScale") {
    BitmapScale = ReadFloat(property);
    // Written as a negated test so that "nan", which the number reader accepts, is refused too.
    if (!(BitmapScale > 0)) FailProperty(property, "the scale must be above 0");
  } else if (property.name == "ShowScrollBars") {
    ShowScrollBars = ReadBool(property);
  } else if (property.name == "Viewport.Width") {
    ViewportWidth = ReadInt(property);
  } else if (property.name == "Viewport.Height") {
    ViewportHeight = ReadInt(property);
  } else {
    TControl::ApplyProperty(property, handlers);
  }
}

TTimer::TTimer(TComponent* owner)
    : TComponent(owner), peer_(Application.Platform().CreateTimerPeer([this] { Dispatch(OnTimer, this); })) {}

TTimer::~TTimer() = default;

// The values are only stored here; the timer is armed from Loaded.
void TTimer::ApplyProperty(const DescriptionProperty& property, const HandlerTable& handlers) {
  if (property.name == "Interval") {
    interval_ = ReadInt(property);
    if (interval_ < 0) FailProperty(property, "an interval cannot be negative");
  } else if (property.name == "Enabled") {
    enabled_ = ReadBool(property);
  } else if (property.name == "OnTimer") {
    OnTimer = handlers.Notify(property);
  } else {
    TComponent::ApplyProperty(property, handlers);
  }
}

// The form calls this once all its children are configured, so Interval, Enabled and OnTimer may
// come in any order in the description.
void TTimer::Loaded() {
  loaded_ = true;
  Arm();
}

// Starts the peer only when all four conditions hold. An interval of 0 is allowed but keeps the
// timer stopped.
void TTimer::Arm() {
  if (loaded_ && enabled_ && interval_ > 0 && OnTimer) {
    peer_->Start(interval_);
  } else {
    peer_->Stop();
  }
}

}  // namespace framework
