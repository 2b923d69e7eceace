/*
 * Extends the framework light with ambient and specular colours, intensity, three attenuation
 * terms and four scattering values, clamping them in their setters. It publishes these values,
 * streams the colours as float colours and moves everything to and from a TLightDef. It also hands
 * them to shaders through GetLightDescriptionEx. A light either points FDef at a definition handed
 * to it by LoadFromDefinition or, when none exists at AfterConstruction, creates and owns one in
 * FSelfDef; the destructor and DoDuplicate both depend on telling these two cases apart.
 */
#include "lib/scene/Light.h"

#include "framework/rtl/Units.h"

#include <algorithm>

#include "framework/classes/Filer.h"
#include "framework/gui3d/Context3D.h"
#include "framework/rtl/Finally.h"
#include "lib/defs/DefTypesLights.h"
#include "lib/defs/DefTypesProperties.h"
#include "lib/scene/ControlComponents.h"
#include "lib/scene/Transform.h"
#include "lib/utils/UtilsMath.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelLight, "Quorvel.Light")
void TQuorvelLight::Register(ClassBuilder<TQuorvelLight>& b) {
  // FDef and FSelfDef are registered as references; the duplicator shares FDef with the source,
  // and DoDuplicate below repoints a copy of a standalone light at its own definition.
  b.Prop("Ambient", &Self::GetAmbient, &Self::SetAmbient)
      .Prop("Specular", &Self::GetSpecular, &Self::SetSpecular)
      .Prop("Intensity", &Self::GetIntensity, &Self::SetIntensity)
      .Prop("ConstantAttenuation", &Self::GetConstantAttenuation, &Self::SetConstantAttenuation)
      .Prop("LinearAttenuation", &Self::GetLinearAttenuation, &Self::SetLinearAttenuation)
      .Prop("QuadraticAttenuation", &Self::GetQuadraticAttenuation, &Self::SetQuadraticAttenuation)
      .Prop("ScatteringIntensity", &Self::GetScatteringIntensity, &Self::SetScatteringIntensity)
      .Prop("ScatteringExposure", &Self::GetScatteringExposure, &Self::SetScatteringExposure)
      .Prop("ScatteringDecay", &Self::GetScatteringDecay, &Self::SetScatteringDecay)
      .Prop("ScatteringDensity", &Self::GetScatteringDensity, &Self::SetScatteringDensity)
      .Field("FDef", &Self::FDef, Reference)
      .Field("FSelfDef", &Self::FSelfDef, Reference)
      .Field("FAmbient", &Self::FAmbient)
      .Field("FSpecular", &Self::FSpecular)
      .Field("FIntensity", &Self::FIntensity)
      .Field("FConstantAttenuation", &Self::FConstantAttenuation)
      .Field("FLinearAttenuation", &Self::FLinearAttenuation)
      .Field("FQuadraticAttenuation", &Self::FQuadraticAttenuation)
      .Field("FScattering", &Self::FScattering);
}

TQuorvelLight::TQuorvelLight(TComponent* AOwner) : TLight(AOwner) {}

// Only a definition this light created is freed; one set by LoadFromDefinition belongs elsewhere
// and is just dropped.
TQuorvelLight::~TQuorvelLight() {
  FDef = nullptr;
  if (FDefIsStandalone) FreeQuietlyAndNil(FSelfDef, "light definition");
  FSelfDef = nullptr;
}

void TQuorvelLight::DefineProperties(TFiler* Filer) {
  TLight::DefineProperties(Filer);
  // Each colour becomes a filer property with a reader and a writer; the last argument makes it
  // stored only when it differs from its default, so an Ambient of {0,0,0,1} is not written.
  const auto colour = [&](const char* AName, TAlphaColorF (TQuorvelLight::*AGet)() const,
                          void (TQuorvelLight::*ASet)(const TAlphaColorF&), const TAlphaColorF& ADefault) {
    Filer->DefineProperty(
        AName,
        [this, AGet, ASet](TReader* r) {
          // The reader fills a copy of the current colour and applies it through the setter, not
          // the field directly.
          TAlphaColorF value = (this->*AGet)();
          ReadAlphaColorFField(this, value, r);
          (this->*ASet)(value);
        },
        [this, AGet](TWriter* w) { WriteAlphaColorFField(this, (this->*AGet)(), w); }, !((this->*AGet)() == ADefault));
  };
  colour("Ambient", &TQuorvelLight::GetAmbient, &TQuorvelLight::SetAmbient, TAlphaColorF{0, 0, 0, 1});
  colour("Specular", &TQuorvelLight::GetSpecular, &TQuorvelLight::SetSpecular, TAlphaColorF{1, 1, 1, 1});
}

// FDef is still null here unless something set it during construction; only then does the light
// create a definition of its own.
void TQuorvelLight::AfterConstruction() {
  TLight::AfterConstruction();
  // A light inside a mesh's model gets a definition of that model with the mesh objects;
  // every other light owns a definition of its own.
  if (FDef == nullptr) {
    FSelfDef = New<TLightDef>(nullptr);
    FDefIsStandalone = true;
    FDef = FSelfDef;
  }
  FAmbient = {0, 0, 0, 1};
  FSpecular = {1, 1, 1, 1};
  FIntensity = 1;
  FConstantAttenuation = 1;
  FLinearAttenuation = 0;
  FQuadraticAttenuation = 0;
  // X, Y, Z and W are intensity, exposure, decay and density, in the order StoreToDefinition
  // writes them; each default lies inside its setter's range.
  FScattering = {0.1f, 0.0034f, 1, 0.84f};
}

// FDef now points at ADef, which the light does not own. FSelfDef is kept for the destructor, and
// a name is taken from the definition only when the light has none. Values pass through the
// clamping setters, so an intensity of 12 in a file loads as 10.
void TQuorvelLight::LoadFromDefinition(TLightDef* ADef) {
  FDef = ADef;
  if (GetName().empty()) SetName(ADef->GetQualifiedComponentName());
  SetLightType(ADef->GetLightType());
  SetColor(ADef->GetDiffuse().ToAlphaColor());
  SetAmbient(ADef->GetAmbient());
  SetSpecular(ADef->GetSpecular());
  SetIntensity(ADef->GetIntensity());
  SetConstantAttenuation(ADef->GetConstantAttenuation());
  SetLinearAttenuation(ADef->GetLinearAttenuation());
  SetQuadraticAttenuation(ADef->GetQuadraticAttenuation());
  SetScattering(0, ADef->GetScatteringIntensity());
  SetScattering(1, ADef->GetScatteringExposure());
  SetScattering(2, ADef->GetScatteringDecay());
  SetScattering(3, ADef->GetScatteringDensity());
  // Position comes from the translation part of the definition's matrix.
  GetPosition()->SetPoint(ExtractTranslation(ADef->GetTransform()));
  // Stored files hold the direction vector here, read as angles in degrees: kept as it is.
  GetRotationAngle()->SetPoint(ADef->GetDirection());
  // A light kept by its model gives its angles beside its matrix, which holds the turn as it
  // was made (in steps no three angles rebuild). Files without them read as they always did.
  TPoint3D angles, center;
  // Only definitions whose properties carry RotationAngle take this path; the matrix then decides
  // turn, place and local matrix.
  if (const TProperties* props = ADef->GetProperties(); props && props->ReadPoint3D("RotationAngle", angles)) {
    // A turn about a centre moves the matrix's place: the light's own is what is left of it.
    const bool centred = props->ReadPoint3D("RotationCenter", center);
    if (centred) GetRotationCenter()->SetPointNoChange(center);
    TakeTurnOfMatrix(this, ADef->GetTransform(), GetScale()->GetPoint(), angles);
    if (centred) TakePlaceOfMatrix(this, ADef->GetTransform());
    RebuildLocalMatrixKeeping(this, ADef->GetTransform());
  }
}

// With no definition, nothing is written.
void TQuorvelLight::StoreToDefinition(TLightDef* ADef) {
  if (!ADef) return;
  ADef->SetTransform(GetLocalMatrix());
  const TPoint3D angles = GetRotationAngle()->GetPoint();
  // A reader that knows only Direction takes it as these angles, as it always did.
  ADef->SetDirection(angles);
  if (TProperties* props = ADef->GetProperties()) {
    // Angles and centre are written beside the matrix so that LoadFromDefinition can rebuild the
    // turn on reading.
    props->AddOrSetValue("RotationAngle", TValue(angles));
    props->AddOrSetValue("RotationCenter", TValue(GetRotationCenter()->GetPoint()));
  }
  ADef->SetLightType(GetLightType());
  // Diffuse comes from the base light's Color, converted to a float colour.
  ADef->SetDiffuse(TAlphaColorF::Create(GetColor()));
  ADef->SetAmbient(FAmbient);
  ADef->SetSpecular(FSpecular);
  ADef->SetIntensity(FIntensity);
  ADef->SetConstantAttenuation(FConstantAttenuation);
  ADef->SetLinearAttenuation(FLinearAttenuation);
  ADef->SetQuadraticAttenuation(FQuadraticAttenuation);
  ADef->SetScatteringIntensity(FScattering.X);
  ADef->SetScatteringExposure(FScattering.Y);
  ADef->SetScatteringDecay(FScattering.Z);
  ADef->SetScatteringDensity(FScattering.W);
}

// A light that was using a model's definition keeps the shared FDef it was given.
void TQuorvelLight::DoDuplicate(TComponent* ASource, TQuorvelDuplicator*) {
  // The copied link would outlive the source, which frees its own definition.
  auto* source = dynamic_cast<TQuorvelLight*>(ASource);
  if (source && source->FDef == source->FSelfDef) FDef = FSelfDef;
}

// The value is held in 0 to 10: -1 becomes 0 and 12 becomes 10.
void TQuorvelLight::SetIntensity(float Value) { FIntensity = std::min(10.0f, std::max(0.0f, Value)); }

// Indices 0 to 3 read X to W; any other index reads 0.
float TQuorvelLight::GetScattering(int32_t AIndex) const {
  switch (AIndex) {
    case 0: return FScattering.X;
    case 1: return FScattering.Y;
    case 2: return FScattering.Z;
    case 3: return FScattering.W;
    default: return 0;
  }
}

// The ranges are: intensity 0 to 10, exposure 0 to 1, decay 0 to 2, density 0 to 10.
// SetScattering(1, 1.5) stores 1, and any other index is ignored.
void TQuorvelLight::SetScattering(int32_t AIndex, float AValue) {
  auto clamp = [&](float hi) { return std::min(hi, std::max(0.0f, AValue)); };
  switch (AIndex) {
    case 0: FScattering.X = clamp(10); break;
    case 1: FScattering.Y = clamp(1); break;
    case 2: FScattering.Z = clamp(2); break;
    case 3: FScattering.W = clamp(10); break;
    default: break;
  }
}

// The base light's description is widened, then this light's own values are laid over it.
TQuorvelShaderLight TQuorvelLight::GetLightDescriptionEx() const {
  TQuorvelShaderLight l = TQuorvelShaderLight::Create(GetLightDescription());
  l.Ambient = FAmbient;
  l.Specular = FSpecular;
  l.Scattering = FScattering;
  l.ConstantAttenuation = FConstantAttenuation;
  l.LinearAttenuation = FLinearAttenuation;
  l.QuadraticAttenuation = FQuadraticAttenuation;
  l.Intensity = FIntensity;
  return l;
}

// Rendering is skipped while there is no valid context.
void TQuorvelLight::Render() {
  TContext3D* ctx = GetContext();
  if (ctx && ctx->Valid()) TLight::Render();
}


namespace {

void InitLightUnit() {
  RegisterClasses({TQuorvelLight::StaticClass()});
}

void FinLightUnit() { UnRegisterClasses({TQuorvelLight::StaticClass()}); }

// The unit lists no dependencies.
const TUnitRegistration LightUnit{{"Quorvel.Light", {}, &InitLightUnit, &FinLightUnit}};

}  // namespace

}  // namespace quorvel
