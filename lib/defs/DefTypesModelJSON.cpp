// The whole model's JSON form: TModelDef::ToJSON and the reader with its late pass.
#include <algorithm>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "framework/rtl/Log.h"
#include "framework/rtl/NetEncoding.h"
#include "framework/rtl/SysUtils.h"
#include "lib/defs/DefTypesArmature.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesModel.h"

namespace quorvel {

namespace {

constexpr std::string_view SModelDefTypesPrefix = "Quorvel.DefTypes.";

template <class L>
void WriteArray(TJSONObject* AObject, const char* AName, const L* AList) {
  if (!AList) return;
  auto* arr = new TJSONArray;
  AObject->AddPair(AName, arr);
  for (const auto* item : *AList) arr->AddElement(item->ToJSON());
}

// The elements of an array pair, or null when the pair is absent; another kind raises
// EInvalidCast.
const TJSONArray* ArrayValue(const TJSONObject* AValue, std::string_view AName) {
  const TJSONValue* v = AValue->GetValue(AName);
  return v ? v->As<TJSONArray>() : nullptr;
}

}  // namespace

TJSONObject* TModelDef::ToJSON() const {
  std::unique_ptr<TJSONObject> obj(TMeshDef::ToJSON());
  obj->AddPair("Filename", TURLEncoding::Encode(FFilename));
  WriteArray(obj.get(), "Behaviours", FBehaviours);
  // Sub-materials are written inside their layered parents: listing them here as well would
  // make the model's own output fail to read (their ids would be registered twice).
  auto* materials = new TJSONArray;
  obj->AddPair("Materials", materials);
  for (const auto& entry : *FMaterials)
    if (!entry.Value->GetLayeredParent()) materials->AddElement(entry.Value->ToJSON());
  // Listed lights and cameras of the tree come first, in the order a read makes them, so that
  // a read pairs each element with the node it stands for even where ids are shared; one
  // without id is not listed (the tree carries it, and a read could not pair it). The others
  // follow in list order, except those below a listed one outside the tree: that one carries
  // them, and listed again a read could not tell them from second ones.
  const TListedPlacement placed = PlaceListedNodes();
  auto writeNodes = [&](const char* AName, const auto* AList) {
    if (!AList) return;
    using TItem = std::remove_cvref_t<decltype(*AList->Items(0))>;
    auto* arr = new TJSONArray;
    obj->AddPair(AName, arr);
    for (const TTransformDef* node : placed.TreeOrder)
      if (dynamic_cast<const TItem*>(node) && !node->GetId().empty()) arr->AddElement(node->ToJSON());
    for (const auto* item : *AList)
      if (!placed.Tree.contains(item) && !placed.Carried.contains(item)) arr->AddElement(item->ToJSON());
  };
  writeNodes("Lights", FLights);
  writeNodes("Cameras", FCameras);
  WriteArray(obj.get(), "Armatures", FArmatures);
  // A controller whose target is gone (or is no node of this model any more) would make the
  // read fail: it is left out.
  if (FControllers) {
    auto* controllers = new TJSONArray;
    obj->AddPair("Controllers", controllers);
    for (const TControllerDef* ctrl : *FControllers)
      if (ctrl->TargetResolvesIn(this)) controllers->AddElement(ctrl->ToJSON());
  }
  WriteArray(obj.get(), "Animations", FAnimations);
  if (FMetaData) obj->AddPair("MetaData", FMetaData->ToJSON());
  return obj.release();
}

void TModelDef::FromJSON(const TJSONObject* AValue) {
  if (!AValue) return;
  TLateResolveScope scope(this);
  // Lights and cameras that exist before the read are never taken for ones it makes.
  const int32_t lightsBefore = FLights ? FLights->Count() : 0;
  const int32_t camerasBefore = FCameras ? FCameras->Count() : 0;

  FFilename = TURLEncoding::Decode(ReadJSONString(AValue, "Filename", ""));

  if (const TJSONArray* behaviours = ArrayValue(AValue, "Behaviours")) {
    for (const TJSONValue* element : *behaviours) {
      const TJSONObject* item = element->As<TJSONObject>();
      std::string type = ReadJSONString(item, "Type", "TMaterialBehaviourDef");
      if (type.starts_with(SModelDefTypesPrefix)) type.erase(0, SModelDefTypesPrefix.size());
      if (type != "TMaterialBehaviourDef")
        throw Exception(Format("reading model data failed - unsupported behaviour class \"%s\" found", {type}));
      TMaterialBehaviourDef* behaviour = AddNewMaterialBehaviour();
      behaviour->FromJSON(this, item);
      AddLateResolve(behaviour, item);
    }
  }

  if (const TJSONArray* materials = ArrayValue(AValue, "Materials")) {
    for (const TJSONValue* element : *materials) {
      const TJSONObject* item = element->As<TJSONObject>();
      TOwned<TMaterialDef> material(New<TMaterialDef>(this, std::string()));
      material->FromJSON(this, item);
      // Registered under the id it read, the dictionary holds it; one without id could never
      // be found or written again and goes.
      if (material->FRegisteredIn != this) continue;
      AddLateResolve(material.release(), item);
    }
  }

  TMeshDef::FromJSON(this, AValue);

  // A light or camera of the tree (or, in older files, one below a listed light) is listed
  // again under "Lights" / "Cameras": that element stands for the node this read made, and
  // makes no second one (which every round trip would add again). Each node stands for one
  // element at most, and only by a shared, non-empty id: an element without id, or one more
  // with an id than the read made nodes for, is a light or camera of its own. A node below a
  // listed one must also have the element's owner, else a listed light that only shares its
  // id would be taken for it.
  auto readNodes = [&](const char* AName, auto*& AList, int32_t AFrom, int32_t ATreeEnd, auto AMake) {
    const TJSONArray* nodes = ArrayValue(AValue, AName);
    if (!nodes) return;
    // A list that was written, even empty, is there again (and written again).
    if (!AList) AList = new std::remove_pointer_t<std::remove_reference_t<decltype(AList)>>(false);
    // Nodes this read made, not yet paired, by id in the order made.
    using TByIdMap = std::unordered_map<std::string, std::deque<TTransformDef*>>;
    TByIdMap ofTree, carried;
    int32_t seen = AFrom;
    auto collect = [&](TByIdMap& AInto, const TTransformDef* AOwn, int32_t AEnd) {
      for (; AList && seen < std::min(AEnd, AList->Count()); ++seen) {
        TTransformDef* node = AList->Items(seen);
        if (node != AOwn && !node->GetId().empty()) AInto[node->GetId()].push_back(node);
      }
    };
    auto pair = [](TByIdMap& ACandidates, const std::string& AId, const std::string* AOwnerId) -> TTransformDef* {
      const auto it = ACandidates.find(AId);
      if (it == ACandidates.end()) return nullptr;
      auto& queue = it->second;
      for (auto at = queue.begin(); at != queue.end(); ++at) {
        if (AOwnerId && (*at)->GetOwnerId() != *AOwnerId) continue;
        TTransformDef* node = *at;
        queue.erase(at);
        return node;
      }
      return nullptr;
    };
    constexpr int32_t All = std::numeric_limits<int32_t>::max();
    collect(ofTree, nullptr, ATreeEnd);
    collect(carried, nullptr, All);  // below listed lights, for the cameras
    for (const TJSONValue* element : *nodes) {
      const TJSONObject* item = element->As<TJSONObject>();
      const std::string id = ReadJSONString(item, "Id", "");
      TTransformDef* node = nullptr;
      if (!id.empty()) {
        const std::string ownerId = ReadJSONString(item, "Owner", "");
        node = pair(ofTree, id, nullptr);
        if (!node) node = pair(carried, id, &ownerId);
      }
      if (!node) {
        auto made = AMake();
        made->FromJSON(this, item);
        node = made.release();
        collect(carried, node, All);
      }
      AddLateResolve(node, item);
    }
  };
  // What the tree made ends here; later ones hang below listed lights or cameras.
  const int32_t treeLights = FLights ? FLights->Count() : 0;
  const int32_t treeCameras = FCameras ? FCameras->Count() : 0;
  readNodes("Lights", FLights, lightsBefore, treeLights, [this] { return TOwned<TLightDef>(New<TLightDef>(this)); });
  readNodes("Cameras", FCameras, camerasBefore, treeCameras, [this] { return TOwned<TCameraDef>(New<TCameraDef>(this)); });

  // Older files keep the armatures under "Humanoids".
  const TJSONArray* armatures = nullptr;
  if (JSONValueIs<TJSONArray>(AValue, "Armatures"))
    armatures = static_cast<const TJSONArray*>(AValue->GetValue("Armatures"));
  else if (JSONValueIs<TJSONArray>(AValue, "Humanoids"))
    armatures = static_cast<const TJSONArray*>(AValue->GetValue("Humanoids"));
  if (armatures) {
    for (const TJSONValue* element : *armatures) {
      const TJSONObject* item = element->As<TJSONObject>();
      TOwned<TArmatureDef> armature(New<TArmatureDef>(this));
      armature->FromJSON(this, item);
      AddArmature(armature.get());
      AddLateResolve(armature.release(), item);
    }
  }

  if (const TJSONArray* controllers = ArrayValue(AValue, "Controllers")) {
    // An empty list (every controller left out on writing) reads back as one: the text stays.
    if (!FControllers) FControllers = new TControllerList(true);
    for (const TJSONValue* element : *controllers) {
      const TJSONObject* item = element->As<TJSONObject>();
      const std::string id = ReadJSONValue(item, "Id", "");
      std::string target = ReadJSONString(item, "Target", "");
      if (target.empty()) target = ReadJSONString(item, "Mesh", "");
      if (target.empty()) throw Exception(Format("failed to load controller %s - mesh id not set", {id}));
      TTransformDef* node = FindChildById(target, false);
      if (!node) throw Exception(Format("failed to load controller %s - mesh %s not found", {id, target}));
      TOwned<TControllerDef> controller(New<TControllerDef>(node));
      controller->FromJSON(this, item);
      AddController(controller.get());
      AddLateResolve(controller.release(), item);
    }
  }

  if (const TJSONArray* animations = ArrayValue(AValue, "Animations")) {
    for (const TJSONValue* element : *animations) {
      const TJSONObject* item = element->As<TJSONObject>();
      TOwned<TAnimationDef> animation(New<TAnimationDef>(this));
      animation->FromJSON(this, item);
      AddAnimation(animation.get());
      AddLateResolve(animation.release(), item);
    }
  }

  if (!FMetaData) FMetaData.reset(New<TModelMetaDef>());
  if (const TJSONValue* meta = AValue->GetValue("MetaData")) FMetaData->FromJSON(this, meta->As<TJSONObject>());

  LateResolve();
  // A mesh that names a material the file does not hold is drawn without one: the reader says
  // so rather than lose the paint unseen.
  ForEachNode([this](TTransformDef* ANode) {
    const auto* mesh = dynamic_cast<const TCustomMeshDef*>(ANode);
    const TMaterialRefDef* ref = mesh ? mesh->GetMaterial() : nullptr;
    if (ref && !ref->GetReference() && !ref->GetId().empty())
      Log::d(Format("<WARNING> material \"%s\" of mesh \"%s\" not found in model \"%s\" - the mesh is read without material",
                    {ref->GetId(), mesh->GetId(), GetId()}));
  });
}

}  // namespace quorvel
