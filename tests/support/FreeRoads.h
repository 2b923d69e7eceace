#pragma once
// The ways a component's free starts, for tests of what that free reaches: the component freed
// itself, its owner's components destroyed, its owner freed, its parent's children deleted,
// its parent freed.
#include "framework/classes/Component.h"
#include "framework/classes/FwObject.h"
#include "framework/rtl/Object.h"

namespace quorvel::testkit {

enum class TFreeRoad { Free, OwnerClears, OwnerFreed, ParentClears, ParentFreed };

struct TFreeRoadCase {
  const char* Name;
  TFreeRoad Road;
};

inline constexpr TFreeRoadCase FreeRoads[] = {
    {"freed", TFreeRoad::Free},
    {"its owner's components destroyed", TFreeRoad::OwnerClears},
    {"its owner freed", TFreeRoad::OwnerFreed},
    {"its parent's children deleted", TFreeRoad::ParentClears},
    {"its parent freed", TFreeRoad::ParentFreed},
};

// An object with its owner and parent as they were before the free (compared by address
// only once freed).
struct TFreeStart {
  TComponent* Object;
  TComponent* Owner;
  TFwObject* Parent;

  explicit TFreeStart(TFwObject* AObject) : Object(AObject), Owner(AObject->Owner()), Parent(AObject->GetParent()) {}

  void Take(TFreeRoad ARoad) const {
    switch (ARoad) {
      case TFreeRoad::Free: Free(Object); break;
      case TFreeRoad::OwnerClears: Owner->DestroyComponents(); break;
      case TFreeRoad::OwnerFreed: Free(Owner); break;
      case TFreeRoad::ParentClears: Parent->DeleteChildren(); break;
      case TFreeRoad::ParentFreed: Free(Parent); break;
    }
  }
  // Whether the road empties AContainer, which stays.
  bool Clears(TFreeRoad ARoad, const TComponent* AContainer) const {
    return (ARoad == TFreeRoad::OwnerClears && Owner == AContainer) ||
           (ARoad == TFreeRoad::ParentClears && Parent == AContainer);
  }
  // Whether the road frees AOther (the owner or the parent) first.
  bool StartsAt(TFreeRoad ARoad, const TComponent* AOther) const {
    return (ARoad == TFreeRoad::OwnerFreed && Owner == AOther) || (ARoad == TFreeRoad::ParentFreed && Parent == AOther);
  }
};

}  // namespace quorvel::testkit
