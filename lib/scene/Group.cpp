/*
 * Publishes a group's descriptive metadata (author, timestamp, version, licence, link,
 * description) as properties and as registered fields, moves it to and from a group definition
 * after the transform's own load and store, and registers the class through a unit that lists the
 * transform unit as its dependency.
 */
#include "lib/scene/Group.h"

#include "framework/rtl/Units.h"

#include "lib/defs/DefTypesTransform.h"
#include "lib/defs/DefWriteRoute.h"

namespace quorvel {

FW_CLASS_IMPL(TQuorvelGroup, "Quorvel.Group")
void TQuorvelGroup::Register(ClassBuilder<TQuorvelGroup>& b) {
  // The Prop entries are what forms read and write; the Field entries are what the duplicator
  // walks, so a copied group brings its metadata along.
  b.Prop("Author", &Self::GetAuthor, &Self::SetAuthor)
      .Prop("Timestamp", &Self::GetTimestamp, &Self::SetTimestamp)
      .Prop("Version", &Self::GetVersion, &Self::SetVersion)
      .Prop("License", &Self::GetLicense, &Self::SetLicense)
      .Prop("Link", &Self::GetLink, &Self::SetLink)
      .Prop("Descr", &Self::GetDescr, &Self::SetDescr)
      .PropField("OnPrefabLoaded", &Self::OnPrefabLoaded)
      .PropField("OnPrefabStored", &Self::OnPrefabStored)
      .Field("FAuthor", &Self::FAuthor)
      .Field("FTimestamp", &Self::FTimestamp)
      .Field("FVersion", &Self::FVersion)
      .Field("FLicense", &Self::FLicense)
      .Field("FLink", &Self::FLink)
      .Field("FDescr", &Self::FDescr)
      .Field("OnPrefabLoaded", &Self::OnPrefabLoaded)
      .Field("OnPrefabStored", &Self::OnPrefabStored);
}

// The timestamp is published as text in this fixed format, and SetTimestamp parses it back.
std::string TQuorvelGroup::GetTimestamp() const { return FormatDateTime("yyyy-mm-dd hh:nn:ss", FTimestamp); }

void TQuorvelGroup::SetTimestamp(const std::string& V) {
  TDateTime dt;
  // Text that fails to parse does not keep the old value: it resets the timestamp to TDateTime(0).
  FTimestamp = TryStrToDateTime(V, dt) ? dt : TDateTime(0);
}

// The transform part loads first; the metadata is read only from a TGroupDef, and any other kind
// of definition leaves it as it was.
void TQuorvelGroup::LoadFromDefinition(TCustomDef* ADef) {
  TQuorvelTransform::LoadFromDefinition(ADef);
  if (auto* g = dynamic_cast<TGroupDef*>(ADef)) {
    FAuthor = g->GetAuthor();
    FTimestamp = g->GetTimestamp();
    FVersion = g->GetVersion();
    FLicense = g->GetLicense();
    FLink = g->GetLink();
    FDescr = g->GetDescr();
  }
}

void TQuorvelGroup::StoreToDefinition(TCustomDef* ADef) {
  // ADef is replaced by what DefinitionToWrite returns before anything is written, so the
  // transform part and the metadata both land in that one definition.
  ADef = DefinitionToWrite(this, ADef);
  TQuorvelTransform::StoreToDefinition(ADef);
  if (auto* g = dynamic_cast<TGroupDef*>(ADef)) {
    g->SetAuthor(FAuthor);
    g->SetTimestamp(FTimestamp);
    g->SetVersion(FVersion);
    g->SetLicense(FLicense);
    g->SetLink(FLink);
    g->SetDescr(FDescr);
  }
}


namespace {

void InitGroupUnit() {
  RegisterClasses({TQuorvelGroup::StaticClass()});
}

void FinGroupUnit() { UnRegisterClasses({TQuorvelGroup::StaticClass()}); }

const TUnitRegistration GroupUnit{{"Quorvel.Group", {"Quorvel.Transform"}, &InitGroupUnit, &FinGroupUnit}};

}  // namespace

}  // namespace quorvel
