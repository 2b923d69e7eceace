// Package file names: placeholders for the system folders, names relative to the program,
// and the write probe that guards the package's folder.
#include <fcntl.h>
#include <unistd.h>

#include "framework/io/Path.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Watched.h"
#include "lib/formats/UtilsDialogs.h"
#include "lib/formats/assets/AssetsManager.h"

namespace quorvel {

namespace {

std::string Folder(TSystemFolder AKind) { return TPath::IncludeTrailingPathDelimiter(SystemFolders::Get(AKind)); }

}  // namespace

std::string TQuorvelAssetsPackage::ResolvePlaceholder(std::string_view AToken) {
  const std::string token = UpperCase(AToken);
  if (token == "{HOME}") return Folder(TSystemFolder::Home);
  if (token == "{ASSETS}") return Folder(TSystemFolder::Home) + "assets/";
  if (token == "{DOCS}") return Folder(TSystemFolder::Documents);
  if (token == "{LIB}") return Folder(TSystemFolder::Executable);
  if (token == "{DOWNLOADS}") return Folder(TSystemFolder::Downloads);
  // Linux has no all-users data or public downloads folder: the public one stands in.
  if (token == "{PUBLIC}" || token == "{SHARED_DOCS}" || token == "{SHARED_DOWNLOADS}")
    return Folder(TSystemFolder::Public);
  return token;
}

std::string TQuorvelAssetsPackage::ResolveFilename(std::string_view APath) {
  std::string text(APath);
  size_t pos = 0;
  while ((pos = text.find('{', pos)) != std::string::npos) {
    const size_t close = text.find('}', pos);
    const std::string token = text.substr(pos, close == std::string::npos ? std::string::npos : close - pos + 1);
    const std::string value = ResolvePlaceholder(token);
    // Every later occurrence goes too; scanning resumes behind the replacement, so an unknown
    // token (which comes back as "{...") or a folder holding braces cannot loop.
    for (size_t at = pos; (at = text.find(token, at)) != std::string::npos; at += value.size())
      text.replace(at, token.size(), value);
    pos += value.size();
  }
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

bool TQuorvelAssetsPackage::HasWriteAccess(const std::string& ADir) {
  std::string probe = TPath::IncludeTrailingPathDelimiter(TPath::ToPosix(ADir)) + ".quorvel-probe-XXXXXX";
  const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

void TQuorvelAssetsPackage::SetFilename(const std::string& AValue) {
  const std::string oldFilename = FFilename, oldResolved = FResolvedFilename;
  FFilename = AValue;
  if (AValue.empty()) return;
  std::string name = ResolveFilename(AValue);
  const size_t slash = name.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  if (dir.empty() || dir[0] != '/') {
    dir = TPath::IncludeTrailingPathDelimiter(Folder(TSystemFolder::Executable) + dir);
    name = dir + name.substr(slash == std::string::npos ? 0 : slash + 1);
  }
  // Reading a form names a package that must be there: it is read, never made (reading writes
  // no files), and one that is gone is told by its own name rather than by a write probe.
  if (GetManager() && GetManager()->GetComponentState().Contains(csLoading) && !TFile::Exists(name)) {
    FFilename = oldFilename;
    FResolvedFilename = oldResolved;
    throw Exception("Package file not found: " + name);
  }
  // A package the user may only read (an installed game's) opens for reading; saving it then
  // raises. Only a file yet to be made needs the folder writable.
  if (!HasWriteAccess(dir) && !(TFile::Exists(name) && ::access(name.c_str(), R_OK) == 0)) {
    FFilename.clear();
    FResolvedFilename.clear();
    throw Exception("Failed to read/write package - missing write-access in folder: " + dir);
  }
  FResolvedFilename = name;
  if (!GetManager() || !(TFile::Exists(name) || TDirectory::Exists(dir))) return;
  // A file that cannot be opened leaves the package as it was: a form written afterwards would
  // name a file no reader can open. No probe ahead of the load: another process may be writing
  // the file under its lock, which only the load waits for.
  const TWatched<TQuorvelAssetsPackage> self(this);
  bool loading = false;
  try {
    loading = true;
    if (GetManager()->GetComponentState().Contains(csDesigning)) {
      // The window's loop runs the program's handlers: a package freed or given a file again
      // meanwhile is not loaded by this request.
      const uint64_t request = ++FFilenameRequest;
      TProgressForm::Open("Please wait, loading package ...", [&](TProgressForm*) {
        if (self && self->FFilenameRequest == request) self->LoadFromFile(name);
      });
    } else {
      LoadFromFile(name);
    }
  } catch (...) {
    if (self) {
      FFilename = oldFilename;
      FResolvedFilename = oldResolved;
      // Failed after the old content went: the old file gives it back.
      if (loading)
        // Its handlers may free the package meanwhile.
        Quietly("package: reopening its file after a failed open", [&] {
          Close();
          if (self) Clear(false);
          if (self && !oldResolved.empty() && TFile::Exists(oldResolved)) LoadFromFile(oldResolved);
          else if (self) Initialize();
          if (!self) return;
          FFilename = oldFilename;
          FResolvedFilename = oldResolved;
        });
    }
    throw;
  }
}

}  // namespace quorvel
