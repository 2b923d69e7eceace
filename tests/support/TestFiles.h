#pragma once
// Files a test reads whole, and the folder a test and the child process it runs share.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace quorvel::testkit {

// The bytes of a file; "" when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The folder a parent test named in the environment variable AVariable for its child; "" in
// the parent itself.
inline std::string SharedDir(const char* AVariable) {
  const char* dir = std::getenv(AVariable);
  return dir ? dir : "";
}

// A folder of its own under the temporary directory (APrefix and the process id), made empty,
// and removed with all it holds when the test ends, passed or failed.
class TTempFolder {
public:
  explicit TTempFolder(const std::string& APrefix)
      : FPath(std::filesystem::temp_directory_path() / (APrefix + std::to_string(::getpid()))) {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
    std::filesystem::create_directories(FPath);
  }
  ~TTempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  const std::filesystem::path& Path() const { return FPath; }

private:
  std::filesystem::path FPath;
};

}  // namespace quorvel::testkit
