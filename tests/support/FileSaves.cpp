/*
 * Checks how a caller's save function treats files that already exist. SaveRuleBreaches creates a
 * scratch directory that anyone may write to and plants files with known content and modes: a
 * private file, a symlink, a read-only file, a file saved under a one-byte size limit and, when
 * running as root, a file owned by nobody. It calls ASave on each one and returns one line for
 * every rule the save broke, or an empty string when it broke none. InChild forks so that dropping
 * to nobody and lowering resource limits stay in a child, whose answer comes back through a pipe
 * as text. UnreadableZipEntries lists the entries of a zip file that fail to read.
 */
#include "FileSaves.h"

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "framework/io/ZipFile.h"

namespace quorvel::testkit {

namespace fs = std::filesystem;

namespace {

// AWork's answer from a child process, which first drops to nobody when ANobody is set.
std::string InChild(const std::function<std::string()>& AWork, bool ANobody) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string answer;
    const passwd* nobody = ::getpwnam("nobody");
    // Only root can switch users; any other user runs AWork as itself. Groups and gid are changed
    // before the uid, because after setuid the process may no longer change them.
    if (ANobody && ::geteuid() == 0 &&
        (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)) {
      answer = "cannot become nobody";
    } else {
      try {
        answer = AWork();
      } catch (const std::exception& e) {
        answer = std::string("raised: ") + e.what();
      }
    }
    // The pipe is the child's only channel back. _exit skips atexit handlers and stdio flushing,
    // which this forked copy of the test process must not run a second time.
    if (::write(fds[1], answer.data(), answer.size()) < 0) answer.clear();
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buffer[512];
  // Reading stops at end of file, which comes only once every write end is closed; the parent
  // closed its own write end just before.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that crashed or was killed still returns whatever it wrote before, after this prefix.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child died: " + answer;
  return answer;
}

std::string FileText(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void PutFile(const fs::path& APath, const std::string& AText, fs::perms AMode) {
  std::ofstream(APath, std::ios::binary) << AText;
  // The mode is set after writing, so it is exactly AMode whatever the umask.
  fs::permissions(APath, AMode);
}

std::string ModeText(fs::perms AMode) {
  char text[8];
  // The mask keeps only the permission bits; owner read and write, for example, print as "0600".
  std::snprintf(text, sizeof text, "%04o", unsigned(AMode & fs::perms::mask));
  return text;
}

}  // namespace

std::string AsNobody(const std::function<std::string()>& AWork) { return InChild(AWork, true); }

std::string SaveRuleBreaches(const std::function<void(const std::string&)>& ASave, const std::string& AExtension,
                             const std::string& AOld) {
  static std::atomic<int> counter{0};
  const fs::path dir =
      fs::temp_directory_path() / ("quorvel-saves-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::create_directories(dir);
  // The scratch directory is removed on every way out of the function, also when an exception
  // escapes. The error_code overload keeps this cleanup from throwing.
  struct TRemove {
    fs::path Dir;
    ~TRemove() {
      std::error_code ec;
      fs::remove_all(Dir, ec);
    }
  } remove{dir};
  // Anyone may make files here, as in a shared folder: only the file's own mode protects it.
  fs::permissions(dir, fs::perms::all);
  const std::string& old = AOld;
  std::string breaches;
  auto breach = [&](const std::string& ALine) { breaches += ALine + "\n"; };
  // Any exception from ASave becomes its message; an empty string means the save returned
  // normally.
  auto save = [&](const fs::path& APath) {
    try {
      ASave(APath.string());
      return std::string();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };

  const fs::path priv = dir / ("private" + AExtension);
  PutFile(priv, old, fs::perms::owner_read | fs::perms::owner_write);
  if (const std::string error = save(priv); !error.empty()) breach("a private file: " + error);
  if (FileText(priv) == old) breach("a private file kept its old content");
  // A save must replace the content yet keep the file at mode 0600, not give it new permissions.
  if (const fs::perms mode = fs::status(priv).permissions(); mode != (fs::perms::owner_read | fs::perms::owner_write))
    breach("a private file became " + ModeText(mode));

  const fs::path target = dir / ("target" + AExtension), link = dir / ("link" + AExtension);
  PutFile(target, old, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The link's target is relative. Saving through the link must rewrite the target and leave the
  // link itself in place.
  fs::create_symlink(target.filename(), link);
  if (const std::string error = save(link); !error.empty()) breach("a link: " + error);
  if (!fs::is_symlink(link)) breach("the link was replaced by a plain file");
  if (FileText(target) == old) breach("the link's target kept its old content");

  const fs::path locked = dir / ("read-only" + AExtension);
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  PutFile(locked, old, readOnly);
  // The save runs as nobody because root ignores mode bits. It must fail with an error that names
  // the path; the lambda answers empty only in that case.
  const std::string refused = AsNobody([&] {
    const std::string error = save(locked);
    if (error.empty()) return std::string("saved");
    return error.find(locked.string()) == std::string::npos ? "the error does not name the file: " + error
                                                             : std::string();
  });
  if (!refused.empty()) breach("a read-only file: " + refused);
  if (FileText(locked) != old) breach("a read-only file lost its content");
  if (fs::status(locked).permissions() != readOnly) breach("a read-only file changed its mode");

  // A full disk, as a file size limit of one byte: the save fails while writing.
  const fs::path cut = dir / ("cut-short" + AExtension);
  PutFile(cut, old, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A child is used so that the size limit and the ignored SIGXFSZ stay out of this process. With
  // the signal ignored, a write past one byte fails with an error instead of killing the process;
  // the save must fail and leave the old content.
  const std::string failed = InChild(
      [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1, 1};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no size limit");
        return save(cut).empty() ? std::string("saved") : std::string();
      },
      false);
  if (!failed.empty()) breach("a save cut short: " + failed);
  if (FileText(cut) != old) breach("a save cut short lost the old content");

  std::set<std::string> expected;
  // These are the only names the directory should hold after the saves; anything else is reported
  // as left behind.
  for (const char* name : {"private", "target", "link", "read-only", "cut-short"}) expected.insert(name + AExtension);
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() == 0 && nobody) {
    const fs::path theirs = dir / ("theirs" + AExtension);
    PutFile(theirs, old, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    if (::chown(theirs.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) breach("cannot give a file to nobody");
    if (const std::string error = save(theirs); !error.empty()) breach("another user's file: " + error);
    struct stat st {};
    if (::stat(theirs.c_str(), &st) != 0 || st.st_uid != nobody->pw_uid || st.st_gid != nobody->pw_gid)
      breach("another user's file changed its owner");
    // 0640 is the mode the file was planted with (owner read and write, group read), so a save
    // must not change it.
    if ((st.st_mode & 07777) != 0640) breach("another user's file became " + ModeText(fs::perms(st.st_mode)));
    expected.insert(theirs.filename().string());
  }

  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) found.insert(entry.path().filename().string());
  for (const std::string& name : found)
    if (!expected.count(name)) breach("left behind: " + name);
  return breaches;
}

std::string UnreadableZipEntries(const std::string& AFile, const std::string& ASeparator) {
  std::string unreadable;
  TZipFile zip;
  // Each entry is read in full; an entry that throws adds its name and the message, followed by
  // ASeparator.
  zip.Open(AFile, zmRead);
  for (int32_t i = 0; i < zip.GetFileCount(); ++i) {
    try {
      TBytes bytes;
      zip.Read(i, bytes);
    } catch (const std::exception& e) {
      unreadable += "unreadable: " + zip.GetFileName(i) + ": " + e.what() + ASeparator;
    }
  }
  return unreadable;
}

}  // namespace quorvel::testkit
