// The framework's image codecs through the Windows Imaging Component.
#include "win32/Win32Platform.h"

#include <windows.h>

#include <objbase.h>
#include <wincodec.h>

#include <cstring>
#include <string>

#include "rtl/Rtl.h"
#include "win32/Win32Support.h"

namespace framework::backend::win32 {

namespace {

using win32::Check;
using win32::ComPtr;

// One factory for the process's life: the codecs run twenty times a second.
IWICImagingFactory& Factory() {
  // Empty until the first call. When the creation fails, the pointer stays empty and the next call
  // tries again.
  static ComPtr<IWICImagingFactory> factory;
  if (!factory.Get()) {
    // The thread joined COM's apartment when the platform started (Win32Platform::Initialize).
    Check(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                             reinterpret_cast<void**>(factory.Put())),
          "Creating the imaging factory");
  }
  return *factory.Get();
}

// Frees a global memory block when it goes.
class GlobalMemory {
 public:
  explicit GlobalMemory(HGLOBAL memory) : memory_(memory) {}
  // A copy would free the same block a second time.
  GlobalMemory(const GlobalMemory&) = delete;
  GlobalMemory& operator=(const GlobalMemory&) = delete;
  ~GlobalMemory() {
    // The handle is null when GlobalAlloc failed: EncodePng then throws with this object already
    // built.
    if (memory_) ::GlobalFree(memory_);
  }
  HGLOBAL Get() const { return memory_; }

 private:
  HGLOBAL memory_;
};

}  // namespace

// Builds a chain of stream, decoder, frame and converter, in which each link reads from the one
// before. Most of the work waits until CopyPixels pulls the pixels through it.
Image Win32Platform::DecodeImage(std::span<const std::uint8_t> bytes) {
  try {
    IWICImagingFactory& factory = Factory();
    ComPtr<IWICStream> stream;
    Check(factory.CreateStream(stream.Put()), "Creating an image stream");
    // The stream reads the caller's bytes in place, without a copy, so they must outlive every
    // read. They do, since the pixels are out before this returns. The call takes a pointer to
    // non-const bytes, hence the cast.
    Check(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())),
          "Reading the image from memory");
    ComPtr<IWICBitmapDecoder> decoder;
    Check(
        factory.CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.Put()),
        "Finding a decoder for the image");
    ComPtr<IWICBitmapFrameDecode> frame;
    // Later frames are ignored: an animated GIF gives its first picture.
    Check(decoder->GetFrame(0, frame.Put()), "Reading the image's first frame");
    // 32 bits a pixel, blue-green-red-alpha in memory: the framework's 0xAARRGGBB.
    ComPtr<IWICFormatConverter> converter;
    Check(factory.CreateFormatConverter(converter.Put()), "Creating a pixel format converter");
    Check(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr,
                                0.0, WICBitmapPaletteTypeCustom),
          "Converting the image to 32 bits a pixel");
    UINT width = 0, height = 0;
    Check(converter->GetSize(&width, &height), "Reading the image's size");
    Image image{static_cast<int>(width), static_cast<int>(height), {}};
    // Widened before multiplying, so that the product is computed in size_t and not in int.
    image.pixels.resize(static_cast<std::size_t>(width) * height);
    // The null rectangle means the whole image. Rows follow each other without padding: 100 by 50
    // pixels make a stride of 400 bytes and a buffer of 20000.
    Check(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.pixels.size() * 4),
                                reinterpret_cast<BYTE*>(image.pixels.data())),
          "Reading the image's pixels");
    return image;
  } catch (const rtl::Exception& error) {
    // Wraps the failed step's message, adding the input's size.
    throw rtl::Exception("Cannot decode the image (" + std::to_string(bytes.size()) +
                         " bytes): " + error.what());
  }
}

// The encoder writes into a stream over a global memory block, and the finished file is copied out
// of that block at the end. The image must hold width times height pixels, in rows from the top.
std::vector<std::uint8_t> Win32Platform::EncodePng(const Image& image) {
  try {
    IWICImagingFactory& factory = Factory();
    // The block starts empty and the stream enlarges it as the encoder writes, which is why it
    // must be moveable. Declared before the stream, it is freed after the stream has been
    // released.
    GlobalMemory memory(::GlobalAlloc(GMEM_MOVEABLE, 0));
    if (!memory.Get()) throw rtl::Exception(win32::LastErrorMessage("Allocating memory for the PNG image"));
    ComPtr<IStream> stream;
    // The stream leaves the memory to us, so that it is freed on every path.
    Check(::CreateStreamOnHGlobal(memory.Get(), FALSE, stream.Put()), "Creating a memory stream");
    ComPtr<IWICBitmapEncoder> encoder;
    Check(factory.CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Put()), "Creating the PNG encoder");
    Check(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache), "Starting the PNG encoder");
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    // The new frame comes with its option bag, which goes back unchanged to the frame's
    // Initialize: the PNG defaults apply.
    Check(encoder->CreateNewFrame(frame.Put(), options.Put()), "Creating the PNG frame");
    Check(frame->Initialize(options.Get()), "Starting the PNG frame");
    Check(frame->SetSize(static_cast<UINT>(image.width), static_cast<UINT>(image.height)),
          "Setting the PNG size");
    // The pixels are opaque; 24 bits a pixel says so in the file.
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    // The format is passed in and out: the encoder overwrites it with the nearest one it supports,
    // so it is compared again before the pixels are written.
    Check(frame->SetPixelFormat(&format), "Setting the PNG pixel format");
    // Three bytes a pixel and no padding at the row's end: a width of 5 gives 15 bytes.
    const UINT stride = static_cast<UINT>(image.width) * 3;
    std::vector<BYTE> rows(static_cast<std::size_t>(stride) * image.height);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
      const std::uint32_t pixel = image.pixels[i];
      // Lowest byte first gives the order blue, green, red: 0xFF102030 becomes 30 20 10, and the
      // alpha is dropped.
      rows[i * 3] = static_cast<BYTE>(pixel);
      rows[i * 3 + 1] = static_cast<BYTE>(pixel >> 8);
      rows[i * 3 + 2] = static_cast<BYTE>(pixel >> 16);
    }
    if (format == GUID_WICPixelFormat24bppBGR) {
      Check(frame->WritePixels(static_cast<UINT>(image.height), stride, static_cast<UINT>(rows.size()),
                               rows.data()),
            "Writing the PNG pixels");
    } else {
      // The encoder asked for another format: hand it the 32-bit pixels through a converter.
      ComPtr<IWICBitmap> bitmap;
      Check(factory.CreateBitmapFromMemory(
                static_cast<UINT>(image.width), static_cast<UINT>(image.height), GUID_WICPixelFormat32bppBGRA,
                static_cast<UINT>(image.width) * 4, static_cast<UINT>(image.pixels.size() * 4),
                reinterpret_cast<BYTE*>(const_cast<std::uint32_t*>(image.pixels.data())), bitmap.Put()),
            "Wrapping the pixels");
      Check(frame->WriteSource(bitmap.Get(), nullptr), "Writing the PNG pixels");
    }
    // The frame is committed before the encoder, and only after both is the file in the stream
    // complete.
    Check(frame->Commit(), "Finishing the PNG frame");
    Check(encoder->Commit(), "Finishing the PNG image");
    STATSTG status{};
    Check(stream->Stat(&status, STATFLAG_NONAME), "Measuring the PNG image");
    // The length comes from the stream, because the block itself may be larger than what was
    // written.
    const auto size = static_cast<std::size_t>(status.cbSize.QuadPart);
    // A moveable block has an address only while it is locked, so the bytes are copied out before
    // the unlock.
    const void* data = ::GlobalLock(memory.Get());
    if (!data) throw rtl::Exception(win32::LastErrorMessage("Reading the PNG image"));
    std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(data),
                                    static_cast<const std::uint8_t*>(data) + size);
    ::GlobalUnlock(memory.Get());
    return bytes;
  } catch (const rtl::Exception& error) {
    throw rtl::Exception(std::string("Cannot encode the image as PNG: ") + error.what());
  }
}

}  // namespace framework::backend::win32
