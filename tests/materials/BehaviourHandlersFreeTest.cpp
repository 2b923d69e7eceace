// A behaviour's OnDetached or OnAttached handler may free the material source (and the
// material, its behaviour list and the item with it), the item, or either behaviour: the
// item's SetBehaviour stops there. Going on with what was freed is a use-after-free that ASan
// reports.
#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <functional>
#include <string>

#include "framework/rtl/Watched.h"
#include "lib/materials/MaterialBehaviour.h"
#include "lib/materials/MaterialDefault.h"
#include "tests/context/ContextTestFixture.h"

namespace quorvel {
namespace {

// A behaviour without nodes or data.
class TQuietBehaviour : public TQuorvelMaterialBehaviour {
  FW_CLASS(TQuietBehaviour, TQuorvelMaterialBehaviour)

public:
  explicit TQuietBehaviour(TComponent* AOwner) : TQuorvelMaterialBehaviour(AOwner) {}
  bool DoOnRegisterUniformBuffer(std::string&, void*&, int32_t&) override { return false; }
  void DoOnCreateShader(TQuorvelNodeBuilder*, TContextShaderKind) override {}
  void DoOnUpdateShader(TQuorvelNodeBuilder*, TContextShaderKind) override {}
  void DoOnRemoveShader(TQuorvelNodeBuilder*, TContextShaderKind) override {}
  void Apply(TMaterial*, TContext3D*, TQuorvelMaterialBehaviourItem*) override {}
};
FW_CLASS_IMPL(TQuietBehaviour, "Tests.Materials")
FW_CLASS_NO_MEMBERS(TQuietBehaviour)

class BehaviourHandlersFree : public quorvel::testkit::TSharedGLTest {
protected:
  void TearDown() override {
    glUseProgram(0);
    TSharedGLTest::TearDown();
  }
};

struct TRig {
  TOwned<TComponent> Owner{New<TComponent>(nullptr)};
  TQuorvelDefaultMaterialSource* Source = New<TQuorvelDefaultMaterialSource>(Owner.get());
  TQuietBehaviour* A = New<TQuietBehaviour>(Owner.get());  // attached first, then replaced
  TQuietBehaviour* B = New<TQuietBehaviour>(Owner.get());  // replaces A
  TQuorvelMaterialBehaviourItem* Item = nullptr;
};

TEST_F(BehaviourHandlersFree, ReplacingABehaviourStopsWhereAHandlerFreedWhatItWorksOn) {
  struct TCase {
    const char* Victim;
    std::function<TObject*(TRig&)> Pick;
  };
  const TCase victims[] = {
      {"the material source", [](TRig& r) -> TObject* { return r.Source; }},
      {"the item", [](TRig& r) -> TObject* { return r.Item; }},
      {"the behaviour leaving", [](TRig& r) -> TObject* { return r.A; }},
      {"the behaviour coming", [](TRig& r) -> TObject* { return r.B; }},
  };
  for (const bool detached : {true, false}) {
    for (const TCase& c : victims) {
      const std::string what = std::string(detached ? "OnDetached" : "OnAttached") + " frees " + c.Victim;
      TRig r;
      r.Item = r.Source->GetBehaviours()->AddItem<TQuorvelMaterialBehaviourItem>();
      r.Item->SetBehaviour(r.A);
      ASSERT_EQ(r.Item->GetBehaviour(), r.A) << what;
      const TWatched<TObject> victim(c.Pick(r));
      const TWatched<TQuorvelMaterialBehaviourItem> item(r.Item);
      const TWatched<TQuietBehaviour> b(r.B);
      int fired = 0;
      // Once: the item's own free detaches its behaviour again.
      const TNotifyEvent free([&](TObject*) {
        if (fired++ == 0) Free(victim.get());
      });
      if (detached) r.A->SetOnDetached(free);
      else r.B->SetOnAttached(free);
      r.Item->SetBehaviour(r.B);
      EXPECT_GE(fired, 1) << what;
      EXPECT_FALSE(victim) << what;
      // Whatever is left holds together: a live item names the coming behaviour while it lives.
      if (item) {
        EXPECT_EQ(item->GetBehaviour(), b.get()) << what;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
