// A package file survives a process killed in the middle of an update (a crash, an
// out-of-memory kill, Ctrl-C): a fresh process then finds it readable, holding the state before
// the update or the one after, and every import reported done before. The processes are real
// (fork); a write-step hook stops a child before each step of the update in turn (and in the
// middle of each write, as a kill during a large write leaves it), and others are killed at
// random moments.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/classes/Component.h"
#include "framework/io/Path.h"
#include "tests/support/FileSaves.h"
#include "lib/formats/assets/AssetsManager.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

struct TCrashPackage {
  TOwned<TComponent> Root{New<TComponent>(nullptr)};
  TQuorvelAssetsManager* Manager = New<TQuorvelAssetsManager>(Root.get());
  TQuorvelAssetsPackage* Package = Manager->AddEmptyPackage("pkg");
  explicit TCrashPackage(const std::string& AFile) { Package->SetFilename(AFile); }
};

// The hook's state in a child: the steps seen, the one to stop before (-1: none), and whether
// a write stopped at lands half.
int64_t StepsSeen = 0;
int64_t StopAt = -1;
bool TearWrite = false;
std::string StepKinds;  // one letter per step: w(rite), W (one across sectors), s(ize), y (sync), f(older sync), r(ename)

void CrashStepHook(const TWriteStep& AStep) {
  const int64_t step = StepsSeen++;
  StepKinds += AStep.Kind == "write" ? (AStep.Count > (AStep.Offset / 512 + 1) * 512 - AStep.Offset ? 'W' : 'w') : AStep.Kind == "size" ? 's' : AStep.Kind == "sync" ? 'y'
             : AStep.Kind == "rename" ? 'r' : 'f';
  if (step != StopAt) return;
  // A kill cuts a write where the system copies it in pieces, a power cut where the disk
  // writes it in sectors: a write that crosses a sector lands up to the first boundary.
  const int64_t cut = (AStep.Offset / 512 + 1) * 512 - AStep.Offset;
  if (TearWrite && AStep.Data && cut < AStep.Count) {
    const int fd = ::open(std::string(AStep.File).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0 && ::pwrite(fd, AStep.Data, size_t(cut), off_t(AStep.Offset)) < 0) ::_exit(3);
  }
  ::raise(SIGKILL);
}

// AWork in a forked child; its answer through a pipe (what it wrote before it died, too) and
// whether it was killed.
struct TCrashChild {
  std::string Answer;
  bool Killed = false;
  std::string Died;  // how it ended otherwise, when not by exit 0
};

TCrashChild RunCrashChild(const std::function<void(int)>& AWork, int AKillAfterMs = -1) {
  int fds[2];
  if (::pipe(fds) != 0) return {"", false, "no pipe"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(60);
    try {
      AWork(fds[1]);
    } catch (const std::exception& e) {
      const std::string text = std::string("raised: ") + e.what() + "\n";
      if (::write(fds[1], text.data(), text.size()) < 0) ::_exit(2);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  if (AKillAfterMs >= 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(AKillAfterMs));
    ::kill(pid, SIGKILL);
  }
  TCrashChild child;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) child.Answer.append(buffer, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  child.Killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (!child.Killed && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
    child.Died = "status " + std::to_string(status);
  return child;
}

void TellParent(int AFd, const std::string& AText) {
  const std::string line = AText + "\n";
  if (::write(AFd, line.data(), line.size()) < 0) ::_exit(2);
}

class PackageCrash : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("quorvel-package-crash-" + std::to_string(::getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    File = (Dir / "package.zip").string();
    Base = (Dir / "base.zip").string();
    for (const char* name : {"a.txt", "b.txt", "c.pas", "d.pas", "new.txt"}) Source(name);
    // The package before each update: four assets in two groups, as a process left it.
    const TCrashChild made = RunCrashChild([&](int AFd) {
      TCrashPackage package(Base);
      for (const char* name : {"a.txt", "b.txt", "c.pas", "d.pas"})
        if (!package.Package->AddAssetFromFile((Dir / name).string())) TellParent(AFd, std::string("no asset for ") + name);
    });
    ASSERT_EQ(made.Answer + made.Died, "");
  }
  void TearDown() override { fs::remove_all(Dir); }

  void Source(const std::string& AName) const {
    std::ofstream out(Dir / AName, std::ios::binary);
    for (int i = 0; i < 40; ++i) out << "line " << i << " of " << AName << "\n";
  }

  // The asset names a fresh process finds in the package, in order, and every entry that does
  // not read ("unreadable: ..."), or what opening it raised.
  std::string Contents() const {
    const TCrashChild check = RunCrashChild([&](int AFd) {
      std::string found;
      {
        TCrashPackage package(File);
        for (const char* name : {"a.txt", "b.txt", "c.pas", "d.pas", "new.txt"})
          if (package.Package->FindAsset(name, false)) found += std::string(name) + " ";
      }
      found += testkit::UnreadableZipEntries(File, " ");
      TellParent(AFd, found);
    });
    return check.Answer + check.Died;
  }

  fs::path Dir;
  std::string File, Base;
};

struct TUpdateCase {
  const char* Name;
  std::function<void(TQuorvelAssetsPackage*, const fs::path&)> Update;
  const char* Before;  // what a fresh process finds before the update
  const char* After;   // and after it
};

const std::vector<TUpdateCase>& UpdateCases() {
  static const std::vector<TUpdateCase> cases = {
      {"import",
       [](TQuorvelAssetsPackage* APackage, const fs::path& ADir) {
         if (!APackage->AddAssetFromFile((ADir / "new.txt").string())) throw Exception("no asset");
       },
       "a.txt b.txt c.pas d.pas \n", "a.txt b.txt c.pas d.pas new.txt \n"},
      {"re-store",
       [](TQuorvelAssetsPackage* APackage, const fs::path&) { APackage->FindAsset("c.pas", false)->UpdateInArchive(); },
       "a.txt b.txt c.pas d.pas \n", "a.txt b.txt c.pas d.pas \n"},
      {"delete",
       [](TQuorvelAssetsPackage* APackage, const fs::path&) {
         APackage->FindAsset("a.txt", false)->GetGroup()->Clear(true);
       },
       "a.txt b.txt c.pas d.pas \n", "c.pas d.pas \n"},
      {"save",
       [](TQuorvelAssetsPackage* APackage, const fs::path&) { APackage->SaveToFile(APackage->GetFilename()); },
       "a.txt b.txt c.pas d.pas \n", "a.txt b.txt c.pas d.pas \n"},
      {"free",
       [](TQuorvelAssetsPackage* APackage, const fs::path&) { Free(APackage->FindAsset("b.txt", false)); },
       "a.txt b.txt c.pas d.pas \n", "a.txt c.pas d.pas \n"},
  };
  return cases;
}

// Each update stopped before each of its steps, and in the middle of each of its writes.
TEST_F(PackageCrash, KilledAtEveryStepOfAnUpdate) {
  for (const TUpdateCase& update : UpdateCases()) {
    SCOPED_TRACE(update.Name);
    fs::copy_file(Base, File, fs::copy_options::overwrite_existing);
    const TCrashChild counted = RunCrashChild([&](int AFd) {
      TCrashPackage package(File);
      SetWriteStepHook(&CrashStepHook);
      update.Update(package.Package, Dir);
      SetWriteStepHook(nullptr);
      TellParent(AFd, StepKinds);
    });
    ASSERT_EQ(counted.Died, "");
    const std::string kinds = counted.Answer.substr(0, counted.Answer.find('\n'));
    ASSERT_FALSE(kinds.empty()) << "no step: " << counted.Answer;
    EXPECT_EQ(Contents(), update.After);
    for (size_t step = 0; step < kinds.size(); ++step)
      for (const bool tear : {false, true}) {
        if (tear && kinds[step] != 'W') continue;  // a write within one sector lands whole
        SCOPED_TRACE("stopped at step " + std::to_string(step) + " of " + kinds + (tear ? ", half written" : ""));
        fs::copy_file(Base, File, fs::copy_options::overwrite_existing);
        const TCrashChild killed = RunCrashChild([&](int AFd) {
          TCrashPackage package(File);
          StopAt = int64_t(step);
          TearWrite = tear;
          SetWriteStepHook(&CrashStepHook);
          update.Update(package.Package, Dir);
          SetWriteStepHook(nullptr);
          TellParent(AFd, "done");
        });
        ASSERT_TRUE(killed.Killed) << killed.Answer << killed.Died;
        const std::string found = Contents();
        EXPECT_TRUE(found == update.Before || found == update.After) << found;
      }
  }
}

// Processes importing, re-storing, deleting, saving and freeing one after another, killed at random
// moments: every import reported done is there, and nothing is damaged.
TEST_F(PackageCrash, KilledAtRandomMoments) {
  std::mt19937 random(2026);
  for (int round = 0; round < 8; ++round) {
    fs::copy_file(Base, File, fs::copy_options::overwrite_existing);
    const int delay = std::uniform_int_distribution<int>(50000, 400000)(random);
    SCOPED_TRACE("round " + std::to_string(round) + ", killed after " + std::to_string(delay) + " us");
    const TCrashChild killed = RunCrashChild(
        [&](int AFd) {
          TCrashPackage package(File);
          for (int i = 0;; ++i) {
            const TUpdateCase& update = UpdateCases()[size_t(i) % UpdateCases().size()];
            update.Update(package.Package, Dir);
            TellParent(AFd, update.Name);
            if (std::string(update.Name) == "delete") {  // the deleted group comes back
              for (const char* name : {"a.txt", "b.txt"})
                if (!package.Package->AddAssetFromFile((Dir / name).string())) throw Exception("no asset");
              TellParent(AFd, "import again");
            }
          }
        },
        delay);
    const std::string found = Contents();
    // A round imports new.txt, re-stores c.pas, deletes the group of the .txt files, imports
    // a.txt and b.txt again, saves the package and frees b.txt. The last update reported done decides what
    // is there; the one after it may have landed too.
    const std::string all = "a.txt b.txt c.pas d.pas new.txt \n", four = "a.txt b.txt c.pas d.pas \n",
                      two = "c.pas d.pas \n", three = "a.txt c.pas d.pas \n",
                      freedThenImported = "a.txt c.pas d.pas new.txt \n";
    const std::string reported = killed.Answer;
    const std::string last =
        reported.empty() ? "" : reported.substr(reported.rfind('\n', reported.size() - 2) + 1);
    const std::map<std::string, std::set<std::string>> allowed = {
        {"", {four, all}},
        {"import\n", {all, freedThenImported}},
        {"re-store\n", {all, freedThenImported, two}},
        {"delete\n", {two, three, four}},
        {"import again\n", {four}},
        {"save\n", {four, three}},
        {"free\n", {three, freedThenImported}},
    };
    ASSERT_TRUE(allowed.count(last)) << reported;
    EXPECT_TRUE(allowed.at(last).count(found)) << "after " << last << "found " << found;
  }
}

// A new package holds what was imported into it after a power cut: its name reached the disk
// with its folder, synced once the package was first written.
TEST_F(PackageCrash, NewPackageSyncsItsFolder) {
  const std::string fresh = (Dir / "sub" / "fresh.zip").string();
  fs::create_directories(Dir / "sub");
  const TCrashChild child = RunCrashChild([&](int AFd) {
    static std::string syncs;
    SetWriteStepHook([](const TWriteStep& AStep) {
      if (AStep.Kind == "sync" || AStep.Kind == "sync folder") syncs += std::string(AStep.Kind) + " " + std::string(AStep.File) + "\n";
    });
    TCrashPackage package(fresh);
    if (!package.Package->AddAssetFromFile((Dir / "a.txt").string())) throw Exception("no asset");
    SetWriteStepHook(nullptr);
    TellParent(AFd, syncs);
  });
  const std::string syncs = child.Answer;
  EXPECT_NE(syncs.find("sync " + fresh + "\n"), std::string::npos) << syncs;
  EXPECT_NE(syncs.find("sync folder " + (Dir / "sub").string() + "\n"), std::string::npos) << syncs;
}

}  // namespace
}  // namespace quorvel
