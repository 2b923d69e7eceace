// A copy of a model logs a warning only for what the copy could not resolve: the parent of the
// copied model itself when that lies outside the copied tree, never anything of its meshes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/gui/Form.h"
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

}  // namespace model_copy_log_test
}  // namespace quorvel
