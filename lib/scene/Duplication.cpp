#include "lib/scene/Duplication.h"

#include "framework/classes/FwObject.h"
#include "framework/classes/StoredProperties.h"
#include "framework/gui3d/Material.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/passes/Controller.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelDuplicator, "Quorvel.Utils.Duplication")
FW_CLASS_NO_MEMBERS(TQuorvelDuplicator)

TQuorvelDuplicator::TQuorvelDuplicator() {
  OnDuplicate = [](TComponent* ASource, TComponent* AClone, TQuorvelDuplicator* ADuplicator) {
    if (auto* dup = dynamic_cast<IDuplicatable*>(AClone))
      dup->DoDuplicate(ASource, ADuplicator);
    else if (dynamic_cast<TMaterialSource*>(AClone))
      ADuplicator->CopyMaterialSource(ASource, AClone);
  };
}

void TQuorvelDuplicator::CopyPublished(TObject* AClone, const TObject* ASource) {
  for (const TPropInfo* prop : ASource->ClassType()->GetProperties()) {
    // What a form carries: a property left out of forms comes back through another (a
    // texture through the pool that holds it).
    if (!prop->IsReadable() || SameText(prop->Name, "Name") || !IsPropertyStored(prop)) continue;
    TValue value;
    try {
      value = prop->GetValue(ASource);
    } catch (const Exception&) {
      continue;  // a getter that cannot answer in this state has nothing to give
    }
    if (prop->Kind != tkClass) {
      if (prop->IsWritable()) prop->SetValue(AClone, value);
      continue;
    }
    TObject* object = value.AsObject();
    if (auto* component = dynamic_cast<TComponent*>(object);
        component && !component->GetComponentStyle().Contains(csSubComponent)) {
      if (!prop->IsWritable()) continue;
      auto it = FObjectMap.find(component);
      prop->SetValue(AClone, TValue::From<TObject*>(it == FObjectMap.end() ? component : it->second));
      continue;
    }
    auto* persistent = dynamic_cast<TPersistent*>(object);
    if (!persistent) continue;
    TObject* own = prop->GetValue(AClone).AsObject();
    if (auto* ownPersistent = dynamic_cast<TPersistent*>(own); ownPersistent && ownPersistent != persistent)
      ownPersistent->Assign(persistent);
    else if (!own && prop->IsWritable())
      prop->SetValue(AClone, value);
  }
}

void TQuorvelDuplicator::CopyMaterialSource(TComponent* ASource, TComponent* AClone) {
  auto* from = dynamic_cast<TQuorvelDefaultMaterialSource*>(ASource);
  auto* to = dynamic_cast<TQuorvelDefaultMaterialSource*>(AClone);
  // The switches a kind does not publish come first: the pool copied with the published
  // values keeps only the entries the switches admit (a texture would go with its entry).
  if (from && to) to->CopySwitches(from);
  // Its look lives in its material and pool, behind its published properties, not in fields.
  CopyPublished(AClone, ASource);
  if (from && to) {
    // The published links and settings move some switches: they end as the source's.
    to->CopySwitches(from);
    // Its colours are published as bytes: copied through them, a model's colours read from
    // its file would come out rounded and the copy would draw a shade off its source.
    to->SetDiffuseF(from->GetDiffuseF());
    to->SetAmbientF(from->GetAmbientF());
    to->SetEmissiveF(from->GetEmissiveF());
    to->SetSpecularF(from->GetSpecularF());
    to->SetClippingColorF(from->GetClippingColorF());
    // What a program sets in code and no form carries: no property would bring it over.
    if (to->GetTonemapping() != from->GetTonemapping()) to->SetTonemapping(from->GetTonemapping());
    to->SetTonemappingExposure(from->GetTonemappingExposure());
    to->SetAlphaCutoff(from->GetAlphaCutoff());
    to->SetDisplacement(from->GetDisplacement());
    // The links no property shows (the shadow maps past the first, a sampler of the program's),
    // to the pass's copy where the pass is copied too, as a published link goes.
    for (const auto& [key, pass] : from->GetInputs()) {
      if (key == "DepthTexture") continue;  // published, and its setter moves the depth mapping
      auto it = FObjectMap.find(pass.get());
      to->SetInput(key, dynamic_cast<TQuorvelRenderPassController*>(it == FObjectMap.end() ? pass.get() : it->second));
    }
    // Defines a program added to the builders in code: no switch or property carries them.
    if (TQuorvelDefaultMaterial* material = to->DefaultMaterial()) material->CopyDefines(from->DefaultMaterial());
  }
  auto* source = dynamic_cast<TFwObject*>(ASource);
  auto* clone = dynamic_cast<TFwObject*>(AClone);
  // The factory finds a model's source of a definition by its tag.
  if (source && clone) clone->SetTagObject(source->GetTagObject());
}

void TQuorvelDuplicator::ShareUnresolved(const TClass* AClass) {
  for (const TQuorvelLateResolveEntry& entry : FLateResolve)
    if (entry.Source && entry.Source->InheritsFrom(AClass) && !entry.Field->GetObject(entry.Ref))
      entry.Field->SetObject(entry.Ref, entry.Source);
}

bool TQuorvelDuplicator::ClassIgnored(const TClass* AClass) const {
  for (const TClass* c : FIgnoreClasses)
    if (AClass->InheritsFrom(c)) return true;
  return false;
}

void TQuorvelDuplicator::AddObjectMap(TObject* ASource, TObject* AClone) {
  if (!FObjectMap.emplace(ASource, AClone).second) throw EDuplicateKey("Duplicates not allowed");
  RunLateResolve();
}

void TQuorvelDuplicator::AddLateResolve(TObject* ASource, const TFieldInfo* AField, TObject* AClone) {
  FLateResolve.push_back({ASource, AField, AClone});
}

void TQuorvelDuplicator::RunLateResolve() {
  size_t i = 0;
  while (i < FLateResolve.size()) {
    auto it = FObjectMap.find(FLateResolve[i].Source);
    if (it == FObjectMap.end()) {
      ++i;
      continue;
    }
    const TQuorvelLateResolveEntry entry = FLateResolve[i];
    FLateResolve.erase(FLateResolve.begin() + static_cast<ptrdiff_t>(i));
    if (entry.Field->GetObject(entry.Ref) != it->second) entry.Field->SetObject(entry.Ref, it->second);
  }
}

TComponent* TQuorvelDuplicator::Duplicate(TComponent* AObj, TComponent* AOwner, const TDuplicationFlags& AFlags) {
  if (AFlags.contains(dfIgnoreMaterials)) {
    const TClass* mat = TMaterialSource::StaticClass();
    if (std::find(FIgnoreClasses.begin(), FIgnoreClasses.end(), mat) == FIgnoreClasses.end())
      FIgnoreClasses.push_back(mat);
  }
  // Pointers of one run's copies only: a later run may meet the same addresses in new objects.
  auto forget = Finally([this] { FClones.clear(); });
  TComponent* result = RawDuplicate(AObj, AOwner);
  RunLateResolve();
  for (auto [clone, sourceParent] : FResolveParent) {
    auto it = FObjectMap.find(sourceParent);
    auto* fw = dynamic_cast<TFwObject*>(clone);
    if (it != FObjectMap.end() && fw) {
      fw->SetParent(dynamic_cast<TFwObject*>(it->second));
    } else {
      auto* c = dynamic_cast<TComponent*>(clone);
      // A copy of an object placed in a scene always meets this (the caller places the copy):
      // the program's stderr hears of it only when it asks for the debug output.
      Log::Verbose(Format("<WARNING> failed to resolve parent object - duplicated object not found for %s.%s",
                          {clone->ClassType()->ClassName(), c ? c->GetName() : std::string()}));
    }
  }
  return result;
}

TComponent* TQuorvelDuplicator::RawDuplicate(TComponent* ASource, TComponent* AOwner) {
  if (ClassIgnored(ASource->ClassType())) {
    AddObjectMap(ASource, ASource);
    Log::d("<WARNING> [RawDuplicate] Class ignored for duplication %s", ASource->ClassType()->ClassName());
    return ASource;
  }
  if (auto it = FObjectMap.find(ASource); it != FObjectMap.end()) {
    Log::d("<WARNING> [RawDuplicate] Component already duplicated %s.%s", ASource->ClassType()->ClassName(),
           ASource->GetName());
    return static_cast<TComponent*>(it->second);
  }
  TComponent* clone = ASource->ClassType()->CreateAs<TComponent>(AOwner);
  FClones.insert(clone);
  AddObjectMap(ASource, clone);
  CopyFields(clone, ASource);
  if (AOwner && clone->Owner() != AOwner) AOwner->InsertComponent(clone);
  // The name is copied once the clone sits under its owner, where a clash raises.
  if (AOwner != ASource->Owner() || !AOwner) clone->SetName(ASource->GetName());
  clone->SetTag(ASource->GetTag());
  // What a model or mesh builds for itself stays out of the form in the copy too: the copy
  // builds it again when the form is read.
  if (auto* fw = dynamic_cast<TFwObject*>(ASource))
    if (auto* fwClone = dynamic_cast<TFwObject*>(clone)) fwClone->SetStored(fw->GetStored());
  if (auto* fw = dynamic_cast<TFwObject*>(ASource); fw && fw->GetParent()) {
    auto it = FObjectMap.find(fw->GetParent());
    if (it != FObjectMap.end())
      dynamic_cast<TFwObject*>(clone)->SetParent(dynamic_cast<TFwObject*>(it->second));
    else
      FResolveParent[clone] = fw->GetParent();
  }
  DuplicateChildren(ASource, clone);
  // The source's local matrix is left as it is; the clone keeps the one copied from it.
  OnDuplicate(ASource, clone, this);
  return clone;
}

void TQuorvelDuplicator::DuplicateChildren(TComponent* ASource, TComponent* AClone) {
  // Copy the list: clones made below may join ASource's owner chain. A copy made into the
  // source itself or into one of its components is one of its children now: not copied again.
  const std::vector<TComponent*> children = ASource->ComponentList();
  for (TComponent* child : children) {
    if (FClones.contains(child)) continue;
    if (!FindChildCounterpart(AClone, ASource, child)) {
      RawDuplicate(child, AClone);
      continue;
    }
    auto it = FObjectMap.find(child);
    if (it == FObjectMap.end()) {
      Log::d("<WARNING> [DuplicateChildren] Child component already duplicated %s.%s",
             child->ClassType()->ClassName(), child->GetName());
      continue;
    }
    if (auto* counterpart = dynamic_cast<TComponent*>(it->second)) DuplicateChildren(child, counterpart);
  }
}

bool TQuorvelDuplicator::FindChildCounterpart(TComponent* AClone, TComponent* ASource, TComponent* AChild) {
  for (const TFieldInfo* f : AClone->ClassType()->GetFields()) {
    if (f->Kind != TFieldKind::Class) continue;
    if (f->GetObject(ASource) != AChild) continue;
    TObject* own = f->GetObject(AClone);
    if (own && own != AChild) {
      AddObjectMap(AChild, own);
      return true;
    }
  }
  return false;
}

bool IsReferenceField(const TFieldInfo& AField) { return AField.NonOwning; }

void TQuorvelDuplicator::CopyFields(TComponent* AClone, TComponent* ASource) {
  bool ownerSeen = false, parentSeen = false, defSeen = false;
  for (const TClass* cls = AClone->ClassType(); cls; cls = cls->ClassParent()) {
    for (const TFieldInfo& f : cls->DeclaredFields()) {
      switch (f.Kind) {
        case TFieldKind::Class: {
          if (f.Name == "FOwner" && !ownerSeen) {
            ownerSeen = true;
            continue;
          }
          if (f.Name == "FParent" && !parentSeen) {
            parentSeen = true;
            continue;
          }
          TObject* key = f.GetObject(ASource);
          if (f.Name == "FDef" && !defSeen) {
            defSeen = true;
            f.SetObject(AClone, key);
            continue;
          }
          if (auto it = FObjectMap.find(key); key && it != FObjectMap.end()) {
            f.SetObject(AClone, it->second);
            continue;
          }
          TObject* current = f.GetObject(AClone);
          if (key && !IsReferenceField(f) && current && current != key && f.DeclaredClass &&
              !ClassIgnored(f.DeclaredClass) && f.TypeName.find('<') == std::string::npos) {
            // Persistent classes assign through Assign; others may publish a method of that name.
            if (f.DeclaredClass->InheritsFrom(TPersistent::StaticClass())) {
              static_cast<TPersistent*>(current)->Assign(static_cast<TPersistent*>(key));
              continue;
            }
            if (f.DeclaredClass->FindMethod("Assign")) {
              InvokeMethod(current, "Assign", {TValue::From(key)});
              continue;
            }
          }
          if (key) AddLateResolve(key, &f, AClone);
          break;
        }
        case TFieldKind::DynArray:
          // What a copy leaves out is a notice, for whoever asks for debug output.
          Log::Verbose(Format("<NOTICE> DynArray field ignored %s.%s", {AClone->ClassType()->ClassName(), f.Name}));
          break;
        case TFieldKind::Value:
          if (f.Copier) f.CopyValue(ASource, AClone);
          break;
      }
    }
  }
}

TComponent* FindComponentByExactClass(TComponent* AComponent, const TClass* AClass) {
  if (!AComponent) return nullptr;
  if (AComponent->ClassType() == AClass) return AComponent;
  for (TComponent* c : AComponent->ComponentList())
    if (TComponent* found = FindComponentByExactClass(c, AClass)) return found;
  return nullptr;
}

}  // namespace quorvel
