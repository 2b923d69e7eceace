#include "lib/materials/MaterialBehaviour.h"

#include <utility>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Guid.h"
#include "framework/rtl/Watched.h"
#include "lib/context/ContextShader.h"
#include "lib/defs/DefTypesProperties.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/materials/MaterialPresetProperties.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelMaterialBehaviour, "Quorvel.Material.Behaviour")

void TQuorvelMaterialBehaviour::Register(ClassBuilder<TQuorvelMaterialBehaviour>& b) {
  b.Prop("OnAttached", &Self::GetOnAttached, &Self::SetOnAttached)
      .Prop("OnDetached", &Self::GetOnDetached, &Self::SetOnDetached);
}

namespace {
const TUnitRegistration MaterialBehaviourUnit{
    StreamedClassUnit("Quorvel.Material.Behaviour", &TQuorvelMaterialBehaviour::StaticClass)};
}  // namespace

FW_CLASS_IMPL(TQuorvelMaterialBehaviourItem, "Quorvel.Material.Behaviour")

void TQuorvelMaterialBehaviourItem::Register(ClassBuilder<TQuorvelMaterialBehaviourItem>& b) {
  b.Prop("DisplayName", &Self::GetDisplayName, &Self::SetDisplayName)
      .Prop("Behaviour", &Self::GetBehaviour, &Self::SetBehaviour);
}

FW_CLASS_IMPL(TQuorvelMaterialBehaviourCollection, "Quorvel.Material.Behaviour")
FW_CLASS_NO_MEMBERS(TQuorvelMaterialBehaviourCollection)

namespace {

TMaterialBehaviourDef* BehaviourDef(TCustomDef* ADef) {
  auto* def = dynamic_cast<TMaterialBehaviourDef*>(ADef);
  if (!def) throw EInvalidCast("Invalid class typecast");
  return def;
}

}  // namespace

// ===== TQuorvelMaterialBehaviour =============================================================

TQuorvelMaterialBehaviour::TQuorvelMaterialBehaviour(TComponent* AOwner)
    : TFwObject(AOwner), FUniqueID(GUIDToString(CreateGUID())) {}

void TQuorvelMaterialBehaviour::BeforeDestruction() {
  FDef = nullptr;
  TFwObject::BeforeDestruction();
}

uintptr_t TQuorvelMaterialBehaviour::GetReferenceID() const { return reinterpret_cast<uintptr_t>(this); }

void TQuorvelMaterialBehaviour::DoOnInitializeUniformBuffer(TMaterial* /*AMaterial*/, bool& AInitialized) {
  AInitialized = true;
}

void TQuorvelMaterialBehaviour::LoadFromDefinition(TCustomDef* ADef) { FUniqueID = BehaviourDef(ADef)->GetId(); }

void TQuorvelMaterialBehaviour::StoreToDefinition(TCustomDef* ADef) { BehaviourDef(ADef)->SetId(FUniqueID); }

// ===== TQuorvelMaterialBehaviourItem =========================================================

TQuorvelMaterialBehaviourItem::TQuorvelMaterialBehaviourItem(TCollection* Collection) : TCollectionItem(Collection) {}

TQuorvelMaterialBehaviourItem::~TQuorvelMaterialBehaviourItem() { SetUBO(nullptr, 0); }

void TQuorvelMaterialBehaviourItem::BeforeDestruction() {
  if (FBehaviour) {
    TQuorvelMaterialBehaviourCollection* behaviours = Behaviours();
    if (behaviours && behaviours->GetMaterial() && !behaviours->GetDestroying())
      SetBehaviour(nullptr);
    else
      FBehaviour = nullptr;
  }
  TCollectionItem::BeforeDestruction();
}

TQuorvelMaterialBehaviourCollection* TQuorvelMaterialBehaviourItem::Behaviours() const {
  return dynamic_cast<TQuorvelMaterialBehaviourCollection*>(GetCollection());
}

void TQuorvelMaterialBehaviourItem::SetDisplayName(const std::string& Value) {
  FName = Value;
  TCollectionItem::SetDisplayName(Value);
}

void TQuorvelMaterialBehaviourItem::SetBehaviour(TQuorvelMaterialBehaviour* Value) {
  TQuorvelMaterialBehaviourCollection* behaviours = Behaviours();
  if (!behaviours || !behaviours->GetMaterial()) return;
  auto* material = dynamic_cast<TQuorvelDefaultMaterial*>(behaviours->GetMaterial());
  if (!material) throw EInvalidCast("Invalid class typecast");
  TQuorvelNodeBuilder* vs = material->GetVertexShaderNode();
  TQuorvelNodeBuilder* fs = material->GetFragmentShaderNode();
  // An OnDetached or OnAttached handler may free this item, the material (and its collection
  // with this item) or the behaviour being attached: what is gone is not touched again.
  const TWatched<TQuorvelMaterialBehaviourItem> self(this);
  const TWatched<TQuorvelDefaultMaterial> alive(material);
  const TWatched<TQuorvelMaterialBehaviour> attached(Value);
  if (FBehaviour && FBehaviour != Value) {
    // Let go before the handler runs: freeing this item there, or setting a behaviour on it,
    // must not detach the old one a second time.
    TQuorvelMaterialBehaviour* old = FBehaviour;
    FBehaviour = nullptr;
    if (!std::exchange(FUntold, false)) {
      old->DoOnRemoveShader(vs, TContextShaderKind::VertexShader);
      old->DoOnRemoveShader(fs, TContextShaderKind::PixelShader);
      if (old->FOnDetached) old->FOnDetached(material);
      if (!self || !alive) return;
      // A behaviour the handler set stands.
      if (FBehaviour) return;
    }
  }
  // On its way out of this list: the material left never hears of it, the one joined does.
  if (attached && FLeavingFrom == behaviours) {
    FBehaviour = attached;
    FUntold = true;
    return;
  }
  FBehaviour = attached;
  FUntold = false;
  if (attached) {
    // The source forwards the behaviour's removal to this collection; the collection also
    // hears of it itself, for a material without a source.
    if (TQuorvelDefaultMaterialSource* source = material->GetSource()) Value->FreeNotification(source);
    behaviours->ListenTo(Value);
    Value->DoOnCreateShader(vs, TContextShaderKind::VertexShader);
    Value->DoOnCreateShader(fs, TContextShaderKind::PixelShader);
    if (Value->FOnAttached) Value->FOnAttached(material);
    if (!self || !alive) return;
  }
  material->UpdateShaderProgram();
}

void TQuorvelMaterialBehaviourItem::SetUBO(void* AUBO, int32_t AUBOSize) {
  if (FUBO && FUBOSize > 0) delete[] static_cast<char*>(FUBO);
  FUBO = AUBO;
  FUBOSize = AUBOSize;
}

void TQuorvelMaterialBehaviourItem::OnRegisterUniformBuffer(TMaterial* /*AMaterial*/, TContext3D* /*AContext*/,
                                                            TShaderProgram* AProgram) {
  if (!FBehaviour) return;
  std::string name;
  void* ubo = nullptr;
  int32_t size = 0;
  if (!FBehaviour->DoOnRegisterUniformBuffer(name, ubo, size)) {
    FUBOName.clear();
    return;
  }
  SetUBO(ubo, size);
  FUBOName = name;
  if (!AProgram) return;
  // A program that still lists the name would keep the pointer it was given, the block just
  // freed: the entry takes the new block in place, so the bindings keep their order.
  if (PUniformBufferStruct entry = AProgram->GetUniformBufferByName(name); entry && entry->Size == size) {
    entry->Data = ubo;
    return;
  }
  if (AProgram->IndexOfUniformBuffer(name) >= 0) AProgram->UnregisterUniformBufferByName(name);
  AProgram->RegisterUniformBuffer(name, ubo, size);
}

int32_t TQuorvelMaterialBehaviourItem::ClaimUniformBuffer(TShaderProgram* AProgram) const {
  if (!FBehaviour || !FUBO || FUBOName.empty()) return 0;
  const PUniformBufferStruct entry = AProgram->GetUniformBufferByName(FUBOName);
  if (!entry || entry->Size != FUBOSize) return -1;
  entry->Data = FUBO;
  return 1;
}

void TQuorvelMaterialBehaviourItem::OnUpdateShader(TQuorvelNodeBuilder* ABuilder, TContextShaderKind AKind) {
  if (FBehaviour) FBehaviour->DoOnUpdateShader(ABuilder, AKind);
}

void TQuorvelMaterialBehaviourItem::Apply(TMaterial* AMaterial, TContext3D* AContext) {
  if (!FBehaviour) return;
  if (!FBehaviour->FInitialized) FBehaviour->DoOnInitializeUniformBuffer(AMaterial, FBehaviour->FInitialized);
  FBehaviour->Apply(AMaterial, AContext, this);
}

void TQuorvelMaterialBehaviourItem::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove && FBehaviour && static_cast<TComponent*>(FBehaviour.get()) == AComponent) {
    FBehaviour = nullptr;
    FUntold = false;
  }
}

void TQuorvelMaterialBehaviourItem::AssignTo(TPersistent* Dest) {
  auto* item = dynamic_cast<TQuorvelMaterialBehaviourItem*>(Dest);
  if (!item) {
    TCollectionItem::AssignTo(Dest);
    return;
  }
  item->FName = FName;
  TQuorvelMaterialBehaviourCollection* behaviours = item->Behaviours();
  if (behaviours && behaviours->GetMaterial())
    item->SetBehaviour(FBehaviour);
  else
    item->FBehaviour = FBehaviour;
}

// ===== TQuorvelMaterialBehaviourCollection ===================================================

namespace {

// Passes the removal of a component it was told about to its collection.
class TBehaviourFreeListener : public TComponent {
public:
  explicit TBehaviourFreeListener(TQuorvelMaterialBehaviourCollection* ACollection)
      : TComponent(nullptr), FCollection(ACollection) {}
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (FCollection && Operation == opRemove) FCollection->Notification(AComponent, Operation);
  }
  void Detach() { FCollection = nullptr; }

private:
  // The collection holding this listener: its destructor detaches it first.
  TQuorvelMaterialBehaviourCollection* FCollection;
};

}  // namespace

TQuorvelMaterialBehaviourCollection::TQuorvelMaterialBehaviourCollection(TMaterial* AMaterial)
    : TCollection(TQuorvelMaterialBehaviourItem::StaticClass()), FMaterial(AMaterial) {}

TQuorvelMaterialBehaviourCollection::~TQuorvelMaterialBehaviourCollection() {
  // The listener goes first, without calling back into a collection that is going.
  if (auto* listener = static_cast<TBehaviourFreeListener*>(FListener.get())) listener->Detach();
  FListener.reset();
}

void TQuorvelMaterialBehaviourCollection::ListenTo(TQuorvelMaterialBehaviour* ABehaviour) {
  if (!ABehaviour) return;
  if (!FListener) FListener.reset(New<TBehaviourFreeListener>(this));
  ABehaviour->FreeNotification(FListener.get());
}

void TQuorvelMaterialBehaviourCollection::Notify(TCollectionItem* Item, TCollectionNotification Action) {
  TCollection::Notify(Item, Action);
  auto* item = dynamic_cast<TQuorvelMaterialBehaviourItem*>(Item);
  if (!item || !item->FBehaviour || FDestroying || !FMaterial) return;
  // An item moving between lists carries its behaviour: the material it leaves takes the
  // behaviour's nodes out and the one it joins puts them in, each telling its handler.
  const TWatched<TQuorvelMaterialBehaviour> carried(item->FBehaviour.get());
  if (Action == cnExtracting) {
    // Never told here (it is on its way through): it goes on as it is.
    if (item->FUntold) return;
    const TWatched<TQuorvelMaterialBehaviourItem> alive(item);
    TQuorvelMaterialBehaviourCollection* const outer = std::exchange(item->FLeavingFrom, this);
    item->SetBehaviour(nullptr);
    if (!alive) return;
    alive->FLeavingFrom = outer;
    // Unless the handler freed the item, gave it another behaviour (held untold) or moved it
    // on itself (it arrived there empty). This material was told it went.
    if (!alive->FBehaviour && alive->GetCollection() == this) {
      alive->FBehaviour = carried.get();
      alive->FUntold = carried != nullptr;
    }
  } else if (Action == cnAdded) {
    // Arrived: whatever it was leaving, it is here now.
    item->FLeavingFrom = nullptr;
    item->FBehaviour = nullptr;
    item->FUntold = false;
    item->SetBehaviour(carried);
  }
}

void TQuorvelMaterialBehaviourCollection::Notification(TComponent* AComponent, TOperation AOperation) {
  for (TCollectionItem* item : std::vector<TCollectionItem*>(ItemList()))
    if (auto* behaviour = dynamic_cast<TQuorvelMaterialBehaviourItem*>(item))
      behaviour->Notification(AComponent, AOperation);
}

}  // namespace quorvel
