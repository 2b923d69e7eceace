// One package file used by several processes at once: what one process imports and is told is
// stored stays stored, and the file stays an archive every process can read, whatever the
// others do meanwhile. The processes are real (fork), each with its own manager.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/classes/Component.h"
#include "framework/io/Path.h"
#include "tests/support/FileSaves.h"
#include "lib/formats/assets/AssetsManager.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// A forked process running AWork, which answers through a pipe; a process that hangs is ended
// by its alarm.
struct TWorker {
  pid_t Pid = -1;
  int Answer = -1;
};

TWorker StartWorker(const std::function<std::string()>& AWork) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::alarm(120);
    std::string answer;
    try {
      answer = AWork();
    } catch (const std::exception& e) {
      answer = std::string("raised: ") + e.what() + "\n";
    }
    for (size_t at = 0; at < answer.size();) {
      const ssize_t n = ::write(fds[1], answer.data() + at, answer.size() - at);
      if (n <= 0) break;
      at += size_t(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

std::string Finish(const TWorker& AWorker) {
  if (AWorker.Pid < 0) return "no process";
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::read(AWorker.Answer, buffer, sizeof buffer)) > 0;) answer.append(buffer, size_t(n));
  ::close(AWorker.Answer);
  int status = 0;
  ::waitpid(AWorker.Pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the process died: " + answer;
  return answer;
}

struct TPackageOnDisk {
  TOwned<TComponent> Root{New<TComponent>(nullptr)};
  TQuorvelAssetsManager* Manager = New<TQuorvelAssetsManager>(Root.get());
  TQuorvelAssetsPackage* Package = Manager->AddEmptyPackage("pkg");
  explicit TPackageOnDisk(const std::string& AFile) { Package->SetFilename(AFile); }
};

class PackageProcesses : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("quorvel-package-processes-" + std::to_string(::getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    File = (Dir / "shared.zip").string();
    // The package exists with one asset before the processes start.
    const std::string first = Source("first.txt");
    TPackageOnDisk package(File);
    ASSERT_NE(package.Package->AddAssetFromFile(first), nullptr);
  }
  void TearDown() override { fs::remove_all(Dir); }

  // A small file to import, its content named after it.
  std::string Source(const std::string& AName) const {
    const fs::path path = Dir / AName;
    std::ofstream(path, std::ios::binary) << "content of " << AName;
    return path.string();
  }

  // Imports ACount files named APrefix<i>.txt, one by one; answers one line per import: its
  // name when the package took it, else what it raised.
  std::function<std::string()> Importer(const std::string& APrefix, int ACount) const {
    return [this, APrefix, ACount] {
      std::vector<std::string> files;
      for (int i = 0; i < ACount; ++i) files.push_back(Source(APrefix + std::to_string(i) + ".txt"));
      TPackageOnDisk package(File);
      std::string answer;
      for (const std::string& file : files) {
        try {
          answer += package.Package->AddAssetFromFile(file) ? TPath::GetFileName(file) : "nothing for " + file;
        } catch (const std::exception& e) {
          answer += std::string("failed: ") + e.what();
        }
        answer += "\n";
      }
      return answer;
    };
  }

  // What a fresh process finds wrong with the package: imports reported done that it lacks,
  // and entries it cannot read. "" when nothing.
  std::string Check(const std::string& AReported) const {
    std::string wrong;
    TPackageOnDisk package(File);
    std::istringstream lines(AReported);
    for (std::string name; std::getline(lines, name);) {
      if (name.rfind(".txt") != name.size() - 4) {
        wrong += "an import failed: " + name + "\n";
        continue;
      }
      TQuorvelAsset* asset = package.Package->FindAsset(name, false);
      if (!asset) wrong += "lost: " + name + "\n";
    }
    wrong += testkit::UnreadableZipEntries(File, "\n");
    return wrong;
  }

  fs::path Dir;
  std::string File;
};

TEST_F(PackageProcesses, TwoImportersLoseNothing) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string a = "a" + std::to_string(round) + "-", b = "b" + std::to_string(round) + "-";
    const TWorker first = StartWorker(Importer(a, 20));
    const TWorker second = StartWorker(Importer(b, 20));
    const std::string reported = Finish(first) + Finish(second);
    EXPECT_EQ(Check(reported), "");
    TPackageOnDisk package(File);
    EXPECT_NE(package.Package->FindAsset("first.txt", false), nullptr);
  }
}

TEST_F(PackageProcesses, LoadsWhileAnotherProcessImports) {
  const std::string done = (Dir / "done").string();
  const TWorker importer = StartWorker([&] {
    const std::string answer = Importer("c", 30)();
    std::ofstream(done) << "done";
    return answer;
  });
  const TWorker loader = StartWorker([&] {
    std::string failures;
    int loads = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(done) && std::chrono::steady_clock::now() < until) {
      try {
        TPackageOnDisk package(File);
        if (!package.Package->FindAsset("first.txt", false)) failures += "the first asset is missing\n";
        ++loads;
      } catch (const std::exception& e) {
        failures += std::string(e.what()) + "\n";
      }
    }
    return loads > 0 ? failures : "no load ran";
  });
  const std::string reported = Finish(importer);
  EXPECT_EQ(Finish(loader), "");
  EXPECT_EQ(Check(reported), "");
}

}  // namespace
}  // namespace quorvel
