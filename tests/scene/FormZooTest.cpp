// A zoo of everything a form can hold. The component classes are found from the class list
// of the engine's and the framework's sources (not from the streaming registry), so that a
// class no unit registers fails here. Each streamable class goes into a form twice in each
// container that takes it, with its published properties changed and items in its
// collections; the form is written, read in a fresh process and compared by text, by values
// and by the frame. Each class that can be copied is copied, drawn, its original freed, and
// drawn again.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/classes/Collection.h"
#include "framework/classes/FormText.h"
#include "framework/classes/FwObject.h"
#include "framework/classes/StoredProperties.h"
#include "framework/gui/Control.h"
#include "framework/gui/Dialogs.h"
#include "framework/gui/Form.h"
#include "framework/gui3d/Control3D.h"
#include "framework/gui3d/Dummy.h"
#include "framework/gui3d/Material.h"
#include "framework/gui3d/MeshData.h"
#include "framework/gui3d/VertexBuffer.h"
#include "framework/math/Position3D.h"
#include "framework/rtl/Enum.h"
#include "framework/rtl/StringList.h"
#include "framework/rtl/SysUtils.h"
#include "lib/materials/MaterialBlinn.h"
#include "lib/passes/Renderer.h"
#include "lib/scene/Cube.h"
#include "lib/scene/Group.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/scene/Mesh.h"
#include "lib/scene/Model.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ChildRun.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WindowWatch.h"

namespace quorvel {
namespace form_zoo {
namespace {

using testkit::NearColor;
using testkit::PixelOf;
using testkit::ReadFile;

// Component classes that are never in a form, each with its reason. A listed class that the
// sources no longer define fails the test: the table stays exact.
const std::map<std::string, const char*> kNotInZoo = {
    // Bases: what a form holds is always one of their descendants.
    {"TComponent", "abstract base of every component"},
    {"TFwObject", "abstract base of the framework's objects"},
    {"TControl", "base of the 2D controls"},
    {"TControl3D", "base of the 3D controls"},
    {"TTextControl", "base of the 2D text controls"},
    {"TMaterialSource", "abstract base of the material sources"},
    {"TQuorvelControl", "base of the engine's scene objects"},
    {"TQuorvelRenderPassController", "base of the render passes"},
    {"TQuorvelRenderPassMaterialSource", "base of the render passes' own material sources"},
    {"TCustomPropertyAnimation", "base of the property animations"},
    {"TAnimation", "base of the framework's animations"},
    {"TPropertyKeyAnimation", "base of the key animations"},
    // Roots: a form holds components, it is not held.
    {"TForm", "the root a form text describes"},
    {"TApplication", "one per program, made by it"},
    {"TLoadOptionsForm", "a dialogue form the model loader shows"},
    {"TLoggingForm", "a diagnostics form the engine shows"},
    {"TProgressForm", "the loader's progress window"},
    {"TQuorvelMaterialBehaviour", "abstract base of a program's behaviours (registered so that they stream)"},
    {"TQuorvelRenderPassGlobalIllum", "base of the renderer's own global-illumination pass"},
    {"TQuorvelRenderPassVoxelize", "base of the renderer's own voxelizing pass"},
    // Parts that their owners make for themselves and never stream.
    {"TComboListPopup", "the drop-down a combo box makes for itself"},
    {"TQuorvelAnimationManager", "made by a model for itself (its constructor takes a mesh as owner)"},
    {"TAnimationCaching", "a baker made at run time from a model definition (its constructor takes it)"},
    {"TImageList", "publishes nothing: the framework's 2D controls keep their images themselves"},
    {"TQuorvelSkyBoxMaterialSource", "made by its skybox"},
    // The viewport's renderer makes these passes itself; the viewport's switches (FXAA,
    // EmissiveBlur, GlobalIllumDetail, ...) stream instead.
    {"TQuorvelRenderPassDeferredComposite", "made by the viewport's renderer"},
    {"TQuorvelRenderPassEmbeddedGlobalIllum", "made by the viewport's renderer"},
    {"TQuorvelRenderPassEmbeddedVoxelize", "made by the viewport's renderer"},
    {"TQuorvelRenderPassEmissiveBlur", "made by the viewport's renderer"},
    {"TQuorvelRenderPassFXAA", "made by the viewport's renderer"},
    {"TQuorvelRenderPassGlobalIllumBlur", "made by the viewport's renderer"},
    // A pass's own material source, made by its pass.
    {"TBlurMaterialSource", "made by its blur pass"},
    {"TCustomDepthMaterialSource", "made by its depth pass"},
    {"TDeferredCompositeMaterialSource", "made by its composite pass"},
    {"TEmissiveBlurMaterialSource", "made by its emissive blur pass"},
    {"TFXAAMaterialSource", "made by its FXAA pass"},
    {"TGlobalIllumBlurMaterialSource", "made by its global-illumination blur pass"},
    {"TGlobalIllumMaterialSource", "made by its global-illumination pass"},
    {"TSMStoreDepthMaterialSource", "made by its shadow-map pass"},
    {"TVSMBlurMaterialSource", "made by its variance-shadow blur pass"},
    {"TVSMStoreDepthMaterialSource", "made by its variance-shadow pass"},
    {"TVoxelizeMaterialSource", "made by its voxelizing pass"},
};

// ---- the class list ---------------------------------------------------------------------

struct TDefinedClass {
  std::string Name, Parent, Unit;
};

// Every class the engine's and the framework's sources declare (FW_CLASS and the macros
// built on it) with its unit
// (FW_CLASS_IMPL): the class list, whether or not a unit registers the class. Read once.
const std::map<std::string, TDefinedClass>& DefinedClasses() {
  static const std::map<std::string, TDefinedClass> classes = [] {
    std::map<std::string, TDefinedClass> out;
    const std::filesystem::path root = std::filesystem::path(QUORVEL_TEST_DATA_DIR) / ".." / "..";
    const std::regex declared(
        R"((?:FW_CLASS(?:_META)?|QUORVEL_DEF_CLASS)\(\s*(\w+)\s*,\s*([\w:]+))");
    const std::regex implemented(R"REGEX(FW_CLASS_IMPL(?:_META)?\(\s*(\w+)\s*,\s*"([^"]*)")REGEX");
    for (const char* folder : {"lib", "framework"}) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
          if (line.find("CLASS") == std::string::npos) continue;
          std::smatch m;
          if (std::regex_search(line, m, implemented)) {
            if (m[1] != "Class") out[m[1]].Unit = m[2];
          } else if (std::regex_search(line, m, declared) && m[1] != "Class") {  // not the macro itself
            std::string parent = m[2];
            if (auto colons = parent.rfind("::"); colons != std::string::npos) parent = parent.substr(colons + 2);
            out[m[1]].Name = m[1];
            out[m[1]].Parent = parent;
          }
        }
      }
    }
    return out;
  }();
  return classes;
}

bool IsComponentClass(const std::map<std::string, TDefinedClass>& AClasses, std::string AName) {
  for (int depth = 0; depth < 64; ++depth) {
    if (AName == "TComponent") return true;
    auto it = AClasses.find(AName);
    if (it == AClasses.end()) return false;
    AName = it->second.Parent;
  }
  return false;
}

// The registered classes that the zoo puts into forms.
std::vector<const TClass*> ZooClasses() {
  std::vector<const TClass*> out;
  for (const auto& [name, cls] : DefinedClasses()) {
    if (!IsComponentClass(DefinedClasses(), name) || kNotInZoo.count(name) || cls.Unit.empty()) continue;
    if (const TClass* c = GetClass(cls.Unit + "." + name); c && !c->IsAbstract()) out.push_back(c);
  }
  return out;
}

TEST(FormZoo, EveryComponentClassIsStreamableOrListedWithItsReason) {
  const std::map<std::string, TDefinedClass>& classes = DefinedClasses();
  ASSERT_GT(classes.size(), 200u) << "the class list was not found under " << QUORVEL_TEST_DATA_DIR;
  std::set<std::string> components;
  for (const auto& [name, cls] : classes) {
    if (!IsComponentClass(classes, name)) continue;
    components.insert(name);
    if (kNotInZoo.count(name)) continue;
    const TClass* registered = cls.Unit.empty() ? nullptr : GetClass(cls.Unit + "." + name);
    EXPECT_NE(registered, nullptr) << name << " (unit \"" << cls.Unit
                                   << "\") is a component class that no unit registers for streaming";
    if (!registered) continue;
    EXPECT_FALSE(registered->IsAbstract()) << name << " is registered but cannot be made: list it as a base";
  }
  for (const auto& [name, reason] : kNotInZoo)
    EXPECT_TRUE(components.count(name)) << name << " is listed (" << reason << ") but no longer a component class";
  EXPECT_GT(components.size(), 80u);
}

// ---- values a program gives ---------------------------------------------------------------

// Left as they are: a hidden or disabled object draws nothing, so the frame would show less
// of the zoo; links to files and names that must be unique are set by the zoo itself.
const std::set<std::string> kKept = {"Name",          "Visible",     "Enabled",       "Source",
                                     "PackageName",   "QualifiedName", "ManualRendering", "DesignVisible",
                                     "UsingDesignCamera", "Stored",  "Loop",          "AutoReverse",
                                     "Inverse",       "Trigger",     "TriggerInverse", "Interval"};

std::string Text(const TValue& AValue) {
  if (AValue.IsObject()) return AValue.AsObject() ? AValue.AsObject()->ClassName() : "nil";
  return AValue.ToString();
}

// With AOnly, ChangeAll changes the value numbered AOnly->Index alone (counting from 0 in the
// order met) and adds no items; Met tells how many values there were.
struct TOnly {
  int Index = -1;
  int Met = 0;
};

// Changes every stored, writable value of AObject (and of its sub-objects, points and
// collection items) to one it keeps, and adds two items to each collection that takes items.
// AK makes the values of one object differ from another's.
void ChangeAll(TObject* AObject, int AK, int ADepth = 0, TOnly* AOnly = nullptr) {
  if (!AObject || ADepth > 3) return;
  for (const TPropInfo* prop : AObject->ClassType()->GetProperties()) {
    if (!prop->IsReadable() || kKept.count(prop->Name) || !IsPropertyStored(prop)) continue;
    TValue current;
    try {
      current = prop->GetValue(AObject);
    } catch (const Exception&) {
      continue;
    }
    if (prop->Kind == tkClass) {
      TObject* sub = current.AsObject();
      if (auto* collection = dynamic_cast<TCollection*>(sub)) {
        for (int i = 0; i < 2 && !AOnly; ++i) {
          try {
            ChangeAll(collection->Add(), AK + i + 1, ADepth + 1);
          } catch (const Exception&) {
            break;  // a read-only collection
          }
        }
      } else if (auto* strings = dynamic_cast<TStrings*>(sub)) {
        // Shader texts must stay shaders.
        if (prop->Name.find("Shader") == std::string::npos && (!AOnly || AOnly->Met++ == AOnly->Index)) {
          strings->Add("zoo line " + std::to_string(AK));
          strings->Add("zoo line " + std::to_string(AK + 1));
        }
      } else if (sub && !dynamic_cast<TComponent*>(sub) &&
                 (dynamic_cast<TPersistent*>(sub) || dynamic_cast<TPosition3D*>(sub))) {
        // Points (Position, Scale, RotationAngle, ...) are no persistents but stream as well.
        ChangeAll(sub, AK + 1, ADepth + 1, AOnly);
      }
      continue;
    }
    if (!prop->IsWritable()) continue;
    if (AOnly && AOnly->Met++ != AOnly->Index) continue;
    TValue next;
    switch (prop->Kind) {
      case tkEnumeration:
        if (current.IsBoolean()) {
          next = TValue::From(!current.AsBoolean());
        } else if (const TEnumInfo* info = prop->ValueType ? prop->ValueType->Enum : nullptr) {
          const int64_t span = info->MaxValue() - info->MinValue() + 1;
          if (span < 2) continue;
          next = TValue::FromOrdinal(prop->ValueType,
                                     info->MinValue() + (current.AsOrdinal() - info->MinValue() + 1 + AK % (span - 1)) % span);
        } else {
          continue;
        }
        break;
      case tkInteger:
      case tkInt64:
        if (prop->TypeName == "TAlphaColor")
          next = TValue::FromOrdinal(prop->ValueType, int64_t(0xFF000000u | ((uint32_t(AK) * 0x2F6B1Du + 0x336699u) & 0xFFFFFFu)));
        else
          next = TValue::FromOrdinal(prop->ValueType, current.AsInt64() + 1 + AK % 3);
        break;
      case tkFloat:
        next = TValue::From(current.AsExtended() + 0.25 * (1 + AK % 3));
        if (prop->TypeName == "Single") next = TValue::From(float(next.AsExtended()));
        break;
      case tkString:
        next = TValue::From(current.AsString() + "Zoo" + std::to_string(AK));
        break;
      default:
        continue;
    }
    try {
      prop->SetValue(AObject, next);
      if (Text(prop->GetValue(AObject)) != Text(next)) prop->SetValue(AObject, current);
    } catch (const Exception&) {
      try {
        prop->SetValue(AObject, current);
      } catch (const Exception&) {
      }
    }
  }
}

// Every stored published value of AObject, its sub-objects and collection items, one a line.
void Dump(const TObject* AObject, const std::string& APrefix, std::string& AOut, int ADepth = 0) {
  if (!AObject || ADepth > 4) return;
  for (const TPropInfo* prop : AObject->ClassType()->GetProperties()) {
    if (!prop->IsReadable() || !IsPropertyStored(prop)) continue;
    TValue v;
    try {
      v = prop->GetValue(AObject);
    } catch (const Exception& e) {
      AOut += APrefix + prop->Name + " raises " + e.Message() + "\n";
      continue;
    }
    const std::string path = APrefix + prop->Name;
    if (prop->Kind != tkClass) {
      AOut += path + " = " + v.ToString() + "\n";
      continue;
    }
    TObject* sub = v.AsObject();
    if (auto* component = dynamic_cast<TComponent*>(sub);
        component && !component->GetComponentStyle().Contains(csSubComponent)) {
      AOut += path + " -> " + component->GetName() + "\n";
    } else if (auto* collection = dynamic_cast<TCollection*>(sub)) {
      AOut += path + " items " + std::to_string(collection->Count()) + "\n";
      for (int i = 0; i < collection->Count(); ++i)
        Dump(collection->ItemList()[size_t(i)], path + "[" + std::to_string(i) + "].", AOut, ADepth + 1);
    } else if (auto* strings = dynamic_cast<TStrings*>(sub)) {
      AOut += path + " = '" + strings->GetText() + "'\n";
    } else if (sub) {
      Dump(sub, path + ".", AOut, ADepth + 1);
    }
  }
}

// By owner and name (or class and place, for the parts an owner makes unnamed): reading
// makes the components in the order of the text, which lists them under their parents.
std::string DumpForm(TComponent* AForm) {
  std::map<std::string, std::string> byPath;
  std::function<void(TComponent*, const std::string&)> walk = [&](TComponent* c, const std::string& APath) {
    std::string& out = byPath[APath];
    out += "object " + APath + ": " + c->ClassName() + "\n";
    Dump(c, "  ", out);
    std::map<std::string, int> unnamed;
    for (TComponent* owned : c->ComponentList()) {
      // What is never stored (made again by its owner) is not read back either.
      if (auto* object = dynamic_cast<TFwObject*>(owned); object && !object->GetStored()) continue;
      const std::string name =
          owned->GetName().empty() ? owned->ClassName() + "#" + std::to_string(unnamed[owned->ClassName()]++) : owned->GetName();
      walk(owned, APath + "/" + name);
    }
  };
  walk(AForm, AForm->GetName());
  std::string out;
  for (const auto& [path, text] : byPath) out += text;
  return out;
}

// ---- the zoo form --------------------------------------------------------------------------

constexpr int32_t kW = 64, kH = 48;

// The viewport the zoo's frame is taken from, and the containers a 3D object goes into.
struct TZoo {
  TOwned<TForm> Form;
  TQuorvelViewport* Host = nullptr;
  std::vector<std::pair<std::string, TFwObject*>> Containers;
  TMaterialSource* Paint = nullptr;
};

std::string Bare(const TClass* AClass) { return AClass->ClassName().substr(1); }

// The form, its host viewport and the containers; with APopulate, every zoo class twice in
// each container that takes it.
void MakeZoo(TZoo& Z, bool APopulate = true) {
  Z.Form.reset(New<TForm>(nullptr));
  Z.Form->SetName("ZooForm");
  Z.Form->SetClientWidth(kW);
  Z.Form->SetClientHeight(kH);
  Z.Form->Show();
  Z.Host = New<TQuorvelViewport>(Z.Form.get());
  Z.Host->SetName("Host");
  Z.Host->SetParent(Z.Form.get());
  Z.Host->SetRendererType(TRendererType::LegacyRenderer);
  Z.Host->SetColor(claBlue);
  Z.Host->SetUseFixedFrameRate(true);
  auto* paint = New<TQuorvelBlinnMaterialSource>(Z.Form.get());
  paint->SetName("Paint");
  paint->SetUseTexturing(false);
  paint->SetDiffuse(claOrange);
  Z.Paint = paint;
  auto* dummy = New<TDummy>(Z.Form.get());
  dummy->SetName("InDummy");
  auto* group = New<TQuorvelGroup>(Z.Form.get());
  group->SetName("InGroup");
  auto* model = New<TQuorvelModel>(Z.Form.get());
  model->SetName("InModel");
  auto* mesh = New<TQuorvelCube>(Z.Form.get());
  mesh->SetName("InMesh");
  mesh->SetMaterialSource(paint);
  Z.Containers = {{"Viewport", Z.Host}, {"Dummy", dummy}, {"Group", group}, {"Model", model}, {"Mesh", mesh}};
  float x = -1.5f;
  for (auto& [name, container] : Z.Containers) {
    if (container == Z.Host) continue;
    auto* c3 = static_cast<TControl3D*>(container);
    c3->SetParent(Z.Host);
    c3->GetPosition()->SetX(x);
    x += 1;
  }
  if (!APopulate) return;
  int k = 0;
  for (const TClass* cls : ZooClasses()) {
    if (cls->InheritsFrom(TForm::StaticClass())) continue;
    std::vector<std::pair<std::string, TFwObject*>> places = {{"Form", nullptr}};
    if (cls->InheritsFrom(TControl3D::StaticClass())) places = Z.Containers;
    for (const auto& [where, parent] : places) {
      for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(cls->ClassName() + " in " + where);
        try {
          auto* c = cls->CreateAs<TComponent>(Z.Form.get());
          c->SetName(Bare(cls) + "_" + where + std::to_string(i));
          if (auto* c3 = dynamic_cast<TControl3D*>(c)) {
            c3->SetParent(parent);
          } else if (auto* c2 = dynamic_cast<TControl*>(c)) {
            c2->SetParent(Z.Form.get());
          }
          ChangeAll(c, ++k);
          if (auto* mesh3 = dynamic_cast<TQuorvelMesh*>(c); mesh3 && !dynamic_cast<TQuorvelModel*>(c))
            mesh3->SetMaterialSource(Z.Paint);
        } catch (const Exception& e) {
          ADD_FAILURE() << "making it raised " << e.ClassName() << ": " << e.Message();
        }
      }
    }
  }
}

std::vector<TAlphaColor> Frame(TQuorvelViewport* AHost) {
  std::vector<TAlphaColor> out;
  AHost->DoFixedIntervalTimer(nullptr);
  AHost->DoFixedIntervalTimer(nullptr);
  const TBitmap* frame = AHost->GetFrameBitmap();
  if (!frame) return out;
  for (int32_t y = 0; y < frame->GetHeight(); ++y)
    for (int32_t x = 0; x < frame->GetWidth(); ++x) out.push_back(PixelOf(frame, x, y));
  return out;
}

std::string FrameText(const std::vector<TAlphaColor>& AFrame) {
  std::string out;
  for (TAlphaColor c : AFrame) out += IntToHex(uint32_t(c), 8) + "\n";
  return out;
}

void WriteFile(const std::filesystem::path& APath, const std::string& AText) { std::ofstream(APath) << AText; }

// The lines where two texts differ (the first eight, with their numbers); "" when none do.
std::string Differences(const std::string& A, const std::string& B) {
  std::istringstream a(A), b(B);
  std::string la, lb, out;
  int shown = 0;
  for (int line = 1;; ++line) {
    const bool ea = !std::getline(a, la), eb = !std::getline(b, lb);
    if (ea && eb) return out;
    if (ea) la = "(end)";
    if (eb) lb = "(end)";
    if (la != lb && shown++ < 8) out += "line " + std::to_string(line) + ": \"" + la + "\" / \"" + lb + "\"\n";
    if (ea || eb) return out;
  }
}

int DifferentPixels(const std::string& A, const std::string& B) {
  std::istringstream a(A), b(B);
  std::string la, lb;
  int n = 0;
  while (std::getline(a, la) && std::getline(b, lb))
    n += !NearColor(TAlphaColor(std::stoul(la, nullptr, 16)), TAlphaColor(std::stoul(lb, nullptr, 16)), 8);
  return n;
}

class FormZooRoundTrip : public ::testing::Test {
protected:
  void SetUp() override {
    Scoped = std::make_unique<TScopedClock>(Time);
    FOldHandler = SetShowMessageHandler([this](const std::string& AMsg) { Messages += AMsg + "\n"; });
  }
  void TearDown() override {
    SetShowMessageHandler(FOldHandler);
    Scoped.reset();
  }
  TManualClock Time;
  std::unique_ptr<TScopedClock> Scoped;
  std::string Messages;
  TShowMessageHandler FOldHandler;
  // A model's load waits on the clock in its progress window.
  testkit::TWindowWatch Watch{Time};
};

TEST_F(FormZooRoundTrip, TheZooComesBackInAFreshProcessByTextValuesAndFrame) {
  TZoo zoo;
  MakeZoo(zoo);
  const std::string frame = FrameText(Frame(zoo.Host));
  const std::string text = WriteComponentResource(zoo.Form.get());
  const std::string values = DumpForm(zoo.Form.get());
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quorvel-zoo-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  WriteFile(dir / "form.txt", text);
  WriteFile(dir / "values.txt", values);
  WriteFile(dir / "frame.txt", frame);
  const testkit::TChildRun run =
      testkit::RunSelf("QUORVEL_ZOO_DIR='" + dir.string() + "' timeout -s KILL 120",
                       "FormZooChild.DISABLED_ReadsTheZoo --gtest_also_run_disabled_tests");
  EXPECT_TRUE(testkit::ExitedWell(run)) << run.Output;
  EXPECT_NE(run.Output.find("[  PASSED  ] 1 test"), std::string::npos) << run.Output;
  if (!HasFailure()) std::filesystem::remove_all(dir);
  EXPECT_EQ(Messages, "");
}

class FormZooChild : public FormZooRoundTrip {};

TEST_F(FormZooChild, DISABLED_ReadsTheZoo) {
  const char* dirText = std::getenv("QUORVEL_ZOO_DIR");
  ASSERT_NE(dirText, nullptr);
  const std::filesystem::path dir(dirText);
  const std::string text = ReadFile(dir / "form.txt");
  TOwned<TForm> form(New<TForm>(nullptr));
  try {
    ReadComponentResource(form.get(), text);
  } catch (const Exception& e) {
    FAIL() << "reading raised " << e.ClassName() << ": " << e.Message();
  }
  // Left beside the written ones for whoever looks into a difference.
  const std::string again = WriteComponentResource(form.get()), values = DumpForm(form.get());
  WriteFile(dir / "form-read.txt", again);
  WriteFile(dir / "values-read.txt", values);
  EXPECT_EQ(Differences(text, again), "") << "the text is no fixed point";
  EXPECT_EQ(Differences(ReadFile(dir / "values.txt"), values), "") << "a value differs";
  form->Show();
  auto* host = dynamic_cast<TQuorvelViewport*>(form->FindComponent("Host"));
  ASSERT_NE(host, nullptr);
  const std::string frame = FrameText(Frame(host));
  EXPECT_EQ(DifferentPixels(ReadFile(dir / "frame.txt"), frame), 0) << "of " << kW * kH << " pixels";
  EXPECT_EQ(Messages, "");
}

// ---- each value alone ------------------------------------------------------------------------

// What a mesh built from its values, and what its built parts did, depth first: vertex and
// index counts and a digest of their bytes, from the mesh's own buffers and from its
// definition's (a primitive hands its buffers over to its definition once built), and the
// definition's bounds. A value read but never built into the mesh (a segment count, a radius)
// can draw alike in a small frame.
std::string BuiltText(TComponent* AObject) {
  auto* mesh = dynamic_cast<TQuorvelMesh*>(AObject);
  if (!mesh) return {};
  std::string out = mesh->GetName();
  const auto add = [&](const char* AWhat, const TVertexBuffer* AVertices, const TIndexBuffer* AIndices) {
    uint64_t digest = 1469598103934665603u;
    const auto bytes = [&](const uint8_t* ABytes, int64_t ASize) {
      for (int64_t i = 0; i < ASize; ++i) digest = (digest ^ ABytes[i]) * 1099511628211u;
    };
    if (AVertices) bytes(AVertices->Buffer(), AVertices->Size());
    if (AIndices) bytes(AIndices->Buffer(), AIndices->Size());
    out += std::string(" ") + AWhat + " " + std::to_string(AVertices ? AVertices->Length() : -1) + " vertices " +
           std::to_string(AIndices ? AIndices->Length() : -1) + " indices " + IntToHex(digest, 16);
  };
  if (TMeshData* data = mesh->GetMeshData()) add("own", data->GetVertexBuffer(), data->GetIndexBuffer());
  if (TMeshDef* def = mesh->GetMeshDef()) {
    add("definition's", def->GetVertexSource(), def->GetIndexSource());
    const TBoundingBox box = def->GetBoundingBox();
    char bounds[160];
    std::snprintf(bounds, sizeof(bounds), " bounds %.4f %.4f %.4f %.4f %.4f %.4f", double(box.Left), double(box.Top),
                  double(box.Near), double(box.Right), double(box.Bottom), double(box.Far));
    out += bounds;
  }
  out += "\n";
  for (TQuorvelMesh* part : mesh->GetMeshes())
    if (!part->GetStored()) out += "  " + BuiltText(part);
  return out;
}

// Appended, not "Alone" + text: g++ 12 warns wrongly of an overlapping copy there.
std::string AloneName(size_t AIndex) { return std::string("Alone").append(std::to_string(AIndex)); }

// Each value of each zoo class changed alone, on an object of its own: read back, it has its
// value again and draws as before. Changed all at once, a value lost on reading can be made
// good by a later one (a mesh rebuilt by the setter of another of its values).
TEST_F(FormZooRoundTrip, EachValueChangedAloneComesBackAndDrawsTheSame) {
  int values = 0;
  for (const TClass* cls : ZooClasses()) {
    if (cls->InheritsFrom(TForm::StaticClass())) continue;
    SCOPED_TRACE(cls->ClassName());
    const bool drawn = cls->InheritsFrom(TControl3D::StaticClass());
    TZoo zoo;
    MakeZoo(zoo, false);
    std::vector<TComponent*> alone;
    try {
      for (int i = 0;; ++i) {
        auto* c = cls->CreateAs<TComponent>(zoo.Form.get());
        c->SetName(AloneName(size_t(i)));
        if (auto* c3 = dynamic_cast<TControl3D*>(c)) c3->SetParent(zoo.Host);
        else if (auto* c2 = dynamic_cast<TControl*>(c)) c2->SetParent(zoo.Form.get());
        TOnly only{i, 0};
        ChangeAll(c, 11 + i, 0, &only);
        if (auto* mesh = dynamic_cast<TQuorvelMesh*>(c); mesh && !dynamic_cast<TQuorvelModel*>(c))
          mesh->SetMaterialSource(zoo.Paint);
        if (i >= only.Met) {
          Free(c);
          break;
        }
        alone.push_back(c);
      }
    } catch (const Exception& e) {
      ADD_FAILURE() << "making it raised " << e.ClassName() << ": " << e.Message();
      continue;
    }
    values += int(alone.size());
    // One object shown at a time: others would hide what it draws.
    const auto frames = [&](TForm* AForm, TQuorvelViewport* AHost) {
      std::vector<std::vector<TAlphaColor>> out;
      if (!drawn) return out;
      std::vector<TControl3D*> objects;
      for (size_t i = 0; i < alone.size(); ++i)
        objects.push_back(dynamic_cast<TControl3D*>(AForm->FindComponent(AloneName(i))));
      for (TControl3D* o : objects)
        if (o) o->SetVisible(false);
      for (TControl3D* o : objects) {
        if (!o) continue;
        o->SetVisible(true);
        out.push_back(Frame(AHost));
        o->SetVisible(false);
      }
      for (TControl3D* o : objects)
        if (o) o->SetVisible(true);
      return out;
    };
    const auto builds = [&](TForm* AForm) {
      std::vector<std::string> out;
      for (size_t i = 0; i < alone.size(); ++i) out.push_back(BuiltText(AForm->FindComponent(AloneName(i))));
      return out;
    };
    // Taken before either draws.
    const std::vector<std::string> built = builds(zoo.Form.get());
    const std::vector<std::vector<TAlphaColor>> before = frames(zoo.Form.get(), zoo.Host);
    const std::string text = WriteComponentResource(zoo.Form.get());
    const std::string written = DumpForm(zoo.Form.get());
    TOwned<TForm> read(New<TForm>(nullptr));
    try {
      ReadComponentResource(read.get(), text);
    } catch (const Exception& e) {
      ADD_FAILURE() << "reading raised " << e.ClassName() << ": " << e.Message();
      continue;
    }
    EXPECT_EQ(Differences(written, DumpForm(read.get())), "") << "a value differs";
    EXPECT_EQ(Differences(text, WriteComponentResource(read.get())), "") << "the text is no fixed point";
    const std::vector<std::string> builtRead = builds(read.get());
    for (size_t i = 0; i < built.size(); ++i) EXPECT_EQ(builtRead[i], built[i]) << "Alone" << i << " builds otherwise";
    if (!drawn) continue;
    read->Show();
    auto* host = dynamic_cast<TQuorvelViewport*>(read->FindComponent("Host"));
    ASSERT_NE(host, nullptr);
    const std::vector<std::vector<TAlphaColor>> after = frames(read.get(), host);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
      int different = 0;
      for (size_t p = 0; p < after[i].size() && p < before[i].size(); ++p)
        different += !NearColor(after[i][p], before[i][p], 8);
      EXPECT_EQ(different, 0) << "Alone" << i << " draws otherwise, of " << kW * kH << " pixels";
    }
  }
  EXPECT_GT(values, 500);
  EXPECT_EQ(Messages, "");
}

// ---- copies --------------------------------------------------------------------------------

// Each class that copies itself: the copy, in its original's place, draws what the original
// drew, and goes on drawing it once the original is freed.
TEST_F(FormZooRoundTrip, EachCopyDrawsAsItsOriginalAlsoOnceTheOriginalIsFreed) {
  int copied = 0;
  for (const TClass* cls : ZooClasses()) {
    if (!cls->InheritsFrom(TQuorvelControl::StaticClass())) continue;
    SCOPED_TRACE(cls->ClassName());
    TZoo zoo;
    MakeZoo(zoo, false);
    auto* original = cls->CreateAs<TQuorvelControl>(zoo.Form.get());
    original->SetName("Original");
    original->SetParent(zoo.Host);
    ChangeAll(original, 7);
    // Its own material, owned by it, as a model's are.
    auto* own = New<TQuorvelBlinnMaterialSource>(original);
    own->SetName("OwnPaint");
    own->SetUseTexturing(false);
    own->SetDiffuse(claLime);
    if (auto* mesh = dynamic_cast<TQuorvelMesh*>(original); mesh && !dynamic_cast<TQuorvelModel*>(mesh))
      mesh->SetMaterialSource(own);
    const std::vector<TAlphaColor> drawn = Frame(zoo.Host);
    TComponent* copy = nullptr;
    try {
      copy = original->Duplicate(zoo.Form.get());
    } catch (const Exception& e) {
      ADD_FAILURE() << "the copy raised " << e.ClassName() << ": " << e.Message();
      continue;
    }
    auto* copy3 = dynamic_cast<TQuorvelControl*>(copy);
    ASSERT_NE(copy3, nullptr);
    original->SetParent(nullptr);
    copy3->SetParent(zoo.Host);
    const std::vector<TAlphaColor> copyDrawn = Frame(zoo.Host);
    auto differ = [](const std::vector<TAlphaColor>& A, const std::vector<TAlphaColor>& B) {
      if (A.size() != B.size()) return -1;
      int n = 0;
      for (size_t i = 0; i < A.size(); ++i) n += !NearColor(A[i], B[i], 8);
      return n;
    };
    EXPECT_EQ(differ(copyDrawn, drawn), 0) << "the copy draws otherwise than its original";
    Free(original);
    EXPECT_EQ(differ(Frame(zoo.Host), drawn), 0) << "the copy draws otherwise once its original is freed";
    ++copied;
  }
  EXPECT_GT(copied, 5);
  EXPECT_EQ(Messages, "");
}

// A model read from a file with its materials: its copy, moved beside it, draws the same once
// the original is freed (the copy had shared the model's material sources, freed with it).
TEST_F(FormZooRoundTrip, AModelCopyDrawsOnOnceTheModelReadFromAFileIsFreed) {
  TZoo zoo;
  MakeZoo(zoo, false);
  zoo.Host->SetRendererType(TRendererType::ForwardRenderer);
  auto* model = New<TQuorvelModel>(zoo.Form.get());
  model->SetName("Crate");
  model->SetParent(zoo.Host);
  model->SetSource(std::string(QUORVEL_TEST_DATA_DIR) + "/obj/spider.obj");
  model->SetWrapMode(TMeshWrapMode::Resize);
  model->GetPosition()->SetX(-1);
  auto* copy = dynamic_cast<TQuorvelModel*>(model->Duplicate(zoo.Form.get()));
  ASSERT_NE(copy, nullptr);
  copy->SetParent(zoo.Host);
  copy->GetPosition()->SetX(1);
  const std::vector<TAlphaColor> both = Frame(zoo.Host);
  model->SetVisible(false);
  const std::vector<TAlphaColor> copyAlone = Frame(zoo.Host);
  ASSERT_NE(copyAlone, both) << "the original shows in the frame";
  Free(model);
  const std::vector<TAlphaColor> after = Frame(zoo.Host);
  ASSERT_EQ(after.size(), copyAlone.size());
  int different = 0;
  for (size_t i = 0; i < after.size(); ++i) different += !NearColor(after[i], copyAlone[i], 8);
  EXPECT_EQ(different, 0) << "of " << after.size() << " pixels";
  EXPECT_EQ(Messages, "");
}

}  // namespace
}  // namespace form_zoo
}  // namespace quorvel
