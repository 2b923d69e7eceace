#include "lib/defs/DefTypesModel.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "framework/gui/Bitmap.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Finally.h"

#include "framework/rtl/Log.h"
#include "framework/rtl/Stopwatch.h"
#include "framework/rtl/SysUtils.h"
#include "lib/animation/DefTypesCache.h"
#include "lib/defs/DefTypesBitmapCache.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/formats/assets/AssetsManager.h"
#include "lib/defs/DefTypesText.h"

namespace quorvel {

FW_CLASS_IMPL(TModelDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TModelDef)

namespace {

template <class T>
T* FindInList(const TObjectList<T>* AList, std::string_view AId) {
  if (!AList) return nullptr;
  for (T* item : *AList)
    if (item->GetId() == AId) return item;
  return nullptr;
}

}  // namespace

TModelDef::TModelDef(TMeshDef* AOwner, TObject* APackage)
    : TMeshDef(AOwner),
      FPackage(APackage),
      FMaterials(new TMaterialDictionary(TDictionaryOwnerships{doOwnsValues})),
      FBehaviours(new TBehaviourList(true)),
      FMetaData(New<TModelMetaDef>()) {
  SetId("Model_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
}

TModelDef::~TModelDef() {
  // Definitions freed below must not reach back into a list that is going away.
  Quietly("late resolution list", [&] { EndLateResolve(); });
  Quietly("model metadata", [&] { FMetaData.reset(); });
  FreeQuietlyAndNil(FBehaviours, "model behaviours");
  // Sub-materials belong to their layered parents: they leave the dictionary before it frees
  // what it holds. Materials look their entry up while they are freed; the dictionary empties
  // itself first.
  Quietly("sub-materials", [this] {
    for (const auto& entry : FMaterials->ToArray())
      if (entry.Value && entry.Value->GetLayeredParent()) ExtractMaterial(entry.Key);
  });
  FreeQuietlyAndNil(FMaterials, "model materials");
  ClearTextureAssets();
  // Materials still alive (taken out, or held by another model) must not reach back into this
  // model once it is gone: they keep what they own and free it themselves.
  for (TMaterialDef* material : FMaterialsOfModel) material->FModel = nullptr;
  FMaterialsOfModel.clear();
  FreeQuietlyAndNil(FControllers, "model controllers");
  FreeQuietlyAndNil(FArmatures, "model armatures");
  FreeQuietlyAndNil(FAnimations, "model animations");
  ReleaseLightsAndCameras();
}

int64_t TModelDef::GetSize() const {
  int64_t size = TMeshDef::GetSize() + GetStringSize(FFilename);
  if (FMaterials) {
    size += static_cast<int64_t>(sizeof(TMaterialDictionary));
    // A sub-material is counted inside its layered parent; the dictionary only finds it.
    for (const auto& entry : *FMaterials)
      size += GetStringSize(entry.Key) + (entry.Value->GetLayeredParent() ? 0 : entry.Value->GetSize());
  }
  if (FArmatures) {
    size += static_cast<int64_t>(sizeof(TArmatureList));
    for (const TArmatureDef* armature : *FArmatures) size += armature->GetSize();
  }
  if (FControllers) {
    size += static_cast<int64_t>(sizeof(TControllerList));
    for (const TControllerDef* controller : *FControllers) size += controller->GetSize();
  }
  if (FAnimations) {
    size += static_cast<int64_t>(sizeof(TAnimationList));
    for (const TAnimationDef* animation : *FAnimations) size += animation->GetSize();
  }
  return size;
}

TCustomDef* TModelDef::FindDefById(std::string_view AId) const {
  if (GetId() == AId) return const_cast<TModelDef*>(this);
  if (TCustomDef* def = FindChildById(AId, false)) return def;
  if (TCustomDef* def = FindLightById(AId)) return def;
  if (TCustomDef* def = FindCameraById(AId)) return def;
  if (TCustomDef* def = FindAnimationById(AId)) return def;
  if (TCustomDef* def = FindControllerById(AId, false)) return def;
  if (TCustomDef* def = FindArmatureById(AId)) return def;
  return FindJointById(AId);
}

// ---- model-wide normals ----

void TModelDef::CalcFaceNormals(bool PropagateFaceNormalsToVertices) {
  for (TTransformDef* child : GetChildren() ? GetChildren()->ToArray() : std::vector<TTransformDef*>())
    if (auto* mesh = dynamic_cast<TMeshDef*>(child)) mesh->CalcFaceNormals(PropagateFaceNormalsToVertices, true);
}

void TModelDef::CalcSmoothNormals(TMeshDefCalculateNormalMethod Method, float WeldEpsilon) {
  for (TTransformDef* child : GetChildren() ? GetChildren()->ToArray() : std::vector<TTransformDef*>())
    if (auto* mesh = dynamic_cast<TMeshDef*>(child)) mesh->CalcSmoothNormals(Method, WeldEpsilon, true);
}

void TModelDef::CalcTangentBinormals() {
  for (TTransformDef* child : GetChildren() ? GetChildren()->ToArray() : std::vector<TTransformDef*>())
    if (auto* mesh = dynamic_cast<TMeshDef*>(child)) mesh->CalcTangentBinormals(true);
}

// ---- materials ----

void TModelDef::AddMaterial(const std::string& AId, TMaterialDef* AMaterial) {
  if (!AMaterial) throw EArgumentNilException("AddMaterial: material expected");
  if (FMaterials->ContainsKey(AId)) containers_detail::RaiseDuplicateKey();
  // A material entered under another id (here or in another model) moves: an owning
  // dictionary that held it twice would free it twice.
  if (AMaterial->FRegisteredIn) {
    TModelDef* previous = AMaterial->FRegisteredIn;
    TMaterialDef* held = previous->GetMaterial(AMaterial->FRegisteredKey);
    if (held == AMaterial) previous->ExtractMaterial(AMaterial->FRegisteredKey);
  }
  FMaterials->Add(AId, AMaterial);
  AMaterial->FRegisteredIn = this;
  AMaterial->FRegisteredKey = AId;
}

TMaterialDef* TModelDef::GetMaterial(const std::string& AId) const {
  TMaterialDef* m = nullptr;
  if (FMaterials) FMaterials->TryGetValue(AId, m);
  return m;
}

TMaterialDef* TModelDef::ExtractMaterial(const std::string& AId) {
  if (!FMaterials || !FMaterials->ContainsKey(AId)) return nullptr;
  TMaterialDef* m = FMaterials->ExtractPair(AId).Value;
  if (m && m->FRegisteredIn == this) {
    m->FRegisteredIn = nullptr;
    m->FRegisteredKey.clear();
  }
  return m;
}

// ---- behaviours ----

void TModelDef::AddBehaviour(TBehaviourDef* ABehaviour) {
  if (!ABehaviour) return;
  if (!FBehaviours) FBehaviours = new TBehaviourList(true);
  // The owning list would free a second entry of the same behaviour twice.
  if (!FBehaviours->Contains(ABehaviour)) FBehaviours->Add(ABehaviour);
}

TMaterialBehaviourDef* TModelDef::AddNewMaterialBehaviour() {
  auto* b = New<TMaterialBehaviourDef>();
  AddBehaviour(b);
  return b;
}

TBehaviourDef* TModelDef::GetBehaviour(const TBehaviourRefDef* ARef) const {
  return ARef ? FindBehaviourById(ARef->GetId()) : nullptr;
}

TBehaviourDef* TModelDef::FindBehaviourById(std::string_view AUniqueId) const {
  return FindInList(FBehaviours, AUniqueId);
}

int32_t TModelDef::IndexOfBehaviourById(std::string_view AUniqueId) const {
  if (!FBehaviours) return -1;
  for (int32_t i = 0; i < FBehaviours->Count(); ++i)
    if (FBehaviours->Items(i)->GetId() == AUniqueId) return i;
  return -1;
}

void TModelDef::RemoveBehaviour(const TBehaviourRefDef* ARef) {
  if (ARef) RemoveBehaviourById(ARef->GetId());
}

void TModelDef::RemoveBehaviourById(std::string_view AUniqueId) {
  const int32_t i = IndexOfBehaviourById(AUniqueId);
  if (i < 0) return;
  UnlinkBehaviour(FBehaviours->Items(i));
  FBehaviours->Delete(i);
}

void TModelDef::ClearBehaviours() {
  if (!FBehaviours) return;
  UnlinkBehaviour(nullptr);
  FBehaviours->Clear();
}

void TModelDef::UnlinkBehaviour(const TBehaviourDef* ABehaviour) {
  // Only the link to the behaviour goes: the reference keeps its id.
  if (!FMaterials) return;
  for (const auto& entry : *FMaterials) {
    TMaterialDef::TBehaviourRefList* refs = entry.Value ? entry.Value->GetBehaviourRefs() : nullptr;
    if (!refs) continue;
    for (TBehaviourRefDef* ref : *refs)
      if (ref->GetReference() && (!ABehaviour || ref->GetReference() == ABehaviour)) ref->SetReference(nullptr);
  }
}

// ---- lights, cameras, armatures ----

namespace {

// Moves AItem into AList (made on first use), out of the list of a model that held it before.
template <class T>
void RegisterIn(TModelDef* AModel, TObjectList<T>*& AList, T* AItem) {
  if (!AItem) return;
  if (TModelDef* previous = AItem->GetRegisteredModel(); previous && previous != AModel) {
    if constexpr (std::is_same_v<T, TLightDef>)
      previous->ExtractLight(AItem);
    else
      previous->ExtractCamera(AItem);
  }
  if (!AList) AList = new TObjectList<T>(false);
  // An item registered here is in the list already (a search per add would make building a
  // model cost lights times lights).
  if (AItem->GetRegisteredModel() != AModel) AList->Add(AItem);
  AItem->SetRegisteredModel(AModel);
}

template <class T>
T* ExtractFrom(TModelDef* AModel, TObjectList<T>* AList, T* AItem) {
  if (!AList || !AItem || !AList->Contains(AItem)) return nullptr;
  AList->Extract(AItem);
  if (AItem->GetRegisteredModel() == AModel) AItem->SetRegisteredModel(nullptr);
  return AItem;
}

}  // namespace

namespace {

// Visits the nodes below ANode in the tree's order (a parent before its children, children in
// list order); AVisit answers whether to go below the node it was given.
template <class F>
void VisitBelow(const TTransformDef* ANode, const F& AVisit) {
  const TTransformDef::TChildList* children = ANode->GetChildren();
  if (!children) return;
  for (TTransformDef* child : *children)
    if (AVisit(child)) VisitBelow(child, AVisit);
}

}  // namespace

TModelDef::TListedPlacement TModelDef::PlaceListedNodes() const {
  // One walk of the tree and one of each subtree below a listed node outside it (a subtree
  // met before is not walked again), so that the cost follows the size of the model rather
  // than lights times nodes.
  TListedPlacement placed;
  std::unordered_set<const TTransformDef*> listed;
  if (FLights) listed.insert(FLights->begin(), FLights->end());
  if (FCameras) listed.insert(FCameras->begin(), FCameras->end());
  if (listed.empty()) return placed;
  VisitBelow(this, [&](TTransformDef* ANode) {
    if (listed.contains(ANode) && placed.Tree.insert(ANode).second) placed.TreeOrder.push_back(ANode);
    return true;
  });
  for (const TTransformDef* node : listed)
    if (!placed.Tree.contains(node))
      VisitBelow(node, [&](TTransformDef* ANode) { return placed.Carried.insert(ANode).second; });
  return placed;
}

void TModelDef::ReleaseLightsAndCameras() {
  // A node in a child list goes with its parent (the tree, a listed light that carries it, or
  // a subtree someone took out); the rest belong to these lists alone. Both lists are unlinked
  // before anything is freed, so that no destructor comes back into a list that is going.
  if (!FLights && !FCameras) return;
  std::vector<TTransformDef*> owned;
  auto take = [&](auto*& AList) {
    if (!AList) return;
    for (auto* item : AList->ToArray()) {
      item->SetRegisteredModel(nullptr);
      if (!item->GetParentNode()) owned.push_back(item);
    }
    FreeAndNil(AList);
  };
  take(FLights);
  take(FCameras);
  for (TTransformDef* item : owned) FreeQuietly(item, "model light or camera");
}

void TModelDef::FollowNode(const TTransformDef* ANode, TModelDef* AModel) {
  std::vector<const TTransformDef*> next{ANode};
  while (!next.empty()) {
    const TTransformDef* node = next.back();
    next.pop_back();
    if (auto* light = dynamic_cast<TLightDef*>(const_cast<TTransformDef*>(node))) {
      if (AModel) AModel->AddLight(light);
      else if (TModelDef* model = light->GetRegisteredModel()) model->ExtractLight(light);
    } else if (auto* camera = dynamic_cast<TCameraDef*>(const_cast<TTransformDef*>(node))) {
      if (AModel) AModel->AddCamera(camera);
      else if (TModelDef* model = camera->GetRegisteredModel()) model->ExtractCamera(camera);
    }
    // Parents before children, children in list order: the order a read makes them in.
    if (const TChildList* children = node->GetChildren())
      for (int32_t i = children->Count() - 1; i >= 0; --i) next.push_back(children->Items(i));
  }
}

TModelDef* TModelDef::ListingModelOf(const TTransformDef* ANode) {
  const TTransformDef* top = ANode;
  for (const TTransformDef* node = ANode; node; node = node->GetParentNode()) {
    if (auto* model = dynamic_cast<const TModelDef*>(node)) return const_cast<TModelDef*>(model);
    top = node;
  }
  if (const auto* light = dynamic_cast<const TLightDef*>(top)) return light->GetRegisteredModel();
  if (const auto* camera = dynamic_cast<const TCameraDef*>(top)) return camera->GetRegisteredModel();
  // A subtree being built (a reader adds each node to its parent before the parent hangs in the
  // tree) belongs to the model its owners lead to; one taken out has lost that owner.
  return top->GetModel();
}

void TModelDef::ForEachNode(const std::function<void(TTransformDef*)>& AProc) const {
  auto visit = [&](TTransformDef*, int32_t, TTransformDef* AChild) {
    AProc(AChild);
    return true;
  };
  AProc(const_cast<TModelDef*>(this));
  Traverse(true, visit);
  auto outside = [&](TTransformDef* ANode) {
    if (ANode->GetParentNode()) return;  // in the tree, or below one of these
    AProc(ANode);
    ANode->Traverse(true, visit);
  };
  if (FLights)
    for (TLightDef* light : *FLights) outside(light);
  if (FCameras)
    for (TCameraDef* camera : *FCameras) outside(camera);
}

namespace {

// A definition's JSON text without the pairs named in ADrop.
std::string TextWithout(const TCustomDef* ADef, std::initializer_list<const char*> ADrop) {
  std::unique_ptr<TJSONObject> json(ADef->ToJSON());
  for (const char* name : ADrop) delete json->RemovePair(name);
  return json->ToJSON();
}

bool BehavioursAlike(const TBehaviourDef* A, const TBehaviourDef* B) {
  return TextWithout(A, {"Id"}) == TextWithout(B, {"Id"});
}

// What a material shows, whatever its id and model: its own pairs and textures (with the
// images they name), the behaviours it shows by name and content, its layers alike.
std::string Looks(const TMaterialDef* AMaterial) {
  std::string text = TextWithout(AMaterial, {"Id", "Model", "BehaviourRefs", "Materials"});
  if (const TMaterialDef::TBehaviourRefList* refs = AMaterial->GetBehaviourRefs())
    for (const TBehaviourRefDef* ref : *refs) {
      text += "|" + ref->GetDisplayName() + "=";
      if (const TBehaviourDef* behaviour = ref->GetReference()) text += TextWithout(behaviour, {"Id"});
    }
  if (const TMaterialDef::TMaterialList* layers = AMaterial->GetMaterials())
    for (const TMaterialDef* layer : *layers) {
      text += '[';
      if (layer) text += Looks(layer);
      text += ']';
    }
  return text;
}

// AMaterial and its layers, theirs too.
void AddFamily(const TMaterialDef* AMaterial, std::unordered_set<const TMaterialDef*>& AFamily) {
  if (!AMaterial || !AFamily.insert(AMaterial).second) return;
  if (const TMaterialDef::TMaterialList* layers = AMaterial->GetMaterials())
    for (const TMaterialDef* layer : *layers) AddFamily(layer, AFamily);
}

}  // namespace

TBehaviourDef* TModelDef::BringBehaviour(TBehaviourDef* ABehaviour) {
  if (!FBehaviours) FBehaviours = new TBehaviourList(true);
  if (FBehaviours->Contains(ABehaviour)) return ABehaviour;
  // Back where it came from: the behaviour it was copied from, while it looks the same.
  for (TBehaviourDef* origin = ABehaviour->FCopyOf; origin; origin = origin->FCopyOf)
    if (FBehaviours->Contains(origin) && BehavioursAlike(origin, ABehaviour)) return origin;
  for (TBehaviourDef* held : *FBehaviours)
    if (held->FCopyOf == ABehaviour && BehavioursAlike(held, ABehaviour)) return held;  // brought before
  // The id of another behaviour here would show that one once read.
  std::unique_ptr<TJSONObject> json(ABehaviour->ToJSON());
  TBehaviourDef* here = AddNewMaterialBehaviour();
  here->FromJSON(this, json.get());
  if (FindBehaviourById(here->GetId()) != here) {
    std::string id = here->GetId();
    for (int32_t n = 1; FindBehaviourById(id); ++n) id = here->GetId() + "_" + std::to_string(n);
    here->SetId(id);
  }
  here->FCopyOf = ABehaviour;
  here->FBroughtByMove = true;
  return here;
}

void TModelDef::BringBehaviours(TMaterialDef* AMaterial) {
  if (!AMaterial->FBehaviourRefs) return;
  for (int32_t i = AMaterial->FBehaviourRefs->Count() - 1; i >= 0; --i) {
    TBehaviourRefDef* ref = AMaterial->FBehaviourRefs->Items(i);
    if (TBehaviourDef* behaviour = ref->GetReference()) {
      TBehaviourDef* here = BringBehaviour(behaviour);
      ref->SetReference(here);
      ref->SetId(here->GetId());
    } else if (FindBehaviourById(ref->GetId())) {
      AMaterial->FBehaviourRefs->Delete(i);
    }
  }
}

void TModelDef::DropUnshownBroughtBehaviours() {
  if (!FBehaviours) return;
  std::unordered_set<const TBehaviourDef*> shown;
  auto collect = [&](const TMaterialDef* AMaterial) {
    if (AMaterial && AMaterial->FBehaviourRefs)
      for (const TBehaviourRefDef* ref : *AMaterial->FBehaviourRefs)
        if (ref->GetReference()) shown.insert(ref->GetReference());
  };
  for (const auto& entry : *FMaterials) collect(entry.Value);
  for (const TMaterialDef* material : FMaterialsOfModel) collect(material);
  for (TBehaviourDef* behaviour : FBehaviours->ToArray())
    if (behaviour->FBroughtByMove && !shown.contains(behaviour)) {
      UnlinkBehaviour(behaviour);
      FBehaviours->Remove(behaviour);
    }
}

std::string TModelDef::FreeMaterialId(const std::string& AId) const {
  std::string id = AId;
  for (int32_t n = 1; GetMaterial(id); ++n) id = AId + "_" + std::to_string(n);
  return id;
}

TMaterialDef* TModelDef::CopyMaterial(const TMaterialDef* AMaterial, const std::string& AId) {
  std::unique_ptr<TJSONObject> json(AMaterial->ToJSON());
  // Textures are copied below with the assets they show: read, they would load their files
  // again, or find none for an image made in memory. Behaviours and layers are brought below:
  // read, they would be looked up among this model's by ids that may name others.
  for (const char* name : {"Textures", "Id", "BehaviourRefs", "Materials"}) delete json->RemovePair(name);
  json->AddPair("Id", AId);
  TOwned<TMaterialDef> copy(New<TMaterialDef>(this, std::string()));
  copy->FromJSON(this, json.get());
  if (AMaterial->FTextures)
    for (const TTextureDef* texture : *AMaterial->FTextures) {
      std::unique_ptr<TJSONObject> text(texture->ToJSON());
      delete text->RemovePair("Asset");
      TOwned<TTextureDef> same(New<TTextureDef>(copy.get(), texture->GetChannel(), nullptr, false));
      same->FromJSON(this, text.get());
      // A stand-alone image is freed with whoever holds it, which may go first: the copy
      // shows one of this model's own.
      TObject* shown = texture->GetAssetRef();
      if (auto* image = dynamic_cast<TQuorvelTextureAsset*>(shown); image && image->GetIsStandalone())
        shown = OwnImage(image);
      same->SetAssetRef(shown);
      copy->AddTexture(same.release());
    }
  if (AMaterial->FBehaviourRefs) {
    copy->FBehaviourRefs = new TMaterialDef::TBehaviourRefList(true);
    for (const TBehaviourRefDef* ref : *AMaterial->FBehaviourRefs) {
      TBehaviourDef* behaviour = ref->GetReference();
      // A freed behaviour's id may name another one here.
      if (!behaviour && FindBehaviourById(ref->GetId())) continue;
      TOwned<TBehaviourRefDef> same(New<TBehaviourRefDef>());
      same->SetId(ref->GetId());
      same->SetDisplayName(ref->GetDisplayName());
      if (behaviour) {
        TBehaviourDef* here = BringBehaviour(behaviour);
        same->SetReference(here);
        same->SetId(here->GetId());
      }
      copy->FBehaviourRefs->Add(same.release());
    }
  }
  // Only a layered material reads layers back.
  if (AMaterial->FMaterials && copy->GetKind() == TMaterialDefKind::mkLayered)
    for (const TMaterialDef* layer : *AMaterial->FMaterials) {
      if (!layer) continue;
      TMaterialDef* same = CopyMaterial(layer, layer->GetId().empty() ? std::string() : FreeMaterialId(layer->GetId()));
      // Registered, the dictionary frees it until its parent takes it; otherwise nobody holds it.
      TOwned<TMaterialDef> unheld(same->FRegisteredIn ? nullptr : same);
      copy->AddLayeredMaterial(same);
      (void)unheld.release();
    }
  if (!AId.empty() && copy->FRegisteredIn != this) throw Exception(Format("material %s could not be copied", {AId}));
  copy->FCopyOf = const_cast<TMaterialDef*>(AMaterial);
  copy->FMovedFrom = AMaterial->FRegisteredIn;
  copy->FMovedFromKey = AMaterial->FRegisteredKey;
  return copy.release();  // the dictionary's, or (a layer without id) the caller's
}

void TModelDef::TakeMaterial(TMaterialDef* AMaterial, TModelDef* AFrom, const std::string& AId) {
  std::unordered_set<const TMaterialDef*> family;
  AddFamily(AMaterial, family);
  // The material under AId, each layer under its former id here when that is free, else its
  // own or a number; layers without id (nobody's but their parent's) only change model.
  std::function<void(TMaterialDef*, const std::string*)> take = [&](TMaterialDef* AMember, const std::string* AMemberId) {
    const bool registered = AMember->FRegisteredIn == AFrom && AFrom->GetMaterial(AMember->FRegisteredKey) == AMember;
    const std::string key = AMember->FRegisteredKey;
    if (registered) AFrom->ExtractMaterial(key);
    if (AMember->FModel != this) {
      if (AMember->FModel) AMember->FModel->FMaterialsOfModel.erase(AMember);
      AMember->FModel = this;
      FMaterialsOfModel.insert(AMember);
    }
    if (registered) {
      std::string id;
      if (AMemberId)
        id = *AMemberId;
      else if (AMember->FMovedFrom == this && !AMember->FMovedFromKey.empty() && !GetMaterial(AMember->FMovedFromKey))
        id = AMember->FMovedFromKey;
      else
        id = FreeMaterialId(AMember->GetId());
      AMember->FMovedFrom = AFrom;
      AMember->FMovedFromKey = key;
      AMember->SetId(id);  // the moved meshes, in this tree now, follow
      AddMaterial(id, AMember);
    }
    BringBehaviours(AMember);
    if (AMember->FMaterials)
      for (TMaterialDef* layer : AMember->FMaterials->ToArray())
        if (layer) take(layer, nullptr);
  };
  take(AMaterial, &AId);
  for (const TMaterialDef* member : family) TakeTextures(const_cast<TMaterialDef*>(member), AFrom, family);
}

void TModelDef::TakeTextures(TMaterialDef* AMaterial, TModelDef* AFrom,
                             const std::unordered_set<const TMaterialDef*>& AFamily) {
  if (!AMaterial->FTextures) return;
  auto listed = [](const TModelDef* AModel, const TQuorvelTextureAsset* AAsset) {
    return std::find(AModel->FTextureAssets.begin(), AModel->FTextureAssets.end(), AAsset) !=
           AModel->FTextureAssets.end();
  };
  auto shows = [](const TMaterialDef* AOther, const TObject* AAsset) {
    if (AOther->FTextures)
      for (const TTextureDef* texture : *AOther->FTextures)
        if (texture->GetAssetRef() == AAsset) return true;
    return false;
  };
  for (TTextureDef* texture : *AMaterial->FTextures) {
    auto* asset = dynamic_cast<TQuorvelTextureAsset*>(texture->GetAssetRef());
    if (!asset || (listed(this, asset) && !FBorrowedAssets.contains(asset))) continue;
    const bool there = listed(AFrom, asset);
    // Freed by AFrom and shown by nothing else of it: this model frees it from now on.
    bool alone = there && asset->GetIsStandalone() && !AFrom->FBorrowedAssets.contains(asset);
    for (const TMaterialDef* other : AFrom->FMaterialsOfModel)
      if (alone && !AFamily.contains(other) && shows(other, asset)) alone = false;
    for (const auto& entry : *AFrom->FMaterials)
      if (alone && !AFamily.contains(entry.Value) && shows(entry.Value, asset)) alone = false;
    if (alone) {
      AFrom->UnregisterTextureAsset(asset);
      if (listed(this, asset))
        FBorrowedAssets.erase(asset);  // borrowed from AFrom until now
      else
        AddTextureAsset(asset);  // also beside one of the same file name: it must be freed once
    } else if (there && asset->GetIsStandalone()) {
      // AFrom still shows it and frees it (or lends it) when it goes: the material shows one
      // of this model's own, and the image stays AFrom's.
      texture->SetIsAssetOwner(false);
      texture->SetAssetRef(OwnImage(asset));
    } else {
      // Listed, a stand-alone asset someone else frees is borrowed; one the texture brought
      // along and nobody lists is freed here, as the texture expects of its model.
      RegisterTextureAsset(asset, asset->GetIsStandalone() && (there || !texture->GetIsAssetOwner()));
    }
  }
}

TQuorvelTextureAsset* TModelDef::OwnImage(TQuorvelTextureAsset* AImage) {
  auto freedHere = [this](const TQuorvelTextureAsset* AAsset) {
    return AAsset->GetIsStandalone() && !FBorrowedAssets.contains(AAsset) &&
           std::find(FTextureAssets.begin(), FTextureAssets.end(), AAsset) != FTextureAssets.end();
  };
  if (freedHere(AImage)) return AImage;
  for (TQuorvelTextureAsset* held : FTextureAssets)
    if (freedHere(held) && held->GetId() == AImage->GetId() && held->GetFilename() == AImage->GetFilename() &&
        held->GetOriginalFilename() == AImage->GetOriginalFilename())
      return held;  // copied here before
  TOwned<TQuorvelTextureAsset> copy(New<TQuorvelTextureAsset>(nullptr));
  {
    std::unique_ptr<TJSONObject> descriptor(AImage->ToJSON());
    copy->FromJSON(descriptor.get());  // the id, the names and the extension
  }
  TBitmap* pixels = nullptr;
  if (AImage->GetCached()) {
    try {
      pixels = AImage->GetBitmap();
    } catch (const Exception&) {
      // Not shown by the image either: the copy has its names and fails alike when drawn.
    }
  }
  // The full name finds the file an image not loaded yet is loaded from.
  if (const std::string& name = AImage->GetOriginalFilename(); !name.empty()) {
    if (pixels && !pixels->IsEmpty()) {
      TOwned<TBitmap> same(New<TBitmap>());
      same->Assign(pixels);
      copy->ImportFromCachedBitmap(name, same.get());
      same.release();  // the copy's
    } else {
      copy->ImportFromStream(name, nullptr, {});
    }
    copy->SetExtension(AImage->GetExtension());
  }
  copy->SetIsStandalone(true);
  copy->SetNamedFileOnly(AImage->GetNamedFileOnly());
  copy->SetNamedByDescriptor(AImage->GetNamedByDescriptor());
  AddTextureAsset(copy.get());
  return copy.release();  // freed here
}

bool TModelDef::ShowsMaterial(const TMaterialDef* AMaterial, const std::unordered_set<const TTransformDef*>& AExcept) const {
  std::unordered_set<const TMaterialDef*> family;
  AddFamily(AMaterial, family);
  bool shown = false;
  ForEachNode([&](TTransformDef* ANode) {
    const auto* mesh = dynamic_cast<const TCustomMeshDef*>(ANode);
    if (!shown && mesh && !AExcept.contains(ANode) && mesh->GetMaterial())
      shown = family.contains(mesh->GetMaterial()->GetReference());
  });
  return shown;
}

TMaterialDef* TModelDef::SettleMaterial(TMaterialDef* AMaterial, const std::unordered_set<const TTransformDef*>& AMoved,
                                        std::vector<TMaterialDef*>& ADropped) {
  TModelDef* from = AMaterial->FRegisteredIn;
  if (!from || from == this) return AMaterial;
  // Back where it was copied from: the mesh shows the material it was copied from while the two
  // look alike, and the copy goes once no mesh of its model shows it.
  const std::string looks = Looks(AMaterial);
  for (TMaterialDef* origin = AMaterial->FCopyOf; origin; origin = origin->FCopyOf)
    if (origin->FRegisteredIn == this && GetMaterial(origin->FRegisteredKey) == origin && Looks(origin) == looks) {
      if (!AMaterial->GetLayeredParent() && !from->ShowsMaterial(AMaterial, AMoved)) ADropped.push_back(AMaterial);
      return origin;
    }
  std::string id;
  if (AMaterial->FMovedFrom == this && !AMaterial->FMovedFromKey.empty() && !GetMaterial(AMaterial->FMovedFromKey))
    id = AMaterial->FMovedFromKey;  // the id it had here
  else
    id = FreeMaterialId(AMaterial->GetId());
  // A layer shown alone is copied: its layered material stays with the meshes that show it.
  if (AMaterial->GetLayeredParent() || from->ShowsMaterial(AMaterial, AMoved)) return CopyMaterial(AMaterial, id);
  TakeMaterial(AMaterial, from, id);
  return AMaterial;
}

void TModelDef::FollowMaterials(const TTransformDef* ANode, TModelDef* AModel) {
  if (!AModel || !ANode) return;
  std::unordered_set<const TTransformDef*> moved;
  std::vector<TCustomMeshDef*> meshes;
  // A model in the subtree holds the materials of its own meshes: its part stays as it is.
  std::vector<const TTransformDef*> next{ANode};
  while (!next.empty()) {
    const TTransformDef* node = next.back();
    next.pop_back();
    if (dynamic_cast<const TModelDef*>(node)) continue;
    moved.insert(node);
    if (auto* mesh = dynamic_cast<TCustomMeshDef*>(const_cast<TTransformDef*>(node)); mesh && mesh->GetMaterial())
      meshes.push_back(mesh);
    if (const TChildList* children = node->GetChildren())
      for (const TTransformDef* child : *children) next.push_back(child);
  }
  // Layered materials first: a layer that goes with its material is not copied alone.
  std::stable_partition(meshes.begin(), meshes.end(), [](const TCustomMeshDef* AMesh) {
    const TMaterialDef* material = AMesh->GetMaterial()->GetReference();
    return !material || !material->GetLayeredParent();
  });
  // What each material shown becomes here: settled once for all the meshes that moved.
  std::unordered_map<const TMaterialDef*, TMaterialDef*> settled;
  std::vector<TMaterialDef*> dropped;
  std::vector<TModelDef*> left;
  for (TCustomMeshDef* mesh : meshes) {
    TMaterialRefDef* ref = mesh->GetMaterial();
    TMaterialDef* material = ref->GetReference();
    if (!material) {
      // Its material was freed: it shows none, and read back it must not show the material of
      // that name here. A reference that a read has still to resolve waits for it.
      if (!ref->FLateResolveIn) mesh->SetMaterial(nullptr);
      continue;
    }
    auto at = settled.find(material);
    if (at == settled.end()) {
      TModelDef* from = material->FRegisteredIn;
      if (from && from != AModel && std::find(left.begin(), left.end(), from) == left.end()) left.push_back(from);
      at = settled.emplace(material, AModel->SettleMaterial(material, moved, dropped)).first;
    }
    ref->SetReference(at->second);
    ref->SetId(at->second->GetId());
  }
  // Every moved mesh shows what it settled on: the copies that gave way go.
  for (TMaterialDef* copy : dropped) {
    if (TModelDef* holder = copy->FRegisteredIn) holder->ExtractMaterial(copy->FRegisteredKey);
    FreeQuietly(copy, "material copy");
  }
  for (TModelDef* model : left) model->DropUnshownBroughtBehaviours();
}

void TModelDef::AddLight(TLightDef* ALight) { RegisterIn(this, FLights, ALight); }

TLightDef* TModelDef::ExtractLight(TLightDef* ALight) { return ExtractFrom(this, FLights, ALight); }

TCameraDef* TModelDef::ExtractCamera(TCameraDef* ACamera) { return ExtractFrom(this, FCameras, ACamera); }

TLightDef* TModelDef::GetLight(int32_t AIndex) const {
  if (!FLights || AIndex < 0 || AIndex >= FLights->Count()) return nullptr;
  return FLights->Items(AIndex);
}

TLightDef* TModelDef::FindLightById(std::string_view AId) const { return FindInList(FLights, AId); }

void TModelDef::AddCamera(TCameraDef* ACamera) { RegisterIn(this, FCameras, ACamera); }

TCameraDef* TModelDef::GetCamera(int32_t AIndex) const {
  if (!FCameras || AIndex < 0 || AIndex >= FCameras->Count()) return nullptr;
  return FCameras->Items(AIndex);
}

TCameraDef* TModelDef::FindCameraById(std::string_view AId) const { return FindInList(FCameras, AId); }

void TModelDef::AddArmature(TArmatureDef* AArmature) {
  if (!AArmature) return;
  if (!FArmatures) FArmatures = new TArmatureList(true);
  if (!FArmatures->Contains(AArmature)) FArmatures->Add(AArmature);
}

TArmatureDef* TModelDef::FindArmatureById(std::string_view AId) const {
  if (AId.empty()) return nullptr;
  return FindInList(FArmatures, AId);
}

TArmatureDef* TModelDef::GetArmatureBySkeleton(const TJointDef* ASkeletonJoint) const {
  if (!ASkeletonJoint) return nullptr;
  // A joint made for an armature knows it; one with another owner (or none) asks the roots.
  if (auto* own = dynamic_cast<TArmatureDef*>(ASkeletonJoint->GetOwnerRef())) return own;
  if (!FArmatures) return nullptr;
  for (TArmatureDef* armature : *FArmatures)
    if (armature->GetRoot() == ASkeletonJoint) return armature;
  return nullptr;
}

TJointDef* TModelDef::FindJointById(std::string_view AName) const {
  if (!FArmatures) return nullptr;
  for (TArmatureDef* armature : *FArmatures)
    if (TJointDef* joint = armature->FindJointById(AName)) return joint;
  return nullptr;
}

// ---- controllers ----

void TModelDef::AddController(TControllerDef* AController) {
  if (!AController) return;
  if (!FControllers) FControllers = new TControllerList(true);
  AController->SetIndex(FControllers->Add(AController));
}

TControllerDef* TModelDef::FindControllerById(std::string_view AName, bool AThrowException) const {
  TControllerDef* found = nullptr;
  if (FControllers) {
    for (TControllerDef* ctrl : *FControllers) {
      const int match = IdMatch(AName, ctrl->GetId());
      if (match == 2) return ctrl;
      if (match == 1 && !found) found = ctrl;
    }
  }
  if (found) return found;
  if (AThrowException) throw Exception(Format("controller with id \"%s\" not found", {std::string(AName)}));
  return nullptr;
}

TControllerDef* TModelDef::FindControllerByTransform(const TTransformDef* ATransform, bool AThrowException) const {
  if (FControllers)
    for (TControllerDef* ctrl : *FControllers)
      if (ctrl->GetTarget() == ATransform) return ctrl;
  if (!AThrowException) return nullptr;
  const std::string id = ATransform ? ATransform->GetId() : std::string();
  if (FControllers) throw Exception(Format("controller for mesh \"%s\" not found", {id}));
  throw Exception(Format("controller for transform \"%s\" not found", {id}));
}

// ---- animations ----

void TModelDef::AddAnimation(TAnimationDef* AAnimation) {
  if (!AAnimation) return;
  if (!FAnimations) FAnimations = new TAnimationList(true);
  FAnimations->Add(AAnimation);
}

TAnimationDef* TModelDef::AddEmptyAnimation(const std::string& AId) {
  TOwned<TAnimationDef> animation(New<TAnimationDef>(this));
  animation->SetId(AId);
  AddAnimation(animation.get());
  return animation.release();
}

TAnimationDef* TModelDef::FindAnimationById(std::string_view AName) const { return FindInList(FAnimations, AName); }

// ---- texture assets ----

namespace {

// Every "/" becomes "\", then every pair of "\" one (a single left-to-right pass).
std::string NormalizeAssetPath(std::string_view APath) {
  std::string back(APath);
  for (char& c : back)
    if (c == '/') c = '\\';
  std::string result;
  result.reserve(back.size());
  for (size_t i = 0; i < back.size(); ++i) {
    result += back[i];
    if (back[i] == '\\' && i + 1 < back.size() && back[i + 1] == '\\') ++i;
  }
  return result;
}

std::string_view AssetFileNamePart(std::string_view APath) {
  const size_t pos = APath.find_last_of("\\:");
  return pos == std::string_view::npos ? APath : APath.substr(pos + 1);
}

}  // namespace

TQuorvelTextureAsset* TModelDef::TryGetTextureAsset(const TObject* AAsset) const {
  const auto* asset = dynamic_cast<const TQuorvelTextureAsset*>(AAsset);
  if (!asset) return nullptr;
  for (TQuorvelTextureAsset* a : FTextureAssets)
    if (a == asset) return a;
  const std::string original = NormalizeAssetPath(asset->GetOriginalFilename());
  for (TQuorvelTextureAsset* a : FTextureAssets)
    if (NormalizeAssetPath(a->GetOriginalFilename()) == original) return a;
  const std::string file = NormalizeAssetPath(asset->GetFilename());
  const std::string_view name = AssetFileNamePart(file);
  for (TQuorvelTextureAsset* a : FTextureAssets)
    if (AssetFileNamePart(NormalizeAssetPath(a->GetFilename())) == name) return a;
  return nullptr;
}

bool TModelDef::TextureAssetExists(const TObject* AAsset) const {
  const auto* asset = dynamic_cast<const TQuorvelTextureAsset*>(AAsset);
  if (!asset) return false;
  for (TQuorvelTextureAsset* a : FTextureAssets)
    if (a == asset) return true;
  for (TQuorvelTextureAsset* a : FTextureAssets)
    if (a->GetOriginalFilename() == asset->GetOriginalFilename()) return true;
  for (TQuorvelTextureAsset* a : FTextureAssets)
    if (a->GetFilename() == asset->GetFilename()) return true;
  return false;
}

void TModelDef::AddTextureAsset(TQuorvelTextureAsset* AAsset) {
  FTextureAssets.push_back(AAsset);
  auto at = FTextureAssetWatches.emplace(FTextureAssetWatches.end());
  at->OnFree([this, at, AAsset](TObject*) {
    std::erase(FTextureAssets, AAsset);
    FBorrowedAssets.erase(AAsset);
    FTextureAssetWatches.erase(at);
  });
  *at = AAsset;
}

void TModelDef::RegisterTextureAsset(TObject* AAsset, bool ABorrowed) {
  if (!AAsset) return;
  auto* asset = AAsset->As<TQuorvelTextureAsset>();
  if (TextureAssetExists(asset)) return;
  AddTextureAsset(asset);
  if (ABorrowed) FBorrowedAssets.insert(asset);
}

void TModelDef::UnregisterTextureAsset(const TObject* AAsset) {
  std::erase_if(FTextureAssets, [AAsset](const TQuorvelTextureAsset* a) { return a == AAsset; });
  std::erase_if(FTextureAssetWatches, [AAsset](const TWatched<TQuorvelTextureAsset>& w) { return w.get() == AAsset; });
  FBorrowedAssets.erase(AAsset);
}

void TModelDef::DetachTextureAsset(const TObject* AAsset) {
  if (!AAsset) return;
  auto detach = [AAsset](const TMaterialDef* AMaterial) {
    TMaterialDef::TTextureList* textures = AMaterial ? AMaterial->GetTextures() : nullptr;
    if (!textures) return;
    for (TTextureDef* texture : *textures)
      if (texture->GetAssetRef() == AAsset) {
        texture->SetIsAssetOwner(false);  // freed elsewhere, not by the texture
        texture->SetAssetRef(nullptr);
      }
  };
  // The dictionary may hold materials of another model; a material made for this one may be
  // out of the dictionary (extracted, a sub-material without id) and still show the asset.
  if (FMaterials)
    for (const auto& entry : *FMaterials) detach(entry.Value);
  for (const TMaterialDef* material : FMaterialsOfModel) detach(material);
  UnregisterTextureAsset(AAsset);
}

void TModelDef::RetireUnshownTextureAssets(const std::vector<const TObject*>& AAssets,
                                           const std::vector<std::string>& ANames) {
  const auto named = [&ANames](const TQuorvelTextureAsset* AAsset) {
    return std::any_of(ANames.begin(), ANames.end(), [AAsset](const std::string& AName) {
      return AAsset->GetOriginalFilename() == AName || AAsset->GetFilename() == AName;
    });
  };
  std::unordered_set<const TObject*> candidates;
  for (const TQuorvelTextureAsset* asset : FTextureAssets)
    if (asset->GetIsStandalone() && !FBorrowedAssets.contains(asset) &&
        (std::find(AAssets.begin(), AAssets.end(), static_cast<const TObject*>(asset)) != AAssets.end() ||
         named(asset)))
      candidates.insert(asset);
  if (candidates.empty()) return;
  const auto shown = [&candidates](const TMaterialDef* AMaterial) {
    if (const TMaterialDef::TTextureList* textures = AMaterial ? AMaterial->GetTextures() : nullptr)
      for (const TTextureDef* texture : *textures) candidates.erase(texture->GetAssetRef());
  };
  if (FMaterials)
    for (const auto& entry : *FMaterials) shown(entry.Value);
  for (const TMaterialDef* material : FMaterialsOfModel) shown(material);
  for (TQuorvelTextureAsset* asset : std::vector<TQuorvelTextureAsset*>(FTextureAssets))
    if (candidates.contains(asset)) {
      UnregisterTextureAsset(asset);
      FRetiredAssets.emplace_back(asset);
    }
}

bool TModelDef::RetiredImage(const std::string& AName) const {
  return std::any_of(FRetiredAssets.begin(), FRetiredAssets.end(), [&AName](const TWatched<TQuorvelTextureAsset>& A) {
    return A && (A->GetOriginalFilename() == AName || A->GetFilename() == AName);
  });
}

void TModelDef::FreeRetiredTextureAssets() {
  std::list<TWatched<TQuorvelTextureAsset>> retired;
  retired.swap(FRetiredAssets);
  for (TQuorvelTextureAsset* asset : retired)
    if (asset) FreeQuietly(asset, "standalone texture asset");
}

void TModelDef::ClearTextureAssets() {
  FreeRetiredTextureAssets();
  std::vector<TQuorvelTextureAsset*> assets;
  assets.swap(FTextureAssets);
  FTextureAssetWatches.clear();
  std::unordered_set<const TObject*> borrowed;
  borrowed.swap(FBorrowedAssets);
  for (TQuorvelTextureAsset* asset : assets)
    if (asset->GetIsStandalone() && !borrowed.contains(asset)) {
      // A texture that owned it would free it again.
      DetachTextureAsset(asset);
      FreeQuietly(asset, "standalone texture asset");
    }
}

// ---- bitmap cache exchange ----

void TModelDef::RequestBitmapCache(TQuorvelBitmapCache* ACache) {
  if (!ACache) return;
  ACache->Clear();
  // The cache pointed at the bitmaps of the assets retired since it was filled last.
  FreeRetiredTextureAssets();
  for (TQuorvelTextureAsset* asset : FTextureAssets) {
    TQuorvelBitmapCacheEntry* entry = ACache->AddEntry();
    if (!entry) return;  // a handler of its adding freed it
    // A package's image is turned in place while drawn: the cache holds it as its file does, as
    // the package's archive does, and the texture's descriptor says so.
    TOwned<TBitmap> filed;
    if (!asset->GetIsStandalone() && asset->GetFiledBitmap(filed) == filed.get() && filed) {
      entry->SetFilename(asset->GetOriginalFilename());
      entry->SetBitmap(filed.get());
      continue;
    }
    entry->SetBitmapReference(asset->GetOriginalFilename(), asset->GetBitmap());
  }
}

void TModelDef::ApplyBitmapCache(TQuorvelBitmapCache* ACache) {
  if (!ACache) return;
  for (int i = 0; i < ACache->Count(); ++i) {
    TQuorvelBitmapCacheEntry* entry = ACache->GetEntry(i);
    TOwned<TQuorvelTextureAsset> asset(New<TQuorvelTextureAsset>(nullptr));
    // An entry that was a reference already does not own its bitmap: the asset gets a copy,
    // so that nothing is freed twice.
    TBitmap* bitmap = entry->GetBitmap();
    if (entry->GetIsOnlyRef()) {
      TOwned<TBitmap> copy(New<TBitmap>());
      if (bitmap) copy->Assign(bitmap);
      asset->ImportFromCachedBitmap(entry->GetFilename(), copy.get());
      copy.release();
    } else {
      asset->ImportFromCachedBitmap(entry->GetFilename(), bitmap);
      entry->SetIsOnlyRef(true);
    }
    AddTextureAsset(asset.release());
  }
}

// ---- late resolution ----

void TModelDef::BeginLateResolve() {
  EndLateResolve();
  FLateResolveList = new TLateResolveList;
}

void TModelDef::AddLateResolve(TCustomDef* ADef, const TJSONObject* AJSON) {
  if (!FLateResolveList || !ADef) return;
  // Listed in another model's read: it leaves that list (one back reference per definition).
  if (ADef->FLateResolveIn && ADef->FLateResolveIn != this) ADef->FLateResolveIn->RemoveLateResolve(ADef);
  FLateResolveList->AddOrSetValue(ADef, AJSON);
  ADef->FLateResolveIn = this;
}

void TModelDef::RemoveLateResolve(TCustomDef* ADef) {
  if (!ADef) return;
  if (FLateResolveList) FLateResolveList->Remove(ADef);
  if (ADef->FLateResolveIn == this) ADef->FLateResolveIn = nullptr;
}

void TModelDef::LateResolve() {
  if (!FLateResolveList) return;
  // Each entry is asked once; a later entry's answer does not bring an earlier one back. An
  // entry freed by an earlier one's resolution has left the list and is not asked.
  for (const auto& entry : FLateResolveList->ToArray()) {
    if (!FLateResolveList->ContainsKey(entry.Key)) continue;
    if (entry.Key->LateResolveFromJSON(this, entry.Value)) RemoveLateResolve(entry.Key);
  }
}

void TModelDef::EndLateResolve() {
  if (!FLateResolveList) return;
  for (const auto& entry : *FLateResolveList)
    if (entry.Key->FLateResolveIn == this) entry.Key->FLateResolveIn = nullptr;
  FreeAndNil(FLateResolveList);
}

int32_t TModelDef::CacheAnimations(const std::vector<TValue>& ASelected, TAnimationCachingFlags AFlags,
                                   TComponent* AModel) {
  const TStopwatch watch = TStopwatch::StartNew();
  if (!FAnimations || FAnimations->Count() == 0) return 0;
  TOwned<TAnimationCaching> baker(New<TAnimationCaching>(this, AFlags, AModel));
  int32_t count = 0;
  for (TAnimationDef* anim : *FAnimations) {
    bool selected = ASelected.empty();
    for (const TValue& v : ASelected)
      if (v.Kind() == tkString && v.AsString() == anim->GetId()) selected = true;
    if (!selected || anim->GetBufferingState() != TAnimationBufferingState::None) continue;
    anim->Cache(baker.get());
    ++count;
  }
  baker.reset();
  // A measurement, for whoever asks for debug output.
  Log::Verbose(Format("Caching %d animations: elapsed time %n ms",
                      {count, double(watch.GetElapsedTicks()) * 1000.0 / TStopwatch::Frequency}));
  return count;
}

}  // namespace quorvel
