// The published surface of the scene's classes, as their documentation lists it: every
// property and event each class publishes (its own and those it republishes from the
// framework) with the value a new object has. The check walks the registered classes of the
// scene's units and fails on a class or a property that one side has and the other lacks,
// unless the table gives the reason. A form naming each control property away from its default
// is read, written and read again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/classes/FormText.h"
#include "framework/gui/Form.h"
#include "framework/gui/ListBox.h"
#include "framework/gui/Timer.h"
#include "framework/math/AlphaColor.h"
#include "framework/rtl/Log.h"
#include "lib/scene/Viewport.h"
#include "tests/scene/SceneTestSupport.h"
#include "tests/support/ControlSurfaceRow.h"
#include "tests/support/SurfaceTable.h"

namespace quorvel {
namespace published_surface {
namespace {

using testkit::TSurfaceProp;
using testkit::TSurfaceRow;
using testkit::TSurfaceTable;

// Reason text used twice in kControl3D's last list, for Quaternion and RotationCenter. The check
// takes a reason in that list as leave to let the row and the class differ on that name, so these
// two do not fail the walk.
const char* const kFramework = "published by the framework's class for every descendant";

// What the framework control publishes for the viewport, with the framework's defaults.
const TSurfaceRow& kControl2D = testkit::ControlSurfaceRow();

// What the scene-object base republishes from the framework's 3D control.
const TSurfaceRow kControl3D = {"TQuorvelControl",
                         {},
                         {{"QualifiedName", ""},
                          {"HitTest", nullptr},  // each class sets its own
                          {"Cursor", "0"},
                          {"DragMode", "dmManual"},
                          {"Position", nullptr},
                          {"Scale", nullptr},
                          {"RotationAngle", nullptr},
                          {"Locked", "False"},
                          {"Width", nullptr},
                          {"Height", nullptr},
                          {"Depth", nullptr},
                          {"Opaque", nullptr},
                          {"Opacity", "1"},
                          {"Projection", nullptr},
                          {"VisibleContextMenu", "True"},
                          {"TwoSide", nullptr},
                          {"Visible", "True"},
                          {"ZWrite", nullptr},
                          {"OnMouseDown", nullptr},
                          {"OnMouseMove", nullptr},
                          {"OnMouseUp", nullptr},
                          {"OnClick", nullptr},
                          {"OnDblClick", nullptr},
                          {"OnMouseWheel", nullptr},
                          {"OnMouseEnter", nullptr},
                          {"OnMouseLeave", nullptr},
                          {"OnKeyDown", nullptr},
                          {"OnKeyUp", nullptr},
                          {"OnDragEnter", nullptr},
                          {"OnDragOver", nullptr},
                          {"OnDragDrop", nullptr},
                          {"OnDragEnd", nullptr},
                          {"OnDragLeave", nullptr},
                          {"OnRender", nullptr}},
                         {{"Quaternion", kFramework},
                          {"RotationCenter", kFramework}}};

// Built on the first call and kept for the process; every call returns the same vector, and
// SceneTable copies it into each table. A row's second field names base rows by class, in a chain:
// TQuorvelSkyBox names TQuorvelCube, which names TQuorvelMesh, then TQuorvelTransform, then
// kControl3D.Class. So a property tabled once in kControl3D is shared by all eleven rows below it
// in that chain.
const std::vector<TSurfaceRow>& Rows() {
  static const std::vector<TSurfaceRow> rows = {
      kControl2D,
      kControl3D,
      {"TQuorvelViewport",
       {kControl2D.Class},
       {{"DesignPosition", "X=0 Y=0 Z=0"},
        {"DesignRotationAngle", "X=0 Y=0 Z=0"},
        {"RendererType", "ForwardRenderer"},
        {"ManualRendering", "False"},
        {"UseFixedFrameRate", "True"},
        {"FixedFrameRate", "60"},
        {"VSync", "False"},
        {"FrustumCulling", "True"},
        {"HighRes", "False"},
        {"NearPlane", "0.1"},
        {"FarPlane", "10000"},
        {"Fog", "False"},
        {"FogDensity", "0.001"},
        {"FogStart", "100"},
        {"FogEnd", "500"},
        {"FogColorF", nullptr},
        {"FogColor", "$FF000000"},
        {"OpaqueSaturation", "0"},
        {"TranslucentSaturation", "1.5"},
        {"CompositeSaturation", "0"},
        {"EmissiveBlur", "0"},
        {"GlobalIllumDetail", "0"},
        {"GlobalIllumSoftness", "1"},
        {"ShadowStrength", "0.4"},
        {"ReflectionStrength", "0"},
        {"FXAA", "1"},
        {"DiagnosticsActive", "False"},
        {"Camera", "nil"},
        {"Color", "$FF000000"},
        {"Multisample", "TwoSamples"},
        {"UsingDesignCamera", "True"},
        {"Align", "Client"}}},
      {"TQuorvelCamera", {}, {{"FOV", nullptr}}, {{"*", "the framework camera's own"}}},
      {"TQuorvelSmoothCameraController",
       {},
       {{"Types", nullptr},
        {"ImpulseLimitRotate", "75"},
        {"ImpulseLimitUpAndDown", "50"},
        {"ImpulseLimitZoom", "50"},
        {"IntensityRotate", "15"},
        {"IntensityUpAndDown", "1"},
        {"IntensityZoom", "1"},
        {"DampingRotate", "1.5"},
        {"DampingUpAndDown", "1.5"},
        {"DampingZoom", "1"},
        {"LimitRotationMin", "0"},
        {"LimitRotationMax", "360"},
        {"LimitUpAndDownMin", "-10"},
        {"LimitUpAndDownMax", "10"},
        {"LimitZoomMin", "-100"},
        {"LimitZoomMax", "-1"},
        {"ShiftImpulseLimit", "65"},
        {"ShiftDamping", "1.5"},
        {"ShiftIntensity", "0.5"},
        {"Camera", "nil"},
        {"Viewport", "nil"},
        {"ShowController", "False"},
        {"Interval", "33"},
        {"Enabled", "True"},
        {"OnBeforeModify", nullptr},
        {"OnAfterModify", nullptr}},
       {{"*", "the framework 3D control's own (the controller is a framework 3D object)"}}},
      {"TQuorvelLight",
       {},
       {{"Ambient", nullptr},
        {"Specular", nullptr},
        {"Intensity", "1"},
        {"ConstantAttenuation", "1"},
        {"LinearAttenuation", "0"},
        {"QuadraticAttenuation", "0"},
        {"ScatteringIntensity", "0.1"},
        {"ScatteringExposure", "0.0034"},
        {"ScatteringDecay", "1"},
        {"ScatteringDensity", "0.84"}},
       {{"*", "the framework light's own"}}},
      {"TQuorvelTransform",
       {kControl3D.Class},
       {{"Rotation", nullptr}, {"Angles", nullptr}, {"TransformMatrix", nullptr}}},
      {"TQuorvelGroup",
       {"TQuorvelTransform"},
       {{"Author", ""},
        {"Timestamp", nullptr},
        {"Version", ""},
        {"License", ""},
        {"Link", ""},
        {"Descr", ""},
        {"OnPrefabLoaded", nullptr},
        {"OnPrefabStored", nullptr}}},
      {"TQuorvelSegment", {"TQuorvelTransform"}, {}},
      // A skeleton's bones and their holder publish what a transform does.
      {"TQuorvelJoint", {"TQuorvelTransform"}, {}},
      {"TQuorvelArmature", {"TQuorvelTransform"}, {}},
      {"TQuorvelMesh",
       {"TQuorvelTransform"},
       {{"FrustumCullingCheck", "True"},
        {"Instances", nullptr},
        {"WrapMode", nullptr},
        {"MaterialSource", "nil"},
        {"Coordinates", nullptr},
        {"Vertices", nullptr},
        {"Materials", nullptr},
        {"Behaviours", nullptr},
        {"MeshCollection", nullptr}}},
      // The items of a mesh's collections.
      {"TQuorvelMeshInstance",
       {},
       {{"DisplayName", ""},
        {"Position", "X=0 Y=0 Z=0"},
        {"Scale", "X=1 Y=1 Z=1"},
        {"RotationAngle", "X=0 Y=0 Z=0"},
        {"RotationCenter", "X=0 Y=0 Z=0"}}},
      {"TQuorvelMeshMaterialCollectionItem", {}, {{"Material", "nil"}}},
      {"TQuorvelMeshCollectionItem", {}, {{"Mesh", "nil"}}},
      {"TQuorvelMeshBehaviourCollectionItem", {}, {{"Behaviour", "nil"}}},
      {"TQuorvelModel",
       {"TQuorvelMesh"},
       {{"AssetsManager", "nil"}, {"PackageName", ""}, {"Source", ""}, {"HitTest", "False"}}},
      {"TQuorvelCube",
       {"TQuorvelMesh"},
       {{"SubdivisionsWidth", "1"}, {"SubdivisionsHeight", "1"}, {"SubdivisionsDepth", "1"}}},
      {"TQuorvelPlane", {"TQuorvelMesh"}, {{"SubdivisionsWidth", "1"}, {"SubdivisionsHeight", "1"}}},
      {"TQuorvelTorus",
       {"TQuorvelMesh"},
       {{"Radius1", "1"}, {"Radius2", "0.3"}, {"RadSegments", "24"}, {"Sides", "18"}}},
      // The procedural values are its material's (not tabled here).
      {"TQuorvelSkyBox",
       {"TQuorvelCube"},
       {{"FrustumCullingCheck", "False"},
        {"HitTest", "False"},
        {"Opaque", "True"},
        {"TwoSide", "False"},
        {"Width", "500"},
        {"Height", "500"},
        {"Depth", "500"},
        {"MaterialSource", nullptr},  // its own, unnamed
        {"Mode", nullptr},
        {"AllowFog", nullptr},
        {"RightSide", nullptr},
        {"LeftSide", nullptr},
        {"TopSide", nullptr},
        {"BottomSide", nullptr},
        {"BackSide", nullptr},
        {"FrontSide", nullptr},
        {"Diffuse", nullptr},
        {"Emissive", nullptr},
        {"StarColor", nullptr},
        {"CloudColor", nullptr},
        {"CrescentMoon", nullptr},
        {"MoonSurface", nullptr},
        {"DepolarizationFactor", nullptr},
        {"Luminance", nullptr},
        {"MieCoefficient", nullptr},
        {"MieDirectionalG", nullptr},
        {"MieV", nullptr},
        {"MieZenithLength", nullptr},
        {"NumMolecules", nullptr},
        {"Rayleigh", nullptr},
        {"RayleighZenithLength", nullptr},
        {"RefractiveIndex", nullptr},
        {"SunAngularDiameterDegrees", nullptr},
        {"SunIntensityFactor", nullptr},
        {"SunIntensityFalloffSteepness", nullptr},
        {"TonemapWeighting", nullptr},
        {"Turbidity", nullptr},
        {"Inclination", nullptr},
        {"Azimuth", nullptr},
        {"StarDensity", nullptr},
        {"StarProbe", nullptr},
        {"StarSize", nullptr},
        {"StarSpark", nullptr},
        {"StarBrightness", nullptr},
        {"CloudFrequency", nullptr},
        {"CloudAmplitude", nullptr},
        {"CrescentOfsX", nullptr},
        {"CrescentOfsY", nullptr},
        {"MieKCoefficientX", nullptr},
        {"MieKCoefficientY", nullptr},
        {"MieKCoefficientZ", nullptr},
        {"MieKCoefficientW", nullptr},
        {"PrimariesA", nullptr},
        {"PrimariesB", nullptr},
        {"PrimariesC", nullptr},
        {"Crescent", nullptr},
        {"StarsEnabled", nullptr},
        {"CloudsEnabled", nullptr},
        {"CloudIterations", nullptr}}},
  };
  // The vector holds 21 rows. kControl2D and kControl3D are copied in rather than referenced, so
  // the vector keeps its own copies.
  return rows;
}

// Registered classes of the scene's units that the table leaves out, with the reason.
const std::map<std::string, std::string> kNotTabled = {
    {"TQuorvelControl", "abstract base: its row is the list its descendants republish"},
    {"TQuorvelVertexGroup", "a mesh's vertex group: its list is not tabled here yet"},
};

// SceneTable's Covers matches a registered class against these unit names. A class from any other
// unit is neither checked nor needs an entry in kNotTabled. A class from one of these units that
// has no row needs a kNotTabled entry, as TQuorvelControl and TQuorvelVertexGroup have.
const std::set<std::string> kSceneUnits = {"Quorvel.Viewport", "Quorvel.Camera", "Quorvel.Light",
                                           "Quorvel.Transform", "Quorvel.Group", "Quorvel.Segment",
                                           "Quorvel.Mesh", "Quorvel.Model", "Quorvel.Cube",
                                           "Quorvel.Plane", "Quorvel.Torus", "Quorvel.SkyBox",
                                           "Quorvel.Control", "Quorvel.Joint", "Quorvel.Armature"};

// Every test gets a new form and a new host viewport from SetUp. SceneTable builds on both.
class PublishedSurface : public ::testing::Test {
protected:
  void SetUp() override {
    // The form has no owner of its own; TOwned holds it for the length of one test, and Host is
    // made with the form as its owner.
    Form.reset(New<testkit::TSurfaceCheckForm>(nullptr));
    // Form text refers to components by name, as "object SurfaceForm: TForm" and "PopupMenu =
    // Menu" do in the last test, so the form and its host are given names before any text is
    // written from them.
    Form->SetName("SurfaceForm");
    Host = New<TQuorvelViewport>(Form.get());
    Host->SetName("Host");
  }
  // The scene's units, each 3D object made inside the host viewport.
  TSurfaceTable SceneTable() {
    // A new table on each call. The second test can set Kept on its own copy without touching what
    // the first test checks.
    TSurfaceTable table;
    table.Rows = Rows();
    table.NotTabled = kNotTabled;
    // Matches on the class's unit name, not its class name, so every registered class of a listed
    // unit is walked, including classes that have no row.
    table.Covers = [](const TClass* AClass) { return kSceneUnits.count(AClass->UnitName()) > 0; };
    // How the check makes a new object of each walked class. The owner is whatever the check
    // passes in.
    table.Make = [this](const TClass* AClass, TComponent* AOwner) {
      TComponent* object = AClass->CreateAs<TComponent>(AOwner);
      // Only 3D controls get a parent, and it is Host, so every scene object is made inside a
      // viewport. For the viewport itself, or a collection item, dynamic_cast yields nullptr and
      // the object is left without a parent.
      if (auto* c3 = dynamic_cast<TControl3D*>(object)) c3->SetParent(Host);
      return object;
    };
    return table;
  }
  // Owns Host, and through it every 3D object the table's Make parents there.
  TOwned<testkit::TSurfaceCheckForm> Form;
  // Owned by Form, so it is freed with the form and never on its own.
  TQuorvelViewport* Host = nullptr;
};

TEST_F(PublishedSurface, EveryClassPublishesWhatItsListsSayWithTheValuesANewObjectHas) {
  TSurfaceTable table = SceneTable();
  // The walk compares each covered class against its rows and the values a new object has. The
  // counts it returns say how much was reached.
  const testkit::TSurfaceCount count = testkit::CheckSurface(table, Form.get());
  // These are floors, not exact counts. If Covers matched no unit, the walk would report zero
  // classes and this line would fail, rather than the test passing on an empty walk. The table
  // itself has 21 rows, and kNotTabled names two more classes.
  EXPECT_GE(count.Classes, 12);
  EXPECT_GT(count.Values, 100);
}

// Every scene object and the viewport, each simple property away from its default, in a form
// written and read back.
TEST_F(PublishedSurface, AFormSettingEverySceneObjectPropertyAwayFromItsDefaultReadsBackTheSame) {
  // Starts from the same rows as the first test, then adds Kept.
  TSurfaceTable table = SceneTable();
  const char* const fills = "the viewport fills its form (Align Client): its place and size follow the form's";
  // Keys are "Class.Property", mapped to the reason the property is not set away from its default.
  // TBitmap's entries show the form check reaches classes outside kSceneUnits.
  table.Kept = {{"TQuorvelGroup.Timestamp", "a date and time: its text takes no letters"},
                {"TQuorvelViewport.Multisample", "the setter ignores its value: a view draws with two samples"},
                {"TQuorvelViewport.Width", fills},
                {"TQuorvelViewport.Height", fills},
                {"TQuorvelViewport.Position", fills},
                {"TQuorvelViewport.Size", fills},
                {"TBitmap.Width", "a bitmap's size comes with its pixels"},
                {"TBitmap.Height", "a bitmap's size comes with its pixels"},
                {"TQuorvelViewport.Camera",
                 "a viewport looks through a camera among its own 3D objects; the check makes none in it"}};
  // Unlike CheckSurface, this sets each property away from its default on objects in the form,
  // then writes the form as text and reads it back.
  const testkit::TSurfaceCount count = testkit::CheckSurfaceForm(table, Form.get());
  EXPECT_GE(count.Classes, 12);
  EXPECT_GT(count.Set, 200);
  EXPECT_GT(count.Sets, 0);
  // kControl3D alone lists 16 events. Its eleven descendants in Rows name it through their base
  // chain, which makes a floor of 100 events easy to clear.
  EXPECT_GT(count.Events, 100);
  EXPECT_GT(count.References, 0);
}

// A form naming each control property of the viewport and of a list, each away from its
// default, is read with those values; written and read again, it says the same.
TEST_F(PublishedSurface, AFormNamingEveryControlPropertyAwayFromItsDefaultComesBack) {
  // Hand-written text sets each property of the viewport and the list away from its default. Menu
  // appears after Host refers to it as PopupMenu = Menu, so reading has to resolve that name once
  // the whole form is in. Any named component can serve, and a TTimer does here.
  const std::string text = R"(object SurfaceForm: TForm
  object Host: TQuorvelViewport
    Align = None
    Anchors = [akLeft, akRight, akBottom]
    ClipChildren = True
    ClipParent = True
    Cursor = -21
    DragMode = dmAutomatic
    EnableDragHighlight = False
    Enabled = False
    HitTest = False
    Locked = True
    Padding.Left = 1.000000000000000000
    Padding.Top = 2.000000000000000000
    Padding.Right = 3.000000000000000000
    Padding.Bottom = 4.000000000000000000
    Margins.Left = 5.000000000000000000
    Opacity = 0.500000000000000000
    PopupMenu = Menu
    Position.X = 7.000000000000000000
    Position.Y = 8.000000000000000000
    RotationAngle = 30.000000000000000000
    RotationCenter.X = 0.250000000000000000
    RotationCenter.Y = 0.750000000000000000
    Scale.X = 2.000000000000000000
    Scale.Y = 3.000000000000000000
    Size.Width = 120.000000000000000000
    Size.Height = 90.000000000000000000
    Visible = False
  end
  object Inventory: TListBox
    Anchors = [akTop, akRight]
    Cursor = -4
    DragMode = dmAutomatic
    EnableDragHighlight = False
    ClipChildren = True
    Padding.Left = 6.000000000000000000
  end
  object Menu: TTimer
  end
end
)";
  // A plain new form, not the fixture's, so nothing made in SetUp is in it. Host, Inventory and
  // Menu all come from the text.
  TOwned<TForm> read(New<TForm>(nullptr));
  // If reading throws, the test stops here, before anything below relies on the components the
  // text should have made.
  ASSERT_NO_THROW(ReadComponentResource(read.get(), text));
  auto* view = dynamic_cast<TQuorvelViewport*>(read->FindComponent("Host"));
  auto* list = dynamic_cast<TListBox*>(read->FindComponent("Inventory"));
  // dynamic_cast yields nullptr for a name that is missing or of another class, so this assert
  // stops the test before either pointer is used.
  ASSERT_TRUE(view && list);
  // Each expectation below matches one line of the text. The viewport's lines are checked first,
  // then the list's.
  EXPECT_EQ(view->GetAnchors(), (TAnchors{akLeft, akRight, akBottom}));
  EXPECT_TRUE(view->GetClipChildren());
  EXPECT_TRUE(view->GetClipParent());
  EXPECT_EQ(view->GetCursor(), crHandPoint);
  EXPECT_EQ(view->GetDragMode(), TDragMode::dmAutomatic);
  EXPECT_FALSE(view->GetEnableDragHighlight());
  EXPECT_FALSE(view->GetEnabled());
  EXPECT_FALSE(view->GetHitTest());
  EXPECT_TRUE(view->GetLocked());
  // The four Padding lines give Left 1, Top 2, Right 3 and Bottom 4, in the order TRectF's four
  // arguments are written here.
  EXPECT_EQ(view->GetPadding()->GetRect(), TRectF(1, 2, 3, 4));
  EXPECT_EQ(view->GetMargins()->GetLeft(), 5);
  EXPECT_EQ(view->GetOpacity(), 0.5f);
  // The reference read as the name "Menu" must come back as the very component made from "object
  // Menu: TTimer".
  EXPECT_EQ(view->GetPopupMenu(), read->FindComponent("Menu"));
  EXPECT_EQ(view->GetPosition()->GetPoint(), TPointF(7, 8));
  // For the viewport, a 2D control, RotationAngle is a single number, not the X/Y/Z point a 3D
  // object has.
  EXPECT_EQ(view->GetRotationAngle(), 30);
  EXPECT_EQ(view->GetRotationCenter()->GetPoint(), TPointF(0.25f, 0.75f));
  EXPECT_EQ(view->GetScale()->GetPoint(), TPointF(2, 3));
  EXPECT_EQ(view->GetWidth(), 120);
  EXPECT_EQ(view->GetHeight(), 90);
  EXPECT_FALSE(view->GetVisible());
  EXPECT_EQ(list->GetAnchors(), (TAnchors{akTop, akRight}));
  EXPECT_EQ(list->GetCursor(), crIBeam);
  // The list's "DragMode = dmAutomatic" line is checked through GetAutoDrag.
  EXPECT_TRUE(list->GetAutoDrag());
  EXPECT_FALSE(list->GetEnableDragHighlight());
  EXPECT_TRUE(list->GetClipChildren());
  EXPECT_EQ(list->GetPadding()->GetLeft(), 6);
  // The round trip compares written text with written text, not with the hand-written text above.
  // The writer's own layout and number format can then differ from the input without failing the
  // test.
  const std::string written = WriteComponentResource(read.get());
  TOwned<TForm> again(New<TForm>(nullptr));
  // The written text must read back without throwing, Menu reference included.
  ASSERT_NO_THROW(ReadComponentResource(again.get(), written));
  EXPECT_EQ(WriteComponentResource(again.get()), written);
  // A freed menu leaves no reference behind.
  Free(read->FindComponent("Menu"));
  // The viewport is still owned by read and alive. Its reference must read back as nullptr once
  // the component it named is gone.
  EXPECT_EQ(view->GetPopupMenu(), nullptr);
}

}  // namespace
}  // namespace published_surface
}  // namespace quorvel
