#pragma once
// Unit Quorvel.Model: TQuorvelModel, the scene component of one loaded model. It draws nothing
// of its own; from its model definition it builds, as children it owns, the cameras, lights,
// meshes, segments and groups of the model, and one animation per animation definition under
// its animation manager (lib/animation/Animation.h says which control each track drives and
// how to start an animation part-way). It owns its definition unless a package holds it.
//
// Stored with the form: the published settings, "TextureCache" and "BinaryData" (the embedded
// model data; an empty one clears the model).
//
// Changes made at run time to what the model built (a mesh's place, a material's colour) live
// in those objects only: the embedded data still holds the definition as loaded, and a form
// written now rebuilds the file's model. To keep them, store each changed object into its
// definition and embed the definition again before the form is written:
//   source->StoreToDefinition(mesh->GetMeshDef()->GetMaterial()->GetReference());  // each
//     changed material source (a TQuorvelDefaultMaterialSource) of a mesh of the model
//   mesh->StoreToDefinition(mesh->GetDef());                // each changed mesh or segment
//   model->StoreToDefinition(model->GetModelDef());         // the model's own settings
//   model->UpdateBinaryData();                              // then WriteComponentResource
// This header brings every type those calls name; TQuorvelQ3MExporter writes the definition
// as a model file that holds them. The store (and UpdateBinaryData) keeps changes of shape:
// a mesh freed at run time leaves its node; a mesh drawing another source than the others of
// its material (or a source where its node names none) gets a material of its own ("Red_1"),
// stored from that source; the shared one keeps describing the source last stored into it.
// The model's store keeps joints moved by code, not the pose a running animation plays, and
// names the animation that plays (none when none does): that one plays when read back.
// A model sharing its definition with copies or a package goes on with one of its own at the
// first of these calls that stores into it or changes its shape (GetModelDef() names it from
// then on; a package's model leaves its package): the others show, keep and save what they
// showed.
// A skinned model built from definitions in code needs each skin's skeleton list
// (TSkinDef::GetSkeletons): its joints are built from the roots listed there.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/io/Stream.h"
#include "framework/rtl/Watched.h"
#include "lib/defs/DefTypesLoadOptions.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/materials/MaterialDefault.h"
#include "lib/scene/Mesh.h"

namespace quorvel {

class TModelDef;
class TModelMetaDef;
class TQuorvelAnimation;
class TQuorvelAnimationManager;
class TQuorvelArmature;
class TQuorvelBitmapCache;
class TAnimationDef;
class TQuorvelAssetsManager;
class TQuorvelAssetsPackage;

class TQuorvelModel : public TQuorvelMesh {
  FW_CLASS(TQuorvelModel, TQuorvelMesh)

public:
  // Named key animations (the framework's property animations), not owned: a freed one leaves.
  using TInterpolators = std::map<std::string, TWatched<TComponent>>;

  explicit TQuorvelModel(TComponent* AOwner);
  ~TQuorvelModel() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  // Read with a form: a material the program gave the whole model goes to its meshes again.
  void Loaded() override;
  void DefineProperties(TFiler* Filer) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // On a copy: the source's loaded definitions are shared (the last model holding one frees
  // it), the copied animations join the copy's animation manager under their ids, and the
  // embedded model data and texture cache are copied, so that a form holding the copy
  // rebuilds it without the source's file.
  void DoDuplicate(TComponent* ASource, TQuorvelDuplicator* ADuplicator) override;

  bool GetWireframe() const { return FWireframe; }
  void SetWireframe(bool Value) { FWireframe = Value; }
  TMaterialSource* GetWireframeMaterial() const { return FWireframeMat; }
  TQuorvelAnimationManager* GetAnimationManager() const { return FAnimationManager; }
  const TInterpolators& GetInterpolators() const { return FInterpolators; }
  const std::string& GetSource() const { return FSource; }
  void SetSourceValue(const std::string& Value) { FSource = Value; }
  // Reloads. Without a package name: from the embedded copy when it holds bytes, else
  // (outside form reading) from the file, then embeds a zipped copy; a failure shows in a
  // message box. With one: from the package's model asset once the manager, the package and
  // the source are known (failures reach the caller). The file's load waits in a modal window
  // whose loop runs the program's handlers: a Source set again meanwhile is the one loaded
  // (the earlier request loads nothing), and a model freed meanwhile is left alone.
  void SetSource(const std::string& Value);
  const std::string& GetPackageName() const { return FPackageName; }
  // Each of the three package setters reloads when all three are known, else clears.
  void SetPackageName(const std::string& Value);
  TQuorvelAssetsManager* GetAssetsManager() const { return FAssetsManager; }
  void SetAssetsManager(TQuorvelAssetsManager* Value);
  // The definition's package, else the manager's package of PackageName; null when neither.
  TQuorvelAssetsPackage* GetPackage();
  TModelMetaDef* GetMetaData() const;
  TModelDef* GetModelDef() const;
  TBytesStream* GetBinaryData() const { return FBinaryData.get(); }
  // Takes a copy of AValue's bytes; empty bytes clear the model (the loaders that fill it
  // from the bytes come with the model storage formats).
  void SetBinaryData(TStream* AValue);
  // Clears, then rebuilds the model from the embedded copy when it holds bytes.
  void LoadFromBinaryData();
  // Embeds the current definition (and its texture bitmaps), with the materials the meshes
  // draw settled as StoreToDefinition settles them; failures reach the caller.
  void UpdateBinaryData();
  // A mesh built from the definition is being freed at run time: storing the model into its
  // definition drops the mesh's node (and what hangs below it) too.
  void BuiltMeshFreeing(TCustomDef* ADef);
  // AMesh, built from this model's definition, now stands outside every model: its node (with
  // the materials it shows) goes into a definition AMesh holds, and AMesh, owned by the model's
  // owner from now on, is written with the form. False when its node stays (a skin targets it).
  bool TakeMeshOut(TQuorvelMesh* AMesh);
  // Whether a skin of this model moves AMesh's node or one below it.
  bool SkinDrives(TQuorvelMesh* AMesh);
  // AMesh, taken out before, stands under this model again: its node goes back into the model's
  // definition, below the node of the nearest control above it that shows one.
  bool TakeMeshBack(TQuorvelMesh* AMesh);
  // ADef as embedded model data (a zipped binary model file), its images into ACache; and read
  // back, its images from ACache.
  static void WriteDefinition(TModelDef* ADef, TQuorvelBitmapCache* ACache, TStream* AInto);
  static TModelDef* ReadDefinition(TStream* AStream, const std::string& APath, TQuorvelBitmapCache* ACache);
  // AMesh of the model is about to be freed at run time: a material source it (or a mesh it
  // owns) owns that a mesh staying still draws goes to the model, so that the meshes sharing
  // one material keep drawing it (the first mesh built of a material owns the source).
  void KeepSourcesShownElsewhere(TQuorvelMesh* AMesh);
  // A store into a definition this model shares with copies or a package, made from what the
  // model built or from a source its meshes draw, goes to the model's own copy
  // (DefinitionToWrite's route).
  static TCustomDef* RouteStore(TObject* AFrom, TCustomDef* AInto);
  TQuorvelBitmapCache* GetTextureCache() const { return FTextureCache.get(); }

  // Given to the model itself only, a material changes nothing its meshes draw; given to all
  // (these two), the meshes draw it, and a form the model is written to says so.
  void SetMaterialSource(TMaterialSource* Value) override;
  void ApplyMaterialSource(TMaterialSource* ASource) override;
  void ApplyMaterialToAll(TMaterialSource* AMaterial) override;

  void ResetWireframeMaterial() { FWireframeMat = nullptr; }
  void ResetInterpolators() { FInterpolators.clear(); }
  void ResetAnimationManager() { FAnimationManager = nullptr; }
  void FreeAnimationManager();
  void FreeInterpolators() { FInterpolators.clear(); }
  void FreeWireframeMaterial();
  void CreateAnimationManager();
  void CreateInterpolators() { FInterpolators.clear(); }
  void CreateWireframeMaterial();
  void CreateModelComponents();

  // Drops everything built from the definition; the settings, sources and caches stay, and so
  // do the objects the program hung on the model or on its parts (those wait under the model to
  // go back on their parts when it is built again).
  virtual void Clear();
  // ---- loading through the loader registry ----
  // The format by the file extension; the model owns the definition it gets unless a package
  // holds it, and with caching flags bakes every animation. LoadFromFile opens the file read
  // only. A package's model asset that holds its definition answers without reading. Does not
  // clear first.
  void LoadFromFile(TQuorvelAssetsPackage* APackage, const std::string& AFilename,
                    const TAnimationCachingFlags& ACaching);
  void LoadFromFile(const std::string& AFilename);
  void LoadFromFile(const TQuorvelLoadOptions& AOptions);
  void LoadFromStream(TQuorvelAssetsPackage* APackage, TStream* AStream, const std::string& APath,
                      const TAnimationCachingFlags& ACaching);
  void LoadFromStream(TStream* AStream, const std::string& APath);
  void LoadFromStream(TStream* AStream, const TQuorvelLoadOptions& AOptions);
  // A new model owned by AOwner.
  static TQuorvelModel* LoadNewModelFromFile(TComponent* AOwner, TQuorvelAssetsPackage* APackage,
                                             const std::string& AFilename, const TAnimationCachingFlags& ACaching);
  static TQuorvelModel* LoadNewModelFromFile(TComponent* AOwner, const TQuorvelLoadOptions& AOptions);
  static TQuorvelModel* LoadNewModelFromStream(TComponent* AOwner, TQuorvelAssetsPackage* APackage, TStream* AStream,
                                               const std::string& APath, const TAnimationCachingFlags& ACaching);
  static TQuorvelModel* LoadNewModelFromStream(TComponent* AOwner, TStream* AStream,
                                               const TQuorvelLoadOptions& AOptions);
  // ADef stays the caller's; nil for a nil ADef.
  static TQuorvelModel* LoadNewModelFromDef(TComponent* AOwner, TModelDef* ADef, const TAnimationCachingFlags& ACaching);
  static TQuorvelModel* LoadNewModelFromDef(TComponent* AOwner, TModelDef* ADef, const TQuorvelLoadOptions& AOptions);
  // An animation read for the model's definition (the file's extension picks the loader; for
  // a stream, the extension of the definition's own file) as a new animation component, baked
  // when ACaching is set and it is not cached yet. Nil without animation manager, or when the
  // format reads no animations on their own.
  TQuorvelAnimation* AddAnimationFromFile(const std::string& AFilename, const TAnimationCachingFlags& ACaching);
  TQuorvelAnimation* AddAnimationFromStream(TStream* AStream, const std::string& AFileName,
                                            const TAnimationCachingFlags& ACaching);
  // Builds from ADef and takes it over (as the loaders hand it), also when the build raises;
  // a package's definition stays its model asset's.
  void LoadFromOwnedDefinition(TModelDef* ADef);
  // A definition given here stays its caller's. One that raises leaves the model as it was
  // (the definitions' copy counts excepted).
  virtual void LoadFromDefinition(TModelDef* ADef);
  void LoadFromDefinition(TCustomDef* ADef) override;
  void StoreToDefinition(TCustomDef* ADef) override;
  void LoadPropertiesFromDefinition(TTransformDef* ADef) override;

  // Raises "interpolator %s already exists in %s" for a taken name.
  void AddInterpolator(const std::string& AName, TComponent* AInterpolator);
  TComponent* FindInterpolator(const std::string& AName) const;
  TComponent* FindControlByDeepSearch(const std::string& AName) override;
  void FindControlsByDeepSearch(const std::string& AName, std::map<TComponent*, bool>* AResult) override;

  // Through the armatures: read from the first, written to all.
  TQuorvelArmature* GetFirstArmature() const;
  bool GetShowJoints() const;
  void SetShowJoints(bool Value);
  TAlphaColor GetJointsColor() const;
  void SetJointsColor(TAlphaColor Value);
  // Diagnostics into the debug log: the owned-component tree, or the children tree with the
  // absolute matrices.
  void DebugOut(bool ACompHierarchy);

  // ---- definitions of interpolators and placeholder segments ----
  // The first interpolator (in name order) built from ADef; null when none is.
  TComponent* FindInterpolatorByDef(TCustomDef* ADef) const;
  TComponent* FindControlByDefDeepSearch(TCustomDef* ADef) override;
  // A segment "<AId>_Seg" stands in for the joint or armature AObj: everything it owns moves to
  // AObj (so its meshes follow AObj) and the segment goes. Nothing without such a segment.
  void ResolvingSegment(const std::string& AId, TQuorvelTransform* AObj);

protected:
  // What a load that raises gives back: the definition and names it replaced, and the owned
  // components and animations that were there before it (whatever else it built goes).
  struct TLoadSnapshot {
    TWatched<TCustomDef> Def;
    std::string QualifiedName;
    std::string Name;
    std::vector<TWatched<TComponent>> Components;
  };
  TLoadSnapshot TakeLoadSnapshot();
  void RollBackLoad(const TLoadSnapshot& ABefore);
  void BuildFromDefinition(TModelDef* ADef);
  // The keep road's structural part, into the definition shown: the nodes of meshes freed at
  // run time go, and a mesh whose material no longer describes what it draws gets one that
  // does (see StoreToDefinition).
  // With ADryRun, only whether anything would change.
  bool DropFreedMeshNodes(TModelDef* ADef, bool ADryRun = false);
  bool ShowsUnderThis(TComponent* AControl) const;
  bool SettleMeshMaterials(TModelDef* ADef, bool ADryRun = false);
  // ADef, or, when the keep road would change the shape of a definition that copies or a
  // package share (or, with AStoring, store anything into it), a copy of it that this model
  // owns and shows from now on: what the model built, its armatures, joints and animations
  // too, goes over to the copy's definitions, each shared one paired with its copy in ALinks.
  TModelDef* DefinitionToShape(TModelDef* ADef, bool AStoring = false,
                               std::map<TObject*, TCustomDef*>* ALinks = nullptr);
  // ADef and its texture bitmaps as the embedded model data.
  void EmbedDefinition(TModelDef* ADef, TStream* AInto);
  // A mesh taken out or back: embedded data the model holds (with AAlways, also none) is made
  // again from ADef, whose shape changed (what else was stored into ADef goes in with it).
  void EmbedShape(TModelDef* ADef, bool AAlways);
  TQuorvelAnimation* CreateAnimationFromDef(TAnimationDef* ADef);
  // Source step with a package: the package's asset answers, else its file is read.
  void LoadFromPackage();
  // Options for Source in APackage; Asset is null when the package holds no such model.
  TQuorvelLoadOptions PackageLoadOptions(TQuorvelAssetsPackage* APackage) const;
  // A package's definition about to be freed or the package about to go: the model lets go
  // of it (cleared); once the package holds new definitions it loads from them again.
  void PackageDefinitionFreeing(TObject* ADef);
  void PackageFreeing(TQuorvelAssetsPackage* APackage);
  void PackageDefinitionsChanged(TQuorvelAssetsPackage* APackage);
  // A model gone on with a definition of its own is rebuilt from it, embedded first when it
  // was not yet; false for one that shows no definition of its own.
  bool RebuildFromOwnDefinition();
  // Reload when manager, package and source are known; clear when the named package is not.
  void ReloadFromPackage();
  // Whether the model shows, or waits for, a package's model: only such a model goes with its
  // assets manager or package name; one built from its own source keeps what it shows.
  bool ShowsPackage();
  // Frees or unlinks the definition as ownership says; the links over the children tree go.
  void ReleaseDef();
  // Cache entries that only point at texture assets' bitmaps get copies of their own.
  void KeepTextureCacheBitmaps();
  // A cache owned by AOwner whose entries own copies of the texture cache's bitmaps.
  TOwned<TQuorvelBitmapCache> CopyTextureCache(TQuorvelModel* AOwner);
  // The copy's wireframe material: one of its own, of the source's kind and colour.
  void DuplicateWireframeMaterial(TQuorvelModel* ASource, TQuorvelDuplicator* ADuplicator);
  // A default source owned by and parented to the model, not stored; its own white without a
  // colour.
  TQuorvelDefaultMaterialSource* MakeDefaultWireframeMaterial(std::optional<TAlphaColor> AColor);

  bool FWireframe = false;
  TMaterialSource* FWireframeMat = nullptr;  // owned while it has no owner
  TInterpolators FInterpolators;
  TQuorvelAnimationManager* FAnimationManager = nullptr;  // owned as a component
  TWatched<TQuorvelAssetsManager> FAssetsManager;
  // The manager's or the definition's: cleared by PackageFreeing, told of every package's free.
  TQuorvelAssetsPackage* FPackage = nullptr;
  std::string FPackageName;
  std::string FSource;
  // A file name that failed to load while the model held nothing: not the model's source,
  // but the entry a package named afterwards loads.
  std::string FFailedSource;
  TOwned<TBytesStream> FBinaryData;
  TOwned<TQuorvelBitmapCache> FTextureCache;
  // Definitions this model loaded from files or streams (loading again without Clear keeps
  // the earlier ones alive for the children built from them): freed by Clear and with it.
  std::vector<TModelDef*> FOwnedDefs;
  // Package definitions the model shows (their model assets own them); released by Clear.
  std::vector<TModelDef*> FPackageDefs;
  bool FPackageReloadPending = false;
  // Nodes of meshes freed at run time, watched (a node freed meanwhile reads null).
  std::vector<TWatched<TCustomDef>> FFreedMeshNodes;
  // Set while the model builds or rolls back a build: meshes freed then were never shown.
  bool FBuilding = false;
  // Counts the loads asked for that may wait in a modal loop (SetSource, a package load's
  // options dialog): one that waited goes on only while it is the newest.
  uint64_t FSourceRequest = 0;
  // The meshes built from the definition draw the model's material (given to all of them):
  // their own materials are not stored, so the form keeps this instead ("MaterialToAll").
  bool FMaterialToAll = false;
  // The form being read said so: a model that loads from its package while the form is read
  // clears the flag above with its meshes, before its material is known.
  bool FMaterialToAllRead = false;
  class TPackageWatch;
  std::unique_ptr<TPackageWatch> FPackageWatch;
};

}  // namespace quorvel
