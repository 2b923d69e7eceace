/*
 * Builds the object tree behind an image list. A TImageList owns two owned collections, one of
 * TCustomSourceItem and one of TCustomDestinationItem. Each source item owns a
 * TFixedMultiResBitmap, a collection of TFixedBitmapItem, and each bitmap item owns one TBitmap.
 * Each destination item owns a collection of TLayer items. Every constructor creates its children,
 * every destructor releases them through FreeQuietly, and FindSource looks sources up by name.
 */
#include "framework/gui/ImageList.h"

#include "framework/gui/Bitmap.h"
#include "framework/rtl/Finally.h"

namespace quorvel {

FW_CLASS_IMPL(TFixedBitmapItem, "Fw.ImgList")
FW_CLASS_NO_MEMBERS(TFixedBitmapItem)
FW_CLASS_IMPL(TFixedMultiResBitmap, "Fw.ImgList")
FW_CLASS_NO_MEMBERS(TFixedMultiResBitmap)
FW_CLASS_IMPL(TCustomSourceItem, "Fw.ImgList")
FW_CLASS_NO_MEMBERS(TCustomSourceItem)
FW_CLASS_IMPL(TLayer, "Fw.ImgList")
FW_CLASS_NO_MEMBERS(TLayer)
FW_CLASS_IMPL(TCustomDestinationItem, "Fw.ImgList")
FW_CLASS_NO_MEMBERS(TCustomDestinationItem)
FW_CLASS_IMPL(TImageList, "Fw.ImgList")
FW_CLASS_NO_MEMBERS(TImageList)

TFixedBitmapItem::TFixedBitmapItem(TCollection* Collection) : TCollectionItem(Collection), FBitmap(New<TBitmap>()) {}

TFixedBitmapItem::~TFixedBitmapItem() { FreeQuietly(FBitmap, "bitmap item"); }

TFixedMultiResBitmap::TFixedMultiResBitmap(TPersistent* AOwner)
    : TOwnedCollection(AOwner, TFixedBitmapItem::StaticClass()) {}

// Each new bitmap is sized to the collection's FWidth by FHeight, so its items start at one size;
// callers must allow for a null answer.
TFixedBitmapItem* TFixedMultiResBitmap::AddBitmap() {
  auto* item = AddItem<TFixedBitmapItem>();
  if (item) item->Bitmap()->SetSize(FWidth, FHeight);  // null: a handler of its adding freed it
  return item;
}

TCustomSourceItem::TCustomSourceItem(TCollection* Collection)
    : TCollectionItem(Collection), FMultiResBitmap(New<TFixedMultiResBitmap>(this)) {}

TCustomSourceItem::~TCustomSourceItem() { FreeQuietly(FMultiResBitmap, "multi-resolution bitmap"); }

TCustomDestinationItem::TCustomDestinationItem(TCollection* Collection)
    : TCollectionItem(Collection), FLayers(New<TOwnedCollection>(this, TLayer::StaticClass())) {}

TCustomDestinationItem::~TCustomDestinationItem() { FreeQuietly(FLayers, "layers"); }

TImageList::TImageList(TComponent* AOwner)
    : TComponent(AOwner),
      FSource(New<TOwnedCollection>(this, TCustomSourceItem::StaticClass())),
      FDestination(New<TOwnedCollection>(this, TCustomDestinationItem::StaticClass())) {}

// Destinations are released first, then sources, the reverse of the order the constructor made
// them.
TImageList::~TImageList() {
  FreeQuietly(FDestination, "image list destinations");
  FreeQuietly(FSource, "image list sources");
}

// A linear scan in collection order that answers the first source with that name, or nullptr when
// none matches; the static_cast relies on FSource having been made for TCustomSourceItem.
TCustomSourceItem* TImageList::FindSource(const std::string& AName) const {
  for (TCollectionItem* item : FSource->ItemList())
    if (auto* source = static_cast<TCustomSourceItem*>(item); source->Name() == AName) return source;
  return nullptr;
}

}  // namespace quorvel
