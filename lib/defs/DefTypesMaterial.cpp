/*
 * Implements the reference definitions, which name what they point to by id and resolve it while
 * reading or in the model's late pass, and TMaterialDef with its JSON round trip and its owned
 * lists. ToJSON writes the base pairs, the scalar properties and then each list through WriteList;
 * FromJSON reads them back in the same order and rebuilds each list element by element through
 * that element's own FromJSON. The material's place in the model's dictionary is kept by
 * FRegisteredIn and FRegisteredKey, which the model's AddMaterial and ExtractMaterial set.
 * RegisterWithModel must run only after an id is set, so both the constructor and FromJSON call it
 * after the id is known. A sub-material's FLayeredParent is kept by the notify handler of its
 * parent's list.
 */
#include "lib/defs/DefTypesMaterial.h"

#include <cmath>
#include <limits>
#include <memory>

#include "framework/rtl/Finally.h"
#include "framework/rtl/SysUtils.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/defs/DefTypesText.h"

namespace quorvel {

FW_CLASS_IMPL(TMaterialRefDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TMaterialRefDef)
FW_CLASS_IMPL(TBehaviourRefDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TBehaviourRefDef)
FW_CLASS_IMPL(TMaterialDef, "Quorvel.DefTypes")
FW_CLASS_NO_MEMBERS(TMaterialDef)

namespace {

// The list's items from the last to the first (searches that answer the last match).
template <class T, class P>
T* FindLast(const TObjectList<T>* AList, P&& APredicate) {
  // A list that was never made answers null, so callers need not check whether anything was ever
  // added. Walking backwards makes duplicates answer the one added last.
  if (!AList) return nullptr;
  for (int32_t i = AList->Count() - 1; i >= 0; --i)
    if (APredicate(AList->Items(i))) return AList->Items(i);
  return nullptr;
}

// Walking backwards keeps the indices still to be tested valid after each Delete. For example,
// with matches at 1 and 2 of three items, 2 is deleted first and then 1.
template <class T, class P>
void RemoveAll(TObjectList<T>* AList, P&& APredicate) {
  if (!AList) return;
  for (int32_t i = AList->Count() - 1; i >= 0; --i)
    if (APredicate(AList->Items(i))) AList->Delete(i);
}

// The list object's own size plus each item's GetSize, and 0 for a list never made. For example,
// two items of 40 give sizeof(L) + 80.
template <class L>
int64_t ListSize(const L* AList) {
  if (!AList) return 0;
  int64_t size = static_cast<int64_t>(sizeof(L));
  for (const auto* item : *AList) size += item->GetSize();
  return size;
}

// A list never made writes no pair, so reading leaves the list null. An empty list writes an empty
// array.
template <class L>
void WriteList(TJSONObject* AObject, const char* AName, const L* AList) {
  if (!AList) return;
  auto* arr = new TJSONArray;
  // The array is attached before it is filled, so the object owns it if an item's ToJSON raises
  // partway through.
  AObject->AddPair(AName, arr);
  arr->Reserve(static_cast<size_t>(AList->Count()));
  for (const auto* item : *AList) arr->AddElement(item->ToJSON());
}

// The elements of a list pair, or null when the pair is absent; a pair of another kind, or an
// element that is not an object, raises EInvalidCast.
const TJSONArray* ListPair(const TJSONObject* AValue, std::string_view AName) {
  // A null object is treated like one without the pair.
  const TJSONValue* v = AValue ? AValue->GetValue(AName) : nullptr;
  if (!v) return nullptr;
  return v->As<TJSONArray>();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TMaterialRefDef

int64_t TMaterialRefDef::GetSize() const { return TCustomDef::GetSize(); }

TJSONObject* TMaterialRefDef::ToJSON() const {
  TJSONObject* obj = TCustomDef::ToJSON();
  // Reference is written only when resolved; otherwise only the base pairs, the id among them, are
  // written.
  if (FReference) obj->AddPair("Reference", FReference->GetId());
  return obj;
}

bool TMaterialRefDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject* /*AValue*/) {
  // Resolves through this reference's own id, which by the invariant is the material's id. With no
  // match the reference stays null.
  if (!FReference && AModel) FReference = AModel->FindMaterialById(GetId());
  return true;
}

// ---------------------------------------------------------------------------------------
// TBehaviourRefDef

int64_t TBehaviourRefDef::GetSize() const { return TCustomDef::GetSize(); }

TJSONObject* TBehaviourRefDef::ToJSON() const {
  // Read back by its id: a behaviour renamed since the reference was made is named as it is now.
  TJSONObject* obj = NewJSONObject(FReference ? FReference->GetId() : GetId());
  // Always written, even when empty, because FromJSON reads it with an empty default.
  obj->AddPair("Name", FDisplayName);
  if (FReference) obj->AddPair("Reference", FReference->GetId());
  return obj;
}

void TBehaviourRefDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  FDisplayName = ReadJSONString(AValue, "Name", "");
  // Overwrites any earlier reference, leaving it null when the behaviour has not been read yet;
  // LateResolveFromJSON then retries.
  FReference = AModel ? AModel->FindBehaviourById(GetId()) : nullptr;
}

bool TBehaviourRefDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject* /*AValue*/) {
  if (!FReference && AModel) FReference = AModel->FindBehaviourById(GetId());
  return true;
}

// ---------------------------------------------------------------------------------------
// TMaterialDef

TMaterialDef::TMaterialDef(TModelDef* AModel, std::string AId) : FModel(AModel) {
  // The id must be set first, because RegisterWithModel skips a material with an empty id.
  SetId(std::move(AId));
  RegisterWithModel();
  // Known to the model only once construction cannot fail any more (no destructor would run).
  if (FModel) FModel->FMaterialsOfModel.insert(this);
}

TMaterialDef::~TMaterialDef() {
  FreeQuietly(FTextures, "material textures");
  // Textures taken out of the list live on without their material.
  for (TTextureDef* texture : FTexturesOfMaterial) texture->FMaterial = nullptr;
  FTexturesOfMaterial.clear();
  FreeQuietly(FShaders, "material shaders");
  FreeQuietly(FBehaviourRefs, "material behaviour references");
  FreeQuietly(FExtensions, "material extensions");
  // Each sub-material's own destructor runs the dictionary check below, so sub-materials
  // registered by id leave the dictionary as they go.
  Quietly("layered materials", [this] { ClearLayeredMaterials(); });
  // A material freed by someone else leaves the dictionary that would free it again.
  if (FRegisteredIn && FRegisteredIn->GetMaterial(FRegisteredKey) == this)
    FRegisteredIn->ExtractMaterial(FRegisteredKey);
  // Leaves the set the model walks when it is freed to clear FModel, so the model never touches a
  // freed material.
  if (FModel) FModel->FMaterialsOfModel.erase(this);
}

void TMaterialDef::RegisterWithModel() {
  // With no model or an empty id nothing is registered, and the material stays outside the
  // dictionary.
  if (!FModel || GetId().empty()) return;
  // Already held under this id, so nothing is done. A second AddMaterial under the same id would
  // hit the taken key (EDuplicateKey).
  if (FRegisteredIn == FModel && FRegisteredKey == GetId() && FModel->GetMaterial(GetId()) == this) return;
  FModel->AddMaterial(GetId(), this);
}

void TMaterialDef::RenameTo(std::string AValue) {
  TModelDef* registry = FRegisteredIn;
  // Checked by lookup rather than by FRegisteredIn alone, so that only an entry that really holds
  // this material is moved.
  const bool registered = registry && registry->GetMaterial(FRegisteredKey) == this;
  if (registered) {
    // Refused before anything changes: a dictionary entry under an empty id could not be read
    // back.
    if (AValue.empty()) throw EArgumentException(Format("material %s: a material of a model needs an id", {GetId()}));
    // The key is moved before the id changes, so a failing move (taken id) leaves both the
    // dictionary and the id as they were.
    RekeyInPlace(*registry->FMaterials, FRegisteredKey, AValue);
    FRegisteredKey = AValue;
  }
  // Captured before the rename; this tells a first id apart from a real rename.
  const bool named = !GetId().empty();
  TCustomDef::RenameTo(AValue);
  // A first id (construction, reading) has no meshes naming the material yet.
  if (!named) return;
  // Meshes name their material by id when written: a stale id would lose the link on reading.
  auto follow = [this](TTransformDef* ANode) {
    auto* mesh = dynamic_cast<TCustomMeshDef*>(ANode);
    TMaterialRefDef* ref = mesh ? mesh->GetMaterial() : nullptr;
    if (ref && ref->GetReference() == this) ref->SetId(GetId());
  };
  // Visits the owning model and also the model whose dictionary holds the material, the latter
  // only when it differs, so no model is walked twice.
  for (TModelDef* model : {FModel, registry == FModel ? nullptr : registry}) {
    if (!model) continue;
    // The model node itself is checked here, because the traversal callback works on children.
    follow(model);
    model->Traverse(true, [&](TTransformDef*, int32_t, TTransformDef* AChild) {
      follow(AChild);
      return true;
    });
  }
}

int64_t TMaterialDef::GetSize() const {
  return TCustomDef::GetSize() + ListSize(FTextures) + ListSize(FShaders) + ListSize(FBehaviourRefs) +
         ListSize(FExtensions) + ListSize(FMaterials);
}

TJSONObject* TMaterialDef::ToJSON() const {
  // Held by unique_ptr so that a raising AddPair or list write frees the partly built object.
  std::unique_ptr<TJSONObject> obj(TCustomDef::ToJSON());
  auto color = [&](const char* AName, const TAlphaColorF& AColor) {
    obj->AddPair(AName, AlphaColorFToStr(AColor, true, ' '));
  };
  auto number = [&](const char* AName, float AValue) { obj->AddPair(AName, static_cast<double>(AValue)); };
  // Written after the base pairs, so this "Type" follows the one TCustomDef::ToJSON writes.
  obj->AddPair("Type", FTypeName);
  obj->AddPair("Model", FModel ? FModel->GetId() : std::string());
  // Written as an ordinal, which is why the enum values must stay fixed.
  obj->AddPair("Kind", static_cast<int32_t>(FKind));
  // Only custom materials write these flags, and FromJSON reads them only for that kind, so other
  // kinds keep their current flag values.
  if (FKind == TMaterialDefKind::mkCustom) {
    obj->AddPair("ShadingModel", static_cast<int32_t>(FShadingModel));
    obj->AddPair("UseTexturing", FUseTexturing);
    obj->AddPair("UseTexture0", FUseTexture0);
    obj->AddPair("UseLighting", FUseLighting);
    obj->AddPair("UseVertexColor", FUseVertexColor);
    obj->AddPair("UseSpecular", FUseSpecular);
  }
  obj->AddPair("UseOpacity", FUseOpacity);
  number("Opacity", FOpacity);
  obj->AddPair("DoubleSided", FDoubleSided);
  color("Diffuse", FDiffuse);
  color("Ambient", FAmbient);
  color("Emissive", FEmissive);
  color("Specular", FSpecular);
  number("SpecPow", FSpecPow);
  number("Brightness", FBrightness);
  color("ReflectionColor", FReflectionColor);
  number("ReflectionPower", FReflectionPower);
  obj->AddPair("UseReflection", FUseReflection);
  color("RefractionColor", FRefractionColor);
  number("RefractionPower", FRefractionPower);
  obj->AddPair("UseRefraction", FUseRefraction);
  number("Metallic", FMetallic);
  number("Roughness", FRoughness);
  number("AO", FAO);
  obj->AddPair("UseClipping", FUseClipping);
  color("Clipping", FClipping);
  obj->AddPair("UseAlphaCutoff", FUseAlphaCutoff);
  number("AlphaCutoff", FAlphaCutoff);
  obj->AddPair("ParallaxOcclusionMapping", FParallaxOcclusionMapping);
  obj->AddPair("ParallaxLevels", FParallaxLevels);
  number("NormalIntensity", FNormalIntensity);
  obj->AddPair("Tonemapping", static_cast<int32_t>(FTonemapping));
  number("TonemappingExposure", FTonemappingExposure);
  WriteList(obj.get(), "Textures", FTextures);
  WriteList(obj.get(), "Shaders", FShaders);
  WriteList(obj.get(), "BehaviourRefs", FBehaviourRefs);
  WriteList(obj.get(), "Extensions", FExtensions);
  WriteList(obj.get(), "Materials", FMaterials);
  return obj.release();
}

void TMaterialDef::FromJSON(TModelDef* AModel, const TJSONObject* AValue) {
  TCustomDef::FromJSON(AModel, AValue);
  // The last "Type" pair: the second one that ToJSON writes, or the only one.
  FTypeName.clear();
  if (AValue) {
    // Every pair is scanned and the last "Type" wins. A "Type" that is not a string gives an empty
    // type name.
    for (const TJSONPair* pair : *AValue)
      if (pair->GetName() == "Type") {
        const auto* s = dynamic_cast<const TJSONString*>(pair->GetJsonValue());
        FTypeName = s ? std::string(s->Text()) : std::string();
      }
  }
  // Placed after the base read so that a material built without an id, such as a sub-material
  // below, registers under the id just read.
  RegisterWithModel();

  // A missing "Kind" gives mkDefault. It is read before the lists because AddLayeredMaterial below
  // checks it.
  FKind = static_cast<TMaterialDefKind>(static_cast<uint8_t>(ReadJSONInteger(AValue, "Kind", 0)));
  if (FKind == TMaterialDefKind::mkCustom) {
    FShadingModel = static_cast<TQuorvelShadingModel>(static_cast<uint8_t>(ReadJSONInteger(AValue, "ShadingModel", 0)));
    FUseTexturing = ReadJSONBoolean(AValue, "UseTexturing", false);
    FUseTexture0 = ReadJSONBoolean(AValue, "UseTexture0", false);
    FUseLighting = ReadJSONBoolean(AValue, "UseLighting", false);
    FUseVertexColor = ReadJSONBoolean(AValue, "UseVertexColor", false);
    FUseSpecular = ReadJSONBoolean(AValue, "UseSpecular", false);
  }
  auto single = [AValue](const char* AName, float ADefault) { return ReadJSONSingle(AValue, AName, ADefault); };
  // Booleans default to false, so an absent pair resets them. Colours and most numbers default to
  // the current value, so an absent pair keeps them.
  FUseOpacity = ReadJSONBoolean(AValue, "UseOpacity", false);
  FOpacity = single("Opacity", 1.0f);
  FDoubleSided = ReadJSONBoolean(AValue, "DoubleSided", false);
  FDiffuse = ReadJSONAlphaColorF(AValue, "Diffuse", FDiffuse);
  FAmbient = ReadJSONAlphaColorF(AValue, "Ambient", FAmbient);
  FEmissive = ReadJSONAlphaColorF(AValue, "Emissive", FEmissive);
  FSpecular = ReadJSONAlphaColorF(AValue, "Specular", FSpecular);
  FSpecPow = single("SpecPow", FSpecPow);
  FBrightness = single("Brightness", FBrightness);
  FReflectionColor = ReadJSONAlphaColorF(AValue, "ReflectionColor", FReflectionColor);
  FReflectionPower = single("ReflectionPower", FReflectionPower);
  FUseReflection = ReadJSONBoolean(AValue, "UseReflection", false);
  FRefractionColor = ReadJSONAlphaColorF(AValue, "RefractionColor", FRefractionColor);
  FRefractionPower = single("RefractionPower", FRefractionPower);
  FUseRefraction = ReadJSONBoolean(AValue, "UseRefraction", false);
  FMetallic = single("Metallic", FMetallic);
  FRoughness = single("Roughness", FRoughness);
  FAO = single("AO", FAO);
  FClipping = ReadJSONAlphaColorF(AValue, "Clipping", FClipping);
  // Without a "UseClipping" pair, clipping is on when the clipping colour read just above has a
  // non-zero alpha. For example, alpha 0.5 gives true and alpha 0 gives false.
  FUseClipping = JSONValueExists(AValue, "UseClipping") ? ReadJSONBoolean(AValue, "UseClipping", false)
                                                        : FClipping.A > 0;
  // An absent pair resets these three numbers to 0 rather than keeping them. ParallaxLevels falls
  // back to 16 even though the field starts at 0.
  FAlphaCutoff = single("AlphaCutoff", 0);
  FUseAlphaCutoff = ReadJSONBoolean(AValue, "UseAlphaCutoff", false);
  FParallaxOcclusionMapping = ReadJSONBoolean(AValue, "ParallaxOcclusionMapping", false);
  FParallaxLevels = ReadJSONInteger(AValue, "ParallaxLevels", 16);
  FNormalIntensity = single("NormalIntensity", 0);
  FTonemapping = static_cast<TQuorvelTonemapping>(static_cast<uint8_t>(ReadJSONInteger(AValue, "Tonemapping", 0)));
  FTonemappingExposure = single("TonemappingExposure", 0);

  // Elements are appended to any list already present, so reading into a material that already
  // holds items adds to them.
  if (const TJSONArray* textures = ListPair(AValue, "Textures")) {
    if (!FTextures) FTextures = new TTextureList(true);
    for (const TJSONValue* element : *textures) {
      // A non-object element raises EInvalidCast here, before anything is made.
      const TJSONObject* item = element->As<TJSONObject>();
      // TOwned frees the texture if its FromJSON raises; once Add succeeds, the list owns it.
      TOwned<TTextureDef> texture(New<TTextureDef>(this, TColorChannelDef::Diffuse, nullptr, false));
      texture->FromJSON(AModel, item);
      FTextures->Add(texture.release());
    }
  }
  if (const TJSONArray* shaders = ListPair(AValue, "Shaders")) {
    if (!FShaders) FShaders = new TShaderList(true);
    for (const TJSONValue* element : *shaders) {
      const TJSONObject* item = element->As<TJSONObject>();
      TOwned<TShaderDef> shader(New<TShaderDef>());
      shader->FromJSON(AModel, item);
      FShaders->Add(shader.release());
    }
  }
  if (const TJSONArray* refs = ListPair(AValue, "BehaviourRefs")) {
    if (!FBehaviourRefs) FBehaviourRefs = new TBehaviourRefList(true);
    for (const TJSONValue* element : *refs) {
      const TJSONObject* item = element->As<TJSONObject>();
      TOwned<TBehaviourRefDef> ref(New<TBehaviourRefDef>());
      ref->FromJSON(AModel, item);
      FBehaviourRefs->Add(ref.release());
    }
  }
  if (const TJSONArray* exts = ListPair(AValue, "Extensions")) {
    if (!FExtensions) FExtensions = new TExtensionDefList;
    for (const TJSONValue* element : *exts) {
      const TJSONObject* item = element->As<TJSONObject>();
      TOwned<TExtensionDef> ext(New<TExtensionDef>());
      ext->FromJSON(AModel, item);
      FExtensions->Add(ext.release());
    }
  }
  if (const TJSONArray* subs = ListPair(AValue, "Materials")) {
    for (const TJSONValue* element : *subs) {
      const TJSONObject* item = element->As<TJSONObject>();
      // Built for this material's own model rather than AModel and with no id, so that its
      // FromJSON registers it under the id it reads.
      TOwned<TMaterialDef> sub(New<TMaterialDef>(FModel, std::string()));
      sub->FromJSON(AModel, item);
      // Registered under its id, it is the dictionary's until a parent takes it (also when this
      // parent refuses it below); otherwise nobody else holds it.
      TMaterialDef* material = sub->FRegisteredIn ? sub.release() : sub.get();
      // Raises unless this material was read as mkLayered. A sub-material already in the
      // dictionary then stays there, and an unregistered one is freed by TOwned.
      AddLayeredMaterial(material);
      // After a successful add the list owns the sub-material, so TOwned must let go of it.
      sub.release();
    }
  }
}

// ---- textures ----

TTextureDef* TMaterialDef::AddTexture(TTextureDef* ATexDef) {
  // The list is made on the first add and owns its textures.
  if (!FTextures) FTextures = new TTextureList(true);
  FTextures->Add(ATexDef);
  return ATexDef;
}

TTextureDef* TMaterialDef::AddTexture(TColorChannelDef AChannel, TObject* AAsset, bool AIsAssetOwner) {
  // Passing this makes the new texture one made for this material.
  return AddTexture(New<TTextureDef>(this, AChannel, AAsset, AIsAssetOwner));
}

TTextureDef* TMaterialDef::GetTexture(TColorChannelDef AChannel) const {
  if (!FTextures) return nullptr;
  // The first texture of the channel wins; later ones of the same channel are found only by
  // walking the list.
  for (TTextureDef* texture : *FTextures)
    if (texture->GetChannel() == AChannel) return texture;
  return nullptr;
}

void TMaterialDef::ClearTextures() {
  if (FTextures) FTextures->Clear();
}

// ---- shaders ----

TShaderDef* TMaterialDef::AddShader(const std::string& AId, TContextShaderKindEx AKind, const std::string& ASourceCode,
                                    TShaderLanguage ALanguage) {
  // TOwned frees the shader if anything before the add raises.
  TOwned<TShaderDef> shader(New<TShaderDef>());
  shader->SetId(AId);
  shader->SetKind(AKind);
  shader->SetLanguage(ALanguage);
  shader->GetSourceCode()->SetText(ASourceCode);
  if (!FShaders) FShaders = new TShaderList(true);
  FShaders->Add(shader.get());
  return shader.release();
}

TShaderDef* TMaterialDef::GetShader(std::string_view AId) const {
  if (!FShaders) return nullptr;
  for (TShaderDef* shader : *FShaders)
    if (shader->GetId() == AId) return shader;
  return nullptr;
}

TShaderDef* TMaterialDef::GetShader(TContextShaderKindEx AKind) const {
  if (!FShaders) return nullptr;
  for (TShaderDef* shader : *FShaders)
    if (shader->GetKind() == AKind) return shader;
  return nullptr;
}

void TMaterialDef::RemoveShader(std::string_view AId) {
  RemoveAll(FShaders, [&](const TShaderDef* s) { return s->GetId() == AId; });
}

void TMaterialDef::RemoveShaders(TContextShaderKindEx AKind) {
  RemoveAll(FShaders, [&](const TShaderDef* s) { return s->GetKind() == AKind; });
}

void TMaterialDef::ClearShaders() {
  if (FShaders) FShaders->Clear();
}

// ---- layered materials ----

namespace {
constexpr const char* SCannotAddSubmaterial =
    "cannot add submaterial to none layered material - set \"<TMaterialDef>.Kind\" at first to "
    "\"TMaterialDefKind.Layered\"";
constexpr const char* SCannotGetSubmaterial =
    "cannot get submaterial of none layered material - set \"<TMaterialDef>.Kind\" at first to "
    "\"TMaterialDefKind.Layered\"";
}  // namespace

void TMaterialDef::AddLayeredMaterial(TMaterialDef* AMaterial) {
  // Raised before any list is made, so a refused add leaves the material unchanged.
  if (FKind != TMaterialDefKind::mkLayered) throw Exception(SCannotAddSubmaterial);
  if (!FMaterials) {
    FMaterials = new TMaterialList(true);
    // A sub-material taken out of the list is a material of its own again (written as one).
    FMaterials->OnNotify = [this](TObject*, TMaterialDef* const& AItem, TCollectionNotification AAction) {
      // Adding sets the parent link; any other notification, such as a removal or extraction,
      // clears it.
      if (AItem) AItem->FLayeredParent = AAction == cnAdded ? this : nullptr;
    };
  }
  // There is no duplicate check, so adding the same material twice puts it in the list twice.
  FMaterials->Add(AMaterial);
}

TMaterialDef* TMaterialDef::GetLayeredMaterial(std::string_view AId) const {
  if (FKind != TMaterialDefKind::mkLayered) throw Exception(SCannotGetSubmaterial);
  if (!FMaterials) return nullptr;
  for (TMaterialDef* m : *FMaterials)
    if (m && m->GetId() == AId) return m;
  return nullptr;
}

TMaterialDef* TMaterialDef::GetLayeredMaterialByIndex(int32_t AIdx) const {
  if (FKind != TMaterialDefKind::mkLayered) throw Exception(SCannotGetSubmaterial);
  // For example, with three sub-materials indices 0 to 2 answer, while 3 or -1 give null.
  if (!FMaterials || AIdx < 0 || AIdx >= FMaterials->Count()) return nullptr;
  return FMaterials->Items(AIdx);
}

// The kind is not checked here. A later add makes a fresh list with the notify handler.
void TMaterialDef::ClearLayeredMaterials() { FreeAndNil(FMaterials); }

// ---- behaviour references ----

TBehaviourRefDef* TMaterialDef::AddMaterialBehaviourRef(const std::string& ADisplayName, TBehaviourDef* ABehaviour) {
  // Nothing is made when either argument is missing, so no reference exists without a behaviour.
  if (ADisplayName.empty() || !ABehaviour) return nullptr;
  auto* ref = New<TBehaviourRefDef>();
  // Taking the behaviour's id keeps the invariant that a reference's id equals the id of what it
  // refers to.
  ref->SetId(ABehaviour->GetId());
  ref->SetDisplayName(ADisplayName);
  ref->SetReference(ABehaviour);
  if (!FBehaviourRefs) FBehaviourRefs = new TBehaviourRefList(true);
  FBehaviourRefs->Add(ref);
  return ref;
}

TBehaviourRefDef* TMaterialDef::GetMaterialBehaviourRef(std::string_view AUniqueID) const {
  // The last match wins, consistent with the other lookups built on FindLast.
  return FindLast(FBehaviourRefs, [&](const TBehaviourRefDef* r) { return r->GetId() == AUniqueID; });
}

TBehaviourRefDef* TMaterialDef::GetMaterialBehaviourRef(const TBehaviourDef* ABehaviour) const {
  return FindLast(FBehaviourRefs, [&](const TBehaviourRefDef* r) { return r->GetReference() == ABehaviour; });
}

TBehaviourRefDef* TMaterialDef::GetMaterialBehaviourRefByDisplayName(std::string_view ADisplayName) const {
  return FindLast(FBehaviourRefs, [&](const TBehaviourRefDef* r) { return r->GetDisplayName() == ADisplayName; });
}

void TMaterialDef::RemoveMaterialBehaviourRef(std::string_view AId) {
  RemoveAll(FBehaviourRefs, [&](const TBehaviourRefDef* r) { return r->GetId() == AId; });
}

void TMaterialDef::RemoveMaterialBehaviourRef(const TBehaviourDef* ABehaviour) {
  RemoveAll(FBehaviourRefs, [&](const TBehaviourRefDef* r) { return r->GetReference() == ABehaviour; });
}

void TMaterialDef::ClearMaterialBehaviourRefs() {
  if (FBehaviourRefs) FBehaviourRefs->Clear();
}

// ---- extensions ----

TExtensionDef* TMaterialDef::AddExtension(const std::string& AId) {
  auto* ext = New<TExtensionDef>();
  ext->SetId(AId);
  if (!FExtensions) FExtensions = new TExtensionDefList;
  FExtensions->Add(ext);
  return ext;
}

TExtensionDef* TMaterialDef::GetExtension(std::string_view AId) const {
  return FindLast<TExtensionDef>(FExtensions, [&](const TExtensionDef* e) { return e->GetId() == AId; });
}

void TMaterialDef::RemoveExtension(std::string_view AId) {
  RemoveAll<TExtensionDef>(FExtensions, [&](const TExtensionDef* e) { return e->GetId() == AId; });
}

void TMaterialDef::ClearExtensions() {
  if (FExtensions) FExtensions->Clear();
}

}  // namespace quorvel
