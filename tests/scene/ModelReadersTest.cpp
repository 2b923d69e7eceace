// Readers of one model file coexist: the model component and the OBJ reader take a shared lock
// on the model and its material library, which keeps out writers only. Another reader's lock is
// what a second load of the same model at once holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "framework/rtl/Finally.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/formats/obj/OBJModel.h"
#include "lib/scene/Model.h"
#include "tests/support/Raised.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

TEST(ModelReaders, ReadersOfOneModelFileCoexistAndKeepOutWriters) {
  const fs::path dir = fs::temp_directory_path() / ("quorvel-readers-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto remove = Finally([&] { fs::remove_all(dir); });
  const std::string obj = (dir / "tri.obj").string(), mtl = (dir / "lib.mtl").string();
  std::ofstream(obj) << "mtllib lib.mtl\nusemtl red\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  std::ofstream(mtl) << "newmtl red\nKd 1 0 0\n";

  const std::pair<const char*, std::function<bool()>> loads[] = {
      {"the model component",
       [&] {
         TOwned<TQuorvelModel> model(New<TQuorvelModel>(nullptr));
         model->LoadFromFile(obj);
         return model->GetModelDef() && model->GetModelDef()->GetMaterial("red");
       }},
      {"the OBJ reader",
       [&] {
         TOwned<TOBJModel> model(New<TOBJModel>(nullptr, nullptr));
         model->LoadFromFile(obj);
         return model->GetMaterial("red") != nullptr;
       }},
  };
  const struct {
    const char* What;
    std::string File;
    int Lock;
    std::string Error;
  } holders[] = {
      {"a reader holds the model", obj, LOCK_SH, "(nothing raised)"},
      {"a reader holds the library", mtl, LOCK_SH, "(nothing raised)"},
      {"a writer holds the model", obj, LOCK_EX,
       "Cannot open file \"" + obj + "\". Resource temporarily unavailable"},
  };
  for (const auto& holder : holders) {
    const int fd = ::open(holder.File.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto close = Finally([&] { ::close(fd); });
    ASSERT_EQ(::flock(fd, holder.Lock | LOCK_NB), 0);
    for (const auto& [road, load] : loads) {
      bool complete = false;
      EXPECT_EQ(MessageOf([&] { complete = load(); }), holder.Error) << holder.What << ", " << road;
      EXPECT_EQ(complete, holder.Error == "(nothing raised)") << holder.What << ", " << road;
    }
  }
}

}  // namespace
}  // namespace quorvel
