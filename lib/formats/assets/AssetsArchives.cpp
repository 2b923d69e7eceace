#include "lib/formats/assets/AssetsArchives.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "framework/io/Path.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Monitor.h"
#include "framework/rtl/SysUtils.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/formats/assets/UtilsZip.h"

namespace quorvel {

namespace {

constexpr int64_t CopyBlock = 1 << 20;

// ACount bytes (all that is left when negative) from ASource's position to ADest's.
void CopyStream(TStream* ASource, TStream* ADest, int64_t ACount = -1) {
  if (ACount < 0) ACount = ASource->GetSize() - ASource->GetPosition();
  TBytes block(static_cast<size_t>(std::min(ACount, CopyBlock)));
  while (ACount > 0) {
    const int64_t n = std::min<int64_t>(ACount, static_cast<int64_t>(block.size()));
    ASource->ReadBuffer(block.data(), n);
    ADest->WriteBuffer(block.data(), n);
    ACount -= n;
  }
}

[[noreturn]] void RaisePackageFile(const std::string& AName, bool ACreate, int AError) {
  const std::string text = std::generic_category().message(AError);
  if (ACreate) throw EFCreateError("Cannot create file \"" + AName + "\". " + text);
  throw EFOpenError("Cannot open file \"" + AName + "\". " + text);
}

// The package files this thread holds locked, by device and inode: shared and exclusive holds.
// A lock this thread asks for against one of its own would wait forever (a handler that saves
// or loads a package file while an update of it runs further out): it is refused instead.
thread_local std::map<std::pair<uint64_t, uint64_t>, std::pair<int, int>> HeldLocks;

void NoteLock(uint64_t ADevice, uint64_t AInode, int AOperation, int AStep) {
  auto& [shared, exclusive] = HeldLocks[{ADevice, AInode}];
  (AOperation == LOCK_EX ? exclusive : shared) += AStep;
  if (shared <= 0 && exclusive <= 0) HeldLocks.erase({ADevice, AInode});
}

// AName opened with AFlags and locked with AOperation (LOCK_SH, LOCK_EX), -1 when AFlags do
// not create it and it is missing. The lock is on the file itself: package updates change it
// where it lies, but a save may still replace it whole (a package copied over it, which takes
// this lock too), and a lock on a replaced file excludes nobody who opens the new one. So once
// locked, the name must still lead to the locked file, else the new file is opened and locked.
int OpenLocked(const std::string& AName, int AFlags, int AOperation) {
  for (;;) {
    int fd;
    do fd = ::open(AName.c_str(), AFlags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == ENOENT && !(AFlags & O_CREAT)) return -1;
      RaisePackageFile(AName, AFlags & O_CREAT, errno);
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0) {
      const int error = errno;
      ::close(fd);
      RaisePackageFile(AName, false, error);
    }
    if (const auto mine = HeldLocks.find({uint64_t(held.st_dev), uint64_t(held.st_ino)});
        mine != HeldLocks.end() && (mine->second.second > 0 || AOperation == LOCK_EX)) {
      ::close(fd);
      throw EFOpenError("Cannot open file \"" + AName + "\". An operation on its package runs further out");
    }
    int locked;
    do locked = ::flock(fd, AOperation);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      const int error = errno;
      ::close(fd);
      RaisePackageFile(AName, false, error);
    }
    if (::stat(AName.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      NoteLock(uint64_t(held.st_dev), uint64_t(held.st_ino), AOperation, 1);
      return fd;
    }
    ::close(fd);  // replaced or removed while waiting for the lock
  }
}

// A package saved over AFilename replaces it only while no process uses the package there
// (see OpenLocked). AWrite writes the content (and lets go of any lock it takes) before that
// lock is taken, so no process ever waits for one package's lock while holding another's.
void SavePackageFile(const std::string& AFilename, const std::function<void(TStream*)>& AWrite) {
  int held = -1;
  auto release = Finally([&] {
    if (held < 0) return;
    struct stat st {};
    if (::fstat(held, &st) == 0) NoteLock(uint64_t(st.st_dev), uint64_t(st.st_ino), LOCK_EX, -1);
    ::close(held);
  });
  TFile::Replace(AFilename, [&](TStream* ADest) {
    try {
      AWrite(ADest);
    } catch (const Exception& e) {
      // The archive's writer wraps the stream's error, which knows no file: the one saved is named.
      constexpr std::string_view stream = "Stream write error: ";
      const std::string& reason = e.Message();
      const size_t at = reason.find(stream);
      if (at == std::string::npos) throw;
      throw EWriteError("Cannot write file \"" + AFilename + "\". " + reason.substr(at + stream.size()));
    }
    held = OpenLocked(TPath::ToPosix(AFilename), O_RDONLY, LOCK_EX);
  });
}

}  // namespace

// The package file of a file reference: a stream over the file while it is locked, opened
// for reading under a shared lock, read-write under an exclusive one. Between operations it
// stays open without a lock (the archive held is checked again at the next lock).
class TPackageFileLock : public TStream {
public:
  explicit TPackageFileLock(std::string AName) : FName(std::move(AName)) {}
  ~TPackageFileLock() override { CloseFile(); }

  // AExclusive: read-write, created when missing. A shared lock held before is let go first
  // (a lock cannot be raised in place without letting others in), so the caller reads what
  // the file holds after this returns.
  void Lock(bool AExclusive) {
    if (FLocked && FExclusive == AExclusive) return;
    CloseFile();
    FHandle = OpenLocked(FName, AExclusive ? O_RDWR | O_CREAT : O_RDONLY, AExclusive ? LOCK_EX : LOCK_SH);
    if (FHandle < 0) {  // a package yet to be made: see the exclusive lock
      Lock(true);
      return;
    }
    FLocked = true;
    FExclusive = AExclusive;
    FPosition = 0;
    struct stat st {};
    ::fstat(FHandle, &st);
    FDevice = uint64_t(st.st_dev);
    FInode = uint64_t(st.st_ino);
  }
  // The writes reach the disk before the lock goes; the first time for a file, its folder too
  // (the file may be new, and its name reaches the disk only with its folder).
  void Sync() {
    if (!FWritten) return;
    AnnounceWriteStep({"sync", FName});
    if (::fsync(FHandle) != 0) RaiseWrite(errno);
    FWritten = false;
    if (FFolderSynced == std::pair(FDevice, FInode)) return;
    const std::string folder = TPath::GetDirectoryName(FName);
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) RaiseWrite(errno);
    AnnounceWriteStep({"sync folder", folder.empty() ? "." : folder});
    const bool synced = ::fsync(dir) == 0;
    const int error = errno;
    ::close(dir);
    if (!synced) RaiseWrite(error);
    FFolderSynced = {FDevice, FInode};
  }
  void Unlock() {
    if (FLocked) {
      ::flock(FHandle, LOCK_UN);
      NoteLock(FDevice, FInode, FExclusive ? LOCK_EX : LOCK_SH, -1);
    }
    FLocked = false;
  }
  bool IsLocked() const { return FLocked; }
  bool IsExclusive() const { return FLocked && FExclusive; }
  uint64_t Device() const { return FDevice; }
  uint64_t Inode() const { return FInode; }

  int64_t Read(void* ABuffer, int64_t ACount) override {
    if (ACount <= 0) return 0;
    for (;;) {
      const ssize_t n = ::pread(Handle(), ABuffer, size_t(std::min<int64_t>(ACount, 1 << 30)), off_t(FPosition));
      if (n >= 0) {
        FPosition += n;
        return n;
      }
      if (errno != EINTR) throw EReadError("Stream read error: " + std::generic_category().message(errno));
    }
  }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    if (ACount <= 0) return 0;
    if (!IsExclusive()) throw EWriteError("Stream write error: \"" + FName + "\" is not locked for writing");
    // Past the file size limit a write would be cut short, and the next one would end the
    // process: refused whole instead.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        uint64_t(FPosition) + uint64_t(ACount) > uint64_t(limit.rlim_cur))
      RaiseWrite(EFBIG);
    AnnounceWriteStep({"write", FName, FPosition, ABuffer, ACount});
    FWritten = true;
    for (;;) {
      const ssize_t n = ::pwrite(FHandle, ABuffer, size_t(std::min<int64_t>(ACount, 1 << 30)), off_t(FPosition));
      if (n >= 0) {
        FPosition += n;
        return n;
      }
      if (errno != EINTR) RaiseWrite(errno);
    }
  }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    const int64_t at = ResolveSeek(AOffset, AOrigin, FPosition, AOrigin == soEnd ? GetSize() : 0);
    if (at < 0) throw EStreamError("Invalid stream position");
    return FPosition = at;
  }
  int64_t GetSize() override {
    struct stat st {};
    if (FHandle >= 0 ? ::fstat(FHandle, &st) != 0 : ::stat(FName.c_str(), &st) != 0)
      throw EStreamError(std::generic_category().message(errno));
    return st.st_size;
  }
  void SetSize(int64_t ASize) override {
    if (!IsExclusive()) throw EWriteError("Stream write error: \"" + FName + "\" is not locked for writing");
    AnnounceWriteStep({"size", FName, ASize});
    FWritten = true;
    if (ASize < 0 || ::ftruncate(FHandle, off_t(ASize)) != 0)
      throw EStreamError("Cannot change the size of \"" + FName + "\". " + std::generic_category().message(errno));
    FPosition = std::min(FPosition, ASize);
  }

private:
  [[noreturn]] void RaiseWrite(int AError) const {
    throw EWriteError("Cannot write file \"" + FName + "\". " + std::generic_category().message(AError));
  }
  int Handle() const {
    if (FHandle < 0) throw EReadError("Stream read error: \"" + FName + "\" is not open");
    return FHandle;
  }
  void CloseFile() {
    if (FLocked) NoteLock(FDevice, FInode, FExclusive ? LOCK_EX : LOCK_SH, -1);
    if (FHandle >= 0) ::close(FHandle);  // which lets its lock go
    FHandle = -1;
    FLocked = false;
    FWritten = false;
  }

  std::string FName;
  int FHandle = -1;
  bool FLocked = false, FExclusive = false, FWritten = false;
  int64_t FPosition = 0;
  uint64_t FDevice = 0, FInode = 0;
  std::pair<uint64_t, uint64_t> FFolderSynced{0, 0};  // the file whose folder was synced
};

// ---------------------------------------------------------------------------------------
// TQuorvelArchiveReference

TQuorvelArchiveReference::TQuorvelArchiveReference(TQuorvelAssetsManager* AMngr, TQuorvelArchiveReferences* ARegistry,
                                                   std::string AId)
    : FManager(AMngr), FRegistry(ARegistry), FId(std::move(AId)) {}

TQuorvelArchiveReference::~TQuorvelArchiveReference() { FreeArchive(); }

void TQuorvelArchiveReference::FreeArchive() {
  if (!FArchive) return;
  Quietly("archive reference: closing", [&] { FArchive->Close(); });
  FreeQuietlyAndNil(FArchive, "archive");
}

bool TQuorvelArchiveReference::GetIsOpened() const {
  TMonitorGuard lock(this);
  // Between operations the archive is only kept for the next one (see Close).
  return FOpenCount > 0 && FArchive && FArchive->GetMode() != zmClosed;
}

void TQuorvelArchiveReference::IncRef() { ++FRefCount; }

void TQuorvelArchiveReference::DecRef() {
  if (FRegistry) {
    FRegistry->Release(this);
    return;
  }
  --FRefCount;
}

void TQuorvelArchiveReference::Open() { ++FOpenCount; }

void TQuorvelArchiveReference::OpenForUpdate() {
  TMonitorGuard lock(this);
  FOpenForUpdate = true;
  auto reset = Finally([&] { FOpenForUpdate = false; });
  Open();
}

void TQuorvelArchiveReference::Close() {
  TMonitorGuard lock(this);
  // Inside an outer Open (a session of several operations) the archive stays open: its
  // directory is written once, when the outermost Close comes.
  if (--FOpenCount > 0) return;
  FOpenCount = 0;
  if (!FArchive || !WritesAtClose()) return;
  // The changes are written (the file or stream is a complete archive again), but the
  // archive stays read: the next operation then starts from the directory held here instead
  // of reading and checking the whole archive again, unless the stream changed meanwhile.
  try {
    FArchive->Flush();
  } catch (...) {
    FreeQuietlyAndNil(FArchive, "archive");
    // What the write lost, the packages still hold: their next write stores them whole.
    bool kept = false;
    const std::vector<std::string> deleted = std::exchange(FUnwrittenDeletes, {});
    for (int32_t i = 0; FManager && i < FManager->PackageCount(); ++i) {
      TQuorvelAssetsPackage* package = FManager->GetPackage(i);
      if (!package->HasArchive() || package->GetArchive() != this) continue;
      package->ChangesLost(deleted);
      kept = FChangesLost = true;
    }
    if (!kept) throw;
    try {
      throw;
    } catch (Exception& e) {
      e.SetMessage(e.Message() + " The changes are kept in the package and written whole with its next write.");
      throw;
    }
  }
  FUnwrittenDeletes.clear();
}

void TQuorvelArchiveReference::WriteLostChanges() {
  if (!FChangesLost || FWritingLost || !FManager) return;
  FWritingLost = true;
  auto done = Finally([&] { FWritingLost = false; });
  FChangesLost = false;
  try {
    for (int32_t i = 0; i < FManager->PackageCount(); ++i) {
      TQuorvelAssetsPackage* package = FManager->GetPackage(i);
      if (package->IsUnwritten() && package->HasArchive() && package->GetArchive() == this) StoreGroups(package);
    }
  } catch (...) {
    FChangesLost = true;
    throw;
  }
}

bool TQuorvelArchiveReference::HeldArchiveIsCurrent() const {
  return FArchive && FArchive->GetMode() != zmClosed && FArchive->IsCurrent();
}

void TQuorvelArchiveReference::CloseArchive() {
  TMonitorGuard lock(this);
  if (FArchive) FArchive->Close();
  --FOpenCount;
}

bool TQuorvelArchiveReference::FileExists(const std::string& AFile) {
  TMonitorGuard lock(this);
  Open();
  auto close = Finally([&] { Close(); });
  return FArchive && FArchive->Contains(AFile);
}

void TQuorvelArchiveReference::AddFromStream(TStream* AStream, const std::string& APath) {
  TMonitorGuard lock(this);
  CheckWritable();
  OpenForUpdate();
  bool closed = false;
  auto close = Finally([&] {
    if (!closed) Quietly("archive reference: closing after a failed add", [&] { Close(); });
  });
  BeginUpdate();
  WriteLostChanges();
  FArchive->Add(AStream, APath, zcDeflate);
  closed = true;
  Close();  // a failing write is the caller's error
}

void TQuorvelArchiveReference::ReadToStream(const std::string& APath, TStream* AStream, TZipHeader& AHeader) {
  if (!AStream) return;
  TMonitorGuard lock(this);
  Open();
  auto close = Finally([&] { Quietly("archive reference: closing after a read", [&] { Close(); }); });
  AHeader = TZipHeader();
  TStream* data = nullptr;
  FArchive->Read(APath, data, AHeader);
  TOwned<TStream> owned(data);
  data->SetPosition(0);
  CopyStream(data, AStream, data->GetSize());
  AStream->SetPosition(0);
}

void TQuorvelArchiveReference::DeleteFile(const std::string& AFile) {
  TMonitorGuard lock(this);
  Open();
  bool closed = false;
  auto close = Finally([&] {
    if (!closed) Quietly("archive reference: closing after a failed delete", [&] { Close(); });
  });
  if (FArchive && FArchive->Contains(AFile)) {
    CheckWritable();
    BeginUpdate();  // the entry may have gone meanwhile: deleting it is then nothing
    WriteLostChanges();
    if (FArchive->Contains(AFile)) FUnwrittenDeletes.push_back(AFile);
    DeleteZipEntry(FArchive, AFile);
  }
  closed = true;
  Close();
}

std::vector<std::string> TQuorvelArchiveReference::GetFileNames() {
  TMonitorGuard lock(this);
  Open();
  auto close = Finally([&] { Quietly("archive reference: closing after listing", [&] { Close(); }); });
  return FArchive ? FArchive->GetFileNames() : std::vector<std::string>();
}

void TQuorvelArchiveReference::StoreGroups(TQuorvelAssetsPackage* APckg) {
  if (!APckg) return;
  TMonitorGuard lock(this);
  // Assets freed before: their entries go first, so that an asset stored again keeps its own.
  const std::vector<std::string> dropped = APckg->GetDroppedEntries();
  InUpdateSession(this, [&] {
    for (const std::string& name : dropped) DeleteFile(name);
    for (int32_t i = 0; i < APckg->GroupCount(); ++i) APckg->GetGroups()->Group(i)->StoreToArchive(this);
  });
  // A copy for a save elsewhere leaves the package's own archive holding them.
  if (APckg->HasArchive() && APckg->GetArchive() == this) APckg->DroppedEntriesGone();
}

void TQuorvelArchiveReference::SaveToFile(TQuorvelAssetsPackage* APckg, const std::string&) { StoreGroups(APckg); }

void TQuorvelArchiveReference::SaveToStream(TQuorvelAssetsPackage* APckg, TStream*) { StoreGroups(APckg); }

// ---------------------------------------------------------------------------------------
// TQuorvelFileArchiveReference

TQuorvelFileArchiveReference::~TQuorvelFileArchiveReference() {
  FreeArchive();
  FreeQuietlyAndNil(FStream, "archive file");
}

TStream* TQuorvelFileArchiveReference::GetStream() const { return FStream; }

bool TQuorvelFileArchiveReference::IsReadOnlyFile() const {
  return TFile::Exists(FId) && ::access(FId.c_str(), W_OK) != 0;
}

void TQuorvelFileArchiveReference::CheckWritable() const {
  if (IsReadOnlyFile())
    throw Exception(Format("Cannot write package \"%s\": the file is read only", {FId}));
}

void TQuorvelFileArchiveReference::ReadArchive() {
  // A change by another process moves entries without changing the file's size or the end
  // record: only the whole directory, compared, tells that the one held is still the file's.
  if (FArchive && FArchive->GetMode() != zmClosed && FArchiveDevice == FStream->Device() &&
      FArchiveInode == FStream->Inode() && (FArchive->GetMode() != zmRead || !FStream->IsExclusive()) &&
      FArchive->IsCurrent())
    return;
  FreeArchive();  // nothing of it is unwritten: changes are written before the lock goes
  FArchive = New<TZipFile>();
  // Under a shared lock nothing may be written, not even the end record of an empty file.
  const bool reading = IsReadOnlyFile() || (!FStream->IsExclusive() && FStream->GetSize() == 0);
  FArchive->Open(FStream, reading ? zmRead : zmReadWrite);
  // An update is written so that a crash or a power cut at any moment leaves the package as it
  // was or as changed; a rewrite goes beside the file and is renamed over it, under the lock
  // held on the file it replaces.
  FArchive->SetDurable([this] { FStream->Sync(); }, [this](const std::function<void(TStream*)>& AWrite) {
    // The new file goes beside the file itself (a link is saved through to its target).
    char* real = ::realpath(FId.c_str(), nullptr);
    const std::string target = real ? real : FId;
    std::free(real);
    const std::string folder = TPath::GetDirectoryName(target);
    if (::faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
    TFile::Replace(FId, AWrite);
    return true;
  });
  FArchiveDevice = FStream->Device();
  FArchiveInode = FStream->Inode();
}

void TQuorvelFileArchiveReference::Open() {
  TQuorvelArchiveReference::Open();
  TMonitorGuard lock(this);
  if (FOpenCount > 1 && FStream && FStream->IsLocked() && FArchive && FArchive->GetMode() != zmClosed)
    return;  // inside a session
  try {
    if (!FStream) FStream = New<TPackageFileLock>(FId);
    // A package file yet to be made is made, as an empty archive, under the exclusive lock.
    FStream->Lock(!IsReadOnlyFile() && (FOpenForUpdate || !TFile::Exists(FId)));
    ReadArchive();
  } catch (...) {
    --FOpenCount;  // no Close follows a failed Open
    FreeQuietlyAndNil(FArchive, "archive");
    FStream->Unlock();
    throw;
  }
}

void TQuorvelFileArchiveReference::BeginUpdate() {
  TMonitorGuard lock(this);
  if (!FStream || !FStream->IsLocked() || FStream->IsExclusive()) return;
  try {
    FStream->Lock(true);
    ReadArchive();
  } catch (...) {
    FreeQuietlyAndNil(FArchive, "archive");
    throw;
  }
}

void TQuorvelFileArchiveReference::Close() {
  TMonitorGuard lock(this);
  const bool last = FOpenCount <= 1;
  auto unlock = Finally([&] {
    if (last && FStream) FStream->Unlock();
  });
  TQuorvelArchiveReference::Close();
  if (last && FStream) FStream->Sync();
}

namespace {

// A stream seen from AStream's position on: an archive written into it starts there.
class TStreamWindow : public TStream {
public:
  explicit TStreamWindow(TStream* AStream) : FStream(AStream), FBase(AStream->GetPosition()) {}
  int64_t Read(void* ABuffer, int64_t ACount) override {
    FStream->SetPosition(FBase + FPosition);
    const int64_t n = FStream->Read(ABuffer, ACount);
    FPosition += n;
    return n;
  }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    FStream->SetPosition(FBase + FPosition);
    const int64_t n = FStream->Write(ABuffer, ACount);
    FPosition += n;
    FEnd = std::max(FEnd, FPosition);
    return n;
  }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    const int64_t at = ResolveSeek(AOffset, AOrigin, FPosition, AOrigin == soEnd ? GetSize() : 0);
    if (at < 0) throw EStreamError("Invalid stream position");
    return FPosition = at;
  }
  int64_t GetSize() override { return std::max<int64_t>(0, FStream->GetSize() - FBase); }
  // What the archive wrote ends where it says; what the stream held behind it before stays.
  void SetSize(int64_t ASize) override {
    if (ASize < FEnd && FStream->GetSize() > std::max(FBase + ASize, FHeld)) FStream->SetSize(std::max(FBase + ASize, FHeld));
    FEnd = std::min(FEnd, ASize);
    FPosition = std::min(FPosition, ASize);
  }
  int64_t End() const { return FEnd; }

private:
  TStream* FStream;
  int64_t FBase;
  int64_t FHeld = FStream->GetSize();  // the stream's size before
  int64_t FPosition = 0, FEnd = 0;
};

// The package file as a save-as reads it: the groups store into an archive over it, whose
// changes stay in memory and go, with the file's entries, to another stream (SaveCopy); the file
// is only read, under a shared lock (a missing file is an empty archive).
class TQuorvelCopyArchiveReference : public TQuorvelArchiveReference {
public:
  TQuorvelCopyArchiveReference(TQuorvelAssetsManager* AMngr, const std::string& AId)
      : TQuorvelArchiveReference(AMngr, nullptr, AId) {
    if (TFile::Exists(AId)) {
      auto* file = New<TPackageFileLock>(AId);
      FSource.reset(file);
      file->Lock(false);
    } else {
      FSource.reset(New<TMemoryStream>());
    }
  }
  // The archive goes before its source. Changes a failed save left unwritten go nowhere: the
  // file is open for reading only.
  ~TQuorvelCopyArchiveReference() override { FreeArchive(); }

  TStream* GetStream() const override { return FSource.get(); }
  void Open() override {
    TQuorvelArchiveReference::Open();
    if (FArchive) return;
    FArchive = New<TZipFile>();
    try {
      FArchive->Open(FSource.get(), zmReadWrite);
    } catch (...) {
      --FOpenCount;
      FreeQuietlyAndNil(FArchive, "archive");
      throw;
    }
  }
  // The changes are kept for SaveTo.
  void Close() override {
    if (--FOpenCount < 0) FOpenCount = 0;
  }
  // APckg's groups stored into the archive, and the archive as changed written to ADest from
  // its start.
  void SaveTo(TQuorvelAssetsPackage* APckg, TStream* ADest) {
    StoreGroups(APckg);
    InSession(this, [&] { FArchive->SaveCopy(ADest); });
  }

private:
  TOwned<TStream> FSource;
};

}  // namespace

void TQuorvelFileArchiveReference::SaveToFile(TQuorvelAssetsPackage* APckg, const std::string& AFilename) {
  std::error_code ec;
  if (AFilename == FId || std::filesystem::equivalent(AFilename, FId, ec)) {
    TQuorvelArchiveReference::SaveToFile(APckg, AFilename);
    return;
  }
  // Saved as another file, the package's own stays as it is (it may be read only, installed
  // with a program): the groups and the file's entries go into the new file, and the source
  // is let go before the new file's lock is taken.
  TMonitorGuard lock(this);
  SavePackageFile(AFilename, [&](TStream* ADest) {
    TOwned<TQuorvelCopyArchiveReference> copy(New<TQuorvelCopyArchiveReference>(FManager, FId));
    copy->SaveTo(APckg, ADest);
  });
}

void TQuorvelFileArchiveReference::SaveToStream(TQuorvelAssetsPackage* APckg, TStream* AStream) {
  if (!AStream) {  // nothing to copy to: the groups are stored into the file
    TQuorvelArchiveReference::SaveToStream(APckg, AStream);
    return;
  }
  // The stream gets the copy, from its position on; the file is not written.
  TMonitorGuard lock(this);
  TStreamWindow window(AStream);
  {
    TOwned<TQuorvelCopyArchiveReference> copy(New<TQuorvelCopyArchiveReference>(FManager, FId));
    copy->SaveTo(APckg, &window);
  }
  window.SetPosition(window.End());
}

// ---------------------------------------------------------------------------------------
// TQuorvelInMemoryArchiveReference

TQuorvelInMemoryArchiveReference::~TQuorvelInMemoryArchiveReference() {
  TMemoryStream* stream = nullptr;
  {
    TMonitorGuard lock(this);
    FreeArchive();  // the archive closes on the stream before the stream goes
    stream = FStream;
    FStream = nullptr;
  }
  FreeQuietly(stream, "archive memory");
}

void TQuorvelInMemoryArchiveReference::Open() {
  TQuorvelArchiveReference::Open();
  TMonitorGuard lock(this);
  if (FOpenCount > 1 && FArchive && FArchive->GetMode() != zmClosed) return;  // inside a session
  if (HeldArchiveIsCurrent()) return;
  FreeArchive();
  if (!FStream) FStream = New<TMemoryStream>();
  if (!FArchive) FArchive = New<TZipFile>();
  try {
    FArchive->Open(FStream, zmReadWrite);
  } catch (...) {
    --FOpenCount;  // no Close follows a failed Open
    FreeQuietlyAndNil(FArchive, "archive");
    throw;
  }
}

void TQuorvelInMemoryArchiveReference::Close() {
  TQuorvelArchiveReference::Close();
  TMonitorGuard lock(this);
  if (FStream) FStream->SetPosition(0);
}

bool TQuorvelInMemoryArchiveReference::WritesAtClose() const {
  // Added entries wait until they are as many as those written, so that the directory is
  // written anew only as often as the archive doubles; their data waits uncompressed, up to
  // what the archive holds.
  if (!FArchive) return true;
  constexpr size_t kWaitingEntries = 256;
  constexpr uint64_t kWaitingBytes = uint64_t(16) << 20;
  const size_t written = size_t(FArchive->GetFileCount()) - FArchive->GetUnwrittenCount();
  return FArchive->GetUnwrittenCount() >= std::max(kWaitingEntries, written) ||
         FArchive->GetUnwrittenSize() > std::max<uint64_t>(kWaitingBytes, FStream ? uint64_t(FStream->GetSize()) : 0);
}

void TQuorvelInMemoryArchiveReference::WriteHeld() const {
  TMonitorGuard lock(this);
  if (!FArchive || FArchive->GetMode() == zmClosed) return;
  auto* self = const_cast<TQuorvelInMemoryArchiveReference*>(this);
  try {
    FArchive->Flush();
  } catch (...) {
    FreeQuietlyAndNil(self->FArchive, "archive");
    throw;
  }
  self->FUnwrittenDeletes.clear();
  if (FStream) FStream->SetPosition(0);
}

TStream* TQuorvelInMemoryArchiveReference::GetStream() const {
  WriteHeld();
  return FStream;
}

void TQuorvelInMemoryArchiveReference::ApplyStream(TStream* AStream) {
  if (!AStream) return;
  TMonitorGuard lock(this);
  FreeArchive();  // it read the bytes being replaced
  if (!FStream) FStream = New<TMemoryStream>();
  FStream->SetPosition(0);
  const int64_t count = AStream->GetSize() - AStream->GetPosition();
  CopyStream(AStream, FStream, count);
  FStream->SetSize(count);  // a longer old archive must not leave its tail behind
  FStream->SetPosition(0);
}

void TQuorvelInMemoryArchiveReference::SaveToFile(TQuorvelAssetsPackage* APckg, const std::string& AFilename) {
  TQuorvelArchiveReference::SaveToFile(APckg, AFilename);
  TMonitorGuard lock(this);
  WriteHeld();
  if (!FStream) return;
  auto rewind = Finally([&] { FStream->SetPosition(0); });
  SavePackageFile(AFilename, [&](TStream* ADest) {
    FStream->SetPosition(0);
    CopyStream(FStream, ADest);
  });
}

void TQuorvelInMemoryArchiveReference::SaveToStream(TQuorvelAssetsPackage* APckg, TStream* AStream) {
  TQuorvelArchiveReference::SaveToStream(APckg, AStream);
  TMonitorGuard lock(this);
  WriteHeld();
  if (!FStream || !AStream) return;
  auto rewind = Finally([&] { FStream->SetPosition(0); });
  FStream->SetPosition(0);
  CopyStream(FStream, AStream);
}

// ---------------------------------------------------------------------------------------
// TQuorvelArchiveReferences

TQuorvelArchiveReferences::TQuorvelArchiveReferences(TQuorvelAssetsManager* AMngr) : FManager(AMngr) {}

TQuorvelArchiveReferences::~TQuorvelArchiveReferences() { Quietly("archive registry: clearing", [&] { ClearArchives(); }); }

bool TQuorvelArchiveReferences::ArchiveExists(const std::string& AId) const {
  TMonitorGuard lock(this);
  return FItems.count(AId) > 0;
}

TQuorvelArchiveReference* TQuorvelArchiveReferences::GetArchive(const std::string& AId) const {
  TMonitorGuard lock(this);
  const auto it = FItems.find(AId);
  return it == FItems.end() ? nullptr : it->second;
}

int32_t TQuorvelArchiveReferences::Count() const {
  TMonitorGuard lock(this);
  return static_cast<int32_t>(FItems.size());
}

TQuorvelArchiveReference* TQuorvelArchiveReferences::CreateArchiveByFilename(const std::string& AFileName) {
  TMonitorGuard lock(this);
  TQuorvelArchiveReference*& slot = FItems[AFileName];
  if (!slot) slot = New<TQuorvelFileArchiveReference>(FManager, this, AFileName);
  slot->IncRef();
  return slot;
}

TQuorvelArchiveReference* TQuorvelArchiveReferences::CreateArchiveByStream(const std::string& AId, TStream* AStream) {
  TMonitorGuard lock(this);
  if (const auto it = FItems.find(AId); it != FItems.end()) {
    it->second->IncRef();
    return it->second;
  }
  TOwned<TQuorvelInMemoryArchiveReference> ref(New<TQuorvelInMemoryArchiveReference>(FManager, this, AId));
  ref->ApplyStream(AStream);
  ref->IncRef();
  FItems[AId] = ref.get();
  return ref.release();
}

TQuorvelArchiveReference* TQuorvelArchiveReferences::CreateArchiveInMemory(const std::string& AId) {
  return CreateArchiveByStream(AId, nullptr);
}

void TQuorvelArchiveReferences::Release(TQuorvelArchiveReference* ARef) {
  TMonitorGuard lock(this);
  if (--ARef->FRefCount <= 0) CloseArchive(ARef->FId);
}

void TQuorvelArchiveReferences::CloseArchive(const std::string& AId) {
  TMonitorGuard lock(this);
  const auto it = FItems.find(AId);
  if (it == FItems.end()) return;
  TQuorvelArchiveReference* ref = it->second;
  FItems.erase(it);
  Free(ref);
}

void TQuorvelArchiveReferences::ClearArchives() {
  TMonitorGuard lock(this);
  while (!FItems.empty()) CloseArchive(FItems.begin()->first);
}

}  // namespace quorvel
