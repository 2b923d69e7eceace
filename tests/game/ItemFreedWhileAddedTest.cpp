// The engine's code that adds an item to a collection and goes on with it (names it, copies into
// it, reads it from a file) while a handler of the adding (cnAdded) frees that item: every
// family stops there instead of using the freed item, and the collection is left empty.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "framework/classes/Collection.h"
#include "framework/rtl/Watched.h"
#include "lib/context/MaterialTypes.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/game/DialogueSystem.h"
#include "lib/game/Inventory.h"
#include "lib/game/SkillSystem.h"
#include "lib/game/XmlDocument.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/passes/Controller.h"
#include "lib/scene/Mesh.h"

namespace quorvel {
namespace item_freed_while_added_test {

int GFreedOnAdding = 0;

// A collection of the engine's whose handler of an item's adding frees the item.
template <class C>
class TFreeingOnAdding : public C {
public:
  using C::C;

protected:
  void Notify(TCollectionItem* Item, TCollectionNotification Action) override {
    C::Notify(Item, Action);
    if (Action != cnAdded) return;
    ++GFreedOnAdding;
    Free(Item);
  }
};

class TFreeingPoolMaterial : public TQuorvelDefaultMaterial {
public:
  using TQuorvelDefaultMaterial::TQuorvelDefaultMaterial;
  TCollection* CopyPool(TCollection* APool) {
    FTextures.reset(New<TFreeingOnAdding<TQuorvelTexturePool>>(nullptr));
    DoCopyTexturePool(APool);
    return FTextures.get();
  }
};

class TFreeingPass : public TQuorvelRenderPassController {
public:
  using TQuorvelRenderPassController::TQuorvelRenderPassController;

protected:
  void CreateAllowedControls() override {
    if (!FAllowedControls) FAllowedControls.reset(New<TFreeingOnAdding<TQuorvelManagedControls>>(this));
  }
  TQuorvelRenderPassMaterialSource* CreateMaterialSource() override { return nullptr; }
};

// The children of the root element of AText.
TMz_XmlElement* Parsed(TMz_XmlDocument& ADoc, const std::string& AText) {
  ADoc.loadFromString("<?xml version=\"1.0\"?>" + AText);
  auto* root = dynamic_cast<TMz_XmlElement*>(ADoc.root());
  return root && root->nodes() && root->nodes()->Count() > 0 ? dynamic_cast<TMz_XmlElement*>(root->nodes()->Items(0))
                                                             : nullptr;
}

TEST(ItemFreedWhileAdded, EveryFamilyStopsInsteadOfUsingTheFreedItem) {
  struct Case {
    const char* what;
    // Runs the engine's code against a collection that frees what is added to it and answers
    // that collection (alive after the run).
    std::function<TCollection*()> run;
  };
  TOwned<TQuorvelDialogueSystem> dialogues(New<TQuorvelDialogueSystem>(nullptr));
  TOwned<TCollection> keep;
  TOwned<TObject> keepObject;
  TMz_XmlDocument visualsDoc, skillsDoc;  // a document reads one text
  const Case cases[] = {
      {"materials: a texture pool copied from the bitmap pool",
       [&]() -> TCollection* {
         TOwned<TQuorvelBitmapPool> bitmaps(New<TQuorvelBitmapPool>(nullptr));
         bitmaps->Add();
         bitmaps->Add();
         auto* material = New<TFreeingPoolMaterial>(nullptr);
         keepObject.reset(material);
         return material->CopyPool(bitmaps.get());
       }},
      {"inventory: visual items read from XML",
       [&]() -> TCollection* {
         keep.reset(New<TFreeingOnAdding<TQuorvelInventoryVisualItemCollection>>(nullptr));
         static_cast<TQuorvelInventoryVisualItemCollection*>(keep.get())
             ->FromXml(Parsed(visualsDoc, "<r><visuals><a/><b/></visuals></r>"), nullptr);
         return keep.get();
       }},
      {"skills: skills read from XML",
       [&]() -> TCollection* {
         keep.reset(New<TFreeingOnAdding<TQuorvelSkillCollection>>(nullptr));
         static_cast<TQuorvelSkillCollection*>(keep.get())->FromXml(Parsed(skillsDoc, "<r><skills><a/><b/></skills></r>"));
         return keep.get();
       }},
      {"dialogue: a dialogue cloned into a collection",
       [&]() -> TCollection* {
         TQuorvelDialogue* dialogue = New<TQuorvelDialogue>(dialogues->Dialogues());
         keep.reset(New<TFreeingOnAdding<TQuorvelDialogueCollection>>(dialogues.get()));
         EXPECT_EQ(dialogue->Clone(keep.get()), nullptr);
         return keep.get();
       }},
      {"passes: a control allowed to a pass",
       [&]() -> TCollection* {
         auto* pass = New<TFreeingPass>(nullptr, "pre");
         keepObject.reset(pass);
         TOwned<TQuorvelMesh> mesh(New<TQuorvelMesh>(nullptr));
         pass->AllowControl(mesh.get());
         return pass->GetAllowedControls();
       }},
      {"assets: a group made for an asset class",
       [&]() -> TCollection* {
         keep.reset(New<TFreeingOnAdding<TQuorvelAssetsGroupCollection>>(nullptr));
         EXPECT_EQ(TQuorvelAssetsGroup::CreateForAsset(keep.get(), TQuorvelAssetClass::Kinds().front()), nullptr);
         return keep.get();
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    GFreedOnAdding = 0;
    TCollection* collection = nullptr;
    EXPECT_NO_THROW(collection = k.run());
    ASSERT_NE(collection, nullptr);
    EXPECT_EQ(collection->Count(), 0);
    EXPECT_EQ(GFreedOnAdding, 1) << "the caller stops at the first freed item";
    keep.reset();
    keepObject.reset();
  }
}

}  // namespace item_freed_while_added_test
}  // namespace quorvel
