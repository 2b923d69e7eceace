// The inventory's visual items and the image lists built from them.
#include "framework/classes/StoredProperties.h"
#include "framework/gui/Bitmap.h"
#include "framework/gui/ImageList.h"
#include "framework/io/Path.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Monitor.h"
#include "lib/game/Inventory.h"

namespace quorvel {

// Defines inventory visual items, each holding a display name and four resource strings (three LOD
// images and a model file), and a collection that keeps them along with three per-LOD image sizes.
// Size objects expose those sizes as persistent X/Y properties by reading and writing through the
// collection. The inventory edits the collection under its monitor lock and marks its image lists
// modified on every change. GetImageList later rebuilds the list for one LOD, adding one source
// and one destination layer per item and loading each bitmap from a handler, the path as given, or
// the path next to FFileName.
FW_CLASS_IMPL(TQuorvelInventoryVisualItem, "Quorvel.Utils.Inventory")
FW_CLASS_IMPL(TQuorvelInventoryVisualItemCollection, "Quorvel.Utils.Inventory")
FW_CLASS_IMPL(TQuorvelInventoryImageLODSize, "Quorvel.Utils.Inventory")

void TQuorvelInventoryVisualItem::Register(ClassBuilder<TQuorvelInventoryVisualItem>& b) {
  // Resource slots 0-2 hold the LOD images and slot 3 the model file; GetImageList uses its LOD
  // index to pick the image resource.
  b.Prop("DisplayName", &Self::GetDisplayName, [](Self* s, std::string v) { s->SetDisplayName(v); })
      .Prop("ImageLOD0", [](const Self* s) { return s->GetResource(0); }, [](Self* s, std::string v) { s->SetResource(0, v); })
      .Prop("ImageLOD1", [](const Self* s) { return s->GetResource(1); }, [](Self* s, std::string v) { s->SetResource(1, v); })
      .Prop("ImageLOD2", [](const Self* s) { return s->GetResource(2); }, [](Self* s, std::string v) { s->SetResource(2, v); })
      .Prop("ModelFile", [](const Self* s) { return s->GetResource(3); }, [](Self* s, std::string v) { s->SetResource(3, v); })
      .Prop("Index", &Self::GetIndex, [](Self* s, int32_t v) { s->SetIndex(v); });
  // The position in the written list is the index already.
  SetPropertyNotStored(&b.Class(), "Index");
}

// A form writes these before the items, as "VisualItems.ImageLOD0Size.X = 24".
void TQuorvelInventoryVisualItemCollection::Register(ClassBuilder<TQuorvelInventoryVisualItemCollection>& b) {
  // Each setter copies into the size object the collection already owns instead of replacing it,
  // so that object stays bound to this collection and its slot.
  b.Prop(
       "ImageLOD0Size", [](const Self* s) { return s->ImageLODSizeObject(0); },
       [](Self* s, TQuorvelInventoryImageLODSize* v) { s->ImageLODSizeObject(0)->Assign(v); })
      .Prop(
          "ImageLOD1Size", [](const Self* s) { return s->ImageLODSizeObject(1); },
          [](Self* s, TQuorvelInventoryImageLODSize* v) { s->ImageLODSizeObject(1)->Assign(v); })
      .Prop(
          "ImageLOD2Size", [](const Self* s) { return s->ImageLODSizeObject(2); },
          [](Self* s, TQuorvelInventoryImageLODSize* v) { s->ImageLODSizeObject(2)->Assign(v); });
}

void TQuorvelInventoryImageLODSize::Register(ClassBuilder<TQuorvelInventoryImageLODSize>& b) {
  b.Prop("X", &Self::X, &Self::SetX).Prop("Y", &Self::Y, &Self::SetY);
}

// This goes through the collection's getter, so reading a size can fill in the default sizes.
TPoint TQuorvelInventoryImageLODSize::Point() const { return FCollection->GetImageLODSize(FIndex); }

// Point() supplies the current Y first, so setting X to 32 on LOD1 while the defaults are in place
// gives {32, 64}.
void TQuorvelInventoryImageLODSize::SetX(int32_t AValue) {
  TPoint p = Point();
  p.X = AValue;
  FCollection->SetImageLODSize(FIndex, p);
}

void TQuorvelInventoryImageLODSize::SetY(int32_t AValue) {
  TPoint p = Point();
  p.Y = AValue;
  FCollection->SetImageLODSize(FIndex, p);
}

// Only the point value is copied; a source that is not a size object falls back to the base
// Assign.
void TQuorvelInventoryImageLODSize::Assign(TPersistent* Source) {
  if (auto* source = dynamic_cast<TQuorvelInventoryImageLODSize*>(Source)) {
    const TPoint p = source->Point();
    Point();  // the defaults first, so that they cannot replace the copy later
    FCollection->SetImageLODSize(FIndex, p);
    return;
  }
  TPersistent::Assign(Source);
}

// The name and all four resources are copied but the index is not, so the destination keeps its
// own position.
void TQuorvelInventoryVisualItem::AssignTo(TPersistent* Dest) {
  auto* dest = dynamic_cast<TQuorvelInventoryVisualItem*>(Dest);
  if (!dest) {
    TCollectionItem::AssignTo(Dest);
    return;
  }
  dest->FName = FName;
  dest->FResources = FResources;
}

// Each size object gets this collection and a fixed slot from 0 to 2; FImageLODSizeObjects owns
// all three.
TQuorvelInventoryVisualItemCollection::TQuorvelInventoryVisualItemCollection(TPersistent* AOwner)
    : TOwnedCollection(AOwner, TQuorvelInventoryVisualItem::StaticClass()),
      FImageLODSizeObjects{TOwned<TQuorvelInventoryImageLODSize>(New<TQuorvelInventoryImageLODSize>(this, 0)),
                           TOwned<TQuorvelInventoryImageLODSize>(New<TQuorvelInventoryImageLODSize>(this, 1)),
                           TOwned<TQuorvelInventoryImageLODSize>(New<TQuorvelInventoryImageLODSize>(this, 2))} {}

TPoint TQuorvelInventoryVisualItemCollection::GetImageLODSize(int AIndex) {
  // Defaults apply only while LOD0's size is {0,0}, and then they overwrite all three slots, so
  // LOD1 and LOD2 values set directly while LOD0 is still zero are lost on the next read.
  if (FImageLODSizes[0].X == 0 && FImageLODSizes[0].Y == 0)
    FImageLODSizes = {TPoint{24, 24}, TPoint{64, 64}, TPoint{128, 128}};
  // at() throws std::out_of_range for any index outside 0-2; a negative index becomes a huge
  // size_t.
  return FImageLODSizes.at(size_t(AIndex));
}

void TQuorvelInventoryVisualItemCollection::SetImageLODSize(int AIndex, TPoint AValue) {
  FImageLODSizes.at(size_t(AIndex)) = AValue;
}

// --- the inventory's side ------------------------------------------------------------------

void TQuorvelInventory::SetVisualItems(TQuorvelInventoryVisualItemCollection* AValue) {
  TMonitorGuard lock(this);
  // Marking the lists first makes the next GetImageList call rebuild them from the new items.
  SetImageListsModified();
  FVisualItems->Assign(AValue);
}

TQuorvelInventoryVisualItem* TQuorvelInventory::AddVisualItem(int AIndex, const std::string& AName,
                                                             const std::string& ALOD0, const std::string& ALOD1,
                                                             const std::string& ALOD2, const std::string& AModelFile) {
  TMonitorGuard lock(this);
  SetImageListsModified();
  auto* item = FVisualItems->AddItem<TQuorvelInventoryVisualItem>();
  if (!item) return nullptr;  // a handler of its adding freed it
  item->SetDisplayName(AName);
  item->SetResource(0, ALOD0);
  item->SetResource(1, ALOD1);
  item->SetResource(2, ALOD2);
  item->SetResource(3, AModelFile);
  // A negative index leaves the item where AddItem placed it.
  if (AIndex >= 0) item->SetIndex(AIndex);
  return item;
}

TQuorvelInventoryVisualItem* TQuorvelInventory::GetVisualItemByName(const std::string& AName) const {
  TMonitorGuard lock(this);
  // This is a linear scan in collection order, so with duplicate names the first match wins; it
  // returns nullptr when nothing matches.
  for (TCollectionItem* item : FVisualItems->ItemList())
    if (item->GetDisplayName() == AName) return static_cast<TQuorvelInventoryVisualItem*>(item);
  return nullptr;
}

void TQuorvelInventory::RemoveVisualItem(const std::string& AName) {
  TMonitorGuard lock(this);
  SetImageListsModified();
  // Only the first item with that name is deleted. The lists are marked modified even when no item
  // matches.
  if (TQuorvelInventoryVisualItem* item = GetVisualItemByName(AName)) FVisualItems->Delete(item->GetIndex());
}

void TQuorvelInventory::ClearVisualItems() {
  TMonitorGuard lock(this);
  SetImageListsModified();
  FVisualItems->Clear();
}

TImageList* TQuorvelInventory::GetImageList(int AIndex) {
  const size_t slot = size_t(AIndex);
  // The cached list is returned unless its slot is marked modified. Otherwise the old list is
  // flushed and freed before a new one is built.
  if (FImageLists.at(slot) && !FImageListsModified[slot]) return FImageLists[slot];
  if (TImageList* old = std::exchange(FImageLists[slot], nullptr)) {
    old->ClearCache();
    old->UpdateImmediately();
    Free(old);
  }
  FImageLists[slot] = New<TImageList>(nullptr);
  TImageList* list = FImageLists[slot];
  // One size serves the whole LOD: every bitmap is declared at this size and resized to it after
  // loading.
  const TPoint size = FVisualItems->GetImageLODSize(AIndex);
  for (int i = 0; i < FVisualItems->Count(); ++i) {
    TQuorvelInventoryVisualItem* item = FVisualItems->Items(i);
    TCustomSourceItem* source = list->AddSource();
    if (!source) break;  // a handler of its adding freed it
    source->SetName(item->GetDisplayName());
    source->MultiResBitmap()->SetWidth(size.X);
    source->MultiResBitmap()->SetHeight(size.Y);
    TFixedBitmapItem* bitmapItem = source->MultiResBitmap()->AddBitmap();
    if (!bitmapItem) break;  // a handler of its adding freed it
    TBitmap* bitmap = bitmapItem->Bitmap();
    const std::string path = item->GetResource(AIndex);
    auto load = [&](const std::string& AFile) {
      bitmap->LoadFromFile(AFile);
      bitmap->Resize(size.X, size.Y);
    };
    // A handler, if set, does all the loading. Otherwise the path is tried as given, then relative
    // to FFileName's directory; for FFileName "data/inv.qi" and path "a.png", that gives
    // "data/a.png".
    if (OnLoadResource) {
      OnLoadResource(this, AIndex, path, item, bitmap);
    } else if (!path.empty() && TFile::Exists(path)) {
      load(path);
    } else if (FFileName.empty()) {
      Log::d("<WARNING> [LOD #%d] visual item #%d - image not found: %s", AIndex, i, path);
    } else {
      const std::string joined = TPath::IncludeTrailingPathDelimiter(TPath::GetDirectoryName(FFileName)) + path;
      if (TFile::Exists(joined)) load(joined);
      else Log::d("<WARNING> [LOD #%d] visual item #%d - image not found: %s", AIndex, i, joined);
    }
    // Each layer takes the item's name and a source rect covering the whole bitmap, which pairs it
    // with the source added above.
    TCustomDestinationItem* destination = list->AddDestination();
    TLayer* layer = destination ? destination->AddLayer() : nullptr;
    if (!layer) break;  // a handler of its adding freed it
    layer->SetName(item->GetDisplayName());
    layer->SetSourceRect(TRectF(0, 0, float(size.X), float(size.Y)));
  }
  // The flag is cleared even after an early break, so the list as built stays cached until a later
  // change marks it modified.
  FImageListsModified[slot] = false;
  return list;
}

}  // namespace quorvel
