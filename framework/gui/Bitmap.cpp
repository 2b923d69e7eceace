/*
 * Decodes image bytes into a BGRA pixel buffer and keeps it in TBitmap, where the buffer is a
 * TBitmapImage shared between bitmaps until one of them writes, alongside a canvas handle of the
 * same size. LoadFromBytes recognises the data by its signature. PNG, JPEG, GIF and BMP go to the
 * decoders here, which check the declared size against the decode limits before they allocate.
 * Other data goes to the registered decoders, newest first. Each write goes through
 * WritablePixels, which unshares the image and drops its cached PNG, and then BitmapChanged; while
 * FMapCount is above zero the size cannot change. Saving encodes with stb, and form loading reuses
 * images already decoded from the same PNG bytes through a cache of weak pointers.
 */
#include "framework/gui/Bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "framework/classes/Filer.h"
#include "framework/gui/Canvas.h"
#include "framework/io/Path.h"
#include "framework/io/Stream.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Units.h"

#include <gif_lib.h>
#include <png.h>

#include <atomic>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>

#include "framework/rtl/Finally.h"

// stb reads BMP only (PNG, JPEG and GIF go to libpng, libjpeg-turbo and giflib). It is
// compiled here, with internal linkage, so that no other library's copy can clash.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_BMP
// stb's own ceiling on a side; the tighter run-time limits in CheckDecodeSize are applied after
// stbi_info_from_memory and before stbi_load_from_memory allocates.
#define STBI_MAX_DIMENSIONS 65536
#include <stb/stb_image.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace quorvel {

namespace {
void InitBitmapUnit() { RegisterClass(TBitmap::StaticClass()); }
void FinBitmapUnit() { UnRegisterClass(TBitmap::StaticClass()); }
// TBitmap's class is registered when this unit initialises and unregistered when it finalises; the
// empty list names no other unit.
const TUnitRegistration BitmapUnit{{"Fw.Graphics", {}, &InitBitmapUnit, &FinBitmapUnit}};
}  // namespace

FW_CLASS_IMPL(TBitmap, "Fw.Graphics")
void TBitmap::Register(ClassBuilder<TBitmap>& b) {
  b.Prop("Width", &Self::GetWidth, &Self::SetWidth)
      .Prop("Height", &Self::GetHeight, &Self::SetHeight)
      .Prop("BitmapScale", &Self::GetBitmapScale, &Self::SetBitmapScale);
}

// ---- TBitmapData --------------------------------------------------------------------------

void* TBitmapData::GetScanline(int32_t y) const {
  // Both a null Data and a row outside [0, Height) throw. The offset is y times Pitch, with y
  // widened to 64 bits so the product cannot overflow int32: with Pitch 400, row 3 starts 1200
  // bytes in.
  if (Data == nullptr || y < 0 || y >= Height)
    throw EArgumentOutOfRangeException(Format("Scan line %d out of range (height %d)", {y, Height}));
  return static_cast<uint8_t*>(Data) + int64_t(y) * Pitch;
}

namespace {

uint8_t* PixelAddress(const TBitmapData& data, int32_t x, int32_t y) {
  // Only the two 4-byte formats have a fixed byte per channel. The column is checked here and the
  // row by GetScanline, and each pixel is 4 bytes from the last.
  if (data.PixelFormat != TPixelFormat::BGRA && data.PixelFormat != TPixelFormat::RGBA)
    throw ENotSupportedException("Pixel access needs a 32-bit colour format, not " + EnumToString(data.PixelFormat));
  if (x < 0 || x >= data.Width)
    throw EArgumentOutOfRangeException(Format("Pixel %d out of range (width %d)", {x, data.Width}));
  return static_cast<uint8_t*>(data.GetScanline(y)) + int64_t(x) * 4;
}

}  // namespace

TAlphaColor TBitmapData::GetPixel(int32_t x, int32_t y) const {
  const uint8_t* p = PixelAddress(*this, x, y);
  // RGBA keeps red in byte 0 and BGRA keeps blue there, so only red and blue trade places between
  // the two formats.
  if (PixelFormat == TPixelFormat::RGBA) return MakeAlphaColor(p[0], p[1], p[2], p[3]);
  return MakeAlphaColor(p[2], p[1], p[0], p[3]);
}

void TBitmapData::SetPixel(int32_t x, int32_t y, TAlphaColor color) {
  uint8_t* p = PixelAddress(*this, x, y);
  // The mirror of GetPixel: the same two layouts, written instead of read, and alpha always in
  // byte 3.
  const bool rgba = PixelFormat == TPixelFormat::RGBA;
  p[0] = rgba ? RedOf(color) : BlueOf(color);
  p[1] = GreenOf(color);
  p[2] = rgba ? BlueOf(color) : RedOf(color);
  p[3] = AlphaOf(color);
}

// ---- Decoders -----------------------------------------------------------------------------

namespace {

struct TDecoderEntry {
  // The handle lets UnregisterBitmapDecoder remove exactly this entry, because std::function
  // values cannot be compared.
  int32_t Handle;
  TBitmapDecoder Decoder;
};

struct TDecoderList {
  std::mutex Mutex;
  std::vector<TDecoderEntry> Entries;
  // It grows by one with each registration, so handles start at 1 and no two live entries share
  // one.
  int32_t NextHandle = 1;
};

TDecoderList& Decoders() {
  static TDecoderList list;
  return list;
}

// Data shorter than the signature never matches. A string_view made from a plain literal stops at
// its first zero byte, which is why IsTiff gives its lengths explicitly.
bool StartsWith(std::span<const uint8_t> data, std::string_view magic) {
  return data.size() >= magic.size() && std::memcmp(data.data(), magic.data(), magic.size()) == 0;
}

// The formats decoded here, recognised by their signatures (TGA-like data without one
// belongs to the engine's registered codecs).
const char* BuiltInFormatOf(std::span<const uint8_t> data) {
  // BMP's two-byte signature is the weakest test, so it comes last. nullptr sends LoadFromBytes on
  // to the registered decoders.
  if (StartsWith(data, "\x89PNG\r\n\x1a\n")) return "PNG";
  if (StartsWith(data, "\xFF\xD8\xFF")) return "JPEG";
  if (StartsWith(data, "GIF87a") || StartsWith(data, "GIF89a")) return "GIF";
  if (StartsWith(data, "BM")) return "BMP";
  return nullptr;
}

bool IsTiff(std::span<const uint8_t> data) {
  // Both signatures contain a zero byte, so each string_view is given its length of 4 instead of
  // being measured up to the first zero.
  return StartsWith(data, std::string_view("II*\0", 4)) || StartsWith(data, std::string_view("MM\0*", 4));
}

// These limits apply to bitmaps built or resized in code. Zero is allowed (an empty bitmap),
// negatives are not, and the product is taken in 64 bits: 1000x1000 needs 4,000,000 bytes.
void CheckImageSize(int64_t width, int64_t height) {
  if (width < 0 || height < 0 || width > TBitmap::MaxSide || height > TBitmap::MaxSide ||
      width * height * 4 > TBitmap::MaxBytes)
    throw EArgumentOutOfRangeException(
        Format("Bitmap size %dx%d is out of range", {int64_t(width), int64_t(height)}));
}

// Atomic so that SetDecodeLimits may run on any thread. The two values are read separately with
// relaxed order, so a decode that runs while the limits change may see one new value and one old
// one.
std::atomic<int32_t> DecodeMaxSide{TBitmap::DefaultDecodeMaxSide};
std::atomic<int64_t> DecodeMaxBytes{TBitmap::DefaultDecodeMaxBytes};

// Every decoder calls this with the size the data declares, before it allocates anything
// that grows with the image.
void CheckDecodeSize(const char* format, int64_t width, int64_t height) {
  // Unlike CheckImageSize, a zero side counts as corrupt data here. Example: 2000x2000 asks for
  // 16,000,000 bytes, which is compared with DecodeMaxBytes.
  if (width <= 0 || height <= 0)
    throw EBitmapLoadingFailed(Format("Cannot load bitmap: corrupt %s image (size %dx%d)", {format, width, height}));
  const int64_t maxSide = DecodeMaxSide.load(std::memory_order_relaxed);
  if (width > maxSide || height > maxSide || width * height * 4 > DecodeMaxBytes.load(std::memory_order_relaxed))
    throw EBitmapLoadingFailed(Format("Cannot load bitmap: %s image of %dx%d is too large", {format, width, height}));
}

// Every corrupt-data failure becomes an EBitmapLoadingFailed that names the format and the reason.
[[noreturn]] void RaiseCorrupt(const char* format, std::string_view reason) {
  throw EBitmapLoadingFailed(Format("Cannot load bitmap: corrupt %s image (%s)", {format, std::string(reason)}));
}

// A full-size pixel buffer; running out of memory is a loading failure, not bad_alloc.
void AllocatePixels(std::vector<uint8_t>& pixels, const char* format, int64_t width, int64_t height) {
  try {
    // The size was already bounded by CheckDecodeSize. The buffer is zero-filled, so pixels a
    // decoder never writes stay transparent black, as GIF needs outside its first frame.
    pixels.assign(size_t(width) * size_t(height) * 4, 0);
  } catch (const std::bad_alloc&) {
    throw EBitmapLoadingFailed(Format("Cannot load bitmap: out of memory for a %s image of %dx%d", {format, width, height}));
  }
}

// Most significant byte first, the order PNG uses for its header fields.
uint32_t BigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
int64_t LittleEndian(const uint8_t* p, int bytes, bool isSigned) {
  uint64_t v = 0;
  // Built from the last byte down to the first. Only 4-byte values can be signed (BMP's height is
  // negative for top-down images): bytes FF FF FF FF read signed give -1.
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  if (isSigned && bytes == 4) return int32_t(uint32_t(v));
  return int64_t(v);
}

// ---- PNG (libpng) ----
// libpng reports errors by longjmp. The setjmp sits in a function of its own whose frame
// holds no object with a destructor; the buffers live in the caller, reached by reference.

struct TPngState {
  // The whole input; Position is the next byte not yet read.
  std::span<const uint8_t> Data;
  size_t Position = 0;
  // Filled by PngError before its jump; RaiseCorrupt reads it from DecodePng.
  char Message[200] = {};
};

void PngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<TPngState*>(png_get_error_ptr(png));
  // Cut to 199 characters. png_longjmp does not return to libpng; control resumes at the setjmp in
  // RunPng.
  std::snprintf(state->Message, sizeof state->Message, "%s", message);
  png_longjmp(png, 1);
}

// Warnings are dropped; only errors end the decode.
void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, size_t count) {
  auto* state = static_cast<TPngState*>(png_get_io_ptr(png));
  // Position never passes Data.size(), so the subtraction cannot wrap. A read past the end becomes
  // a libpng error and so a jump.
  if (count > state->Data.size() - state->Position) png_error(png, "unexpected end of data");
  std::memcpy(out, state->Data.data() + state->Position, count);
  state->Position += count;
}

// Answers false when libpng failed (the reason is in the state). Size checks and the
// allocation raise ordinary exceptions from this frame, never from inside libpng.
bool RunPng(png_structp png, png_infop info, std::vector<uint8_t>& pixels, std::vector<png_bytep>& rows,
            uint32_t& width, uint32_t& height) {
  // Control comes back here with a nonzero value after a jump from PngError or PngRead. Outputs
  // may then be partly filled; DecodePng throws and discards them.
  if (setjmp(png_jmpbuf(png))) return false;
  // The read callback gets the same TPngState that was registered as the error pointer.
  png_set_read_fn(png, png_get_error_ptr(png), &PngRead);
  const int32_t maxSide = DecodeMaxSide.load(std::memory_order_relaxed);
  // libpng itself then refuses a wider or taller image while it reads the header, before the byte
  // cap below is checked.
  png_set_user_limits(png, png_uint_32(maxSide), png_uint_32(maxSide));
  // 16 MiB per chunk allocation.
  png_set_chunk_malloc_max(png, 16u << 20);  // text and profile chunks; pixels are not chunks
  png_read_info(png, info);
  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  CheckDecodeSize("PNG", width, height);
  const int depth = png_get_bit_depth(png, info);
  const int type = png_get_color_type(png, info);
  // Raw values as stored (no gamma): 16-bit samples keep their high byte.
  if (depth == 16) png_set_strip_16(png);
  // Together with the lines around it, each pixel becomes 4 bytes in the order blue, green, red,
  // alpha, with alpha 0xFF where the image has none.
  png_set_expand(png);  // palette and low bit depths to 8 bits, tRNS to alpha
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  // Lets png_read_image run all interlace passes over the full rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // Checks that the transforms produced 4 bytes per pixel: a width of 100 must give 400-byte rows.
  if (png_get_rowbytes(png, info) != size_t(width) * 4) png_error(png, "unexpected row layout");
  AllocatePixels(pixels, "PNG", width, height);
  rows.resize(height);
  // Row y points into the single buffer at y*width*4, so the image lands packed and top-down.
  for (uint32_t y = 0; y < height; ++y) rows[y] = pixels.data() + size_t(y) * width * 4;
  png_read_image(png, rows.data());
  return true;
}

std::vector<uint8_t> DecodePng(std::span<const uint8_t> data, int32_t& width, int32_t& height) {
  // The state and the libpng structures live in this frame, which has destructors; RunPng holds
  // the setjmp.
  TPngState state;
  state.Data = data;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, &PngError, &PngWarning);
  if (png == nullptr) throw EBitmapLoadingFailed("Cannot load bitmap: libpng could not start");
  png_infop info = png_create_info_struct(png);
  // Runs on every exit, including exceptions thrown by the size checks and the allocation in
  // RunPng. A null info is passed on as null.
  auto destroy = Finally([&] { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); });
  if (info == nullptr) throw EBitmapLoadingFailed("Cannot load bitmap: libpng could not start");
  std::vector<uint8_t> pixels;
  std::vector<png_bytep> rows;
  uint32_t w = 0, h = 0;
  // false means libpng failed, and its message is in the state.
  if (!RunPng(png, info, pixels, rows, w, h)) RaiseCorrupt("PNG", state.Message);
  width = int32_t(w);
  height = int32_t(h);
  return pixels;
}

// ---- JPEG (libjpeg-turbo) ----
// Same longjmp discipline as PNG. Warnings that mean lost image data (a cut or damaged
// scan) fail the decode: libjpeg would fill the rest with grey and call it a success.

struct TJpegError {
  // The first member, so the cinfo->err pointer libjpeg hands back can be cast to the whole
  // TJpegError.
  jpeg_error_mgr Manager;
  jmp_buf Jump;
  // Room for libjpeg's longest formatted message and for the messages this file formats itself.
  char Message[JMSG_LENGTH_MAX + 64];
};

constexpr int kMaxJpegScans = 1000;  // progressive files with endless scans cost time, not data

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<TJpegError*>(cinfo->err);
  // The message is formatted before the jump, while cinfo still describes the error.
  cinfo->err->format_message(cinfo, error->Message);
  std::longjmp(error->Jump, 1);
}

void JpegMessage(j_common_ptr cinfo, int level) {
  // A negative level is a warning. The listed codes mean image data was lost and end the decode as
  // errors; other warnings are only counted, as libjpeg counts them.
  if (level >= 0) return;  // traces
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
      JpegErrorExit(cinfo);
    default:
      ++cinfo->err->num_warnings;
  }
}

void JpegProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  // libjpeg calls this as decoding goes on. Past the scan cap it jumps back to RunJpeg with a
  // message of its own.
  if (d->input_scan_number > kMaxJpegScans) {
    auto* error = reinterpret_cast<TJpegError*>(cinfo->err);
    std::snprintf(error->Message, sizeof error->Message, "more than %d scans", kMaxJpegScans);
    std::longjmp(error->Jump, 1);
  }
}

bool RunJpeg(jpeg_decompress_struct& cinfo, TJpegError& error, jpeg_progress_mgr& progress,
             std::span<const uint8_t> data, std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height) {
  // Control comes back here with a nonzero value after any jump from the handlers above.
  if (setjmp(error.Jump)) return false;
  jpeg_create_decompress(&cinfo);
  // Set after jpeg_create_decompress, which clears the struct except for its error manager and
  // client data.
  cinfo.progress = &progress;
  // Whole-image coefficient buffers (progressive files) count against the pixel cap.
  cinfo.mem->max_memory_to_use = long(std::min<int64_t>(DecodeMaxBytes.load(std::memory_order_relaxed), LONG_MAX));
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  // TRUE makes a file that holds no image an error.
  jpeg_read_header(&cinfo, TRUE);
  width = cinfo.image_width;
  height = cinfo.image_height;
  CheckDecodeSize("JPEG", width, height);
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  // CMYK and YCCK come out as four CMYK bytes and are converted below; the other colour spaces are
  // decoded straight to BGRA.
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  // No scaling is requested, so the output must match the declared size, and both paths must give
  // 4 components.
  if (cinfo.output_width != width || cinfo.output_height != height || cinfo.output_components != 4) {
    std::snprintf(error.Message, sizeof error.Message, "unexpected output layout");
    return false;
  }
  AllocatePixels(pixels, "JPEG", width, height);
  while (cinfo.output_scanline < height) {
    JSAMPROW row = pixels.data() + size_t(cinfo.output_scanline) * width * 4;
    // Each row is decoded straight into its place in the buffer.
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
      std::snprintf(error.Message, sizeof error.Message, "no data for row %u", cinfo.output_scanline);
      return false;
    }
  }
  if (cmyk) {
    // Adobe stores inverted CMYK; K scales each channel. In place, as BGRA.
    for (size_t i = 0; i < pixels.size(); i += 4) {
      const unsigned c = pixels[i], m = pixels[i + 1], y = pixels[i + 2], k = pixels[i + 3];
      // Example: stored C 200, M 100, Y 50, K 128 give red (200*128+127)/255 = 100, green 50 and
      // blue 25, stored as B 25, G 50, R 100 with alpha 255.
      pixels[i + 0] = uint8_t((y * k + 127) / 255);
      pixels[i + 1] = uint8_t((m * k + 127) / 255);
      pixels[i + 2] = uint8_t((c * k + 127) / 255);
      pixels[i + 3] = 255;
    }
  }
  return true;
}

std::vector<uint8_t> DecodeJpeg(std::span<const uint8_t> data, int32_t& width, int32_t& height) {
  jpeg_decompress_struct cinfo{};
  TJpegError error{};
  jpeg_progress_mgr progress{};
  // Only the monitor callback is used; the other fields stay zero.
  progress.progress_monitor = &JpegProgress;
  // jpeg_std_error fills in the standard handlers first; the next two lines replace the two that
  // must jump or filter.
  cinfo.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = &JpegErrorExit;
  error.Manager.emit_message = &JpegMessage;
  // Runs on every exit, including a failure that happened before jpeg_create_decompress ran.
  auto destroy = Finally([&] { jpeg_destroy_decompress(&cinfo); });
  std::vector<uint8_t> pixels;
  uint32_t w = 0, h = 0;
  if (!RunJpeg(cinfo, error, progress, data, pixels, w, h)) {
    // libjpeg's answer when the buffers of a progressive image exceed max_memory_to_use.
    if (error.Manager.msg_code == JERR_NO_BACKING_STORE)
      throw EBitmapLoadingFailed(Format("Cannot load bitmap: JPEG image of %dx%d is too large (decoding it needs more "
                                        "memory than the limit)", {int64_t(w), int64_t(h)}));
    // Every other failure reports libjpeg's message or one formatted in RunJpeg.
    RaiseCorrupt("JPEG", error.Message);
  }
  width = int32_t(w);
  height = int32_t(h);
  return pixels;
}

// ---- GIF (giflib): the first frame ----

struct TGifInput {
  std::span<const uint8_t> Data;
  size_t Position = 0;
};

int GifRead(GifFileType* gif, GifByteType* out, int count) {
  auto* input = static_cast<TGifInput*>(gif->UserData);
  // A negative count reads nothing, and near the end it reads only what is left. The short count
  // is returned to giflib to judge.
  const size_t n = std::min(size_t(std::max(count, 0)), input->Data.size() - input->Position);
  std::memcpy(out, input->Data.data() + input->Position, n);
  input->Position += n;
  return int(n);
}

[[noreturn]] void RaiseGif(int code) {
  const char* reason = GifErrorString(code);
  // giflib may have no text for a code.
  RaiseCorrupt("GIF", reason ? reason : "unreadable");
}

std::vector<uint8_t> DecodeGif(std::span<const uint8_t> data, int32_t& width, int32_t& height) {
  TGifInput input{data};
  int code = 0;
  // giflib reads the screen header here; a failure leaves no handle to close and only an error
  // code.
  GifFileType* gif = DGifOpen(&input, &GifRead, &code);
  if (gif == nullptr) RaiseGif(code);
  // Closes the handle on every exit, including the exceptions thrown below.
  auto close = Finally([&] { DGifCloseFile(gif, &code); });
  // The output is the logical screen, not the frame, so the screen size is the one checked before
  // the allocation.
  CheckDecodeSize("GIF", gif->SWidth, gif->SHeight);
  const int w = gif->SWidth, h = gif->SHeight;
  std::vector<uint8_t> pixels;
  AllocatePixels(pixels, "GIF", w, h);
  // Set by the latest graphic control extension read before the frame; -1 means no transparent
  // index.
  int transparent = -1;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) RaiseGif(gif->Error);
    // The file ended before any image.
    if (record == TERMINATE_RECORD_TYPE) RaiseCorrupt("GIF", "no image");
    if (record == EXTENSION_RECORD_TYPE) {
      int function = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &function, &block) == GIF_ERROR) RaiseGif(gif->Error);
      // block[0] holds the block's length; bit 0 of the flags byte at block[1] marks block[4] as
      // the transparent index.
      if (function == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4)
        transparent = (block[1] & 1) ? block[4] : -1;
      // The remaining sub-blocks are read until giflib returns a null block.
      while (block != nullptr)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) RaiseGif(gif->Error);
      continue;
    }
    // Any other record type is skipped.
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) RaiseGif(gif->Error);
    const GifImageDesc& frame = gif->Image;
    // Compared in 64 bits. With a screen 10 wide, Left 8 and Width 4 reach column 12 and are
    // refused.
    if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0 ||
        int64_t(frame.Left) + frame.Width > w || int64_t(frame.Top) + frame.Height > h)
      RaiseCorrupt("GIF", "frame outside the screen");
    // A frame's local colour table takes precedence over the global one.
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (map == nullptr || map->Colors == nullptr) RaiseCorrupt("GIF", "no colour table");
    // Outside the first frame: the background colour where one is named, else transparent.
    if (gif->SColorMap != nullptr && gif->SBackGroundColor > 0 && gif->SBackGroundColor < gif->SColorMap->ColorCount) {
      const GifColorType& bg = gif->SColorMap->Colors[gif->SBackGroundColor];
      const uint8_t fill[4] = {bg.Blue, bg.Green, bg.Red, 255};
      for (size_t i = 0; i < pixels.size(); i += 4) std::memcpy(&pixels[i], fill, 4);
    }
    // One frame row of colour indices, refilled by each drawRow.
    std::vector<GifPixelType> line(size_t(frame.Width));
    auto drawRow = [&](int y) {
      if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) RaiseGif(gif->Error);
      // The row goes to screen row Top+y starting at column Left. With w 10, Top 2, Left 3 and y 1
      // it starts at byte (3*10+3)*4 = 132.
      uint8_t* out = pixels.data() + (size_t(frame.Top + y) * w + frame.Left) * 4;
      for (int x = 0; x < frame.Width; ++x, out += 4) {
        const int index = line[size_t(x)];
        // An index outside the colour table is drawn transparent as well.
        if (index == transparent || index >= map->ColorCount) {
          std::memset(out, 0, 4);
        } else {
          const GifColorType& c = map->Colors[index];
          out[0] = c.Blue;
          out[1] = c.Green;
          out[2] = c.Red;
          out[3] = 255;
        }
      }
    };
    if (frame.Interlace) {
      // Interlaced rows are stored in four passes; each line read is drawn at its own row. With a
      // height of 10 the order is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
      constexpr int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < frame.Height; y += step[pass]) drawRow(y);
    } else {
      for (int y = 0; y < frame.Height; ++y) drawRow(y);
    }
    // The first image is the only one drawn; the rest of the file is not read.
    width = w;
    height = h;
    return pixels;
  }
}

// ---- BMP (stb) ----

// The 56-byte header (the 40-byte one and the four channel masks, alpha included) that image
// editors write for 32-bit images with alpha: stb takes its masks from behind the header,
// where the pixels are. Grown to the 108-byte header, which holds the masks at the same
// places (the colour space fields after them left zero), the pixels moved along.
std::vector<uint8_t> WithV4Header(std::span<const uint8_t> data) {
  // 52 bytes are added.
  constexpr size_t grow = 108 - 56;
  // The 14-byte file header and the 56-byte info header are copied as they are; the info header is
  // zero-padded to 108 bytes and the pixels follow.
  std::vector<uint8_t> v4(data.begin(), data.begin() + 14 + 56);
  v4.resize(14 + 108, 0);
  v4.insert(v4.end(), data.begin() + 14 + 56, data.end());
  auto put32 = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) v4[at + size_t(i)] = uint8_t(value >> (8 * i));
  };
  // The file size and the pixel offset both move on by 52: an offset of 70 becomes 122.
  put32(2, uint32_t(LittleEndian(&data[2], 4, false) + grow));   // the file's size
  put32(10, uint32_t(LittleEndian(&data[10], 4, false) + grow));  // where the pixels start
  // The info header's own size field now announces 108.
  put32(14, 108);
  return v4;
}

std::vector<uint8_t> DecodeBmp(std::span<const uint8_t> data, int32_t& width, int32_t& height) {
  std::vector<uint8_t> grown;
  // The header is rewritten only when it is the 56-byte one and its pixel offset lies past the
  // headers and inside the data.
  if (data.size() >= 14 + 56 && LittleEndian(&data[14], 4, false) == 56 &&
      LittleEndian(&data[10], 4, false) >= 14 + 56 && uint64_t(LittleEndian(&data[10], 4, false)) <= data.size()) {
    grown = WithV4Header(data);
    data = grown;
  }
  // LoadFromBytes has already refused data above INT32_MAX, so the length fits in an int.
  const int length = static_cast<int>(data.size());
  int w = 0, h = 0, comp = 0;
  // The header is read first, so the size is checked before stb allocates any pixels.
  if (!stbi_info_from_memory(data.data(), length, &w, &h, &comp)) RaiseCorrupt("BMP", "unreadable header");
  CheckDecodeSize("BMP", w, h);
  // Asking for 4 components makes stb answer RGBA whatever the file holds.
  stbi_uc* decoded = stbi_load_from_memory(data.data(), length, &w, &h, &comp, 4);
  if (decoded == nullptr) RaiseCorrupt("BMP", stbi_failure_reason());
  auto release = Finally([&] { stbi_image_free(decoded); });
  std::vector<uint8_t> pixels;
  AllocatePixels(pixels, "BMP", w, h);
  // stb's RGBA becomes BGRA; both buffers are w*h*4 bytes.
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i + 0] = decoded[i + 2];
    pixels[i + 1] = decoded[i + 1];
    pixels[i + 2] = decoded[i + 0];
    pixels[i + 3] = decoded[i + 3];
  }
  width = w;
  height = h;
  return pixels;
}

// The size a header declares, where it is at a fixed place: refused before any decoder
// runs, so that the message names the real problem.
bool DeclaredSize(std::span<const uint8_t> data, std::string_view format, int64_t& width, int64_t& height) {
  // The PNG width and height follow the 8-byte signature, the chunk length and the chunk type.
  if (format == "PNG" && data.size() >= 24) {
    width = BigEndian32(&data[16]);
    height = BigEndian32(&data[20]);
    return true;
  }
  // The logical screen's width and height, two bytes each.
  if (format == "GIF" && data.size() >= 10) {
    width = LittleEndian(&data[6], 2, false);
    height = LittleEndian(&data[8], 2, false);
    return true;
  }
  // A header of 40 bytes or more keeps width and height at 18 and 22, signed; a negative height
  // marks a top-down image, so its absolute value is the size.
  if (format == "BMP" && data.size() >= 26 && LittleEndian(&data[14], 4, false) >= 40) {
    width = LittleEndian(&data[18], 4, true);
    height = LittleEndian(&data[22], 4, true);
    if (height < 0) height = -height;
    return true;
  }
  // JPEG keeps its size at no fixed place; its decoder checks it after reading the header.
  return false;
}

std::vector<uint8_t> DecodeBuiltIn(std::span<const uint8_t> data, const char* format, int32_t& width,
                                   int32_t& height) {
  int64_t declaredWidth = 0, declaredHeight = 0;
  // Zero or negative sizes are left to the decoder, which reports them as corrupt.
  if (DeclaredSize(data, format, declaredWidth, declaredHeight) && declaredWidth > 0 && declaredHeight > 0)
    CheckDecodeSize(format, declaredWidth, declaredHeight);
  const std::string_view name(format);
  if (name == "PNG") return DecodePng(data, width, height);
  if (name == "JPEG") return DecodeJpeg(data, width, height);
  if (name == "GIF") return DecodeGif(data, width, height);
  // BuiltInFormatOf answers only these four names, so what is left is BMP.
  return DecodeBmp(data, width, height);
}

std::string LowerExtension(const std::string& fileName) {
  const size_t slash = fileName.find_last_of("/\\");
  const size_t dot = fileName.rfind('.');
  // A dot before the last slash belongs to a directory name: "Dir.v2/file" has no extension, while
  // "Dir.v2/Photo.PNG" gives ".png".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = fileName.substr(dot);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

void WriteToStream(void* context, void* data, int size) {
  // stb's output callback; each piece it writes goes straight to the stream.
  static_cast<TStream*>(context)->WriteBuffer(data, size);
}

}  // namespace

// The handle is what UnregisterBitmapDecoder takes. LoadFromBytes tries later registrations before
// earlier ones.
int32_t RegisterBitmapDecoder(TBitmapDecoder Decoder) {
  TDecoderList& list = Decoders();
  std::lock_guard lock(list.Mutex);
  const int32_t handle = list.NextHandle++;
  list.Entries.push_back({handle, std::move(Decoder)});
  return handle;
}

void UnregisterBitmapDecoder(int32_t Handle) {
  TDecoderList& list = Decoders();
  std::lock_guard lock(list.Mutex);
  // An unknown handle removes nothing.
  std::erase_if(list.Entries, [Handle](const TDecoderEntry& e) { return e.Handle == Handle; });
}

// ---- TBitmap ------------------------------------------------------------------------------

void TBitmap::SetDecodeLimits(int32_t AMaxSide, int64_t AMaxBytes) {
  // Each limit must lie within the class maxima; 4 bytes, a single pixel, is the smallest byte
  // limit.
  if (AMaxSide < 1 || AMaxSide > MaxSide || AMaxBytes < 4 || AMaxBytes > MaxBytes)
    throw EArgumentOutOfRangeException(Format("Bitmap decode limits %d per side and %d bytes are out of range (at most %d and %d)",
                                              {AMaxSide, AMaxBytes, MaxSide, MaxBytes}));
  DecodeMaxSide.store(AMaxSide, std::memory_order_relaxed);
  DecodeMaxBytes.store(AMaxBytes, std::memory_order_relaxed);
}

int32_t TBitmap::GetDecodeMaxSide() { return DecodeMaxSide.load(std::memory_order_relaxed); }
int64_t TBitmap::GetDecodeMaxBytes() { return DecodeMaxBytes.load(std::memory_order_relaxed); }

TBitmap::TBitmap() = default;

TBitmap::TBitmap(int32_t AWidth, int32_t AHeight) {
  CheckImageSize(AWidth, AHeight);
  // A zero side gives an empty bitmap with no image and no handle; negative sides have already
  // thrown.
  if (AWidth > 0 && AHeight > 0) {
    FWidth = AWidth;
    FHeight = AHeight;
    FImage = std::make_shared<TBitmapImage>();
    FImage->Width = AWidth;
    FImage->Height = AHeight;
    FImage->Pixels.assign(size_t(AWidth) * size_t(AHeight) * 4, 0);
    CreateHandle();
  }
}

TBitmap::~TBitmap() {
  // The canvas is released first, then the handle is finalized through the default canvas class.
  FCanvas.reset();
  if (FHandle != 0) {
    Quietly("TBitmap: finalizing the bitmap", [&] { DefaultCanvasClass().FinalizeBitmap(FHandle); });
    FHandle = 0;
  }
}

const TCanvasClass& TBitmap::GetCanvasClass() const { return DefaultCanvasClass(); }

void TBitmap::CreateHandle() {
  if (IsEmpty()) return;
  TPixelFormat format = FPixelFormat;
  // The canvas class may change the pixel format it is given; the format it settles on is kept.
  FHandle = GetCanvasClass().InitializeBitmap(FWidth, FHeight, FBitmapScale, format);
  FPixelFormat = format;
}

void TBitmap::FreeHandle() {
  if (FHandle != 0) GetCanvasClass().FinalizeBitmap(FHandle);
  FHandle = 0;
}

void TBitmap::SetImage(int32_t AWidth, int32_t AHeight, std::vector<uint8_t> Pixels) {
  CheckImageSize(AWidth, AHeight);
  // A zero side empties the image whatever the other side is, and throws the pixels away.
  if (AWidth == 0 || AHeight == 0) {
    AWidth = AHeight = 0;
    Pixels.clear();
  }
  // Example: 2x3 needs exactly 24 bytes.
  if (Pixels.size() != size_t(AWidth) * size_t(AHeight) * 4)
    throw EArgumentException("Bitmap pixel data does not match its size");
  std::shared_ptr<TBitmapImage> image;
  if (AWidth > 0) {
    image = std::make_shared<TBitmapImage>();
    image->Width = AWidth;
    image->Height = AHeight;
    image->Pixels = std::move(Pixels);
  }
  SetSharedImage(std::move(image));
}

void TBitmap::SetSharedImage(std::shared_ptr<TBitmapImage> AImage) {
  // Refused while any Map is open, even when the size would not change.
  if (FMapCount > 0) throw EInvalidOperation("Cannot change the size of a mapped bitmap");
  const int32_t width = AImage ? AImage->Width : 0;
  const int32_t height = AImage ? AImage->Height : 0;
  const bool resized = width != FWidth || height != FHeight;
  // The handle is rebuilt only when the size changes; an image of the same size keeps the current
  // handle. OnChange fires either way.
  if (resized) FreeHandle();
  FWidth = width;
  FHeight = height;
  FImage = std::move(AImage);
  if (resized) CreateHandle();
  BitmapChanged();
}

const std::vector<uint8_t>& TBitmap::Pixels() const {
  // An empty bitmap answers a shared empty vector.
  static const std::vector<uint8_t> none;
  return FImage ? FImage->Pixels : none;
}

std::vector<uint8_t>& TBitmap::WritablePixels() {
  // Copy-on-write: another bitmap still holds the image, so this one takes a copy of the pixels
  // before they change. Callers check IsEmpty first, since FImage must not be null.
  if (FImage.use_count() > 1) {
    auto own = std::make_shared<TBitmapImage>();
    own->Width = FImage->Width;
    own->Height = FImage->Height;
    own->Pixels = FImage->Pixels;
    FImage = std::move(own);
  }
  // The cached PNG no longer matches pixels about to be written.
  FImage->Png.clear();
  return FImage->Pixels;
}

void TBitmap::SetSize(int32_t AWidth, int32_t AHeight) {
  CheckImageSize(AWidth, AHeight);
  if (AWidth == 0 || AHeight == 0) AWidth = AHeight = 0;
  // The same size keeps the contents; any other size starts from zeroed pixels.
  if (AWidth == FWidth && AHeight == FHeight) return;
  SetImage(AWidth, AHeight, std::vector<uint8_t>(size_t(AWidth) * size_t(AHeight) * 4, 0));
}

void TBitmap::SetBitmapScale(float Value) {
  // !(Value > 0) also refuses NaN; std::isfinite refuses infinity.
  if (!(Value > 0) || !std::isfinite(Value)) throw EArgumentOutOfRangeException("Bitmap scale must be positive");
  if (Value == FBitmapScale) return;
  FBitmapScale = Value;
  BitmapChanged();
}

bool TBitmap::Map(TMapAccess Access, TBitmapData& Data) {
  if (IsEmpty()) return false;
  // The pixels are stored as BGRA whatever format tag the image carries.
  Data = TBitmapData(FWidth, FHeight, TPixelFormat::BGRA);
  // Only a map that may write takes the pixels for this bitmap alone.
  Data.Data = Access == TMapAccess::Read ? const_cast<uint8_t*>(FImage->Pixels.data()) : WritablePixels().data();
  // Rows are packed with no padding.
  Data.Pitch = FWidth * 4;
  Data.Access = Access;
  // While this count is above zero, SetSharedImage and Assign refuse.
  ++FMapCount;
  return true;
}

void TBitmap::Unmap(TBitmapData& Data) {
  // Data not mapped, or already unmapped, is ignored; clearing Data below makes a second Unmap do
  // nothing.
  if (Data.Data == nullptr || FMapCount == 0) return;
  const bool written = Data.Access != TMapAccess::Read;
  --FMapCount;
  Data = TBitmapData();
  // Only a map that could write signals a change.
  if (written) BitmapChanged();
}

void TBitmap::Clear(TAlphaColor Color) {
  if (IsEmpty()) return;
  const uint32_t value = ToCardinal(Color);
  uint8_t bytes[4] = {BlueOf(Color), GreenOf(Color), RedOf(Color), AlphaOf(Color)};
  std::vector<uint8_t>& pixels = WritablePixels();
  // A fully transparent black fills with zeros in one pass; any other colour is copied pixel by
  // pixel in BGRA order.
  if (value == 0) {
    std::fill(pixels.begin(), pixels.end(), uint8_t(0));
  } else {
    for (size_t i = 0; i < pixels.size(); i += 4) std::memcpy(&pixels[i], bytes, 4);
  }
  BitmapChanged();
}

void TBitmap::Resize(int32_t AWidth, int32_t AHeight) {
  CheckImageSize(AWidth, AHeight);
  if (AWidth == FWidth && AHeight == FHeight) return;
  // Growing from empty or shrinking to empty has nothing to scale, so it gives blank pixels.
  if (IsEmpty() || AWidth == 0 || AHeight == 0) {
    SetSize(AWidth, AHeight);
    return;
  }
  TOwned<TBitmap> scaled(New<TBitmap>(AWidth, AHeight));
  TCanvas* canvas = scaled->GetCanvas();
  // The contents are scaled by drawing them onto a new bitmap of the target size through its
  // canvas; if the scene cannot begin, the new pixels stay zeroed.
  if (canvas->BeginScene()) {
    canvas->DrawBitmap(this, GetBoundsF(), scaled->GetBoundsF(), 1, false);
    canvas->EndScene();
  }
  // This bitmap takes over the scaled bitmap's image, shared until one of them writes.
  SetSharedImage(scaled->FImage);
}

// --- flips -------------------------------------------------------------------------------------

void TBitmap::FlipVertical() {
  if (IsEmpty()) return;
  const size_t row = size_t(FWidth) * 4;
  std::vector<uint8_t>& pixels = WritablePixels();
  // Rows swap in pairs from the ends inward, and the middle row of an odd height stays: a height
  // of 5 swaps 0 with 4 and 1 with 3.
  for (int32_t top = 0, bottom = FHeight - 1; top < bottom; ++top, --bottom)
    std::swap_ranges(pixels.begin() + std::ptrdiff_t(top * row), pixels.begin() + std::ptrdiff_t((top + 1) * row),
                     pixels.begin() + std::ptrdiff_t(bottom * row));
  BitmapChanged();
}

void TBitmap::FlipHorizontal() {
  if (IsEmpty()) return;
  std::vector<uint8_t>& pixels = WritablePixels();
  for (int32_t y = 0; y < FHeight; ++y) {
    uint8_t* line = pixels.data() + size_t(y) * size_t(FWidth) * 4;
    // Pixels swap 4 bytes at a time, in pairs from the ends of each row inward.
    for (int32_t left = 0, right = FWidth - 1; left < right; ++left, --right)
      std::swap_ranges(line + size_t(left) * 4, line + size_t(left) * 4 + 4, line + size_t(right) * 4);
  }
  BitmapChanged();
}

TCanvas* TBitmap::GetCanvas() {
  // Made on first use and owned by this bitmap.
  if (!FCanvas) FCanvas.reset(New<TBitmapCanvas>(this));
  return FCanvas.get();
}

void TBitmap::BitmapChanged() { OnChange(this); }

void TBitmap::Assign(TPersistent* Source) {
  if (Source == this) return;
  if (auto* source = dynamic_cast<TBitmap*>(Source)) {
    if (FMapCount > 0) throw EInvalidOperation("Cannot assign to a mapped bitmap");
    FBitmapScale = source->FBitmapScale;
    // Zeroing the size makes the SetSharedImage below see a resize, so a new handle is made in the
    // source's format.
    if (FPixelFormat != source->FPixelFormat) {
      FreeHandle();
      FPixelFormat = source->FPixelFormat;
      FWidth = FHeight = 0;
    }
    // A source mapped now may be being written: it gives a copy, not its pixels.
    if (source->FMapCount > 0)
      SetImage(source->FWidth, source->FHeight, source->Pixels());
    else
      SetSharedImage(source->FImage);
    return;
  }
  // Sources that are not bitmaps are handed to the base class.
  TPersistent::Assign(Source);
}

void TBitmap::AssignTo(TPersistent* Dest) {
  if (auto* dest = dynamic_cast<TBitmap*>(Dest)) {
    // Another bitmap takes the contents through its own Assign.
    dest->Assign(this);
    return;
  }
  TPersistent::AssignTo(Dest);
}

void TBitmap::LoadFromBytes(std::span<const uint8_t> Bytes, const std::string& FileName) {
  // Empty data, data above INT32_MAX bytes and TIFF are refused before any decoder runs.
  if (Bytes.empty()) throw EBitmapLoadingFailed("Cannot load bitmap: the data is empty");
  if (Bytes.size() > size_t(INT32_MAX)) throw EBitmapLoadingFailed("Cannot load bitmap: the data is too large");
  if (IsTiff(Bytes)) throw EBitmapLoadingFailed("Cannot load bitmap: TIFF images are not supported");
  if (const char* format = BuiltInFormatOf(Bytes)) {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels = DecodeBuiltIn(Bytes, format, width, height);
    SetImage(width, height, std::move(pixels));
    return;
  }
  std::vector<TDecoderEntry> decoders;
  {
    TDecoderList& list = Decoders();
    std::lock_guard lock(list.Mutex);
    // A copy taken under the lock, so decoders run without holding it.
    decoders = list.Entries;
  }
  for (auto it = decoders.rbegin(); it != decoders.rend(); ++it) {
    // Entries missing either function are skipped; the first that accepts the data decodes it and
    // ends the search.
    if (it->Decoder.CanDecode && it->Decoder.Decode && it->Decoder.CanDecode(Bytes, FileName)) {
      // Decoded into a scratch bitmap so that a failing decoder leaves this one unchanged.
      TOwned<TBitmap> decoded(New<TBitmap>());
      it->Decoder.Decode(Bytes, *decoded);
      // The scratch bitmap's image moves into this one.
      SetSharedImage(std::move(decoded->FImage));
      return;
    }
  }
  throw EBitmapLoadingFailed("Cannot load bitmap: unknown image format");
}

void TBitmap::LoadFromStream(TStream* Stream) {
  if (Stream == nullptr) throw EArgumentNilException("Stream is nil");
  // Only the bytes from the current position to the end are read. A negative remainder gives empty
  // data, which LoadFromBytes refuses.
  const int64_t size = Stream->GetSize() - Stream->GetPosition();
  if (size > int64_t(INT32_MAX)) throw EBitmapLoadingFailed("Cannot load bitmap: the data is too large");
  std::vector<uint8_t> bytes(size_t(std::max<int64_t>(size, 0)));
  if (!bytes.empty()) Stream->ReadBuffer(bytes.data(), int64_t(bytes.size()));
  LoadFromBytes(bytes);
}

void TBitmap::LoadFromFile(const std::string& FileName) {
  std::vector<uint8_t> bytes;
  {
    // The file is closed at the end of this block, before decoding starts.
    TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    const int64_t size = file.GetSize();
    if (size > int64_t(INT32_MAX)) throw EBitmapLoadingFailed("Cannot load bitmap: the file is too large: " + FileName);
    bytes.resize(size_t(size));
    if (!bytes.empty()) file.ReadBuffer(bytes.data(), size);
  }
  try {
    LoadFromBytes(bytes, FileName);
  } catch (EBitmapLoadingFailed& e) {
    // Only loading failures get the file name; other exceptions pass on unchanged.
    e.SetMessage(e.Message() + " (file \"" + FileName + "\")");
    throw;
  }
}

namespace {

std::vector<uint8_t> ToRGBA(const std::vector<uint8_t>& bgra) {
  // The stb writers take RGBA, while the bitmap stores BGRA.
  std::vector<uint8_t> rgba(bgra.size());
  for (size_t i = 0; i < bgra.size(); i += 4) {
    rgba[i + 0] = bgra[i + 2];
    rgba[i + 1] = bgra[i + 1];
    rgba[i + 2] = bgra[i + 0];
    rgba[i + 3] = bgra[i + 3];
  }
  return rgba;
}

enum class TSaveFormat { Png, Jpeg, Bmp };

void Encode(const TBitmap& bitmap, TSaveFormat format, TStream* stream) {
  if (bitmap.IsEmpty()) throw EInvalidOperation("Cannot save an empty bitmap");
  const std::vector<uint8_t> rgba = ToRGBA(bitmap.Pixels());
  const int w = bitmap.GetWidth(), h = bitmap.GetHeight();
  int ok = 0;
  switch (format) {
    case TSaveFormat::Png:
      // The stride is w*4 because the pixels are packed.
      ok = stbi_write_png_to_func(&WriteToStream, stream, w, h, 4, rgba.data(), w * 4);
      break;
    case TSaveFormat::Jpeg:
      // 90 is the JPEG quality.
      ok = stbi_write_jpg_to_func(&WriteToStream, stream, w, h, 4, rgba.data(), 90);
      break;
    case TSaveFormat::Bmp:
      ok = stbi_write_bmp_to_func(&WriteToStream, stream, w, h, 4, rgba.data());
      break;
  }
  // stb answers zero when it fails.
  if (!ok) throw EWriteError("Cannot encode the bitmap");
}

}  // namespace

const std::vector<uint8_t>& TBitmap::EncodedPng() const {
  if (IsEmpty()) throw EInvalidOperation("Cannot save an empty bitmap");
  // The encoding is cached in the shared image, so bitmaps sharing it encode once; WritablePixels
  // clears the cache, and LoadFormData fills it with the bytes it read.
  if (FImage->Png.empty()) {
    TMemoryStream memory;
    Encode(*this, TSaveFormat::Png, &memory);
    BitmapsEncoded.Add();
    const auto* bytes = static_cast<const uint8_t*>(memory.GetMemory());
    FImage->Png.assign(bytes, bytes + memory.GetSize());
  }
  return FImage->Png;
}

void TBitmap::SaveToStream(TStream* Stream) const {
  if (Stream == nullptr) throw EArgumentNilException("Stream is nil");
  // A stream always receives PNG, whatever it is.
  const std::vector<uint8_t>& png = EncodedPng();
  Stream->WriteBuffer(png.data(), int64_t(png.size()));
}

void TBitmap::SaveToFile(const std::string& FileName) const {
  const std::string ext = LowerExtension(FileName);
  TSaveFormat format;
  // The format comes from the lowercased extension only, and an unknown extension is refused
  // before the empty check.
  if (ext == ".png")
    format = TSaveFormat::Png;
  else if (ext == ".jpg" || ext == ".jpeg")
    format = TSaveFormat::Jpeg;
  else if (ext == ".bmp")
    format = TSaveFormat::Bmp;
  else
    throw ENotSupportedException("Cannot save bitmap: unsupported file type \"" + ext + "\" (" + FileName + ")");
  if (IsEmpty()) throw EInvalidOperation("Cannot save an empty bitmap");
  // Encoded in memory first: the encoders write in small pieces, the file takes one write.
  TMemoryStream memory;
  Encode(*this, format, &memory);
  TFile::Replace(FileName, [&](TStream* AFile) { memory.SaveToStream(AFile); });
}

// ---- Form streaming ---------------------------------------------------------------------

void TBitmap::DefineProperties(TFiler* Filer) {
  TPersistent::DefineProperties(Filer);
  // The last argument makes an empty bitmap write no Data; on reading, an empty value gives an
  // empty image.
  Filer->DefineBinaryProperty(
      "Data",
      [this](TStream* Stream) {
        // An empty value is an empty image; anything else must decode.
        if (Stream->GetSize() - Stream->GetPosition() <= 0)
          SetSize(0, 0);
        else
          LoadFormData(Stream);
      },
      [this](TStream* Stream) { SaveToStream(Stream); }, !IsEmpty());
}

namespace {

// Images read from forms by their PNG bytes, so that a form holding one image many times
// decodes it once; an entry lives as long as some bitmap shows its image.
struct TDecodedImages {
  std::mutex Mutex;
  // Keyed by a hash of the PNG bytes. A multimap, because different bytes can share a hash; the
  // weak pointers do not keep an image alive.
  std::unordered_multimap<size_t, std::weak_ptr<TBitmapImage>> Entries;
  // The entry count at which expired entries are next swept out.
  size_t PruneAt = 64;
};

TDecodedImages& DecodedImages() {
  static TDecodedImages images;
  return images;
}

}  // namespace

void TBitmap::LoadFormData(TStream* Stream) {
  const int64_t size = Stream->GetSize() - Stream->GetPosition();
  if (size > int64_t(INT32_MAX)) throw EBitmapLoadingFailed("Cannot load bitmap: the data is too large");
  std::vector<uint8_t> bytes(size_t(std::max<int64_t>(size, 0)));
  if (!bytes.empty()) Stream->ReadBuffer(bytes.data(), int64_t(bytes.size()));
  const char* format = BuiltInFormatOf(bytes);
  // Only PNG goes through the cache; every other format is decoded anew each time.
  if (format == nullptr || std::string_view(format) != "PNG") {
    LoadFromBytes(bytes);
    return;
  }
  const size_t key = std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  TDecodedImages& cache = DecodedImages();
  {
    std::lock_guard lock(cache.Mutex);
    auto [first, last] = cache.Entries.equal_range(key);
    for (auto it = first; it != last; ++it) {
      std::shared_ptr<TBitmapImage> image = it->second.lock();
      // Equal bytes, not only an equal hash, are needed to reuse an image.
      if (image && image->Png == bytes) {
        SetSharedImage(std::move(image));
        return;
      }
    }
  }
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels = DecodeBuiltIn(bytes, format, width, height);
  BitmapsDecoded.Add();
  SetImage(width, height, std::move(pixels));
  if (!FImage) return;
  // Decoding is deterministic: the bytes read stand for these pixels when they are written again.
  FImage->Png = std::move(bytes);
  std::lock_guard lock(cache.Mutex);
  // Expired entries are swept once the count reaches the threshold, which then becomes twice the
  // survivors, at least 64: 64 entries with 40 alive move it to 80.
  if (cache.Entries.size() >= cache.PruneAt) {
    std::erase_if(cache.Entries, [](const auto& entry) { return entry.second.expired(); });
    cache.PruneAt = std::max<size_t>(64, cache.Entries.size() * 2);
  }
  cache.Entries.emplace(key, FImage);
}

}  // namespace quorvel
