/*
 * Provides system folders (XDG defaults that callers can override for the process, guarded by a
 * mutex), text operations on path strings, and file and directory operations built on POSIX calls
 * and std::filesystem, which report failures as EInOutError, EFCreateError, EWriteError or
 * EReadError. Every save goes through TFile::Replace. It follows symbolic links to the file they
 * end at, then the caller's callback fills a TFileStream on an unnamed O_TMPFILE file or a hidden
 * temporary beside that file. Replace then copies the old owner and mode, syncs, renames the
 * result over the target and syncs the folder. Copy, WriteAllBytes and both WriteAllText overloads
 * reach Replace, and a process-wide hook hears each step of it.
 */
#include "framework/io/Path.h"

#include "framework/rtl/SysUtils.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>

#include "framework/rtl/Encoding.h"
#include "framework/rtl/Finally.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

// ---- system folders ----

std::string EnvOr(const char* name, const std::string& fallback) {
  // An unset variable and an empty one both give the fallback, so XDG_DATA_HOME="" yields home +
  // "/.local/share".
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

// Order: a non-empty $HOME, then the password entry of the real user id, then "/tmp".
std::string HomeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

// One value of user-dirs.dirs: KEY="$HOME/Name" or KEY="/absolute".
std::optional<std::string> UserDir(const char* key) {
  // The file is user-dirs.dirs under XDG_CONFIG_HOME (default ~/.config). A missing file gives
  // nullopt, so the caller uses its own default.
  const std::string home = HomeDir();
  const std::string config = EnvOr("XDG_CONFIG_HOME", home + "/.config");
  std::ifstream in(config + "/user-dirs.dirs");
  if (!in) return std::nullopt;
  const std::string prefix = std::string(key) + "=";
  std::string line;
  while (std::getline(in, line)) {
    // A starts-with test: only lines that begin exactly with KEY= count, and the first such line
    // wins.
    if (line.rfind(prefix, 0) != 0) continue;
    std::string v = line.substr(prefix.size());
    // Quotes are removed only when both ends have one.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // "$HOME" is expanded only as a prefix; with home "/home/u", "$HOME/Docs" becomes
    // "/home/u/Docs".
    if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
    // A value that is empty or still relative after expansion counts as absent, so the default
    // folder is used.
    if (v.empty() || v[0] != '/') return std::nullopt;
    while (v.size() > 1 && v.back() == '/') v.pop_back();
    return v;
  }
  return std::nullopt;
}

std::string ExecutableDir() {
  std::error_code ec;
  // When /proc/self/exe cannot be read, the current directory is used instead.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec).string();
  return exe.parent_path().string();
}

// Home maps to the XDG data folder, not to the home directory itself. Temp drops trailing slashes
// but keeps a lone "/".
std::string DefaultFolder(TSystemFolder kind) {
  const std::string home = HomeDir();
  switch (kind) {
    case TSystemFolder::Home: return EnvOr("XDG_DATA_HOME", home + "/.local/share");
    case TSystemFolder::Documents: return UserDir("XDG_DOCUMENTS_DIR").value_or(home + "/Documents");
    case TSystemFolder::Public: return UserDir("XDG_PUBLICSHARE_DIR").value_or(home + "/Public");
    case TSystemFolder::Downloads: return UserDir("XDG_DOWNLOAD_DIR").value_or(home + "/Downloads");
    case TSystemFolder::Temp: {
      std::string t = EnvOr("TMPDIR", "/tmp");
      while (t.size() > 1 && t.back() == '/') t.pop_back();
      return t;
    }
    case TSystemFolder::Executable: return ExecutableDir();
  }
  // Reached only for a value the switch does not name.
  return home;
}

// FolderIndex uses the enum's numeric value as the index into Values and rejects values at or
// above this count.
constexpr size_t kFolderCount = 6;

struct FolderOverrides {
  std::mutex Lock;
  std::array<std::optional<std::string>, kFolderCount> Values;
};

// A function-local static, built on first use, so every caller shares one table.
FolderOverrides& Overrides() {
  static FolderOverrides o;
  return o;
}

size_t FolderIndex(TSystemFolder kind) {
  const auto i = static_cast<size_t>(kind);
  if (i >= kFolderCount) throw EArgumentOutOfRangeException("Unknown system folder");
  return i;
}

// ---- path text ----

// Index just past the last separator (0 when none).
size_t NameStart(std::string_view path) {
  // Scans from the end; for "a/b/c.txt" the last separator is at index 3, so the name starts at 4.
  for (size_t i = path.size(); i > 0; --i)
    if (TPath::IsPathDelimiter(path[i - 1])) return i;
  return 0;
}

// Index of the extension's dot inside the file-name part, npos when none.
size_t ExtensionDot(std::string_view path) {
  // A dot before the name start belongs to a folder, so "dir.d/file" has no extension. For
  // ".bashrc" the dot sits at the start, so the whole name is the extension.
  const size_t start = NameStart(path);
  const size_t dot = path.rfind('.');
  return (dot == std::string_view::npos || dot < start) ? std::string_view::npos : dot;
}

// Messages read "what: reason", with the reason taken from the error code.
[[noreturn]] void RaiseIO(const std::error_code& ec, std::string_view what) {
  throw EInOutError(std::string(what) + ": " + ec.message());
}

}  // namespace

// ---- SystemFolders ----

std::string SystemFolders::Get(TSystemFolder kind) {
  // The override is read under the lock. The default is computed after the lock is released
  // because it reads the environment and files.
  const size_t i = FolderIndex(kind);
  {
    std::lock_guard<std::mutex> g(Overrides().Lock);
    if (Overrides().Values[i]) return *Overrides().Values[i];
  }
  return DefaultFolder(kind);
}

// An empty string is stored as a real override, and Get returns it as is.
void SystemFolders::Set(TSystemFolder kind, const std::string& path) {
  const size_t i = FolderIndex(kind);
  std::lock_guard<std::mutex> g(Overrides().Lock);
  Overrides().Values[i] = path;
}

void SystemFolders::Reset(TSystemFolder kind) {
  const size_t i = FolderIndex(kind);
  std::lock_guard<std::mutex> g(Overrides().Lock);
  Overrides().Values[i].reset();
}

void SystemFolders::Reset() {
  std::lock_guard<std::mutex> g(Overrides().Lock);
  for (auto& v : Overrides().Values) v.reset();
}

// ---- TPath ----

std::string TPath::ToPosix(std::string_view path) {
  std::string r(path);
  std::replace(r.begin(), r.end(), '\\', '/');
  return r;
}

// A leading delimiter or a drive letter followed by ':' counts as rooted, so "C:file" is rooted
// too.
bool TPath::IsPathRooted(std::string_view path) {
  if (path.empty()) return false;
  if (IsPathDelimiter(path[0])) return true;
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::string TPath::Combine(std::string_view path1, std::string_view path2) {
  // A rooted second part replaces the first: Combine("a", "/b") gives "/b".
  if (path1.empty() || IsPathRooted(path2)) return std::string(path2);
  if (path2.empty()) return std::string(path1);
  std::string r(path1);
  if (!IsPathDelimiter(r.back())) {
    // A backslash is added only when path1 has backslashes and no forward slashes:
    // Combine("C:\\x", "y") gives "C:\\x\\y", Combine("x", "y") gives "x/y".
    const bool windowsStyle = r.find('\\') != std::string::npos && r.find('/') == std::string::npos;
    r += windowsStyle ? '\\' : '/';
  }
  r += path2;
  return r;
}

std::string TPath::GetFileName(std::string_view path) { return std::string(path.substr(NameStart(path))); }

std::string TPath::GetFileNameWithoutExtension(std::string_view path) {
  const size_t start = NameStart(path);
  const size_t dot = ExtensionDot(path);
  // Only the last extension is cut: "dir/a.tar.gz" gives "a.tar".
  return std::string(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
}

std::string TPath::GetExtension(std::string_view path) {
  const size_t dot = ExtensionDot(path);
  return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot));
}

// Repeated separators are stepped over: "/a//b" gives "/a", "/file" gives "/", "file" gives "".
std::string TPath::GetDirectoryName(std::string_view path) {
  const size_t start = NameStart(path);
  if (start == 0) return {};
  size_t end = start - 1;  // the separator
  while (end > 0 && IsPathDelimiter(path[end - 1])) --end;
  if (end == 0) return std::string(1, path[0]);  // a file at the root keeps the root
  return std::string(path.substr(0, end));
}

std::string TPath::ChangeExtension(std::string_view path, std::string_view ext) {
  const size_t dot = ExtensionDot(path);
  // Without a dot, substr(0, npos) keeps the whole path. An empty ext removes the extension, and a
  // missing leading dot is added: ("a.txt", "md") gives "a.md".
  std::string r(path.substr(0, dot));
  if (!ext.empty()) {
    if (ext[0] != '.') r += '.';
    r += ext;
  }
  return r;
}

std::string TPath::IncludeTrailingPathDelimiter(std::string_view path) {
  std::string r(path);
  // An empty path becomes a single separator.
  if (r.empty() || !IsPathDelimiter(r.back())) {
    const bool windowsStyle = r.find('\\') != std::string::npos && r.find('/') == std::string::npos;
    r += windowsStyle ? '\\' : '/';
  }
  return r;
}

std::string TPath::ExcludeTrailingPathDelimiter(std::string_view path) {
  std::string r(path);
  while (r.size() > 1 && IsPathDelimiter(r.back())) r.pop_back();
  return r;
}

std::string TPath::GetFullPath(std::string_view path) {
  std::error_code ec;
  // Normalisation is purely textual: ".." is removed by the text, not by following links, and the
  // target need not exist.
  fs::path p = fs::absolute(fs::path(ToPosix(path)), ec);
  if (ec) RaiseIO(ec, "Cannot resolve \"" + std::string(path) + "\"");
  std::string r = p.lexically_normal().string();
  if (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

// When the path exists, or is empty, it is returned without a search. Otherwise each component
// that does not exist is matched against its folder's entries with SameText, and the first match
// in iteration order wins. Any component with no match returns the input unchanged, and a relative
// input stays relative.
std::string TPath::ResolveCaseInsensitive(std::string_view path) {
  const std::string posix = ToPosix(path);
  std::error_code ec;
  if (posix.empty() || fs::exists(posix, ec)) return posix.empty() ? std::string(path) : posix;
  fs::path current = posix[0] == '/' ? fs::path("/") : fs::path();
  for (const fs::path& part : fs::path(posix).relative_path()) {
    const std::string name = part.string();
    fs::path exact = current / part;
    // "." and ".." are kept literally and never searched.
    if (name == "." || name == ".." || fs::exists(exact, ec)) {
      current = exact;
      continue;
    }
    const fs::path dir = current.empty() ? fs::path(".") : current;
    bool found = false;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string candidate = it->path().filename().string();
      if (SameText(candidate, name)) {
        current /= candidate;
        found = true;
        break;
      }
    }
    if (!found) return std::string(path);
  }
  return current.string();
}

// ---- TFile ----

bool TFile::Exists(std::string_view path) {
  // Directories, and paths whose status cannot be read, count as not existing.
  std::error_code ec;
  const auto st = fs::status(TPath::ToPosix(path), ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

void TFile::Delete(std::string_view path) {
  const std::string p = TPath::ToPosix(path);
  std::error_code ec;
  // A file that is already missing is not an error; ENOENT is ignored.
  if (fs::is_directory(p, ec)) throw EInOutError("Cannot delete \"" + std::string(path) + "\": Is a directory");
  if (::unlink(p.c_str()) != 0 && errno != ENOENT)
    RaiseIO(std::error_code(errno, std::generic_category()), "Cannot delete \"" + std::string(path) + "\"");
}

void TFile::Copy(std::string_view source, std::string_view dest, bool overwrite) {
  const std::string what = "Cannot copy \"" + std::string(source) + "\" to \"" + std::string(dest) + "\"";
  const std::string from = TPath::ToPosix(source), to = TPath::ToPosix(dest);
  // The source is opened first, so a missing source fails before dest is touched.
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) RaiseIO(std::error_code(errno, std::generic_category()), what);
  auto close = Finally([&] { ::close(in); });
  struct stat st {}, existing {};
  if (::fstat(in, &st) != 0) RaiseIO(std::error_code(errno, std::generic_category()), what);
  if (S_ISDIR(st.st_mode)) RaiseIO(std::make_error_code(std::errc::is_a_directory), what);
  const bool exists = ::stat(to.c_str(), &existing) == 0;
  // Copying a file onto itself, judged by device and inode, is refused with file_exists even when
  // overwrite is set.
  if (exists && (!overwrite || (st.st_dev == existing.st_dev && st.st_ino == existing.st_ino)))
    RaiseIO(std::make_error_code(std::errc::file_exists), what);
  try {
    // The data goes through Replace in 64 KiB blocks, so dest appears only when complete; a read
    // cut short by EINTR is retried.
    Replace(dest, [&](TStream* ATo) {
      std::array<uint8_t, 1 << 16> block;
      for (;;) {
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EReadError("Stream read error: " + std::generic_category().message(errno));
        if (n == 0) break;
        ATo->WriteBuffer(block.data(), n);
      }
      // A new file takes the source's mode, an existing one keeps its own.
      if (auto* file = dynamic_cast<TFileStream*>(ATo); file && !exists) ::fchmod(file->GetHandle(), st.st_mode & 0777);
    });
  } catch (const Exception& e) {
    // Any Exception from the copy or from Replace is rewrapped with the copy message. Errors
    // raised before the try keep the message RaiseIO gave them.
    throw EInOutError(what + ": " + e.Message());
  }
}

void TFile::Move(std::string_view source, std::string_view dest) {
  std::error_code ec;
  fs::rename(TPath::ToPosix(source), TPath::ToPosix(dest), ec);
  if (ec) RaiseIO(ec, "Cannot move \"" + std::string(source) + "\" to \"" + std::string(dest) + "\"");
}

int64_t TFile::GetSize(std::string_view path) {
  // The file is opened only to ask for its size.
  TFileStream fs(std::string(path), fmOpenRead | fmShareDenyNone);
  return fs.GetSize();
}

TBytes TFile::ReadAllBytes(std::string_view path) {
  TFileStream fs(std::string(path), fmOpenRead | fmShareDenyWrite);
  // The buffer is sized from the size at open; ReadBuffer raises EReadError if fewer bytes arrive.
  TBytes bytes(static_cast<size_t>(fs.GetSize()));
  fs.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

void TFile::WriteAllBytes(std::string_view path, const void* data, size_t size) {
  Replace(path, [&](TStream* AStream) { AStream->WriteBuffer(data, static_cast<int64_t>(size)); });
}

std::string TFile::ReadAllText(std::string_view path) { return ReadAllText(path, TEncoding::UTF8()); }

std::string TFile::ReadAllText(std::string_view path, const TEncoding& encoding) {
  const TBytes bytes = ReadAllBytes(path);
  const TEncoding* enc = &encoding;
  // GetBufferEncoding may point enc at another encoding. The count it returns is skipped before
  // decoding.
  const size_t bom = TEncoding::GetBufferEncoding(bytes.data(), bytes.size(), enc);
  return enc->GetString(bytes.data() + bom, bytes.size() - bom);
}


void TFile::WriteAllText(std::string_view path, std::string_view text) {
  // Raw bytes with no preamble, so the file holds the text exactly as passed in.
  WriteAllBytes(path, text.data(), text.size());
}

void TFile::WriteAllText(std::string_view path, std::string_view text, const TEncoding& encoding) {
  // Both are encoded before Replace starts, so an encoding failure leaves the existing file
  // untouched.
  const TBytes preamble = encoding.GetPreamble();
  const TBytes body = encoding.GetBytes(text);
  Replace(path, [&](TStream* AStream) {
    AStream->WriteBuffer(preamble.data(), static_cast<int64_t>(preamble.size()));
    AStream->WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
  });
}

namespace {

// The error code's text follows the file name, e.g. "Cannot create file \"x\". Permission denied".
[[noreturn]] void RaiseCreate(const std::string& AName, int AError) {
  throw EFCreateError("Cannot create file \"" + AName + "\". " + std::generic_category().message(AError));
}

// Where a save to APath lands: symbolic links followed to their end, which need not exist yet.
std::string FollowLinks(const std::string& APath, const std::string& AName) {
  // Stops at the first path that is not a link or cannot be lstat'ed, so a dangling link yields
  // its missing target. After 40 hops it raises ELOOP.
  std::string path = APath;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::array<char, 4096> buffer;
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    // readlink does not add a terminating zero, and a result filling the whole buffer may be cut,
    // so it is treated as ENAMETOOLONG.
    if (n < 0 || size_t(n) >= buffer.size()) RaiseCreate(AName, n < 0 ? errno : ENAMETOOLONG);
    std::string target(buffer.data(), size_t(n));
    const size_t slash = path.rfind('/');
    // A relative target is resolved against the link's folder: "/a/b/link" -> "x" gives "/a/b/x".
    if (target[0] != '/' && slash != std::string::npos) target.insert(0, path, 0, slash + 1);
    path = std::move(target);
  }
  RaiseCreate(AName, ELOOP);
}

// "file" gives "." and "/file" gives "/".
std::string FolderOf(const std::string& APath) {
  const size_t slash = APath.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : APath.substr(0, slash);
}

// A new, empty file beside ATarget, private until complete, created here so that a failure
// names the file being saved (AName), not the temporary. Hidden, and its name cut so that it
// stays within the system's limit even when ATarget's name is as long as the limit allows.
std::string TempNameBeside(const std::string& ATarget) {
  // The process id together with this counter keeps names distinct across processes and across
  // calls.
  static std::atomic<uint32_t> serial{0};
  const size_t slash = ATarget.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : ATarget.substr(0, slash + 1);
  const std::string base = ATarget.substr(slash == std::string::npos ? 0 : slash + 1);
  const std::string suffix = ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  // Leaves room for the leading "." and the suffix within NAME_MAX. With a 255-byte name and a
  // 10-byte suffix, keep = 255 - 1 - 10 = 244.
  size_t keep = std::min(base.size(), size_t(NAME_MAX) - 1 - suffix.size());
  while (keep > 0 && keep < base.size() && (uint8_t(base[keep]) & 0xC0) == 0x80) --keep;  // whole characters
  return folder + "." + base.substr(0, keep) + suffix;
}

// O_EXCL guarantees a fresh file. EEXIST retries with the next serial, and any other error is
// reported against AName.
std::string CreateTempBeside(const std::string& ATarget, const std::string& AName, bool APrivate) {
  for (;;) {
    const std::string temp = TempNameBeside(ATarget);
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, APrivate ? 0600 : 0666);
    if (fd >= 0) {
      ::close(fd);
      return temp;
    }
    if (errno != EEXIST) RaiseCreate(AName, errno);
  }
}

// A file without a name in AFolder (where the file system has them, and the process reaches
// it again through /proc), -1 where not.
int CreateUnnamedIn(const std::string& AFolder, bool APrivate) {
  // The descriptor is later named through /proc/self/fd/N by linkat, so that folder must be
  // reachable. Where O_TMPFILE is unsupported, open returns -1.
  if (::access("/proc/self/fd", X_OK) != 0) return -1;
  return ::open(AFolder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, APrivate ? 0600 : 0666);
}

}  // namespace

namespace {
// Set stores with sequential consistency while AnnounceWriteStep loads relaxed; a null hook means
// no announcements.
std::atomic<TWriteStepHook> WriteStepHook{nullptr};
}  // namespace

void SetWriteStepHook(TWriteStepHook AHook) { WriteStepHook.store(AHook); }

void AnnounceWriteStep(const TWriteStep& AStep) {
  if (const TWriteStepHook hook = WriteStepHook.load(std::memory_order_relaxed)) hook(AStep);
}

// The path a save would replace, with the caller's spelling used in errors.
std::string TFile::LinkTarget(std::string_view path) { return FollowLinks(TPath::ToPosix(path), std::string(path)); }

void TFile::Replace(std::string_view path, const std::function<void(TStream*)>& write) {
  const std::string name(path);
  // The file at the end of the links is replaced, so the links themselves survive.
  const std::string target = FollowLinks(TPath::ToPosix(path), name);
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  // Replacing a directory is refused with EISDIR.
  if (exists && S_ISDIR(old.st_mode)) RaiseCreate(name, EISDIR);
  // Judged by the effective ids, as the open would be: root may replace a read-only file.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) RaiseCreate(name, errno);
  // Devices, pipes and other non-regular files are written in place, without a temporary or a
  // rename.
  if (exists && !S_ISREG(old.st_mode)) {
    // Renaming over a device or a pipe would unlink the node itself.
    TFileStream file(target, uint16_t(fmOpenWrite | fmShareDenyNone));
    write(&file);
    return;
  }
  const std::string folder = FolderOf(target);
  // Creating the temporary and renaming need both write and search permission on the folder.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) RaiseCreate(name, errno);

  // The data goes into a file without a name where the file system has them, named only once
  // complete: a process killed while writing (a crash, the file size limit's signal) leaves
  // nothing behind. Else into a hidden file beside the target.
  const int unnamed = CreateUnnamedIn(folder, exists);
  // Closing the unnamed descriptor only after the link and rename is required, because the link
  // goes through /proc/self/fd/N.
  auto closeUnnamed = Finally([&] {
    if (unnamed >= 0) ::close(unnamed);
  });
  // Built even when unnamed is -1; it is used only when unnamed >= 0.
  const std::string unnamedPath = "/proc/self/fd/" + std::to_string(unnamed);
  // An empty temp marks that the data sits in the unnamed file until it is linked below.
  std::string temp = unnamed >= 0 ? std::string() : CreateTempBeside(target, name, exists);
  bool renamed = false;
  // Removes the named temporary on any failure before the rename, including one linked from the
  // unnamed file.
  auto cleanup = Finally([&] {
    if (!renamed && !temp.empty()) ::unlink(temp.c_str());
  });
  {
    // Private until it is complete; an old file's mode replaces this before the rename.
    TFileStream file(unnamed >= 0 ? unnamedPath : temp, uint16_t(fmOpenReadWrite | fmShareDenyNone));
    try {
      write(&file);
    } catch (const EWriteError& e) {
      // The stream's own message knows no file: the one being saved is named.
      const std::string& reason = e.Message();
      // Only messages with this 20-character prefix are rewritten, hence substr(20); other write
      // errors pass through unchanged.
      if (reason.rfind("Stream write error: ", 0) != 0) throw;
      throw EWriteError("Cannot write file \"" + name + "\". " + reason.substr(20));
    }
    const int fd = file.GetHandle();
    AnnounceWriteStep({"write", unnamed >= 0 ? unnamedPath : temp, 0, nullptr, 0});
    if (exists) {
      // The owner first: a change of owner clears the set-id bits the mode then restores.
      if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, uid_t(-1), old.st_gid) != 0) {
        // Not the process's to give away: the file stays its own, with the old mode.
      }
      // 07777 keeps setuid, setgid and sticky bits. This runs after fchown because a change of
      // owner clears them, and a failure aborts the save.
      if (::fchmod(fd, old.st_mode & 07777) != 0) RaiseCreate(name, errno);
    }
    AnnounceWriteStep({"sync", unnamed >= 0 ? unnamedPath : temp, 0, nullptr, 0});
    // The data reaches the disk before the rename can expose it under the target's name.
    if (::fsync(fd) != 0)
      throw EWriteError("Cannot write file \"" + name + "\". " + std::generic_category().message(errno));
  }
  // Gives the unnamed file a hidden name beside the target, retrying on EEXIST, so that rename can
  // move it over the target.
  while (temp.empty()) {
    const std::string named = TempNameBeside(target);
    if (::linkat(AT_FDCWD, unnamedPath.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) == 0) temp = named;
    else if (errno != EEXIST) RaiseCreate(name, errno);
  }
  AnnounceWriteStep({"rename", target, 0, nullptr, 0});
  // The rename replaces the target in one step within the same folder: readers see either the old
  // file or the new one.
  if (::rename(temp.c_str(), target.c_str()) != 0) RaiseCreate(name, errno);
  renamed = true;
  // The rename itself reaches the disk with the folder.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // If the folder cannot be opened, the sync is skipped and the save still counts as done.
  if (dir >= 0) {
    AnnounceWriteStep({"sync folder", folder, 0, nullptr, 0});
    ::fsync(dir);
    ::close(dir);
  }
}

void TFile::Replace(std::string_view path, const TBytes& bytes) {
  // Empty bytes write nothing, leaving an empty file.
  Replace(path, [&](TStream* AStream) {
    if (!bytes.empty()) AStream->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  });
}

// ---- TDirectory ----

bool TDirectory::Exists(std::string_view path) {
  std::error_code ec;
  return fs::is_directory(TPath::ToPosix(path), ec);
}

void TDirectory::CreateDirectory(std::string_view path) {
  std::error_code ec;
  const std::string p = TPath::ToPosix(path);
  // Missing parents are created, and an existing directory is not an error. An existing
  // non-directory raises not_a_directory.
  fs::create_directories(p, ec);
  if (ec || !fs::is_directory(p)) {
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    RaiseIO(ec, "Cannot create directory \"" + std::string(path) + "\"");
  }
}

void TDirectory::Delete(std::string_view path, bool recursive) {
  std::error_code ec;
  const std::string p = TPath::ToPosix(path);
  // A missing directory is silently ignored.
  if (!fs::exists(p, ec)) return;
  if (!fs::is_directory(p, ec)) throw EInOutError("Cannot delete \"" + std::string(path) + "\": Not a directory");
  // Without recursive, a non-empty directory fails through ec.
  if (recursive) fs::remove_all(p, ec);
  else fs::remove(p, ec);
  if (ec) RaiseIO(ec, "Cannot delete directory \"" + std::string(path) + "\"");
}

std::vector<std::string> TDirectory::GetFiles(std::string_view path, std::string_view pattern) {
  std::vector<std::string> result;
  const std::string pat(pattern);
  std::error_code ec;
  const fs::path dir(TPath::ToPosix(path));
  // Only regular files are listed, including links to regular files, because is_regular_file
  // follows links. The pattern is matched against the name alone with fnmatch flags 0, and full
  // paths are returned sorted by byte order.
  fs::directory_iterator it(dir, ec);
  if (ec) RaiseIO(ec, "Cannot list \"" + std::string(path) + "\"");
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) RaiseIO(ec, "Cannot list \"" + std::string(path) + "\"");
    std::error_code sec;
    // An entry whose status cannot be read is skipped rather than raised.
    if (!it->is_regular_file(sec)) continue;
    const std::string name = it->path().filename().string();
    if (::fnmatch(pat.c_str(), name.c_str(), 0) == 0) result.push_back(it->path().string());
  }
  std::sort(result.begin(), result.end());
  return result;
}

}  // namespace quorvel
