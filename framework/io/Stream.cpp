/*
 * Implements the stream classes. TStream's ReadBuffer, WriteBuffer and CopyFrom loop over the
 * virtual Read, Write and Seek that each subclass supplies. The memory streams keep a block
 * together with its size, capacity and position, and TBytesStream backs its block with a vector
 * until some other block is adopted. TFileStream wraps a POSIX descriptor and uses flock for
 * sharing. Memory streams save to disk through TFile::Replace, and Realloc and GrowCapacity are
 * the hooks through which TBytesStream changes how TMemoryStream allocates.
 */
#include "framework/io/Stream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <typeinfo>

#include "framework/io/Path.h"

namespace quorvel {

namespace {

constexpr int64_t kDefaultCopyBlock = 1 << 20;
constexpr int64_t kMemoryDelta = 8192;  // TMemoryStream capacity granularity

std::string SystemErrorText(int code) {
  char buf[256];
  // GNU strerror_r may answer a static string instead of filling buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return text ? text : "Unknown error";
}

}  // namespace

// ---- TStream ----

int64_t TStream::GetSize() {
  // Finds the size by seeking to the end and then back to the saved position, so any stream that
  // supports soEnd gets a size at the cost of three seeks.
  const int64_t pos = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream does not support resizing"); }

// Read may return fewer bytes than asked, so this loops. A zero or negative return before count is
// reached means the data ran out, and that is raised instead of being returned.
void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count < 0) throw EReadError("Stream read error");
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const int64_t n = Read(p, count);
    if (n <= 0) throw EReadError("Stream read error");
    p += n;
    count -= n;
  }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count < 0) throw EWriteError("Stream write error");
  auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    const int64_t n = Write(p, count);
    if (n <= 0) throw EWriteError("Stream write error");
    p += n;
    count -= n;
  }
}

int64_t TStream::CopyFrom(TStream* source, int64_t count, int64_t bufferSize) {
  if (!source) throw EArgumentNilException("Source");
  // A count of zero or less copies the whole source from its start: the source is rewound and its
  // full size is taken.
  if (count <= 0) {
    source->SetPosition(0);
    count = source->GetSize();
  }
  if (count == 0) return 0;
  if (bufferSize <= 0) bufferSize = kDefaultCopyBlock;
  // The buffer never exceeds count. A 100-byte copy with the default block allocates 100 bytes,
  // while a 3 MiB copy uses one 1 MiB buffer three times.
  const int64_t block = std::min(bufferSize, count);
  std::unique_ptr<uint8_t[]> buf(new uint8_t[static_cast<size_t>(block)]);
  int64_t left = count;
  while (left > 0) {
    const int64_t n = std::min(left, block);
    source->ReadBuffer(buf.get(), n);
    WriteBuffer(buf.get(), n);
    left -= n;
  }
  return count;
}

int64_t TStream::ResolveSeek(int64_t offset, TSeekOrigin origin, int64_t position, int64_t size) {
  int64_t base = 0;
  switch (origin) {
    case soBeginning: base = 0; break;
    case soCurrent: base = position; break;
    case soEnd: base = size; break;
    default: throw EStreamError("Invalid seek origin");
  }
  // The overflow test comes before the addition. The result may lie past size, which is allowed,
  // but never below zero: soEnd with offset -10 and size 4 gives -6 and raises.
  if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) || base + offset < 0)
    throw EStreamError("Invalid stream position");
  return base + offset;
}

// ---- TCustomMemoryStream ----

void TCustomMemoryStream::SetPointer(void* memory, int64_t size) {
  // Only the block and size change; position and capacity are left to the caller.
  FMemory = memory;
  FSize = size;
}

int64_t TCustomMemoryStream::Read(void* buffer, int64_t count) {
  // At or past the end this returns 0, which ReadBuffer turns into EReadError.
  if (count <= 0 || FPosition >= FSize) return 0;
  const int64_t n = std::min(count, FSize - FPosition);
  std::memcpy(buffer, static_cast<uint8_t*>(FMemory) + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  FPosition = ResolveSeek(offset, origin, FPosition, FSize);
  return FPosition;
}

void TCustomMemoryStream::SaveToStream(TStream* stream) {
  if (!stream) throw EArgumentNilException("Stream");
  if (FSize > 0) stream->WriteBuffer(FMemory, FSize);
}

void TCustomMemoryStream::SaveToFile(const std::string& fileName) {
  TFile::Replace(fileName, [&](TStream* AStream) { SaveToStream(AStream); });
}

// ---- TMemoryStream ----

TMemoryStream::~TMemoryStream() { std::free(FMemory); }

// Takes newCapacity by reference so the caller learns the capacity actually chosen. Requests are
// rounded up to a multiple of kMemoryDelta unless they equal FSize; for example, 10000 becomes
// 16384. Zero frees the block and answers null.
void* TMemoryStream::Realloc(int64_t& newCapacity) {
  if (newCapacity > 0 && newCapacity != FSize)
    newCapacity = (newCapacity + (kMemoryDelta - 1)) & ~(kMemoryDelta - 1);
  if (newCapacity == FCapacity) return FMemory;
  if (newCapacity == 0) {
    std::free(FMemory);
    return nullptr;
  }
  if (static_cast<uint64_t>(newCapacity) > std::numeric_limits<size_t>::max())
    throw EStreamError("Out of memory while expanding memory stream");
  void* p = std::realloc(FMemory, static_cast<size_t>(newCapacity));
  if (!p) throw EStreamError("Out of memory while expanding memory stream");
  return p;
}

// For example, at capacity 16384 a need of 16385 yields 24576, which Realloc leaves as it is
// because it is already a multiple of 8192.
int64_t TMemoryStream::GrowCapacity(int64_t needed) const {
  // Geometric growth keeps appends amortised O(1).
  return std::max(needed, FCapacity + FCapacity / 2);
}

void TMemoryStream::SetCapacity(int64_t newCapacity) {
  if (newCapacity < 0) throw EStreamError("Invalid stream size");
  // Capacity is never allowed below the current size, so no stored byte is lost.
  if (newCapacity < FSize) newCapacity = FSize;
  FMemory = Realloc(newCapacity);
  FCapacity = newCapacity;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EStreamError("Invalid stream size");
  const int64_t oldSize = FSize;
  if (newSize > FCapacity) {
    int64_t cap = newSize;
    FMemory = Realloc(cap);
    FCapacity = cap;
  } else if (newSize < oldSize) {
    // Shrinking hands memory back like the run-time does.
    int64_t cap = newSize;
    // FSize is set first so that Realloc sees newCapacity == FSize and keeps the capacity exact
    // instead of rounding it up.
    FSize = newSize;
    FMemory = Realloc(cap);
    FCapacity = cap;
  }
  // Newly exposed bytes are zeroed, so growing never reveals old memory.
  if (newSize > oldSize)
    std::memset(static_cast<uint8_t*>(FMemory) + oldSize, 0, static_cast<size_t>(newSize - oldSize));
  FSize = newSize;
  if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::Clear() {
  int64_t zero = 0;
  FSize = 0;
  FPosition = 0;
  FMemory = Realloc(zero);
  FCapacity = 0;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Guards FPosition + count against overflow before the end position is computed.
  if (FPosition > std::numeric_limits<int64_t>::max() - count)
    throw EWriteError("Stream write error");
  const int64_t end = FPosition + count;
  if (end > FSize) {
    if (end > FCapacity) {
      int64_t cap = GrowCapacity(end);
      FMemory = Realloc(cap);
      FCapacity = cap;
    }
    if (FPosition > FSize)  // a seek past the end leaves a zero-filled gap
      std::memset(static_cast<uint8_t*>(FMemory) + FSize, 0, static_cast<size_t>(FPosition - FSize));
    FSize = end;
  }
  std::memcpy(static_cast<uint8_t*>(FMemory) + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

// Takes ownership of block, which is later released with free/realloc, so it must come from
// malloc-family allocation. FSize is set to zero first so that Realloc takes its exact-size path
// and frees the current block. The position ends up at the end of the adopted data.
void TMemoryStream::Adopt(void* block, int64_t size, int64_t capacity) noexcept {
  int64_t zero = 0;
  FSize = 0;
  FMemory = Realloc(zero);  // frees: cannot throw
  FMemory = block;
  FCapacity = capacity;
  FSize = size;
  FPosition = size;
}

TMemoryStream* TMemoryStream::PlainMemory(TStream* stream) noexcept {
  if (!stream) return nullptr;
  const std::type_info& kind = typeid(*stream);
  // Matches the exact dynamic type only; any subclass of either class answers nullptr.
  if (kind == typeid(TMemoryStream) || kind == typeid(TBytesStream)) return static_cast<TMemoryStream*>(stream);
  return nullptr;
}

void TMemoryStream::LoadFromStream(TStream* stream) {
  if (!stream) throw EArgumentNilException("Stream");
  // Rewinds the source and sizes this stream to match before reading it whole; this stream's
  // position is left at 0.
  stream->SetPosition(0);
  const int64_t count = stream->GetSize();
  SetSize(count);
  FPosition = 0;
  if (count > 0) stream->ReadBuffer(FMemory, count);
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  // fmShareDenyWrite takes a shared flock, which conflicts with writers that lock exclusively.
  TFileStream fs(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&fs);
}

// ---- TBytesStream ----

TBytesStream::TBytesStream(TBytes bytes) : FBytes(std::move(bytes)) {
  FCapacity = static_cast<int64_t>(FBytes.size());
  // The stream starts over the vector's bytes with capacity equal to size. An empty vector gives a
  // null block.
  SetPointer(FBytes.empty() ? nullptr : FBytes.data(), FCapacity);
}

TBytesStream::~TBytesStream() {
  // While the vector owns the block, FMemory is cleared so the base destructor's free never
  // touches vector storage.
  if (!FAdopted) FMemory = nullptr;  // the vector owns the block
}

const TBytes& TBytesStream::GetBytes() const {
  // Copies an adopted block into the vector and frees it, after which the stream works on the
  // vector again.
  if (FAdopted && FSize > 0) {
    // Only a stream that was written to holds an adopted block, so it is not a const object.
    auto* self = const_cast<TBytesStream*>(this);
    const auto* p = static_cast<const uint8_t*>(FMemory);
    self->FBytes.assign(p, p + FSize);
    std::free(self->FMemory);
    self->FMemory = self->FBytes.data();
    self->FCapacity = FSize;
    self->FAdopted = false;
  }
  return FBytes;
}

void TBytesStream::Adopt(void* block, int64_t size, int64_t capacity) noexcept {
  // On the first adoption the vector is emptied and FMemory is nulled, so the base Adopt finds
  // nothing to free and never passes vector storage to free.
  if (!FAdopted) {
    TBytes().swap(FBytes);
    FMemory = nullptr;
    FCapacity = 0;
    FAdopted = true;
  }
  TMemoryStream::Adopt(block, size, capacity);
}

void* TBytesStream::Realloc(int64_t& newCapacity) {
  if (FAdopted) return TMemoryStream::Realloc(newCapacity);
  // Exact: the vector's length is the stream's size; std::vector grows its own capacity
  // geometrically, so appends stay amortised O(1).
  FBytes.resize(static_cast<size_t>(newCapacity));
  return FBytes.empty() ? nullptr : FBytes.data();
}

int64_t TBytesStream::GrowCapacity(int64_t needed) const {
  // A vector-backed stream asks for exactly what it needs, because the vector does its own
  // geometric growth.
  return FAdopted ? TMemoryStream::GrowCapacity(needed) : needed;
}

// ---- TFileStream ----

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : TFileStream(fileName, mode, 0666) {}

TFileStream::TFileStream(const std::string& fileName, uint16_t mode, uint32_t rights)
    : FFileName(fileName) {
  const std::string path = TPath::ToPosix(fileName);
  // fmCreate counts only when all of its bits are set.
  const bool create = (mode & fmCreate) == fmCreate;
  int flags = O_CLOEXEC;
  if (create) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
    if (mode & fmExclusive) flags |= O_EXCL;
  } else {
    // The low two bits choose access; any value other than fmOpenRead or fmOpenWrite opens
    // read-write.
    switch (mode & 3) {
      case fmOpenRead: flags |= O_RDONLY; break;
      case fmOpenWrite: flags |= O_WRONLY; break;
      default: flags |= O_RDWR; break;
    }
  }
  // Closes any open handle, then raises EFCreateError when creating and EFOpenError otherwise,
  // naming the caller's fileName rather than the converted path.
  auto fail = [&](int err) {
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
    const std::string text = SystemErrorText(err);
    if (create) throw EFCreateError("Cannot create file \"" + fileName + "\". " + text);
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + text);
  };
  // An empty path is reported as "no such file".
  if (path.empty()) fail(ENOENT);
  do {
    FHandle = ::open(path.c_str(), flags, static_cast<mode_t>(rights));
  } while (FHandle < 0 && errno == EINTR);
  if (FHandle < 0) fail(errno);
  // A directory opens read-only on Linux and then fails every read.
  struct stat st {};
  if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) fail(EISDIR);
  // fmShareExclusive and fmShareDenyRead both take an exclusive flock, and fmShareDenyWrite takes
  // a shared one. LOCK_NB makes a conflicting lock fail at once instead of waiting. The locks are
  // advisory and affect only other flock users.
  const uint16_t share = mode & 0x00F0;
  int lock = 0;
  if (share == fmShareExclusive || share == fmShareDenyRead) lock = LOCK_EX;
  else if (share == fmShareDenyWrite) lock = LOCK_SH;
  if (lock != 0 && ::flock(FHandle, lock | LOCK_NB) != 0) fail(errno);
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    // Each call is capped at 1 GiB. A short count goes back to the caller, EINTR is retried, and 0
    // means end of file.
    const ssize_t n = ::read(FHandle, buffer, static_cast<size_t>(std::min<int64_t>(count, 1 << 30)));
    if (n >= 0) return n;
    if (errno != EINTR) throw EReadError("Stream read error: " + SystemErrorText(errno));
  }
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    const ssize_t n = ::write(FHandle, buffer, static_cast<size_t>(std::min<int64_t>(count, 1 << 30)));
    if (n >= 0) return n;
    if (errno != EINTR) throw EWriteError("Stream write error: " + SystemErrorText(errno));
  }
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = SEEK_SET;
  switch (origin) {
    case soBeginning: whence = SEEK_SET; break;
    case soCurrent: whence = SEEK_CUR; break;
    case soEnd: whence = SEEK_END; break;
    default: throw EStreamError("Invalid seek origin");
  }
  // lseek accepts positions past the end of the file; negative results fail and are raised.
  const off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  if (r < 0) throw EStreamError("Invalid stream position: " + SystemErrorText(errno));
  return r;
}

int64_t TFileStream::GetSize() {
  struct stat st {};
  // Reads the size from fstat, so the current position is not disturbed.
  if (::fstat(FHandle, &st) != 0) throw EStreamError(SystemErrorText(errno));
  return st.st_size;
}

void TFileStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EStreamError("Invalid stream size");
  // ftruncate cuts the file or extends it with zeros; afterwards the position is pulled back if it
  // now lies beyond the end.
  if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0)
    throw EStreamError("Cannot change the size of \"" + FFileName + "\". " + SystemErrorText(errno));
  if (GetPosition() > newSize) Seek(newSize, soBeginning);
}

}  // namespace quorvel
