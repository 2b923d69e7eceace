#pragma once
// The archives behind asset packages: a counted reference to a zip archive in a file or in
// memory, and the registry that holds the references by id. Every operation opens the
// archive, works and closes it again under the reference's lock, so between operations the
// file (or memory stream) is always a complete archive. What the archive read stays held
// between operations, checked against the file or stream at the next one.
//
// A package file may be used by several processes at once. Each operation holds the file
// under an advisory lock (flock) from its Open to its Close: shared while it only reads,
// exclusive from the first change on (see BeginUpdate), when the archive is read again
// should the file have changed meanwhile. A change then never starts from a stale view, and
// a reader never sees an archive half written.
#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/io/Stream.h"
#include "framework/io/ZipFile.h"
#include "framework/rtl/Object.h"
#include "framework/rtl/Watched.h"

namespace quorvel {

class TQuorvelAssetsManager;
class TQuorvelAssetsPackage;
class TQuorvelArchiveReferences;

class TQuorvelArchiveReference : public TObject {
public:
  TQuorvelArchiveReference(TQuorvelAssetsManager* AMngr, TQuorvelArchiveReferences* ARegistry, std::string AId);
  ~TQuorvelArchiveReference() override;

  TQuorvelAssetsManager* GetManager() const noexcept { return FManager; }
  const std::string& GetId() const noexcept { return FId; }
  TZipFile* GetArchive() const noexcept { return FArchive; }
  virtual TStream* GetStream() const = 0;
  bool GetIsOpened() const;
  int32_t GetRefCount() const noexcept { return FRefCount.load(); }

  void IncRef();
  // The last hold removes the reference from its registry, which frees it.
  void DecRef();

  // Counted: operations inside an Open ... Close bracket share one open archive.
  virtual void Open();
  // Open for a change: the file kind then locks its file exclusively at once, instead of under
  // the shared lock first and exclusively at the first change (see BeginUpdate).
  void OpenForUpdate();
  // The outermost Close writes the changes (the directory of a changed archive); the archive
  // stays held for the next Open, which uses it while the file or stream is unchanged. An
  // inner Close only counts down.
  virtual void Close();
  // Closes the archive but keeps the object.
  void CloseArchive();
  // Whether the outermost Close writes the changes now; the memory kind lets small ones wait.
  virtual bool WritesAtClose() const { return true; }

  bool FileExists(const std::string& AFile);
  // The stream's content from its position on becomes entry APath (Deflate).
  void AddFromStream(TStream* AStream, const std::string& APath);
  // Entry APath appended to AStream, which is then rewound; nothing for a null stream. A
  // missing entry raises EZipException.
  void ReadToStream(const std::string& APath, TStream* AStream, TZipHeader& AHeader);
  void DeleteFile(const std::string& AFile);
  std::vector<std::string> GetFileNames();

  // Every group of APckg stores itself (and its assets) into the archive, which the kinds then
  // copy to AFilename / AStream.
  virtual void SaveToFile(TQuorvelAssetsPackage* APckg, const std::string& AFilename);
  virtual void SaveToStream(TQuorvelAssetsPackage* APckg, TStream* AStream);
  // Raises, naming the archive, when it cannot take changes.
  virtual void CheckWritable() const {}
  // Called inside Open ... Close before the archive is changed: the file kind then holds its
  // file exclusively, with the archive as the file holds it now.
  virtual void BeginUpdate() {}

protected:
  void FreeArchive();
  void StoreGroups(TQuorvelAssetsPackage* APckg);
  // Before a change: the packages whose changes a failed write lost are stored whole first,
  // so that the write ending this change writes them too.
  void WriteLostChanges();
  bool HeldArchiveIsCurrent() const;

  TQuorvelAssetsManager* FManager;       // owns the registry, which owns this reference
  TQuorvelArchiveReferences* FRegistry;  // the registry: owns this reference
  std::string FId;
  std::atomic<int32_t> FRefCount{0};
  std::atomic<int32_t> FOpenCount{0};
  bool FOpenForUpdate = false;  // while OpenForUpdate runs
  // Deleted since the last write: a failed write hands them back to the packages.
  std::vector<std::string> FUnwrittenDeletes;
  bool FChangesLost = false;  // a package holding this archive has changes it lacks
  bool FWritingLost = false;  // while WriteLostChanges stores them
  TZipFile* FArchive = nullptr;  // owned, while open

private:
  friend class TQuorvelArchiveReferences;
};

// Runs AWork with the archive held open, so its operations write the directory once, at the
// end. A failure closes quietly and passes on; a failing final write raises. AUpdate: AWork
// changes the archive (see OpenForUpdate).
template <class F>
void InSession(TQuorvelArchiveReference* AArchive, F&& AWork, bool AUpdate = false) {
  if (!AArchive) {
    AWork();
    return;
  }
  if (AUpdate) AArchive->OpenForUpdate();
  else AArchive->Open();
  // AWork may run handlers that free the archive (with its manager): nothing is left to close.
  const TWatched<TQuorvelArchiveReference> open(AArchive);
  try {
    AWork();
  } catch (...) {
    try {
      if (open) AArchive->Close();
    } catch (...) {
    }
    throw;
  }
  if (open) AArchive->Close();
}

template <class F>
void InUpdateSession(TQuorvelArchiveReference* AArchive, F&& AWork) {
  InSession(AArchive, std::forward<F>(AWork), true);
}

class TPackageFileLock;

class TQuorvelFileArchiveReference : public TQuorvelArchiveReference {
public:
  using TQuorvelArchiveReference::TQuorvelArchiveReference;
  ~TQuorvelFileArchiveReference() override;

  TStream* GetStream() const override;
  void Open() override;
  void Close() override;
  // Stores the groups into the file itself, or, for another file name, into a copy of it that
  // becomes AFilename: the file itself is not written then.
  void SaveToFile(TQuorvelAssetsPackage* APckg, const std::string& AFilename) override;
  void SaveToStream(TQuorvelAssetsPackage* APckg, TStream* AStream) override;
  // Whether FId exists and the user may not write it: such an archive opens for reading.
  bool IsReadOnlyFile() const;
  void CheckWritable() const override;
  void BeginUpdate() override;

private:
  // The archive as the locked file holds it: the one held when still current, else read anew.
  void ReadArchive();
  TPackageFileLock* FStream = nullptr;  // owned; the file, opened while an operation runs
  uint64_t FArchiveDevice = 0, FArchiveInode = 0;  // the file the held archive was read from
};

class TQuorvelInMemoryArchiveReference : public TQuorvelArchiveReference {
public:
  using TQuorvelArchiveReference::TQuorvelArchiveReference;
  ~TQuorvelInMemoryArchiveReference() override;

  // The memory archive with every change written into it (a change made after this call may
  // wait to be written until the next).
  TStream* GetStream() const override;
  void Open() override;
  // Changes wait in the archive held (written when the stream is asked for or saved, or once
  // the added entries are as many as the written ones), so that N imports into memory write
  // its directory a few times instead of N times.
  void Close() override;
  bool WritesAtClose() const override;
  // The memory archive becomes AStream's content from its position on (cut to that length).
  void ApplyStream(TStream* AStream);
  void SaveToFile(TQuorvelAssetsPackage* APckg, const std::string& AFilename) override;
  void SaveToStream(TQuorvelAssetsPackage* APckg, TStream* AStream) override;

private:
  // Writes the changes waiting in the held archive into the stream.
  void WriteHeld() const;
  TMemoryStream* FStream = nullptr;  // owned, outlives Close
};

// The references by id (exact comparison); removed references are freed. Every operation
// runs under the registry's lock, the last DecRef of a reference included, so a lookup never
// hands out a reference that is being removed.
class TQuorvelArchiveReferences : public TObject {
public:
  explicit TQuorvelArchiveReferences(TQuorvelAssetsManager* AMngr = nullptr);
  ~TQuorvelArchiveReferences() override;

  bool ArchiveExists(const std::string& AId) const;
  TQuorvelArchiveReference* GetArchive(const std::string& AId) const;
  int32_t Count() const;
  // The held reference counted once more, or a new one counted once.
  TQuorvelArchiveReference* CreateArchiveByFilename(const std::string& AFileName);
  // A held id is counted and returned unchanged (AStream is not applied to it).
  TQuorvelArchiveReference* CreateArchiveByStream(const std::string& AId, TStream* AStream);
  TQuorvelArchiveReference* CreateArchiveInMemory(const std::string& AId);
  void CloseArchive(const std::string& AId);
  void ClearArchives();

private:
  friend class TQuorvelArchiveReference;
  void Release(TQuorvelArchiveReference* ARef);

  TQuorvelAssetsManager* FManager;  // the manager: owns this registry
  std::map<std::string, TQuorvelArchiveReference*> FItems;  // owned
};

}  // namespace quorvel
