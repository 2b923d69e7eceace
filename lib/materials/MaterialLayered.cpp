/*
 * Defines a layered material whose source keeps a collection of named layers, each naming another
 * material source. The material registers a fixed GLSL pair under names made from its own address.
 * That pair writes clip position and depth to a position target and zeros everything else.
 * Applying the material marks it as the Quorvel context's current layered material, and resetting
 * it clears that mark. Layers are tracked by free-notifications. A removed layer source reaches
 * the source's Notification, which passes it through the collection to each item, and the item
 * drops its reference. The source's destructor withdraws itself from every layer's notifications.
 */
#include "lib/materials/MaterialLayered.h"

#include "framework/rtl/Exceptions.h"
#include "lib/context/Context.h"
#include "lib/materials/MaterialPresetProperties.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelLayeredMaterialItem, "Quorvel.Material.Layered")

void TQuorvelLayeredMaterialItem::Register(ClassBuilder<TQuorvelLayeredMaterialItem>& b) {
  b.Prop("DisplayName", &Self::GetDisplayName, &Self::SetDisplayName)
      .Prop("Material", &Self::GetMaterial, &Self::SetMaterial);
}
FW_CLASS_IMPL(TQuorvelLayeredMaterialCollection, "Quorvel.Material.Layered")
FW_CLASS_NO_MEMBERS(TQuorvelLayeredMaterialCollection)
FW_CLASS_IMPL(TQuorvelLayeredMaterial, "Quorvel.Material.Layered")
FW_CLASS_NO_MEMBERS(TQuorvelLayeredMaterial)
FW_CLASS_IMPL(TQuorvelLayeredMaterialSource, "Quorvel.Material.Layered")

void TQuorvelLayeredMaterialSource::Register(ClassBuilder<TQuorvelLayeredMaterialSource>& b) {
  b.Prop("Materials", &Self::GetMaterials, &Self::SetMaterials);
}

// ---- TQuorvelLayeredMaterialItem ----

TQuorvelLayeredMaterialItem::TQuorvelLayeredMaterialItem(TCollection* Collection) : TCollectionItem(Collection) {}

void TQuorvelLayeredMaterialItem::Assign(TPersistent* Source) {
  // A layer item is copied through SetMaterial, so the new layer source also registers the owner
  // for free-notification. Any other source falls to the base Assign.
  if (auto* item = dynamic_cast<TQuorvelLayeredMaterialItem*>(Source)) {
    FName = item->FName;
    SetMaterial(item->FMaterial);
    return;
  }
  TCollectionItem::Assign(Source);
}

std::string TQuorvelLayeredMaterialItem::GetDisplayName() const { return FName; }

void TQuorvelLayeredMaterialItem::SetDisplayName(const std::string& Value) {
  FName = Value;
  // FName backs GetDisplayName; the base call follows so its own handling of the name still runs.
  TCollectionItem::SetDisplayName(Value);
}

void TQuorvelLayeredMaterialItem::SetMaterial(TMaterialSource* Value) {
  // The same source again returns here, so no Changed is raised and no second FreeNotification is
  // made.
  if (FMaterial.get() == Value) return;
  FMaterial = Value;
  // The owning layered source hears of the layer source's removal and clears this item.
  if (Value && GetCollection())
    if (auto* owner = dynamic_cast<TComponent*>(GetCollection()->GetOwner())) Value->FreeNotification(owner);
  Changed(false);
}

void TQuorvelLayeredMaterialItem::Notification(TComponent* AComponent, TOperation Operation) {
  // Only the removal of the very component this item holds clears it. The field is nulled
  // directly, not through SetMaterial, so no Changed is raised.
  if (Operation == opRemove && FMaterial && static_cast<TComponent*>(FMaterial.get()) == AComponent) FMaterial = nullptr;
}

void TQuorvelLayeredMaterialCollection::Notification(TComponent* AComponent, TOperation Operation) {
  // Loops over a copy of the item list, so a handler that changes the collection does not disturb
  // the loop.
  for (TCollectionItem* item : std::vector<TCollectionItem*>(ItemList()))
    item->As<TQuorvelLayeredMaterialItem>()->Notification(AComponent, Operation);
}

// ---- TQuorvelLayeredMaterial ----

std::string TQuorvelLayeredMaterial::VertexShaderText() {
  // Transforms a_Position by the four rows of _MVPMatrix, one dot product per row, and passes the
  // clip-space result on as v_WorldProjViewVertPos.
  return "#version 430\r\n\r\n\r\n"
         "uniform vec4 _MVPMatrix[4];\r\n"
         "layout(location = 0) in vec3 a_Position;\r\n"
         "out vec4 v_WorldProjViewVertPos;\r\n"
         "\r\n"
         "void main() {\r\n"
         "  vec4 p = vec4(a_Position, 1.0);\r\n"
         "  vec4 l_Position = vec4(dot(_MVPMatrix[0], p), dot(_MVPMatrix[1], p), dot(_MVPMatrix[2], p), "
         "dot(_MVPMatrix[3], p));\r\n"
         "  gl_Position = l_Position;\r\n"
         "  v_WorldProjViewVertPos = l_Position;\r\n"
         "}\r\n";
}

std::string TQuorvelLayeredMaterial::PixelShaderText() {
  // Of the five targets, only o_Position carries data: the interpolated clip xyz and the
  // fragment's depth. Albedo, alpha, normals and emissive are written as zero.
  return "#version 430\r\n\r\n\r\n"
         "in vec4 v_WorldProjViewVertPos;\r\n"
         "layout(location = 0) out vec4 o_Albedo;\r\n"
         "layout(location = 1) out float o_Alpha;\r\n"
         "layout(location = 2) out vec4 o_Position;\r\n"
         "layout(location = 3) out vec3 o_Normals;\r\n"
         "layout(location = 4) out vec3 o_Emissive;\r\n"
         "\r\n"
         "void main() {\r\n"
         "  o_Albedo = vec4(0.0);\r\n"
         "  o_Alpha = 0.0;\r\n"
         "  o_Position = vec4(v_WorldProjViewVertPos.xyz, gl_FragCoord.z);\r\n"
         "  o_Normals = vec3(0.0);\r\n"
         "  o_Emissive = vec3(0.0);\r\n"
         "}\r\n";
}

std::string TQuorvelLayeredMaterial::ShaderName(TContextShaderKind AKind) const {
  // The address keeps the names apart among live materials; for example, a material at address
  // 4096 names its pair "Layered-4096.fvs" and "Layered-4096.fps".
  return "Layered-" + std::to_string(reinterpret_cast<uintptr_t>(this)) +
         (AKind == TContextShaderKind::VertexShader ? ".fvs" : ".fps");
}

void TQuorvelLayeredMaterial::DoInitialize() {
  // Both texts are registered as GLSL under this material's names; only the vertex source declares
  // a variable, the matrix MVPMatrix.
  FVertexShader = TShaderManager::RegisterShaderFromData(
      ShaderName(TContextShaderKind::VertexShader), TContextShaderKind::VertexShader, "",
      {TContextShaderSource(TContextShaderArch::GLSL, TContextShaderSource::CodeFromText(VertexShaderText()),
                            {{"MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4}})});
  FPixelShader = TShaderManager::RegisterShaderFromData(
      ShaderName(TContextShaderKind::PixelShader), TContextShaderKind::PixelShader, "",
      {TContextShaderSource(TContextShaderArch::GLSL, TContextShaderSource::CodeFromText(PixelShaderText()))});
}

void TQuorvelLayeredMaterial::BeforeDestruction() {
  // A later material at this address takes over the names: they go now. The program of the
  // pair is shared by every layered material (their texts are equal) and goes with the last.
  FVertexShader = nullptr;
  FPixelShader = nullptr;
  // The names are rebuilt from this, still the same address, so they match those registered in
  // DoInitialize.
  TShaderManager::UnregisterShader(ShaderName(TContextShaderKind::VertexShader));
  TShaderManager::UnregisterShader(ShaderName(TContextShaderKind::PixelShader));
  // The base teardown runs last, after this material's shaders are gone.
  TCustomMaterial::BeforeDestruction();
}

// Unlike GetMaterialItem, this reads FSource without a check, so a source must be set.
int32_t TQuorvelLayeredMaterial::GetMaterialsCount() const { return FSource->GetMaterials()->GetCount(); }

TQuorvelLayeredMaterialItem* TQuorvelLayeredMaterial::GetMaterialItem(TContext3D*, int32_t AIndex) const {
  TQuorvelLayeredMaterialCollection* materials = FSource ? FSource->GetMaterials() : nullptr;
  // With 3 layers, an index of -1 or 3 gives nullptr, as does a missing source; the context
  // argument is not used.
  if (!materials || AIndex < 0 || AIndex >= materials->GetCount()) return nullptr;
  return materials->Items(AIndex);
}

void TQuorvelLayeredMaterial::DoApply(TContext3D* AContext) {
  TCustomMaterial::DoApply(AContext);
  auto* context = quorvel::As<TQuorvelContext>(AContext);
  // Any other context class raises here, after the base apply has already run.
  if (!context) throw EInvalidCast("Invalid class typecast");
  context->SetCurrentLayeredMaterial(this);
}

void TQuorvelLayeredMaterial::DoReset(TContext3D* AContext) {
  TCustomMaterial::DoReset(AContext);
  auto* context = quorvel::As<TQuorvelContext>(AContext);
  // Clears the mark only when it is this material, so the reset does not undo another material's
  // apply. Any other context class is passed over without raising.
  if (context && context->GetCurrentLayeredMaterial() == this) context->SetCurrentLayeredMaterial(nullptr);
}

// ---- TQuorvelLayeredMaterialSource ----

TQuorvelLayeredMaterialSource::TQuorvelLayeredMaterialSource(TComponent* AOwner)
    : TMaterialSource(AOwner), FMaterials(New<TQuorvelLayeredMaterialCollection>(this)) {}

TQuorvelLayeredMaterialSource::~TQuorvelLayeredMaterialSource() {
  // The layer sources hold this source among their free-notifications; the items go with it.
  for (TCollectionItem* item : FMaterials->ItemList())
    if (TMaterialSource* layer = item->As<TQuorvelLayeredMaterialItem>()->GetMaterial())
      layer->RemoveFreeNotification(this);
  // The loop above reads the items, so the collection is freed only after it.
  Free(FMaterials);
}

// The given collection's items are copied into the owned one; Value itself is not kept.
void TQuorvelLayeredMaterialSource::SetMaterials(TQuorvelLayeredMaterialCollection* Value) { FMaterials->Assign(Value); }

TQuorvelLayeredMaterialItem* TQuorvelLayeredMaterialSource::AddLayer(const std::string& AName,
                                                                     TMaterialSource* AMaterial) {
  auto* item = FMaterials->AddItem<TQuorvelLayeredMaterialItem>();
  if (!item) return nullptr;  // a handler of its adding freed it
  // SetMaterial then registers the layer source to notify the collection's owner of its removal.
  item->SetDisplayName(AName);
  item->SetMaterial(AMaterial);
  return item;
}

// Each call makes a new layered material tied to this source.
TMaterial* TQuorvelLayeredMaterialSource::CreateMaterial() { return New<TQuorvelLayeredMaterial>(this); }

void TQuorvelLayeredMaterialSource::Notification(TComponent* AComponent, TOperation Operation) {
  TMaterialSource::Notification(AComponent, Operation);
  // The base handles the notification first; only removals are passed on to the layers.
  if (Operation == opRemove) FMaterials->Notification(AComponent, Operation);
}

namespace {
// Registers the source class for streaming under the unit name.
const TUnitRegistration MaterialLayeredUnit{
    StreamedClassUnit("Quorvel.Material.Layered", &TQuorvelLayeredMaterialSource::StaticClass)};
}  // namespace

}  // namespace quorvel
