// libFuzzer target driving live model definitions through a sequence of public operations.
// Operations: lights and cameras added in the tree, listed outside it and below listed ones,
// with empty and shared ids, moved in their lists, removed with their nodes; subtrees taken out
// of the tree (the harness holds them), moved below another node of their model (and below one
// of their own descendants, which is refused), moved into a second model, and put back into
// either model, also after the model they came from was freed or replaced; materials with
// textures that own stand-alone assets, taken out of the dictionary, put back, freed, their
// assets cleared; skins linking joints; joints added, freed, taken out of their dictionaries,
// dictionaries cleared and roots replaced while skins and stages name them; controller targets
// removed or moved away; animations with stages on joints and nodes; behaviours; the second
// model's stand-alone assets borrowed by this one's textures, cleared or freed; the model
// written and read (and replaced by what was read).
// Invariants, after every step, for both live models: the light and camera lists hold each item
// once and only live ones (ASan sees the rest); every light and camera of the tree is listed by
// its model, and every listed one hangs in that model's tree, below another listed one, or
// nowhere; none of a subtree taken out is listed anywhere; every reference names a live
// definition (read, so that ASan sees a freed one), and every reference of what a read makes
// names a definition of that model; save, load, save gives the same text with the same counts.
// New meshes show a material of the model (plain or layered, textured, with behaviours whose ids
// repeat within a model's history and across the two models); no mesh shows a material the other
// model holds; a move leaves what each moved mesh shows as it was (colours, kinds, the images of
// its textures, its behaviours by class, its layers alike), and each mesh showing one of its
// model's materials shows the same once read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "FuzzedDataProvider.h"

#include "framework/io/Json.h"
#include "lib/defs/DefTypes.h"
#include "lib/formats/assets/AssetsManager.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace quorvel;

namespace {

const char* const ModelDefFuzzIds[] = {"", "", "Lamp", "Eye", "Rig", "lamp"};
// Behaviour ids: few, so that the two models hold behaviours of one id.
const char* const ModelDefFuzzBehaviourIds[] = {"Glow", "Glow_1", "Flash"};
constexpr int32_t ModelDefFuzzMaxNodes = 48;

[[noreturn]] void Broken(const char* AWhat, const std::string& ABefore = {}, const std::string& AAfter = {}) {
  std::fprintf(stderr, "model_def: %s\n", AWhat);
  if (!ABefore.empty()) std::fprintf(stderr, "before: %s\nafter:  %s\n", ABefore.c_str(), AAfter.c_str());
  std::abort();
}

struct TModelDefFuzz {
  FuzzedDataProvider& In;
  TOwned<TModelDef> Model{New<TModelDef>()};
  // Materials taken out of a model: the harness frees them (also after their model is gone).
  std::vector<TOwned<TMaterialDef>> Taken;
  // Joints taken out of their dictionaries or armatures: the harness frees them.
  std::vector<TOwned<TJointDef>> Joints;
  // A second model whose stand-alone assets textures of this one borrow, and which subtrees of
  // this one move into.
  TOwned<TModelDef> Other{New<TModelDef>()};
  // Subtrees taken out of a tree: the harness frees them (also after their model is gone).
  std::vector<TOwned<TTransformDef>> Loose;
  int32_t Counter = 0;

  explicit TModelDefFuzz(FuzzedDataProvider& AIn) : In(AIn) { Model->SetId("Fuzz"); }

  int32_t Pick(int32_t AHigh) { return In.ConsumeIntegralInRange<int32_t>(0, AHigh); }
  std::string Id() { return ModelDefFuzzIds[Pick(5)]; }

  std::vector<TTransformDef*> Nodes() const { return NodesOf(Model.get()); }

  // Every node of AModel's tree and below its listed lights and cameras, parents first.
  static std::vector<TTransformDef*> NodesOf(TModelDef* AModel) {
    std::vector<TTransformDef*> nodes{AModel};
    std::unordered_set<TTransformDef*> seen{AModel};
    auto add = [&](TTransformDef* ANode) {
      if (!seen.insert(ANode).second) return;
      nodes.push_back(ANode);
      ANode->Traverse(true, [&](TTransformDef*, int32_t, TTransformDef* AChild) {
        if (seen.insert(AChild).second) nodes.push_back(AChild);
        return true;
      });
    };
    AModel->Traverse(true, [&](TTransformDef*, int32_t, TTransformDef* AChild) {
      add(AChild);
      return true;
    });
    if (AModel->GetLights())
      for (TLightDef* light : *AModel->GetLights()) add(light);
    if (AModel->GetCameras())
      for (TCameraDef* camera : *AModel->GetCameras()) add(camera);
    return nodes;
  }

  // Subtrees taken out, moved within their model and into the other one, put back.
  void MoveStep() {
    const std::vector<TTransformDef*> nodes = Nodes();
    TTransformDef* node = nodes[size_t(Pick(int32_t(nodes.size()) - 1))];
    switch (Pick(3)) {
      case 0:  // taken out of its parent, held by the harness
        if (TTransformDef* parent = node->GetParentNode()) Loose.emplace_back(parent->ExtractChild(node));
        return;
      case 1: {  // a subtree taken out put back, into either model (perhaps not the one it left)
        if (Loose.empty()) return;
        TModelDef* into = In.ConsumeBool() ? Model.get() : Other.get();
        const std::vector<TTransformDef*> there = NodesOf(into);
        if (int32_t(there.size()) >= ModelDefFuzzMaxNodes) return;
        const size_t at = size_t(Pick(int32_t(Loose.size()) - 1));
        TTransformDef* moved = Loose[at].get();
        const std::vector<std::string> before = LooksBelow(moved);
        there[size_t(Pick(int32_t(there.size()) - 1))]->AddChild(Loose[at].release());
        Loose.erase(Loose.begin() + std::ptrdiff_t(at));
        SameLooks(before, LooksBelow(moved), "a mesh put back shows something else");
        return;
      }
      case 2: {  // into the other model (or back into this one), out of its parent at once
        if (!node->GetParentNode()) return;
        const std::vector<std::string> before = LooksBelow(node);
        const std::vector<TTransformDef*> there = NodesOf(Other.get());
        if (int32_t(there.size()) >= ModelDefFuzzMaxNodes) return;
        there[size_t(Pick(int32_t(there.size()) - 1))]->AddChild(node);
        SameLooks(before, LooksBelow(node), "a mesh moved into the other model shows something else");
        if (!In.ConsumeBool()) return;
        const std::vector<TTransformDef*> back = Nodes();
        back[size_t(Pick(int32_t(back.size()) - 1))]->AddChild(node);
        SameLooks(before, LooksBelow(node), "a mesh moved back shows something else");
        return;
      }
      default: {  // below another node of its model; below itself or a descendant refused
        if (!node->GetParentNode()) return;
        TTransformDef* parent = nodes[size_t(Pick(int32_t(nodes.size()) - 1))];
        bool below = false;
        for (const TTransformDef* p = parent; p && !below; p = p->GetParentNode()) below = p == node;
        if (!below) {
          parent->AddChild(node);
          return;
        }
        TTransformDef* was = node->GetParentNode();
        try {
          parent->AddChild(node);
        } catch (const Exception&) {
          if (node->GetParentNode() != was) Broken("a refused move changed the parent");
          return;
        }
        Broken("a node was added below itself");
      }
    }
  }

  TTransformDef* AnyNode() {
    const std::vector<TTransformDef*> nodes = Nodes();
    return nodes[size_t(Pick(int32_t(nodes.size()) - 1))];
  }

  TTransformDef* MakeNode(TTransformDef* AOwner) {
    TTransformDef* node;
    switch (Pick(3)) {
      case 0: node = New<TLightDef>(static_cast<TCustomDef*>(AOwner)); break;
      case 1: node = New<TCameraDef>(static_cast<TCustomDef*>(AOwner)); break;
      case 2: node = New<TMeshDef>(static_cast<TCustomDef*>(AOwner)); break;
      default: node = New<TTransformDef>(static_cast<TCustomDef*>(AOwner)); break;
    }
    node->SetId(Id());
    if (auto* light = dynamic_cast<TLightDef*>(node)) light->SetIntensity(float(++Counter));
    if (auto* camera = dynamic_cast<TCameraDef*>(node)) camera->SetFOV(float(++Counter));
    if (auto* mesh = dynamic_cast<TCustomMeshDef*>(node)) Paint(mesh);
    return node;
  }

  // A new mesh shows one of the model's materials, or none.
  void Paint(TCustomMeshDef* AMesh) {
    const auto materials = Model->GetMaterials().ToArray();
    if (materials.empty()) return;
    const int32_t at = Pick(int32_t(materials.size()));
    if (at < int32_t(materials.size())) AMesh->SetMaterialReference(materials[size_t(at)].Value);
  }

  void AddMaterial() {
    const std::string id = Id();
    if (!id.empty() && Model->GetMaterial(id)) return;  // the duplicate key is the dictionary's
    auto* material = New<TMaterialDef>(Model.get(), id);
    material->SetDiffuse(TAlphaColorF{float(++Counter), 0, 0, 1});
    // Layered, with a layer of an id drawn alike (or none). Only a material of the dictionary:
    // a file holds layers inside their material.
    if (!id.empty() && In.ConsumeBool()) {
      material->SetKind(TMaterialDefKind::mkLayered);
      const std::string layerId = Id();
      if (layerId.empty() || !Model->GetMaterial(layerId)) {
        auto* layer = New<TMaterialDef>(Model.get(), layerId);
        layer->SetDiffuse(TAlphaColorF{0, float(++Counter), 0, 1});
        material->AddLayeredMaterial(layer);
      }
    }
    TTextureDef* texture = material->AddTexture(TColorChannelDef::Diffuse, nullptr, false);
    texture->SetIsAssetOwner(true);
    auto* asset = New<TQuorvelTextureAsset>(nullptr);
    asset->ImportFromStream("own" + std::to_string(++Counter) + ".png", nullptr, {});
    texture->SetAssetRef(asset);
    if (Model->GetMaterials().Count() > 0 && In.ConsumeBool()) {
      // Borrows a registered asset too.
      const auto& assets = Model->GetTextureAssets();
      if (!assets.empty())
        material->AddTexture(TColorChannelDef::Normal, assets[size_t(Pick(int32_t(assets.size()) - 1))], false);
    }
    if (id.empty()) Taken.emplace_back(material);  // not in the dictionary: the harness's
  }

  void AddSkin() {
    TTransformDef* target = AnyNode();
    if (target == Model.get() || target->GetId().empty() || Model->FindChildById(target->GetId(), false) != target) return;
    auto* armature = New<TArmatureDef>(static_cast<TCustomDef*>(Model.get()));
    armature->SetId("Arm" + std::to_string(++Counter));
    Model->AddArmature(armature);
    auto* root = New<TJointDef>(static_cast<TCustomDef*>(armature));
    root->SetId("Joint" + std::to_string(++Counter));
    armature->SetRoot(root);
    auto* controller = New<TControllerDef>(target);
    controller->SetId("Ctrl" + std::to_string(++Counter));
    Model->AddController(controller);
    armature->AddController(controller);
    auto* skin = New<TSkinDef>(controller);
    controller->SetSkin(skin);
    auto* skeleton = New<TJointRefDef>(root, controller, true);
    skin->GetSkeletons()->Add(skeleton);
    skin->LinkJoint(root);
    try {
      skin->LinkJoint(skeleton);
      Broken("a stand-alone skeleton reference was linked");
    } catch (const Exception&) {
    }
  }

  // Every joint of the model's armatures, parents first.
  std::vector<TJointDef*> AllJoints() const {
    std::vector<TJointDef*> joints;
    if (!Model->GetArmatures()) return joints;
    for (TArmatureDef* armature : *Model->GetArmatures()) {
      if (!armature->GetRoot()) continue;
      joints.push_back(armature->GetRoot());
      for (size_t i = joints.size() - 1; i < joints.size(); ++i)
        if (joints[i]->GetJoints())
          for (const auto& pair : *joints[i]->GetJoints()) joints.push_back(pair.Value);
    }
    return joints;
  }

  TJointDef* AnyJoint() {
    const std::vector<TJointDef*> joints = AllJoints();
    return joints.empty() ? nullptr : joints[size_t(Pick(int32_t(joints.size()) - 1))];
  }

  TSkinDef* AnySkin() {
    if (!Model->GetControllers() || Model->GetControllers()->Count() == 0) return nullptr;
    return Model->GetControllers()->Items(Pick(Model->GetControllers()->Count() - 1))->GetSkin();
  }

  void JointStep() {
    TJointDef* joint = AnyJoint();
    if (!joint) return;
    switch (Pick(6)) {
      case 0: {  // a child joint, sometimes of an id taken already
        if (AllJoints().size() >= 24) return;
        auto* child = New<TJointDef>(static_cast<TCustomDef*>(joint->GetArmature()));
        child->SetId(In.ConsumeBool() ? "Joint" + std::to_string(++Counter) : joint->GetId());
        child->SetParent(joint);
        if (!joint->AddJoint(child)) Free(child);
        return;
      }
      case 1: Free(joint); return;  // leaves its dictionary or armature by itself
      case 2: {  // taken out of its dictionary (a root stays)
        const auto* parent = dynamic_cast<const TJointDef*>(joint->GetHolder());
        if (!parent) return;
        Joints.emplace_back(parent->GetJoints()->ExtractPair(joint->GetId()).Value);
        return;
      }
      case 3:
        if (joint->GetJoints()) joint->GetJoints()->Clear();
        return;
      case 4: {  // a new root; the old one goes back to the harness
        TArmatureDef* armature = joint->GetArmature();
        if (!armature || !armature->GetRoot()) return;
        TJointDef* old = armature->GetRoot();
        auto* root = New<TJointDef>(static_cast<TCustomDef*>(armature));
        root->SetId("Joint" + std::to_string(++Counter));
        armature->SetRoot(root);
        Joints.emplace_back(old);
        return;
      }
      default: {  // linked in a skin, with a bind pose
        TSkinDef* skin = AnySkin();
        if (!skin) return;
        TJointRefDef* ref = skin->LinkJoint(joint);
        skin->AdjustBindPosesArrayLength(ref->GetLinkIndex());
        skin->BindPoses()[size_t(ref->GetLinkIndex())] = TMatrix3D::CreateTranslation({0, float(++Counter), 0});
        return;
      }
    }
  }

  void AnimationStep() {
    TAnimationDef* animation = nullptr;
    if (Model->GetAnimations() && Model->GetAnimations()->Count() > 0 && In.ConsumeBool())
      animation = Model->GetAnimations()->Items(Pick(Model->GetAnimations()->Count() - 1));
    if (!animation) {
      if (Model->GetAnimations() && Model->GetAnimations()->Count() >= 4) return;
      animation = New<TAnimationDef>(Model.get());
      animation->SetId("Anim" + std::to_string(++Counter));
      Model->AddAnimation(animation);
    }
    switch (Pick(2)) {
      case 0: {  // a stage on a joint or a node
        if (animation->GetStages()->Count() >= 8) return;
        auto* stage = New<TAnimationStageDef>(animation);
        stage->SetId("Stage" + std::to_string(++Counter));
        TCustomDef* reference = In.ConsumeBool() ? static_cast<TCustomDef*>(AnyJoint()) : AnyNode();
        stage->SetReference(reference == Model.get() ? nullptr : reference);
        animation->AddStage(stage);
        return;
      }
      case 1: Model->SetCurrentAnimation(animation); return;
      default:
        Model->GetAnimations()->Remove(animation);
        return;
    }
  }

  // A reference to a freed behaviour keeps its id, and a read resolves it by that id: a new
  // behaviour of that id would be shown once read (by design of the file, not of moves).
  static bool NamedByAFreedRef(const TModelDef* AModel, const std::string& AId) {
    for (const auto& entry : AModel->GetMaterials().ToArray())
      if (const TMaterialDef::TBehaviourRefList* refs = entry.Value->GetBehaviourRefs())
        for (const TBehaviourRefDef* ref : *refs)
          if (!ref->GetReference() && ref->GetId() == AId) return true;
    return false;
  }

  void BehaviourStep() {
    if (In.ConsumeBool() && Model->GetBehaviours()->Count() < 4) {
      // One model holds one behaviour of an id (a reference would read back as the first).
      const std::string id = ModelDefFuzzBehaviourIds[Pick(2)];
      if (Model->FindBehaviourById(id) || NamedByAFreedRef(Model.get(), id)) return;
      TMaterialBehaviourDef* behaviour = Model->AddNewMaterialBehaviour();
      behaviour->SetId(id);
      behaviour->SetPrefabClass("T" + std::to_string(++Counter));
      return;
    }
    if (Model->GetBehaviours()->Count() == 0) return;
    TBehaviourDef* behaviour = Model->GetBehaviours()->Items(Pick(Model->GetBehaviours()->Count() - 1));
    const auto materials = Model->GetMaterials().ToArray();
    if (!materials.empty() && In.ConsumeBool())
      materials[size_t(Pick(int32_t(materials.size()) - 1))].Value->AddMaterialBehaviourRef("shown", behaviour);
    else
      Model->GetBehaviours()->Remove(behaviour);
  }

  void OtherModelStep() {
    switch (Pick(3)) {
      case 0: {  // the other model's texture owns a new stand-alone asset
        auto* material = New<TMaterialDef>(Other.get(), "Other" + std::to_string(++Counter));
        auto* asset = New<TQuorvelTextureAsset>(nullptr);
        asset->ImportFromStream("other" + std::to_string(++Counter) + ".png", nullptr, {});
        asset->SetIsStandalone(true);
        material->AddTexture(TColorChannelDef::Diffuse, asset, true);
        // Shown by a behaviour whose id this model's may hold too.
        const std::string id = ModelDefFuzzBehaviourIds[Pick(2)];
        TBehaviourDef* behaviour = Other->FindBehaviourById(id);
        if (!behaviour && NamedByAFreedRef(Other.get(), id)) return;
        if (!behaviour) {
          behaviour = Other->AddNewMaterialBehaviour();
          behaviour->SetId(id);
          behaviour->SetPrefabClass("T" + std::to_string(++Counter));
        }
        material->AddMaterialBehaviourRef("shown", behaviour);
        if (In.ConsumeBool()) {
          auto* mesh = New<TMeshDef>(static_cast<TCustomDef*>(Other.get()));
          mesh->SetId(Id());
          Other->AddChild(mesh);
          mesh->SetMaterialReference(material);
        }
        return;
      }
      case 1: {  // a texture of this model borrows one of them
        const auto& assets = Other->GetTextureAssets();
        const auto materials = Model->GetMaterials().ToArray();
        if (assets.empty() || materials.empty()) return;
        TMaterialDef* material = materials[size_t(Pick(int32_t(materials.size()) - 1))].Value;
        material->AddTexture(TColorChannelDef::Specular, nullptr, false)
            ->SetAssetRef(assets[size_t(Pick(int32_t(assets.size()) - 1))]);
        return;
      }
      case 2: Other->ClearTextureAssets(); return;
      default: Other.reset(New<TModelDef>()); return;
    }
  }

  void Step() {
    switch (Pick(19)) {
      case 19: MoveStep(); return;
      case 14: JointStep(); return;
      case 15: AnimationStep(); return;
      case 16: BehaviourStep(); return;
      case 17: OtherModelStep(); return;
      case 18: {  // a controller target goes, with what hangs below it
        if (!Model->GetControllers() || Model->GetControllers()->Count() == 0) return;
        TTransformDef* target = Model->GetControllers()->Items(Pick(Model->GetControllers()->Count() - 1))->GetTarget();
        for (TTransformDef* parent : Nodes())
          if (target && parent->GetChildren() && parent->GetChildren()->Contains(target)) {
            parent->RemoveChild(target);
            return;
          }
        return;
      }
      case 0:
      case 1: {  // a node in the tree (or below a listed light or camera)
        if (int32_t(Nodes().size()) >= ModelDefFuzzMaxNodes) return;
        TTransformDef* parent = AnyNode();
        parent->AddChild(MakeNode(parent));
        return;
      }
      case 2: {  // a light or camera of the lists only
        if (int32_t(Nodes().size()) >= ModelDefFuzzMaxNodes) return;
        TTransformDef* node = In.ConsumeBool() ? static_cast<TTransformDef*>(New<TLightDef>(Model.get()))
                                               : static_cast<TTransformDef*>(New<TCameraDef>(Model.get()));
        node->SetId(Id());
        return;
      }
      case 3: {  // a new id
        TTransformDef* node = AnyNode();
        if (node != Model.get()) node->SetId(Id());
        return;
      }
      case 4: {  // to the end of its list
        if (Model->GetLights() && Model->GetLights()->Count() > 0) {
          TLightDef* light = Model->GetLight(Pick(Model->GetLights()->Count() - 1));
          Model->AddLight(Model->ExtractLight(light));
        }
        return;
      }
      case 5: {  // a tree node goes, with what hangs below it
        TTransformDef* node = AnyNode();
        for (TTransformDef* parent : Nodes())
          if (parent->GetChildren() && parent->GetChildren()->Contains(node)) {
            parent->RemoveChild(node);
            return;
          }
        return;
      }
      case 6: AddMaterial(); return;
      case 7: {  // a material taken out
        const auto materials = Model->GetMaterials().ToArray();
        if (materials.empty()) return;
        const auto& entry = materials[size_t(Pick(int32_t(materials.size()) - 1))];
        if (entry.Value->GetLayeredParent() || entry.Value->GetMaterials()) return;  // layers with their material
        Taken.emplace_back(Model->ExtractMaterial(entry.Key));
        return;
      }
      case 8: {  // a taken material put back, or freed
        if (Taken.empty()) return;
        const size_t at = size_t(Pick(int32_t(Taken.size()) - 1));
        TMaterialDef* material = Taken[at].get();
        if (In.ConsumeBool() && material->GetModel() == Model.get() && !material->GetId().empty() &&
            !Model->GetMaterial(material->GetId())) {
          Model->AddMaterial(material->GetId(), material);
          Taken[at].release();
        }
        Taken.erase(Taken.begin() + std::ptrdiff_t(at));
        return;
      }
      case 9: Model->ClearTextureAssets(); return;
      case 10: AddSkin(); return;
      case 11: {  // replaced by what it reads back
        TOwned<TModelDef> read = Read(Write(Model.get()));
        Model = std::move(read);
        return;
      }
      case 12: {  // a fresh model; taken materials outlive the old one
        Model.reset(New<TModelDef>());
        Model->SetId("Fuzz");
        return;
      }
      default: {  // a light removed from its list and, outside the tree, freed
        if (!Model->GetLights() || Model->GetLights()->Count() == 0) return;
        TLightDef* light = Model->GetLight(Pick(Model->GetLights()->Count() - 1));
        if (light->GetChildren() && light->GetChildren()->Count() > 0) return;
        if (light->GetParentNode()) return;
        Free(light);  // leaves the list by itself
        return;
      }
    }
  }

  static std::string Write(const TModelDef* AModel) {
    std::unique_ptr<TJSONObject> json(AModel->ToJSON());
    return json->ToJSON();
  }

  static TOwned<TModelDef> Read(const std::string& AText) {
    std::unique_ptr<TJSONValue> json(TJSONObject::ParseJSONValue(AText, true));
    TOwned<TModelDef> model(New<TModelDef>());
    model->FromJSON(json->As<TJSONObject>());
    if (model->GetLateResolveList()) Broken("the late-resolution list outlived the read");
    return model;
  }

  template <class L>
  static void CheckList(const TModelDef* AModel, const L* AList) {
    if (!AList) return;
    std::unordered_set<const void*> seen;
    for (const auto* item : *AList) {
      if (!seen.insert(item).second) Broken("an item is listed twice");
      if (item->GetRegisteredModel() != AModel) Broken("a listed item names another model");
    }
  }

  // The text up to the metadata, without the lists that were emptied: a node whose children
  // all went writes an empty list, which a read does not make again.
  static std::string Settled(const std::string& AText) {
    std::string text = AText.substr(0, AText.find("\"MetaData\""));
    // Never the first pairs; the model's own lists of controllers and animations may empty too.
    for (const std::string empty : {",\"Children\":[]", ",\"Controllers\":[]", ",\"Animations\":[]"})
      for (size_t at = text.find(empty); at != std::string::npos; at = text.find(empty, at)) text.erase(at, empty.size());
    return text;
  }

  static int32_t Count(const auto* AList) { return AList ? AList->Count() : 0; }

  // Each definition a reference of AModel names is read (ASan sees a freed one); with AStrict
  // it must also be AModel's own (a null reference names nothing).
  static void CheckReferences(const TModelDef* AModel, bool AStrict) {
    std::unordered_set<const TCustomDef*> own;
    AModel->Traverse(true, [&](TTransformDef*, int32_t, TTransformDef* AChild) {
      own.insert(AChild);
      return true;
    });
    if (AModel->GetArmatures())
      for (const TArmatureDef* armature : *AModel->GetArmatures())
        if (armature->GetRoot()) {
          std::vector<const TJointDef*> joints{armature->GetRoot()};
          for (size_t i = 0; i < joints.size(); ++i) {
            own.insert(joints[i]);
            if (joints[i]->GetJoints())
              for (const auto& pair : *joints[i]->GetJoints()) joints.push_back(pair.Value);
          }
        }
    auto check = [&](const TCustomDef* ADef, const char* AWhat) {
      if (!ADef) return;
      if (ADef->GetId().size() > 4096) Broken(AWhat);  // reads the definition
      if (AStrict && !own.contains(ADef)) Broken(AWhat);
    };
    std::unordered_set<const TControllerDef*> controllers;
    if (AModel->GetControllers())
      for (const TControllerDef* controller : *AModel->GetControllers()) {
        controllers.insert(controller);
        if (AStrict && !controller->GetTarget()) Broken("a controller read back without target");
        check(controller->GetTarget(), "a controller target of another model");
        if (const TSkinDef* skin = controller->GetSkin()) {
          for (const TJointRefDef* ref : *skin->GetLinkedJoints()) check(ref->GetJoint(), "a linked joint of another model");
          for (const TJointRefDef* ref : *skin->GetSkeletons()) check(ref->GetJoint(), "a skeleton joint of another model");
        }
      }
    if (AModel->GetArmatures())
      for (const TArmatureDef* armature : *AModel->GetArmatures())
        for (const TControllerDef* controller : *armature->GetControllers())
          if (!controllers.contains(controller)) Broken("an armature names a controller of another model");
    if (AModel->GetAnimations())
      for (const TAnimationDef* animation : *AModel->GetAnimations())
        for (const TAnimationStageDef* stage : *animation->GetStages()) check(stage->GetReference(), "a stage names a definition of another model");
    if (const TAnimationDef* current = AModel->GetCurrentAnimation())
      if (current->GetId().size() > 4096) Broken("the current animation");
    for (const TObject* asset : AModel->GetTextureAssets())
      if (asset->ClassName().empty()) Broken("a registered texture asset");  // reads the asset
    std::unordered_set<const TBehaviourDef*> behaviours;
    if (AModel->GetBehaviours())
      for (const TBehaviourDef* behaviour : *AModel->GetBehaviours()) behaviours.insert(behaviour);
    for (const auto& entry : AModel->GetMaterials().ToArray())
      CheckMaterial(entry.Value, AStrict ? &behaviours : nullptr);
  }

  // What a material names, its textures' assets (borrowed ones too) and its behaviours, is
  // read; with ABehaviours given each behaviour must be one of them.
  static void CheckMaterial(const TMaterialDef* AMaterial, const std::unordered_set<const TBehaviourDef*>* ABehaviours) {
    if (AMaterial->GetTextures())
      for (const TTextureDef* texture : *AMaterial->GetTextures())
        if (const TObject* asset = texture->GetAssetRef())
          if (asset->ClassName().empty()) Broken("a texture's asset");
    if (AMaterial->GetBehaviourRefs())
      for (const TBehaviourRefDef* ref : *AMaterial->GetBehaviourRefs())
        if (const TBehaviourDef* behaviour = ref->GetReference()) {
          if (behaviour->GetId().size() > 4096) Broken("a material's behaviour");
          if (ABehaviours && !ABehaviours->contains(behaviour)) Broken("a material names a behaviour of another model");
        }
  }

  // Lights and cameras follow their nodes: each one of the tree is listed by the model, and a
  // listed one hangs in the tree, below another listed one, or nowhere.
  static void CheckPlacement(const TModelDef* AModel) {
    AModel->Traverse(true, [&](TTransformDef*, int32_t, TTransformDef* AChild) {
      if (dynamic_cast<const TLightDef*>(AChild) && static_cast<const TLightDef*>(AChild)->GetRegisteredModel() != AModel)
        Broken("a light of the tree is not listed by its model");
      if (dynamic_cast<const TCameraDef*>(AChild) && static_cast<const TCameraDef*>(AChild)->GetRegisteredModel() != AModel)
        Broken("a camera of the tree is not listed by its model");
      return true;
    });
    auto placed = [AModel](const TTransformDef* AItem) {
      const TTransformDef* top = AItem;
      while (top->GetParentNode()) top = top->GetParentNode();
      if (top == AModel || top == AItem) return;
      const auto* light = dynamic_cast<const TLightDef*>(top);
      const auto* camera = dynamic_cast<const TCameraDef*>(top);
      if ((light && light->GetRegisteredModel() == AModel) || (camera && camera->GetRegisteredModel() == AModel)) return;
      Broken("a listed light or camera hangs in a tree outside its model");
    };
    if (AModel->GetLights())
      for (const TLightDef* light : *AModel->GetLights()) placed(light);
    if (AModel->GetCameras())
      for (const TCameraDef* camera : *AModel->GetCameras()) placed(camera);
  }

  // The meshes of the tree, the model first, parents first.
  static std::vector<const TCustomMeshDef*> MeshesOf(const TModelDef* AModel) {
    std::vector<const TCustomMeshDef*> meshes{AModel};
    AModel->Traverse(true, [&](TTransformDef*, int32_t, TTransformDef* AChild) {
      if (const auto* mesh = dynamic_cast<const TCustomMeshDef*>(AChild)) meshes.push_back(mesh);
      return true;
    });
    return meshes;
  }

  static const TMaterialDef* MaterialOf(const TCustomMeshDef* AMesh) {
    return AMesh->GetMaterial() ? AMesh->GetMaterial()->GetReference() : nullptr;
  }

  // A mesh of AModel's tree never shows a material that AOther holds: moved, it took it along.
  static void CheckPaint(const TModelDef* AModel, const TModelDef* AOther) {
    for (const TCustomMeshDef* mesh : MeshesOf(AModel))
      if (const TMaterialDef* material = MaterialOf(mesh))
        if (AModel->GetMaterial(material->GetId()) != material && AOther->GetMaterial(material->GetId()) == material)
          Broken("a mesh shows a material that another model holds");
  }

  // Each mesh showing a material its model holds shows the material of that name once read.
  static void CheckPaintRead(const TModelDef* AModel, const TModelDef* ARead) {
    const std::vector<const TCustomMeshDef*> live = MeshesOf(AModel);
    const std::vector<const TCustomMeshDef*> read = MeshesOf(ARead);
    if (live.size() != read.size()) Broken("the tree changed in meshes");
    for (size_t i = 0; i < live.size(); ++i) {
      const TMaterialDef* material = MaterialOf(live[i]);
      if (!material || AModel->GetMaterial(live[i]->GetMaterial()->GetId()) != material) continue;
      const TMaterialDef* again = MaterialOf(read[i]);
      if (!again) Broken("a mesh lost its material through writing and reading");
      if (again->GetId() != material->GetId() || ARead->GetMaterial(again->GetId()) != again)
        Broken("a mesh shows another material after writing and reading");
      if (!LooksMatch(Looks(material), Looks(again)))
        Broken("a mesh looks otherwise after writing and reading", Looks(material), Looks(again));
    }
  }

  // What a material shows, whatever its id: kind, colour, the images of its textures, its
  // behaviours by name and class ("?" for one that was freed: read back, its id may name
  // another), its layers alike.
  static std::string Looks(const TMaterialDef* AMaterial) {
    if (!AMaterial) return "none";
    std::string text = std::to_string(int(AMaterial->GetKind())) + " " + std::to_string(AMaterial->GetDiffuse().R) +
                       "," + std::to_string(AMaterial->GetDiffuse().G);
    if (AMaterial->GetTextures())
      for (const TTextureDef* texture : *AMaterial->GetTextures()) {
        const auto* asset = dynamic_cast<const TQuorvelTextureAsset*>(texture->GetAssetRef());
        text += " image " + (asset ? asset->GetOriginalFilename() : std::string("none"));
      }
    if (AMaterial->GetBehaviourRefs())
      for (const TBehaviourRefDef* ref : *AMaterial->GetBehaviourRefs())
        text += " " + ref->GetDisplayName() + "=" + (ref->GetReference() ? ref->GetReference()->GetPrefabClass() : "?") + ";";
    if (AMaterial->GetMaterials())
      for (const TMaterialDef* layer : *AMaterial->GetMaterials()) text += " [ " + Looks(layer) + " ]";
    return text;
  }

  // Equal word by word, but a behaviour that was freed ("name=?;" in ALive) may show any class
  // in AOther, or be gone.
  static bool LooksMatch(const std::string& ALive, const std::string& AOther) {
    auto words = [](const std::string& AText) {
      std::vector<std::string> list;
      for (size_t at = 0; at <= AText.size();) {
        const size_t end = std::min(AText.find(' ', at), AText.size());
        list.push_back(AText.substr(at, end - at));
        at = end + 1;
      }
      return list;
    };
    const std::vector<std::string> live = words(ALive), other = words(AOther);
    size_t j = 0;
    for (const std::string& word : live) {
      const bool freed = word.size() > 3 && word.compare(word.size() - 3, 3, "=?;") == 0;
      if (freed) {
        const std::string name = word.substr(0, word.size() - 2);  // "name="
        if (j < other.size() && other[j].compare(0, name.size(), name) == 0 && other[j].back() == ';') ++j;
        continue;
      }
      if (j >= other.size() || other[j] != word) return false;
      ++j;
    }
    return j == other.size();
  }

  // What each mesh at and below ANode shows, in tree order.
  static std::vector<std::string> LooksBelow(const TTransformDef* ANode) {
    std::vector<std::string> looks;
    auto add = [&](const TTransformDef* ADef) {
      if (const auto* mesh = dynamic_cast<const TCustomMeshDef*>(ADef)) looks.push_back(Looks(MaterialOf(mesh)));
    };
    add(ANode);
    ANode->Traverse(true, [&](TTransformDef*, int32_t, TTransformDef* AChild) {
      add(AChild);
      return true;
    });
    return looks;
  }

  static void SameLooks(const std::vector<std::string>& ABefore, const std::vector<std::string>& AAfter, const char* AWhat) {
    if (ABefore.size() != AAfter.size()) Broken(AWhat);
    for (size_t i = 0; i < ABefore.size(); ++i)
      if (!LooksMatch(ABefore[i], AAfter[i])) Broken(AWhat, ABefore[i], AAfter[i]);
  }

  static void CheckModel(const TModelDef* AModel) {
    CheckList(AModel, AModel->GetLights());
    CheckList(AModel, AModel->GetCameras());
    CheckPlacement(AModel);
    CheckReferences(AModel, false);
    // The metadata takes its own pairs in as tags on the first read: compare from the second.
    const std::string first = Write(AModel);
    TOwned<TModelDef> once = Read(first);
    const std::string second = Write(once.get());
    TOwned<TModelDef> twice = Read(second);
    const std::string third = Write(twice.get());
    if (second != third) Broken("save, load, save changed the text", second, third);
    if (Settled(first) != Settled(second)) Broken("the first read changed the text", first, second);
    const TModelDef* read[] = {once.get(), twice.get()};
    CheckPaintRead(AModel, once.get());
    for (const TModelDef* model : read) {
      CheckReferences(model, true);
      if (Count(model->GetLights()) != Count(AModel->GetLights())) Broken("the lights changed in number");
      if (Count(model->GetCameras()) != Count(AModel->GetCameras())) Broken("the cameras changed in number");
      if (model->GetMaterials().Count() != AModel->GetMaterials().Count()) Broken("the materials changed in number");
    }
  }

  void Check() const {
    CheckModel(Model.get());
    CheckModel(Other.get());
    CheckPaint(Model.get(), Other.get());
    CheckPaint(Other.get(), Model.get());
    for (const TOwned<TJointDef>& joint : Joints) std::unique_ptr<TJSONObject>(joint->ToJSON());
    for (const TOwned<TMaterialDef>& material : Taken) CheckMaterial(material.get(), nullptr);
    // What was taken out is listed nowhere, and writes (reading every node of it).
    for (const TOwned<TTransformDef>& loose : Loose) {
      auto unlisted = [](const TTransformDef* ANode) {
        const auto* light = dynamic_cast<const TLightDef*>(ANode);
        const auto* camera = dynamic_cast<const TCameraDef*>(ANode);
        if ((light && light->GetRegisteredModel()) || (camera && camera->GetRegisteredModel()))
          Broken("a light or camera taken out of the tree is still listed");
      };
      unlisted(loose.get());
      loose->Traverse(true, [&](TTransformDef*, int32_t, TTransformDef* AChild) {
        unlisted(AChild);
        return true;
      });
      std::unique_ptr<TJSONObject>(loose->ToJSON());
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitializeOnce();
  FuzzedDataProvider in(data, size);
  TModelDefFuzz state(in);
  for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
    state.Step();
    state.Check();
  }
  // Taken materials go before and after the model, in either order.
  if (in.ConsumeBool()) state.Model.reset();
  if (in.ConsumeBool()) state.Other.reset();
  if (in.ConsumeBool()) state.Loose.clear();
  state.Taken.clear();
  state.Joints.clear();
  return 0;
}
