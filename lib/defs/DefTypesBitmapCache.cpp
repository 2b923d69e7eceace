/*
 * Implements the bitmap cache collection and its entries. An entry either owns a bitmap it made
 * when created and copies images into it, or, after SetBitmapReference, points at another object's
 * bitmap without owning it. FBitmap is a watched pointer, so it becomes null if a referenced
 * bitmap is freed elsewhere. FindBitmap matches the full filename first and then only the
 * file-name part.
 */
#include "lib/defs/DefTypesBitmapCache.h"

#include "framework/rtl/Finally.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelBitmapCacheEntry, "Quorvel.DefTypes")
void TQuorvelBitmapCacheEntry::Register(ClassBuilder<TQuorvelBitmapCacheEntry>& b) {
  b.Prop("Filename", &Self::GetFilename, &Self::SetFilename).Prop("Bitmap", &Self::GetBitmap, &Self::SetBitmap);
}
FW_CLASS_IMPL(TQuorvelBitmapCache, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TQuorvelBitmapCache)

TQuorvelBitmapCacheEntry::TQuorvelBitmapCacheEntry(TCollection* ACollection)
    : TCollectionItem(ACollection), FBitmap(New<TBitmap>()) {}

TQuorvelBitmapCacheEntry::~TQuorvelBitmapCacheEntry() {
  // Only an owned bitmap is freed; the field is cleared first so nothing can reach the bitmap
  // while it is being freed.
  TBitmap* own = FIsOnlyRef ? nullptr : FBitmap.get();
  FBitmap = nullptr;
  FreeQuietly(own, "bitmap cache entry");
}

void TQuorvelBitmapCacheEntry::SetBitmap(TBitmap* AValue) {
  // A reference entry never copies into a bitmap it does not own, and copying onto itself or into
  // a missing bitmap is skipped.
  if (FIsOnlyRef || AValue == FBitmap || !FBitmap) return;
  FBitmap->Assign(AValue);
}

void TQuorvelBitmapCacheEntry::SetBitmapReference(const std::string& AFilename, TBitmap* AReference) {
  TBitmap* own = FIsOnlyRef ? nullptr : FBitmap.get();
  FBitmap = nullptr;
  // The owned bitmap is freed before the reference is stored; a reference's bitmap is left alone.
  Free(own);
  FIsOnlyRef = true;
  FBitmap = AReference;
  FFilename = AFilename;
}

void TQuorvelBitmapCacheEntry::AssignTo(TPersistent* Dest) {
  auto* entry = dynamic_cast<TQuorvelBitmapCacheEntry*>(Dest);
  if (!entry) {
    TCollectionItem::AssignTo(Dest);
    return;
  }
  // Nothing is copied when the destination has no bitmap or shares this one.
  if (!entry->FBitmap || entry->FBitmap == FBitmap) return;
  // A reference whose bitmap is gone copies as an empty image.
  if (FBitmap)
    entry->FBitmap->Assign(FBitmap);
  else
    entry->FBitmap->SetSize(0, 0);
}

std::string_view BitmapCacheFileNamePart(std::string_view APath) {
  // Everything after the last "/", "\" or ":" is the name; a path with none of them is its own
  // name.
  const size_t pos = APath.find_last_of("/\\:");
  return pos == std::string_view::npos ? APath : APath.substr(pos + 1);
}

TQuorvelBitmapCacheEntry* TQuorvelBitmapCache::FindBitmap(std::string_view AFilename) const {
  // An exact filename match is searched for across all entries before the file-name fallback, so
  // it wins even when an earlier entry shares the name part.
  for (TCollectionItem* item : ItemList())
    if (auto* entry = dynamic_cast<TQuorvelBitmapCacheEntry*>(item); entry && entry->GetFilename() == AFilename)
      return entry;
  const std::string_view name = BitmapCacheFileNamePart(AFilename);
  for (TCollectionItem* item : ItemList())
    if (auto* entry = dynamic_cast<TQuorvelBitmapCacheEntry*>(item);
        entry && BitmapCacheFileNamePart(entry->GetFilename()) == name)
      return entry;
  return nullptr;
}

}  // namespace quorvel
