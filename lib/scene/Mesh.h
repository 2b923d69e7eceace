#pragma once
// Unit Quorvel.Mesh: TQuorvelMesh (the drawable mesh: framework mesh data or, when static, its
// definition's GPU buffers, a material source, instance transforms and its direct sub-meshes),
// the instance collection, the read-only listings a mesh publishes about its subtree, and
// TQuorvelVertexGroup (an index list drawn over its parent mesh's vertices).
//
// A mesh never draws its children: the viewport's render list draws every mesh on its own.
// Subtree setters apply to the mesh and then to every mesh of Meshes, recursively.
#include <functional>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "framework/classes/Collection.h"
#include "framework/gui3d/Material.h"
#include "framework/gui3d/MeshData.h"
#include "framework/math/Position3D.h"
#include "framework/rtl/Watched.h"
#include "framework/rtl/WorkCount.h"
#include "lib/defs/DefTypesJoints.h"
#include "lib/defs/DefTypesVertexCache.h"
#include "lib/materials/MaterialBehaviour.h"
#include "lib/scene/Transform.h"

namespace quorvel {

// Picks: the pick boxes made (none while nothing moves), and the ray casts of a mesh's own
// picture (only the meshes whose box the ray meets).
inline TWorkCount PickBoxesMade;
inline TWorkCount MeshPicturesRayCast;

class TQuorvelMesh;
class TQuorvelAnimation;
class TMeshDef;
class TModelDef;
class TMaterialRefDef;
class TVertexJointsList;
class TControllerDef;
class TQuorvelDefaultMaterialSource;
class TQuorvelBitmapCache;
class TQuorvelModel;

// Ordinals are stored in definitions ("WrapMode"): keep them.
enum class TMeshWrapMode : uint8_t { Original = 0, Fit = 1, Stretch = 2, Resize = 3 };
FW_ENUM(TMeshWrapMode, Original, Fit, Stretch, Resize)

// ---- instances ------------------------------------------------------------------------------

class TQuorvelMeshInstance : public TCollectionItem {
  FW_CLASS(TQuorvelMeshInstance, TCollectionItem)

public:
  explicit TQuorvelMeshInstance(TCollection* Collection);
  ~TQuorvelMeshInstance() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  std::string GetDisplayName() const override { return FName; }
  void SetDisplayName(const std::string& Value) override { FName = Value; }
  TPosition3D* GetPosition() const { return FPosition.get(); }
  TPosition3D* GetScale() const { return FScale.get(); }
  TPosition3D* GetRotationAngle() const { return FRotationAngle.get(); }
  TPosition3D* GetRotationCenter() const { return FRotationCenter.get(); }
  const TMatrix3D& GetTransform() const { return FTransform; }
  const TQuaternion3D& GetQuaternion() const { return FQuaternion; }

  // Transform kept as given; position, scale and rotation derived from it without notice.
  void SetTransform(const TMatrix3D& ATransform);
  virtual void MatrixChanged(TObject* Sender);
  virtual void ResetRotationAngle();
  void AssignTo(TPersistent* Dest) override;

protected:
  virtual void RotationChanged(TObject* Sender);
  virtual void RotationXChanged(TObject* Sender);
  virtual void RotationYChanged(TObject* Sender);
  virtual void RotationZChanged(TObject* Sender);

private:
  void NotifyCollection();

  std::string FName;
  TMatrix3D FTransform = TMatrix3D::Identity();
  TOwned<TPosition3D> FPosition;
  TQuaternion3D FQuaternion = TQuaternion3D::Identity();
  TOwned<TPosition3D> FRotationAngle;
  TPoint3D FSavedRotationAngle;
  TOwned<TPosition3D> FScale;
  TOwned<TPosition3D> FRotationCenter;
  int32_t FUpdating = 0;
};

// Cache entry 0 is the base transform (the mesh's draw overwrites it with its model matrix);
// entries 1..N are the instances, so a mesh with N instances is drawn N + 1 times.
//
// A change of the items only stamps the collection; the cache is made anew when it is next
// read (the draw, the getters). The meshes a mesh lists, recursively, take the instances of the
// latest changed collection among themselves and the meshes above them that listed them at the
// time of that change: a change once made the whole subtree's caches on the spot, and adding or
// reading N items made them N times.
class TQuorvelMeshInstances : public TOwnedCollection {
  FW_CLASS(TQuorvelMeshInstances, TOwnedCollection)

public:
  TQuorvelMeshInstances(TPersistent* AOwner, const TClass* AItemClass);

  bool GetCacheUpdated() const;
  // True declares the cache current as it is; false is InstancesChanged.
  void SetCacheUpdated(bool Value);
  const TMatrix3D* GetCachedInstancesPtr();
  int32_t GetCachedInstancesCount();
  const std::vector<TMatrix3D>& GetCachedInstances() const {
    Settle();
    return FCachedInstances;
  }

  // The items changed: this cache and those of the owner mesh's subtree are stale.
  void InstancesChanged();
  // Made anew from the items now, and the owner mesh's subtree told.
  void UpdateInstanceCache();
  // The cache := AInstances[i] x ABaseTransform; the owner is not told.
  void UpdateInstanceCache(const TMatrix3D& ABaseTransform, const std::vector<TMatrix3D>& AInstances);
  const std::vector<TMatrix3D>& ToArray();
  TMatrix3D GetInstance(int32_t AIndex) const;
  void SetInstance(int32_t AIndex, const TMatrix3D& AValue);
  // SetInstance(0, AValue), then the cache's places and their count (ACount) as a draw takes
  // them: settled once, where asking each after the write settled it three times per draw.
  const TMatrix3D* SetOwnPlace(const TMatrix3D& AValue, int32_t& ACount);
  // -1 when a handler of the item's adding freed it.
  int32_t AddInstance(const TMatrix3D& ATransform, bool ACreateItem, const std::string& AName);
  bool DeleteInstance(int32_t AIndex);
  void ClearInstances();
  // Brings the cache up to the latest change that reaches it.
  void Settle() const;
  // Items read into caches while a TCounting lives, for tests that count work.
  static uint64_t CacheBuildVisits();

protected:
  void Update(TCollectionItem* Item) override;

private:
  friend class TQuorvelMesh;
  static uint64_t NextStamp();
  mutable std::vector<TMatrix3D> FCachedInstances;
  // The last change of the items (0: none yet), and the change the cache holds.
  uint64_t FChangeStamp = 0;
  mutable uint64_t FBuiltStamp = 0;
};

// ---- read-only listings -----------------------------------------------------------------------

class TQuorvelReadOnlyCollection : public TOwnedCollection {
  FW_CLASS(TQuorvelReadOnlyCollection, TOwnedCollection)

public:
  using TOwnedCollection::TOwnedCollection;
  // The removal of AComponent clears every item's reference to it.
  virtual void Notification(TComponent* AComponent, TOperation AOperation);

protected:
  // The object an item refers to (for the identity searches and notifications).
  virtual TObject* Referenced(TCollectionItem* AItem) const = 0;
  virtual void ClearReference(TCollectionItem* AItem) = 0;
  bool Lists(const TObject* AObject) const;
  // The objects the items refer to.
  std::unordered_set<const TObject*> ListedSet() const;
};

class TQuorvelMeshMaterialCollectionItem : public TCollectionItem {
  FW_CLASS(TQuorvelMeshMaterialCollectionItem, TCollectionItem)

public:
  using TCollectionItem::TCollectionItem;
  TMaterialSource* GetMaterial() const { return FMaterial; }
  std::string GetDisplayName() const override { return FMaterial ? FMaterial->GetName() : std::string(); }
  void SetDisplayName(const std::string&) override {}
  void AssignTo(TPersistent* Dest) override;

private:
  friend class TQuorvelMeshMaterialCollection;
  TWatched<TMaterialSource> FMaterial;
};

class TQuorvelMeshMaterialCollection : public TQuorvelReadOnlyCollection {
  FW_CLASS(TQuorvelMeshMaterialCollection, TQuorvelReadOnlyCollection)

public:
  using TQuorvelReadOnlyCollection::TQuorvelReadOnlyCollection;
  static void Update(TQuorvelMeshMaterialCollection* ACollection, TQuorvelMesh* AMesh);
  // Lists the material sources of AMesh's tree not in AListed (which gains them).
  void Collect(TQuorvelMesh* AMesh, std::unordered_set<const TObject*>& AListed);
  bool MaterialExists(const TMaterialSource* AMaterial) const { return Lists(AMaterial); }
  // Always enters the framework bracket; False when already inside an update.
  bool BeginUpdateEx();
  void EndUpdateEx();

protected:
  TObject* Referenced(TCollectionItem* AItem) const override;
  void ClearReference(TCollectionItem* AItem) override;

private:
  int32_t FUpdating = 0;
};

class TQuorvelMeshCollectionItem : public TCollectionItem {
  FW_CLASS(TQuorvelMeshCollectionItem, TCollectionItem)

public:
  using TCollectionItem::TCollectionItem;
  TQuorvelMesh* GetMesh() const { return FMesh; }
  std::string GetDisplayName() const override;
  void SetDisplayName(const std::string&) override {}
  void AssignTo(TPersistent* Dest) override;

private:
  friend class TQuorvelMeshCollection;
  TWatched<TQuorvelMesh> FMesh;
};

class TQuorvelMeshCollection : public TQuorvelReadOnlyCollection {
  FW_CLASS(TQuorvelMeshCollection, TQuorvelReadOnlyCollection)

public:
  using TQuorvelReadOnlyCollection::TQuorvelReadOnlyCollection;
  // The direct sub-meshes of AMesh; not while the collection is in an update.
  static void Update(TQuorvelMeshCollection* ACollection, TQuorvelMesh* AMesh);
  bool MeshExists(const TQuorvelMesh* AMesh) const { return Lists(reinterpret_cast<const TObject*>(AMesh)); }
  void BeginUpdateEx() { ++FUpdating; }
  void EndUpdateEx() { --FUpdating; }

protected:
  TObject* Referenced(TCollectionItem* AItem) const override;
  void ClearReference(TCollectionItem* AItem) override;

private:
  int32_t FUpdating = 0;
};

class TQuorvelMeshBehaviourCollectionItem : public TCollectionItem {
  FW_CLASS(TQuorvelMeshBehaviourCollectionItem, TCollectionItem)

public:
  using TCollectionItem::TCollectionItem;
  TQuorvelMaterialBehaviour* GetBehaviour() const { return FBehaviour; }
  // Detaches the old behaviour from the owning mesh's tree and attaches the new one; the item
  // reads empty when another item of its listing names the new one.
  void SetBehaviour(TQuorvelMaterialBehaviour* Value);
  std::string GetDisplayName() const override;
  void SetDisplayName(const std::string&) override {}
  void AssignTo(TPersistent* Dest) override;

private:
  friend class TQuorvelMeshBehaviourCollection;
  TWatched<TQuorvelMaterialBehaviour> FBehaviour;
};

class TQuorvelMeshBehaviourCollection : public TQuorvelReadOnlyCollection {
  FW_CLASS(TQuorvelMeshBehaviourCollection, TQuorvelReadOnlyCollection)

public:
  using TQuorvelReadOnlyCollection::TQuorvelReadOnlyCollection;
  // The behaviours of the default material sources of AMesh's tree, each once.
  static void Update(TQuorvelMeshBehaviourCollection* ACollection, TQuorvelMesh* AMesh);
  // Lists the behaviours of AMesh's tree not in AListed (which gains them).
  void Collect(TQuorvelMesh* AMesh, std::unordered_set<const TObject*>& AListed);
  bool BehaviourExists(const TQuorvelMaterialBehaviour* ABehaviour) const { return Lists(ABehaviour); }
  // Always enters the framework bracket; False when already inside an update.
  bool BeginUpdateEx();
  void EndUpdateEx();

protected:
  TObject* Referenced(TCollectionItem* AItem) const override;
  void ClearReference(TCollectionItem* AItem) override;

private:
  int32_t FUpdating = 0;
};

// ---- mesh -------------------------------------------------------------------------------------

class TQuorvelMesh : public TQuorvelTransform {
  FW_CLASS(TQuorvelMesh, TQuorvelTransform)

  friend class TQuorvelMeshInstances;
  // Takes a mesh out of its model's definition and back (TakeMeshOut, TakeMeshBack).
  friend class TQuorvelModel;

public:
  explicit TQuorvelMesh(TComponent* AOwner);
  ~TQuorvelMesh() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  TQuorvelControl* GetModel();
  // The model a mesh placed under AParent would stand in (through meshes only), or null.
  static TQuorvelModel* ModelAt(TFwObject* AParent);
  virtual TMeshData* GetMeshData() { return FData.get(); }
  TQuorvelMeshInstances* GetInstances() const { return FInstances.get(); }
  void SetInstances(TQuorvelMeshInstances* Value);
  const std::vector<TQuorvelMesh*>& GetMeshes() const { return FMeshes; }
  // The listings of the subtree's materials, sub-meshes and behaviours, brought up to date
  // when asked for: a change of the tree only marks them (a model of N meshes filled or emptied
  // would otherwise list its whole tree N times).
  TQuorvelMeshMaterialCollection* GetMaterials() const {
    RefreshListings();
    return FMaterials.get();
  }
  TQuorvelMeshCollection* GetMeshCollection() const {
    RefreshListings();
    return FMeshCollection.get();
  }
  TQuorvelMeshBehaviourCollection* GetBehaviours() const {
    RefreshListings();
    return FBehaviours.get();
  }
  // How many meshes refreshes of listings have visited while a TCounting lives, in all meshes.
  static uint64_t ListingVisits();
  // How many entries of Meshes lists the searches for a leaving mesh have visited while a TCounting lives.
  static uint64_t ListSearchVisits();
  TVertexJointsList* GetVertexJoints() const { return FVertexJoints; }
  const std::string& GetReferencedNameValue() const { return FReferencedName; }
  void SetReferencedName(const std::string& Value) { FReferencedName = Value; }
  std::string GetReferencedName() const override { return FReferencedName; }
  TMeshDef* GetMeshDef() const;
  // Whether the definition in use is one this mesh made (and so frees).
  bool GetOwnsDef() const;

  TMeshWrapMode GetWrapMode() const { return FWrapMode; }
  virtual void SetWrapMode(TMeshWrapMode Value);
  bool GetShowNormals() const { return FShowNormals; }
  void SetShowNormals(bool Value) { FShowNormals = Value; }
  TAlphaColor GetNormalsColor() const { return FNormalsColor; }
  void SetNormalsColor(TAlphaColor Value) { FNormalsColor = Value; }
  bool GetFlatShading() const { return FFlatShading; }
  void SetFlatShading(bool Value);
  virtual TMaterialSource* GetMaterialSource() const { return FMaterialSource; }
  virtual void SetMaterialSource(TMaterialSource* Value);
  virtual bool GetIsStatic() const;
  virtual void SetIsStatic(bool Value);

  void SetFrustumCullingCheck(bool Value) override;
  virtual void SetTwoSideValue(bool AValue);
  virtual void SetOpacityValue(float AValue);
  virtual void SetVisibility(bool AValue);
  virtual void SetHitTestValue(bool AValue);
  void SetWidth(float Value) override;
  void SetHeight(float Value) override;
  void SetDepth(float Value) override;

  // ---- instances (Instances; cache index 0 is the mesh itself) ----
  int32_t AddInstance(const TMatrix3D& ATransform);
  // -1, or null, when a handler of the item's adding freed it.
  int32_t AddInstanceItem(const std::string& AName, const TMatrix3D& ATransform);
  TQuorvelMeshInstance* AddInstanceItem(const std::string& AName);
  bool DeleteInstance(int32_t AIndex);
  void ClearInstances();
  TMatrix3D GetInstance(int32_t AIndex) const;
  void SetInstance(int32_t AIndex, const TMatrix3D& AValue);
  virtual void UpdateInstanceCaches(const TMatrix3D& ABaseTransform, const std::vector<TMatrix3D>& AInstances);

  static TVertexBuffer* CreateVertexBuffer();
  virtual void RegisterWithParentMesh();
  // Out of the Meshes list of the parent mesh and of the owner mesh.
  void LeaveListings() noexcept;
  virtual void UnregisterFromParentMesh();
  // The mesh whose Meshes lists this one: its parent mesh, or, while it has no parent, the
  // owner mesh that lists it as a copy.
  TQuorvelMesh* GetListingMesh() const;
  // Whether AMesh is this mesh or lists it, directly or further up.
  bool IsListedUnder(const TQuorvelMesh* AMesh) const;

  // ---- geometry ----
  virtual TMatrix3D GetMeshMatrix();
  TBoundingBox GetBoundingBox() override;
  virtual TBoundingBox GetUnwrappedBoundingBox();
  // The scene box of what this mesh and the meshes below it draw at their instances past the
  // first (each a scene place of its own, wherever the mesh stands); false when none draws one.
  bool GetInstancesBox(TBoundingBox& ABox);
  // The scene box of all that the ray casts of this mesh and the picks of its tree may hit:
  // each mesh's picture (baked frame, mesh data, definition) where it draws it, instances too.
  // Kept while nothing moves; remade at every pick while its model plays animations. False
  // when a control below keeps no such box.
  bool GetPickBounds(TBoundingBox& ABox, uint8_t& AProjections) override;
  bool GetPickBoundsFollowClock() const override { return FPickBoxVolatile; }
  // The animation whose baked frame this mesh draws now, if its model plays one.
  TQuorvelAnimation* GetPlayingAnimation(TMeshDef* ADef);
  // The inverse of AMatrix, the mesh matrix GetMeshMatrix gave: kept while that stays, as a ray
  // cast on every mouse move brings a ray into the mesh's space with it.
  const TMatrix3D& InverseMeshMatrix(const TMatrix3D& AMatrix);
  // The nearest hit of a ray in the mesh's own space with what it draws: its definition's
  // triangles, or its mesh data's when the definition holds none (a loaded model's meshes);
  // the hit and its normal in the scene's space. A model, and a mesh of one, is also hit where
  // any visible mesh below it draws; another mesh tries only sub-meshes that take hits.
  virtual bool RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection,
                                TPoint3D& ANormal);

  // ---- definitions ----
  void LoadFromDefinition(TCustomDef* ADef) override;
  void StoreToDefinition(TCustomDef* ADef) override;
  void LoadHierarchyFromDefinition(TTransformDef* ADef) override;
  void LoadPropertiesFromDefinition(TTransformDef* ADef) override;
  virtual void LoadMeshDataFromDefinition(TMeshDef* ADef, TMeshData* AData);
  // Takes ADef as a definition this mesh made: freed with the mesh (never copied by duplication).
  void AdoptOwnDef(TMeshDef* ADef);
  // A copy of a part its model built stands outside every model, as the part would taken out:
  // with a node of its own and the sources it draws, so that it draws on once the model goes
  // and a form keeps it. A part a skin moves cannot leave its model: EInvalidOperation.
  TComponent* Duplicate(TComponent* AOwner, bool AAsProxy = false) override;
  // On a copy: the copy's registry, its place in the parent mesh's Meshes, the source's mesh
  // data, its own definition where the source drew from one it made, and its own helper hook.
  void DoDuplicate(TComponent* ASource, TQuorvelDuplicator* ADuplicator) override;

  void ComputeTangentsAndBinormals();
  void ComputeAllNormalsAndTangents();
  void SolveTangents(TMeshData* AData);

  std::vector<TPoint3D> GetCoordinates();
  // Raises "failed to set vertices in mesh - invalid index" for an index outside the buffer.
  void SetCoordinates(const std::vector<TPoint3D>& Value);
  void SetVertices(const std::map<uint32_t, TVertexData>& Value);

  // Made by AController's skin for this mesh's definition when none exists yet (may stay nil
  // without vertex or index data); an existing list stays.
  void GenerateVertexJoints(TControllerDef* AController, const TMatrix3D& ABindShapeMatrix);
  bool VertexJointsExist() const { return FVertexJoints != nullptr; }
  void ClearVertexJoints();

  // The material of this mesh and of every mesh of its Meshes lists, all the way down.
  virtual void ApplyMaterialSource(TMaterialSource* ASource);
  virtual void ApplyMaterialToAll(TMaterialSource* AMaterial);
  // On the default material sources of the subtree. ARenderPass must be a render pass
  // controller; anything else changes nothing anywhere.
  void SetEnvironmentMapping(TComponent* ARenderPass, float AReflections, float ARefractions);
  // Only sources whose environment pass is ARenderPass are reset.
  void UnsetEnvironmentMapping(TComponent* ARenderPass);
  void UnsetAllEnvironmentMappings();
  void SetPBRProperties(float AReflections, float ARefractions, float AAOBias, float ARoughness, float AMetalness);
  void AttachMaterialBehaviour(TQuorvelMaterialBehaviour* ABehaviour);
  void DetachMaterialBehaviour(TQuorvelMaterialBehaviour* ABehaviour);
  // Whether the default material source of this mesh or of any mesh below it holds ABehaviour.
  bool MaterialBehaviourAttached(TQuorvelMaterialBehaviour* ABehaviour) const;

  // A mesh built from a model's definition stays in that model: a form rebuilds every model
  // from its own definition, so one moved under another model would come back in its first
  // after reading. EInvalidOperation says so, and nothing changes.
  // Moved out of every model (under a dummy, the viewport), a model's mesh is the model's no
  // more: its node, with the materials it shows, goes into a definition of the mesh's own, the
  // mesh to the model's owner, and a form holds it as any object it holds ("MeshDefinition").
  // Moved back under that model, node and mesh are the model's again; read from a form, the
  // mesh's definition is its own and it stays out of every model. No parent is outside
  // every model too. A mesh a skin of its model moves stays (EInvalidOperation).
  void SetParent(TFwObject* Value) override;
  // The definition a mesh moved out of its model holds its node in (null for any other mesh).
  TModelDef* GetHeldModelDef() const { return FHeldModelDef; }
  void DefineProperties(TFiler* Filer) override;
  // What the mesh built (a model's parts, at any depth) is not written, but an object a program
  // hung under such a part is: after the mesh's own children, its part named in "PartChildren";
  // read back, it goes under that part of the mesh built again (under the mesh, with a line in
  // the log, when the part is gone).
  void GetChildren(const TGetChildProc& Proc, TComponent* Root) override;

  void Render() override;
  virtual void DoRenderHelpers(TObject* ASender, TContext3D* AContext);

protected:
  bool RenderOwnHandler(TContext3D* AContext) override;
  void DoAddObject(TFwObject* AObject) override;
  void DoInsertObject(int Index, TFwObject* AObject) override;
  void DoRemoveObject(TFwObject* AObject) override;
  void ParentChanged() override;
  void CheckAddable(TFwObject* AObject) const override;
  bool DoRayCastIntersect(const TPoint3D& RayPos, const TPoint3D& RayDir, TPoint3D& Intersection) override;
  bool PickCoversChildren() const override { return DrawsModelPicture(); }
  void SolveMeshDataTangents();
  // A primitive's build goes to its definition: the mesh data's buffers are copied into it and
  // emptied, and the definition is static again (its GPU copy made) however the copy ends.
  void HandOverToDefinition();
  void UpdateMaterialsCollection();
  void UpdateMeshCollection();
  void UpdateBehavioursCollection();
  // Appends AMesh to FMeshes (out of any other list first); Unlist takes it out when this mesh
  // lists it, and says so; UnlistAll empties FMeshes.
  void List(TQuorvelMesh* AMesh);
  bool Unlist(TQuorvelMesh* AMesh) noexcept;
  void UnlistAll() noexcept;
  // Brings the instance caches of its subtree up to date (before it leaves a list).
  void SettleInstances() noexcept;
  // Marks the listings out of date.
  void UpdateListings() { FListingsStale = true; }
  void RefreshListings() const;
  // Clears Def on this control and on the controls built below it. An object the program hung
  // there keeps its own: it outlives the build, and its Def goes only when it is a node of one
  // of AReleased, the definitions about to be freed.
  void UnlinkDefs(const std::vector<TModelDef*>& AReleased = {});
  void ChildrenChanged();
  // AApply on the default material source of every mesh of the subtree, depth first.
  void ForEachDefaultSource(const std::function<void(TQuorvelDefaultMaterialSource*)>& AApply);

  // Keeps what this draw read for the render list to fetch ahead of the next frame's.
  void NoteDrawTouches(TMeshDef* ADef);

  // What a draw reads of the mesh comes first, together: a frame of many meshes reads each
  // from memory, a line at a time.
  TOwned<TMeshData> FData;
  TOwned<TQuorvelMeshInstances> FInstances;
  TMeshWrapMode FWrapMode = TMeshWrapMode::Original;
  bool FShowNormals = false;
  bool FFlatShading = false;
  // Built into the definition while no GL context existed: made static at the first draw.
  bool FStaticPending = false;
  // The mesh whose FMeshes holds this one: whether a mesh is listed, and where, is known
  // without a search of a list that may hold thousands.
  TQuorvelMesh* FListedBy = nullptr;
  // When it was listed by FListedBy: instance changes above it from before do not reach it.
  uint64_t FListedStamp = 0;

private:
  // What the mesh matrix is made from, kept beside the matrix; the box likewise with the boxes
  // it joins. Both are made again only when what they come from changed.
  struct TMeshMatrixInputs {
    TBoundingBox Source;  // the definition's or the mesh data's box
    TBoundingBox Parent;  // the parent mesh's unwrapped box, with Fit
    TPoint3D Size;
    TMeshWrapMode Wrap = TMeshWrapMode::Original;
    bool Static = false;
    bool HasParent = false;
  };
  TMeshMatrixInputs FMeshMatrixInputs;
  TMatrix3D FMeshMatrix;
  TMatrix3D FBoxMatrix;
  bool FMeshMatrixValid = false;
  bool FBoxValid = false;
  std::vector<TBoundingBox> FBoxSubs;

protected:
  // Children (and copies listed by their owner): each leaves as it is removed, moved or freed.
  std::vector<TQuorvelMesh*> FMeshes;

private:
  TBoundingBox FBoxOwn;
  TBoundingBox FBox;

protected:
  // The mesh's own OnRender handler (drawing its helpers), kept so that OnRender is known to be
  // it by the function it shares: held here, that function's address is never another's.
  TRenderEvent FHelpersHook;
  TAlphaColor FNormalsColor = MakeAlphaColor(0xFFFF0000);
  TWatched<TMaterialSource> FMaterialSource;
  std::string FReferencedName;
  TVertexJointsList* FVertexJoints = nullptr;  // owned
  // Set once SetFlatShading computed the normals: until then the mesh shows its definition's
  // own, and storing it says nothing of the shading (a reader would compute them anew).
  bool FShadingComputed = false;
  TOwned<TQuorvelMeshMaterialCollection> FMaterials;
  TOwned<TQuorvelMeshCollection> FMeshCollection;
  TOwned<TQuorvelMeshBehaviourCollection> FBehaviours;
  mutable bool FListingsStale = true;
  // The definition this mesh made (primitives): freed with the mesh; not copied.
  TMeshDef* FOwnDef = nullptr;
  // Owned: the definition of a mesh moved out of its model (its node the only child), the
  // images a form gave it, and the model it left (which takes it back).
  TModelDef* FHeldModelDef = nullptr;
  TQuorvelBitmapCache* FHeldTextures = nullptr;
  TWatched<TComponent> FMovedOutOf;
  // Builds the mesh from the definition a form held for it; the form's name and place stay.
  void LoadHeldDefinition(TStream* AStream);
  // Writes the held definition; the bytes last read or written again while it is unchanged
  // (an export stamps its time, and a form read and written unchanged gives the same text).
  void WriteHeldDefinition(TStream* AStream);
  std::vector<uint8_t> FHeldBytes;
  void ReleaseHeldDefinition();
  // On a copy: a definition like ASource's held one, its tree's copies drawing from it.
  void CopyHeldDefinition(TQuorvelMesh* ASource, TQuorvelDuplicator* ADuplicator);

private:
  // Whether this mesh's picture is a model's: also what every mesh below it draws, whether that
  // mesh takes hits or not.
  bool DrawsModelPicture() const;
  // RayCastIntersect; ANormal null when no normal is wanted (a pick's), and none is then made.
  bool CastRay(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection, TPoint3D* ANormal);
  TMatrix3D MakeMeshMatrix(const TMeshMatrixInputs& AInputs);
  TMatrix3D FInverseOf, FInverse;
  bool FInverseValid = false;
  // The pick box and the stamp of the scene it was made in.
  TBoundingBox FPickBox;
  uint64_t FPickBoxStamp = 0;
  bool FPickBoxMade = false;
  bool FPickBoxKnown = false;
  bool FPickBoxVolatile = false;
  uint8_t FPickProjections = 0;
  bool MakePickBounds(TBoundingBox& ABox, uint8_t& AProjections, bool& AVolatile);
  // "PartChildren" as read: the part of each of the last children read, in their order.
  std::vector<std::string> FPartsRead;
  // Objects a program hung on built parts that wait under the mesh for their part: while it is
  // built again, or after a build without that part (a source set back builds it again), until
  // the program moves them.
  struct TOnPart {
    TWatched<TFwObject> Object;
    std::string Part;
  };
  std::vector<TOnPart> FOnParts;
  void PlaceChildrenOnParts();
  // Each waiting object whose part is built goes under it; the log names each that still waits.
  void HangOnParts();
  // What hangs on the built parts moves under the mesh, to hang again on what is built next.
  void LiftObjectsOffParts();
};

class TQuorvelVertexGroup : public TQuorvelMesh {
  FW_CLASS(TQuorvelVertexGroup, TQuorvelMesh)

public:
  explicit TQuorvelVertexGroup(TComponent* AOwner);
  void BeforeDestruction() override;
  // A copy of a group that draws over its parent's vertices draws over its parent copy's.
  void DoDuplicate(TComponent* ASource, TQuorvelDuplicator* ADuplicator) override;
  // The group's own indices; the vertex buffer is the parent mesh's (EInvalidCast without a
  // mesh parent).
  void LoadMeshDataFromDefinition(TMeshDef* ADef, TMeshData* AData) override;

private:
  TVertexBuffer* FStoredVertexBuffer = nullptr;  // the group's own, freed by its mesh data
};

}  // namespace quorvel
