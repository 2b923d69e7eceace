/*
 * Provides the byte I/O that image codecs call through a TImagingIO handle. TBufferedStream keeps
 * one 16 KiB window of a TStream in memory, loads it on demand and writes it back when it is dirty
 * and the position leaves it. There are four callback tables. The file and buffered sets route
 * every call through that cache. The stream set passes calls straight to a caller's TStream. The
 * memory set works on a TMemoryBlockRec whose position is clamped to its block. A handle is opened
 * with OpenReader or OpenWriter, used through the other callbacks, then given to Release.
 */
#include "lib/formats/ImagingIO.h"

#include <algorithm>
#include <cstring>

#include "framework/io/Stream.h"
#include "framework/rtl/Finally.h"
#include "lib/formats/ImagingFormats.h"

namespace quorvel {

// FSize is taken from the stream once; afterwards only Write grows it, so the cache's size ignores
// changes made to the stream behind its back.
TBufferedStream::TBufferedStream(TStream* AStream) : FBuffer(size_t(16384)), FStream(AStream) {
  FSize = FStream->GetSize();
}

TBufferedStream::~TBufferedStream() {
  try {
    Commit();
    // Leaves the underlying stream at the cache's logical position, so a caller carrying on with
    // its own stream starts after the bytes read or written here.
    FStream->SetPosition(GetPosition());
  } catch (const std::exception&) {
    // A destructor never throws; a failed final write was already reported by Release.
  }
}

// Fills the window at FBufStart; near the end of the stream fewer than FBufSize bytes arrive, and
// zero bytes is an error.
void TBufferedStream::ReadBuffer() {
  if (FStream->Seek(FBufStart, soBeginning) != FBufStart) throw Exception("TBufferedStream.ReadBuffer: seek failed");
  FBytesInBuf = FStream->Read(FBuffer.data(), FBufSize);
  if (FBytesInBuf <= 0) throw Exception("TBufferedStream.ReadBuffer: read failed");
}

// Writes only FBytesInBuf bytes, so a partly filled last window does not pad the stream to a full
// 16 KiB.
void TBufferedStream::WriteBuffer() {
  if (FStream->Seek(FBufStart, soBeginning) != FBufStart) throw Exception("TBufferedStream.WriteBuffer: seek failed");
  if (FStream->Write(FBuffer.data(), FBytesInBuf) != FBytesInBuf)
    throw Exception("TBufferedStream.WriteBuffer: write failed");
}

void TBufferedStream::Commit() {
  if (FDirty) {
    WriteBuffer();
    FDirty = false;
  }
}

int64_t TBufferedStream::Read(void* ABuffer, int64_t ACount) {
  auto* out = static_cast<uint8_t*>(ABuffer);
  // Clipped to the bytes left: with FSize 20000 at position 19000, asking for 4096 returns 1000.
  const int64_t count = std::min(ACount, FSize - GetPosition());
  if (count <= 0) return 0;
  // FBytesInBuf 0 marks the window as not loaded yet, as left by Seek to another window or by a
  // read that ended on a window boundary.
  if (FBytesInBuf == 0) ReadBuffer();
  int64_t left = count;
  int64_t part = std::min(left, FBufSize - FBufPos);
  std::memcpy(out, FBuffer.data() + FBufPos, size_t(part));
  while (left > part) {
    out += part;
    left -= part;
    // The dirty window must be written before FBufStart moves on, or its changes would be lost.
    if (FDirty) Commit();
    FBufStart += FBufSize;
    FBufPos = 0;
    ReadBuffer();
    part = std::min(left, FBufSize);
    std::memcpy(out, FBuffer.data(), size_t(part));
  }
  FBufPos += part;
  // Keeps FBufPos below FBufSize: a read ending exactly at the window's end moves to the next
  // window, unloaded.
  if (FBufPos >= FBufSize) {
    FBufStart += FBufSize;
    FBufPos = 0;
    FBytesInBuf = 0;
  }
  return count;
}

int64_t TBufferedStream::Write(const void* ABuffer, int64_t ACount) {
  const auto* in = static_cast<const uint8_t*>(ABuffer);
  if (ACount <= 0) return 0;
  // Read-modify-write: a window that already holds stream data is loaded first, so a partial write
  // keeps the bytes around it.
  if (FBytesInBuf == 0 && FBufStart < FSize) ReadBuffer();
  int64_t left = ACount;
  int64_t part = std::min(left, FBufSize - FBufPos);
  std::memcpy(FBuffer.data() + FBufPos, in, size_t(part));
  FDirty = true;
  while (left > part) {
    in += part;
    left -= part;
    // The first part filled the window to its end, so the whole window is written.
    FBytesInBuf = FBufSize;
    WriteBuffer();
    FBufStart += FBufSize;
    FBufPos = 0;
    FBytesInBuf = 0;
    // Only windows inside the existing data are loaded; past FSize the new window starts empty.
    if (FBufStart < FSize) ReadBuffer();
    part = std::min(left, FBufSize);
    std::memcpy(FBuffer.data(), in, size_t(part));
  }
  FBufPos += part;
  FBytesInBuf = std::max(FBytesInBuf, FBufPos);
  // Window at 16384 on a new stream, write ending at FBufPos 100: FBytesInBuf becomes 100 and
  // FSize 16484.
  FSize = std::max(FSize, FBufStart + FBytesInBuf);
  // A window filled to its end is written at once, and the next one starts empty and unloaded.
  if (FBufPos >= FBufSize) {
    WriteBuffer();
    FDirty = false;
    FBufStart += FBufSize;
    FBufPos = 0;
    FBytesInBuf = 0;
  }
  return ACount;
}

int64_t TBufferedStream::Seek(int64_t AOffset, int AOrigin) {
  int64_t offset;
  switch (AOrigin) {
    case 0: offset = AOffset; break;
    case 1: offset = GetPosition() + AOffset; break;
    case 2: offset = FSize + AOffset; break;
    default: throw Exception("TBufferedStream.Seek: invalid origin");
  }
  if (offset < 0) throw Exception("TBufferedStream.Seek: invalid origin");
  // Rounds down to a window boundary: offset 40000 gives window start 32768 and FBufPos 7232.
  const int64_t start = offset / FBufSize * FBufSize;
  // Staying inside the current window keeps its cached bytes; moving away writes a dirty window
  // first.
  if (start != FBufStart) {
    Commit();
    FBufStart = start;
    FBytesInBuf = 0;
  }
  FBufPos = offset - FBufStart;
  return offset;
}

namespace {

// File set: a TFileStream owned by its buffered stream's handle.
struct FileHandle {
  // Declared before Buffered, so the cache, which writes through File, is destroyed first.
  TOwned<TFileStream> File;
  TOwned<TBufferedStream> Buffered;
};

TImagingHandle FileOpen(const void* src, uint16_t mode) {
  auto h = std::make_unique<FileHandle>();
  // The source is a file name; the cache borrows the file stream, which the handle owns.
  h->File.reset(New<TFileStream>(*static_cast<const std::string*>(src), mode));
  h->Buffered.reset(New<TBufferedStream>(h->File.get()));
  return h.release();
}
TImagingHandle BufferOver(const void* s) {
  auto h = std::make_unique<FileHandle>();
  // File stays empty: the caller's stream is borrowed, not owned.
  h->Buffered.reset(New<TBufferedStream>(static_cast<TStream*>(const_cast<void*>(s))));
  return h.release();
}
TBufferedStream* Buf(TImagingHandle h) { return static_cast<FileHandle*>(h)->Buffered.get(); }

// Entries follow TImagingIOCallbacks: open reader, open writer, release, at end, move, position,
// read, write.
const TImagingIOCallbacks FileSet{
    [](const void* s) { return FileOpen(s, fmOpenRead | fmShareDenyWrite); },
    // Truncating the file first would lose the old picture to a failed encode: files are
    // written whole into a stream that replaces them (TImageFileFormat::SaveToFile).
    [](const void*) -> TImagingHandle { throw EImagingError("image files are saved only through SaveToFile"); },
    [](TImagingHandle h) {
      // Takes ownership so the handle is freed on every path; a null handle is ignored.
      std::unique_ptr<FileHandle> owned(static_cast<FileHandle*>(h));
      if (!owned) return;
      // Commit here, not in the destructor: a failed final write must fail the save.
      auto freeAll = Finally([&] {
        // Frees the cache before the file it writes through, even when Commit throws.
        owned->Buffered.reset();
        owned->File.reset();
      });
      // An exception from the final write leaves Release after Finally has freed both streams.
      owned->Buffered->Commit();
    },
    [](TImagingHandle h) { return Buf(h)->GetPosition() >= Buf(h)->GetSize(); },
    [](TImagingHandle h, int64_t o, int origin) { return Buf(h)->Seek(o, origin); },
    [](TImagingHandle h) { return Buf(h)->GetPosition(); },
    [](TImagingHandle h, void* b, int64_t c) { return Buf(h)->Read(b, c); },
    [](TImagingHandle h, const void* b, int64_t c) { return Buf(h)->Write(b, c); },
};

// The file set's cache over a caller's stream.
const TImagingIOCallbacks BufferedSet{
    BufferOver, BufferOver, FileSet.Release, FileSet.AtEnd, FileSet.MoveTo, FileSet.CurrentPosition, FileSet.ReadData,
    FileSet.WriteData,
};

// The handle is the caller's stream itself, so Release has nothing to free.
TStream* Str(TImagingHandle h) { return static_cast<TStream*>(h); }
const TImagingIOCallbacks StreamSet{
    [](const void* s) { return TImagingHandle(const_cast<void*>(s)); },
    [](const void* s) { return TImagingHandle(const_cast<void*>(s)); },
    [](TImagingHandle) {},
    [](TImagingHandle h) { return Str(h)->GetPosition() >= Str(h)->GetSize(); },
    [](TImagingHandle h, int64_t o, int origin) {
      // An unknown origin leaves the stream where it is and reports that position.
      if (origin < 0 || origin > 2) return Str(h)->GetPosition();
      return Str(h)->Seek(o, TSeekOrigin(origin));
    },
    [](TImagingHandle h) { return Str(h)->GetPosition(); },
    [](TImagingHandle h, void* b, int64_t c) { return Str(h)->Read(b, c); },
    [](TImagingHandle h, const void* b, int64_t c) { return Str(h)->Write(b, c); },
};

TMemoryBlockRec* Mem(TImagingHandle h) { return static_cast<TMemoryBlockRec*>(h); }
const TImagingIOCallbacks MemorySet{
    [](const void* s) { return TImagingHandle(const_cast<void*>(s)); },
    [](const void* s) { return TImagingHandle(const_cast<void*>(s)); },
    [](TImagingHandle) {},
    [](TImagingHandle h) { return Mem(h)->Position >= Mem(h)->Size; },
    [](TImagingHandle h, int64_t o, int origin) {
      // With Size 100, seeking 150 from the start gives 100, and -10 from the end gives 90.
      TMemoryBlockRec* m = Mem(h);
      int64_t p = m->Position;
      if (origin == 0) p = o;
      else if (origin == 1) p = m->Position + o;
      else if (origin == 2) p = m->Size + o;
      // Positions stay inside the block so that reads and writes never leave it.
      m->Position = std::clamp<int64_t>(p, 0, m->Size);
      return m->Position;
    },
    [](TImagingHandle h) { return Mem(h)->Position; },
    [](TImagingHandle h, void* b, int64_t c) {
      TMemoryBlockRec* m = Mem(h);
      // Short at the block's end and never negative: at Position 95 of 100, a request for 10
      // copies 5.
      const int64_t n = std::max<int64_t>(0, std::min(c, m->Size - m->Position));
      if (n) std::memcpy(b, static_cast<uint8_t*>(m->Data) + m->Position, size_t(n));
      m->Position += n;
      return n;
    },
    [](TImagingHandle h, const void* b, int64_t c) {
      TMemoryBlockRec* m = Mem(h);
      // Writes never grow the block; the count returned tells the caller how much fitted.
      const int64_t n = std::max<int64_t>(0, std::min(c, m->Size - m->Position));
      if (n) std::memcpy(static_cast<uint8_t*>(m->Data) + m->Position, b, size_t(n));
      m->Position += n;
      return n;
    },
};

}  // namespace

// The exported tables are copies of the set tables defined above.
const TImagingIOCallbacks FileIO = FileSet;
const TImagingIOCallbacks BufferedStreamIO = BufferedSet;
const TImagingIOCallbacks StreamIO = StreamSet;
const TImagingIOCallbacks MemoryIO = MemorySet;

int64_t TImagingIO::Remaining() const {
  const int64_t pos = Position();
  // Measured by seeking to the end and back; through the cache this can write a dirty window.
  const int64_t end = Seek(0, 2);
  Seek(pos, 0);
  // A position past the end gives 0 rather than a negative count.
  return std::max<int64_t>(0, end - pos);
}

void TImagingIO::ReadExact(void* ABuffer, int64_t ACount) const {
  // A count of zero or less does nothing; a short transfer becomes EImagingError so codecs can
  // treat it as a failed load.
  if (ACount > 0 && Read(ABuffer, ACount) != ACount) throw EImagingError("unexpected end of image data");
}

void TImagingIO::WriteExact(const void* ABuffer, int64_t ACount) const {
  if (ACount > 0 && Write(ABuffer, ACount) != ACount) throw EImagingError("image data could not be written completely");
}

}  // namespace quorvel
