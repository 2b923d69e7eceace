#pragma once
// Files a test reads whole, and the folder a test and the child process it runs share.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

}  // namespace quorvel::testkit
