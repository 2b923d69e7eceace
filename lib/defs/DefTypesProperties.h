#pragma once
// Unit Quorvel.DefTypes, loose data: property bags (TProperties), metadata tags (TMetaDef,
// TModelMetaDef), behaviours (TBehaviourDef, TMaterialBehaviourDef) and extensions
// (TExtensionDef, TExtensionDefList).
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/math/AlphaColor.h"
#include "framework/math/Point3D.h"
#include "framework/rtl/Containers.h"
#include "framework/rtl/Enum.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Value.h"
#include "framework/rtl/Watched.h"
#include "lib/defs/DefTypesBase.h"

namespace quorvel {

// A property entry of a kind its property cannot take ("Opacity" holding a string): an
// invalid cast, with a message that names the property.
QUORVEL_EXCEPTION(EPropertyValueError, EInvalidCast);

// Name -> value, case-sensitive; enumerates in insertion order. Stored as a "Properties"
// array of {"Name", "Value"} objects.
class TProperties : public TDictionary<std::string, TValue> {
public:
  TProperties() = default;

  // Typed reads of one entry: false, and AValue untouched, when the key is absent. JSON keeps
  // no type, so a number reads as the property's type in whatever form its file wrote it (1,
  // 1.0, 1e0, -0); an integer or an enumeration takes a fraction-less number only, an
  // enumeration also its name. Anything else raises EPropertyValueError naming the key.
  bool ReadBoolean(const std::string& AKey, bool& AValue) const;
  bool ReadInteger(const std::string& AKey, int32_t& AValue) const;
  bool ReadSingle(const std::string& AKey, float& AValue) const;
  bool ReadString(const std::string& AKey, std::string& AValue) const;
  bool ReadPoint3D(const std::string& AKey, TPoint3D& AValue) const;
  bool ReadVector3D(const std::string& AKey, TVector3D& AValue) const;
  bool ReadAlphaColorF(const std::string& AKey, TAlphaColorF& AValue) const;
  template <class E>
    requires HasEnumNames<E>
  bool ReadEnum(const std::string& AKey, E& AValue) const {
    int64_t ordinal;
    if (!ReadOrdinal(AKey, *EnumInfoOf<E>(), ordinal)) return false;
    AValue = static_cast<E>(ordinal);
    return true;
  }

  int64_t GetSize() const;
  // Appends "Properties" (an array, possibly empty) to AJSON.
  void ToJSON(TJSONObject* AJSON) const;
  // Replaces the entries with those of AValue's first "Properties" array. Malformed elements
  // are skipped; a repeated name raises EDuplicateKey (the entries before it stay).
  void FromJSON(const TJSONObject* AValue);

private:
  bool ReadOrdinal(const std::string& AKey, const TEnumInfo& AEnum, int64_t& AValue) const;
};

// Tags: name -> string, integer, float or Boolean; each tag is a plain pair of the JSON object.
class TMetaDef : public TCustomDef {
  QUORVEL_DEF_CLASS(TMetaDef, TCustomDef)

public:
  using TTags = TDictionary<std::string, TValue>;

  TMetaDef();
  ~TMetaDef() override;

  TJSONObject* ToJSON() const override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

  void Clear();
  // The tag's value; the empty value when there is none.
  TValue GetTag(const std::string& AIndex) const;
  // Adds or replaces; raises "TMetaDef.SetTag(): invalid meta tag type - only string, int,
  // float and bool allowed" for any other kind of value, and EArgumentException for the names
  // "Type" and "Id" (the pairs every definition writes first: a tag of that name would write a
  // second pair of the same name). Reading skips pairs of those names.
  void SetTag(const std::string& AIndex, const TValue& AValue);

  std::string GetTagAsString(const std::string& AIndex) const;
  void SetTagAsString(const std::string& AIndex, const std::string& AValue);
  int64_t GetTagAsInt(const std::string& AIndex) const;
  void SetTagAsInt(const std::string& AIndex, int64_t AValue);
  double GetTagAsFloat(const std::string& AIndex) const;
  void SetTagAsFloat(const std::string& AIndex, double AValue);
  bool GetTagAsBool(const std::string& AIndex) const;
  void SetTagAsBool(const std::string& AIndex, bool AValue);

  const TTags& Tags() const { return *FTags; }

private:
  TTags* FTags;
};

// The model's metadata.
class TModelMetaDef : public TMetaDef {
  QUORVEL_DEF_CLASS(TModelMetaDef, TMetaDef)

public:
  std::string GetTitle() const { return GetTagAsString("Title"); }
  void SetTitle(const std::string& AValue) { SetTagAsString("Title", AValue); }
  std::string GetDescr() const { return GetTagAsString("Descr"); }
  void SetDescr(const std::string& AValue) { SetTagAsString("Descr", AValue); }
  std::string GetAuthor() const { return GetTagAsString("Author"); }
  void SetAuthor(const std::string& AValue) { SetTagAsString("Author", AValue); }
  std::string GetLicense() const { return GetTagAsString("License"); }
  void SetLicense(const std::string& AValue) { SetTagAsString("License", AValue); }
  int64_t GetPolygons() const { return GetTagAsInt("Polygons"); }
  void SetPolygons(int64_t AValue) { SetTagAsInt("Polygons", AValue); }
  int64_t GetVertices() const { return GetTagAsInt("Vertices"); }
  void SetVertices(int64_t AValue) { SetTagAsInt("Vertices", AValue); }
  bool GetMobileSuitable() const { return GetTagAsBool("MobileSuitable"); }
  void SetMobileSuitable(bool AValue) { SetTagAsBool("MobileSuitable", AValue); }
};

// A behaviour class to instantiate (PrefabClass) with its properties. Id: a new GUID text.
class TBehaviourDef : public TCustomDef {
  QUORVEL_DEF_CLASS(TBehaviourDef, TCustomDef)

public:
  TBehaviourDef();
  ~TBehaviourDef() override;

  int64_t GetSize() const override;
  TJSONObject* ToJSON() const override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

  const std::string& GetPrefabClass() const { return FPrefabClass; }
  void SetPrefabClass(std::string AValue) { FPrefabClass = std::move(AValue); }
  TProperties* GetProperties() const { return FProperties; }

private:
  friend class TModelDef;

  std::string FPrefabClass;
  TProperties* FProperties;
  // The behaviour a move between models copied this one from, and whether a move brought it.
  TWatched<TBehaviourDef> FCopyOf;
  bool FBroughtByMove = false;
};

// The behaviour kind materials refer to.
class TMaterialBehaviourDef : public TBehaviourDef {
  QUORVEL_DEF_CLASS(TMaterialBehaviourDef, TBehaviourDef)
};

// A named bag of properties attached to materials and textures.
class TExtensionDef : public TCustomDef {
  QUORVEL_DEF_CLASS(TExtensionDef, TCustomDef)

public:
  TExtensionDef();
  ~TExtensionDef() override;

  int64_t GetSize() const override;
  TJSONObject* ToJSON() const override;
  void FromJSON(TModelDef* AModel, const TJSONObject* AValue) override;

  TProperties* GetProperties() const { return FProperties; }

private:
  TProperties* FProperties;
};

// Owning list of extensions.
class TExtensionDefList : public TObjectList<TExtensionDef> {
public:
  TExtensionDefList() : TObjectList<TExtensionDef>(true) {}
  // The first extension whose Id equals AId exactly; nullptr otherwise.
  TExtensionDef* FindExtensionById(std::string_view AId) const;
};

}  // namespace quorvel
