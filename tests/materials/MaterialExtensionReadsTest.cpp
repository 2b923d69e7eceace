// A material definition's extension properties as a hand-written model file holds them: a
// number reads as its property's type whatever form it was written in, and a value of the
// wrong kind raises an error that names the property.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "framework/rtl/Object.h"
#include "lib/context/MaterialTypes.h"
#include "lib/defs/DefTypesMaterial.h"
#include "lib/defs/DefTypesModel.h"
#include "lib/defs/DefTypesProperties.h"
#include "lib/materials/MaterialPOM.h"
#include "tests/defs/DefTypesTestUtil.h"

namespace quorvel {
namespace {

// Each case gives an extension, one property in it, the JSON text for its value, whether reading
// must raise, and a check on the value read.
TEST(MaterialExtensionReads, NumbersInAnyFormReadAsTheirPropertyAndWrongKindsNameTheProperty) {
  const struct {
    const char* Extension;
    const char* Property;
    const char* Written;  // the JSON value as a file holds it
    bool Raises;
    // Null for raising cases; it is called only when the load succeeds.
    std::function<bool(TQuorvelPOMMaterialSource*)> Read;
  } cases[] = {
      {"ParallaxOcclusionMapping", "ParallaxLevels", "4", false, [](auto* s) { return s->GetParallaxLevels() == 4; }},
      {"ParallaxOcclusionMapping", "ParallaxLevels", "4.0", false, [](auto* s) { return s->GetParallaxLevels() == 4; }},
      {"ParallaxOcclusionMapping", "ParallaxLevels", "4e0", false, [](auto* s) { return s->GetParallaxLevels() == 4; }},
      {"ParallaxOcclusionMapping", "ParallaxLevels", "4.5", true, nullptr},
      {"ParallaxOcclusionMapping", "ParallaxLevels", "\"four\"", true, nullptr},
      {"Shading", "ShadowMethod", "1", false,
       [](auto* s) { return s->GetShadowMethod() == TQuorvelShadowMethod::VarianceShadowMapping; }},
      {"Shading", "ShadowMethod", "1.0", false,
       [](auto* s) { return s->GetShadowMethod() == TQuorvelShadowMethod::VarianceShadowMapping; }},
      {"Shading", "ShadowMethod", "1e0", false,
       [](auto* s) { return s->GetShadowMethod() == TQuorvelShadowMethod::VarianceShadowMapping; }},
      {"Shading", "ShadowMethod", "\"VarianceShadowMapping\"", false,
       [](auto* s) { return s->GetShadowMethod() == TQuorvelShadowMethod::VarianceShadowMapping; }},
      {"Shading", "ShadowMethod", "7", true, nullptr},
      {"Shading", "ShadowMethod", "true", true, nullptr},
      {"Shading", "ShadingIntensity", "2", false, [](auto* s) { return s->GetShadingIntensity() == 2.0f; }},
      {"Shading", "ShadingIntensity", "2.0", false, [](auto* s) { return s->GetShadingIntensity() == 2.0f; }},
      {"Shading", "ShadingIntensity", "-0", false, [](auto* s) { return s->GetShadingIntensity() == 0.0f; }},
      {"Shading", "ShadingIntensity", "\"bright\"", true, nullptr},
  };
  // Each case builds its own model, material and source, so a failed case leaves nothing behind
  // for the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Property) + " = " + c.Written);
    TOwned<TModelDef> model(New<TModelDef>(nullptr, nullptr));
    auto* material = New<TMaterialDef>(model.get(), "M");
    // For ParallaxLevels written as 4.0 the parsed text is
    // {"Properties":[{"Name":"ParallaxLevels","Value":4.0}]}; the written value goes in unquoted,
    // so quoted cases arrive as JSON strings.
    material->AddExtension(c.Extension)
        ->GetProperties()
        ->FromJSON(test::ParseObject(std::string(R"({"Properties":[{"Name":")") + c.Property + R"(","Value":)" +
                                     c.Written + "}]}")
                       .get());
    // The POM source is used because it reads both the ParallaxOcclusionMapping and the Shading
    // extensions.
    TOwned<TQuorvelPOMMaterialSource> source(New<TQuorvelPOMMaterialSource>(nullptr));
    // A raising case must throw EPropertyValueError whose message contains the property name; any
    // other exception type escapes the catch and fails the test.
    if (c.Raises) {
      try {
        source->LoadFromDefinition(material);
        ADD_FAILURE() << "read without an error";
      } catch (const EPropertyValueError& e) {
        EXPECT_NE(e.Message().find(c.Property), std::string::npos) << e.Message();
      }
    } else {
      // A throw here fails the test, since the case must read without error.
      source->LoadFromDefinition(material);
      EXPECT_TRUE(c.Read(source.get()));
    }
  }
}

}  // namespace
}  // namespace quorvel
