// A copy of a model logs a warning only for what the copy could not resolve: the parent of the
// copied model itself when that lies outside the copied tree, never anything of its meshes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/gui/Form.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "lib/scene/Model.h"
#include "lib/scene/Viewport.h"

namespace quorvel {
namespace model_copy_log_test {

const std::string LogDataDir = std::string(QUORVEL_TEST_DATA_DIR);

std::vector<std::string> Warnings(const TLogCapture& ALog) {
  std::vector<std::string> found;
  for (const std::string& line : ALog.Lines())
    if (line.find("<WARNING>") != std::string::npos) found.push_back(line);
  return found;
}

TEST(ModelCopyLog, OnlyAParentOutsideTheCopiedTreeIsWarnedOf) {
  const std::string unresolved = "<WARNING> failed to resolve parent object - duplicated object not found for TQuorvelModel.";
  struct TCase {
    const char* File;
    bool Parented;  // the model sits in a viewport, which is not copied
  };
  for (const TCase& c : {TCase{"obj/box.obj", false}, TCase{"obj/box.obj", true}, TCase{"obj/spider.obj", false},
                         TCase{"obj/spider.obj", true}}) {
    SCOPED_TRACE(std::string(c.File) + (c.Parented ? " in a viewport" : " without parent"));
    TOwned<TForm> form(New<TForm>(nullptr));
    auto* view = New<TQuorvelViewport>(form.get());
    auto* model = New<TQuorvelModel>(form.get());
    if (c.Parented) model->SetParent(view);
    model->LoadFromFile(LogDataDir + "/" + c.File);
    ASSERT_FALSE(model->Children().empty());
    for (int copy = 0; copy < 2; ++copy) {
      TLogCapture log;
      auto* clone = dynamic_cast<TQuorvelModel*>(model->Duplicate(form.get()));
      ASSERT_NE(clone, nullptr);
      EXPECT_EQ(clone->Children().size(), model->Children().size());
      EXPECT_EQ(clone->GetParent(), nullptr);  // the caller places it
      const std::vector<std::string> warnings = Warnings(log);
      if (c.Parented) {
        ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
        EXPECT_NE(warnings[0].find(unresolved), std::string::npos) << warnings[0];
      } else {
        EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
      }
    }
  }
}

// Copying a model placed in a viewport is the common road (the caller places the copy): the
// program's stderr stays quiet unless it asks for the debug output, which then shows the line.
TEST(ModelCopyLog, TheUnplacedParentReachesStderrOnlyWithDebugOutput) {
  const std::string unresolved = "<WARNING> failed to resolve parent object - duplicated object not found for TQuorvelModel.";
  const bool wasQuiet = Log::GetQuiet();
  const bool wasDebug = Log::GetDebugOutput();
  auto restore = Finally([&] {
    Log::SetDebugOutput(wasDebug);
    Log::SetQuiet(wasQuiet);
  });
  TOwned<TForm> form(New<TForm>(nullptr));
  auto* view = New<TQuorvelViewport>(form.get());
  auto* model = New<TQuorvelModel>(form.get());
  model->SetParent(view);
  model->LoadFromFile(LogDataDir + "/obj/box.obj");
  Log::SetQuiet(false);
  for (const bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "debug output on" : "debug output off");
    Log::SetDebugOutput(debug);
    testing::internal::CaptureStderr();
    auto* clone = dynamic_cast<TQuorvelModel*>(model->Duplicate(form.get()));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(clone, nullptr);
    clone->SetParent(view);
    EXPECT_EQ(err.find(unresolved) != std::string::npos, debug) << err;
  }
}

}  // namespace model_copy_log_test
}  // namespace quorvel
