// TControl3D: local and absolute matrices, the rotation rules, the stored quaternion and its
// stream text, tree and viewport wiring, picking hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "framework/classes/Filer.h"
#include "framework/classes/FwObject.h"
#include "framework/gui3d/Camera.h"
#include "framework/gui3d/Context3D.h"
#include "framework/gui3d/Control3D.h"
#include "framework/gui3d/Dummy.h"
#include "framework/gui3d/Light.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Watched.h"
#include "tests/framework/Viewport3DDouble.h"
#include "tests/support/MathExpect.h"

using namespace quorvel;
using quorvel::testing3d::TC3dViewport;

namespace {

// Single-precision pi, used only to turn degrees into the radians the quaternion and matrix
// builders take.
constexpr float kPi = std::numbers::pi_v<float>;

// Expected quaternion for a turn of the given degrees about an axis. For example, 90 degrees
// becomes 90 * pi / 180 = pi / 2 radians. The rotation tests build their expected values by
// multiplying these in the order the angles were applied.
TQuaternion3D Turn(TPoint3D axis, float degrees) { return TQuaternion3D(axis, degrees * kPi / 180); }


// Shared log that TC3dContext and TC3dShape append to. The context fixture clears it in SetUp, so
// within one test its entries appear in call order.
std::vector<std::string> GJournal;

// Records the states the controls set.
class TC3dContext : public TContext3D {
  FW_CLASS_META(TC3dContext, TContext3D, TContextClass)

public:
  using TContext3D::TContext3D;

protected:
  // Logs each state change the context is asked for as "state N", where N is the enum's integer
  // value. The render test compares these exact strings, so a state that never reaches the context
  // never appears here.
  void DoSetContextState(TContextState AState) override {
    GJournal.push_back("state " + std::to_string(static_cast<int>(AState)));
  }
};

// Class object through which the fixture calls CreateFromTexture to get a TC3dContext.
struct TC3dContextClass : TContextClassOf<TC3dContext> {
  using TContextClassOf::TContextClassOf;
};

// Registers the context class under the test unit's name, with no streamed members.
FW_CLASS_IMPL_META(TC3dContext, "Quorvel.Test.Controls3D", TC3dContextClass)
FW_CLASS_NO_MEMBERS(TC3dContext)

// Notes its Render and the context matrix it found there.
class TC3dShape : public TControl3D {
  FW_CLASS(TC3dShape, TControl3D)

public:
  explicit TC3dShape(TComponent* AOwner) : TControl3D(AOwner) {}
  // Logs "render <Name>" and copies the context's current matrix at that moment. This lets a test
  // check which matrix RenderInternal set before it called Render.
  void Render() override {
    GJournal.push_back("render " + GetName());
    // Needs a context. Only tests in the context fixture, which sets Root->Context, call Render.
    Matrix = GetContext()->GetCurrentMatrix();
  }
  // Last current matrix seen in Render. It stays default-constructed if the control was never
  // rendered.
  TMatrix3D Matrix;
};

FW_CLASS_IMPL(TC3dShape, "Quorvel.Test.Controls3D")
FW_CLASS_NO_MEMBERS(TC3dShape)

class Control3DTest : public ::testing::Test {
protected:
  // Registers the viewport double so that form text naming TC3dViewport can be read.
  void SetUp() override { RegisterClass(TC3dViewport::StaticClass()); }

  // Creates a T owned by Root, so it is freed with Root when the test ends. Owner and parent are
  // separate: the owner is always Root, and the parent is optional. Without a parent the control
  // is in no tree, which the viewport test relies on.
  template <class T>
  T* Make(TFwObject* parent = nullptr) {
    T* c = New<T>(Root.get());
    if (parent) c->SetParent(parent);
    return c;
  }

  // Viewport double that owns every control a test makes. TOwned frees it, and through ownership
  // the controls, after each test.
  TOwned<TC3dViewport> Root{New<TC3dViewport>(nullptr)};
};

// --- matrices ---------------------------------------------------------------------------

TEST_F(Control3DTest, TurnedAboutYAndMovedUnderAMovedParentGivesHandComputedMatrices) {
  auto* parent = Make<TDummy>(Root.get());
  parent->GetPosition()->SetPoint({10, 0, 0});
  auto* c = Make<TDummy>(parent);
  c->GetRotationAngle()->SetY(90);
  c->GetPosition()->SetPoint({1, 2, 3});

  // +90 about Y turns +X to -Z and +Z to +X; then the move.
  const TMatrix3D local(0, 0, -1, 0,  //
                        0, 1, 0, 0,   //
                        1, 0, 0, 0,   //
                        1, 2, 3, 1);
  // Rows follow the row-vector convention. The first three rows are the images of the X, Y and Z
  // axes, and the last row is the move.
  ExpectMatrixNear(c->GetLocalMatrix(), local);
  // Absolute is local times the parent's translation, so only the last row changes: (1, 2, 3) +
  // (10, 0, 0) = (11, 2, 3).
  ExpectMatrixNear(c->GetAbsoluteMatrix(), TMatrix3D(0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 11, 2, 3, 1));
  EXPECT_EQ(c->GetAbsolutePosition(), TVector3D(11, 2, 3, 1));
  // Local (1, 0, 0) picks the first row (0, 0, -1) and adds the move (11, 2, 3), giving (11, 2,
  // 2). The next line is the inverse mapping.
  ExpectPointNear(c->LocalToAbsolute({1, 0, 0}), {11, 2, 2});
  ExpectPointNear(c->AbsoluteToLocal({11, 2, 2}), {1, 0, 0});
  // The three axes read back from the matrix rows: direction is the third row (1, 0, 0), left is
  // the first row (0, 0, -1), and up is the second row (0, 1, 0).
  EXPECT_EQ(c->GetAbsoluteDirection(), TVector3D(1, 0, 0, 0));
  EXPECT_EQ(c->GetAbsoluteLeft(), TVector3D(0, 0, -1, 0));
  EXPECT_EQ(c->GetAbsoluteUp(), TVector3D(0, 1, 0, 0));
  // Directions ignore the translation.
  EXPECT_EQ(c->AbsoluteToLocalDirection({1, 0, 0, 1}), TVector3D(0, 0, 1, 0));
  // A vector with W = 1 is treated as a point, so the translation is undone: (11, 2, 2) maps back
  // to (1, 0, 0).
  EXPECT_EQ(c->AbsoluteToLocalVector({11, 2, 2, 1}), TVector3D(1, 0, 0, 1));
}

TEST_F(Control3DTest, MovingAnAncestorInvalidatesEveryDescendantsAbsoluteMatrix) {
  auto* a = Make<TDummy>(Root.get());
  auto* b = Make<TDummy>(a);
  auto* c = Make<TDummy>(b);
  c->GetPosition()->SetX(1);
  // Reading the absolute position here fills the cache, so the later reads prove that ancestor
  // changes clear it.
  EXPECT_EQ(c->GetAbsolutePosition(), TVector3D(1, 0, 0, 1));  // cached now
  a->GetPosition()->SetY(5);
  b->GetScale()->SetPoint({2, 2, 2});
  // B's scale of 2 doubles c's x of 1 to 2, and a's move adds y = 5, giving (2, 5, 0).
  EXPECT_EQ(c->GetAbsolutePosition(), TVector3D(2, 5, 0, 1));
  // Re-parenting too.
  c->SetParent(Root.get());
  // Under the viewport, which is not a 3D control, the absolute position equals the local position
  // again.
  EXPECT_EQ(c->GetAbsolutePosition(), TVector3D(1, 0, 0, 1));
}

TEST_F(Control3DTest, SetAbsolutePositionUnderATurnedScaledParentLandsWhereAsked) {
  auto* parent = Make<TDummy>(Root.get());
  parent->GetPosition()->SetPoint({3, -1, 2});
  // Turn and uneven scale on the parent make SetAbsolutePosition go through the full inverse of
  // the parent's absolute matrix, not just a subtraction.
  parent->GetRotationAngle()->SetPoint({30, 45, 60});
  parent->GetScale()->SetPoint({2, 0.5f, 1});
  auto* c = Make<TLight>(parent);
  // W is divided out.
  c->SetAbsolutePosition({-8, 20, 4, 2});
  // (-8, 20, 4) / 2 = (-4, 10, 2).
  EXPECT_EQ(c->GetAbsolutePosition(), TVector3D(-4, 10, 2, 1));
  // Without a 3D parent the point is the position.
  auto* top = Make<TDummy>(Root.get());
  // The parent is the viewport, so the given point is stored directly as the position.
  top->SetAbsolutePosition({1, 2, 3, 1});
  EXPECT_EQ(top->GetPosition()->GetPoint(), TPoint3D(1, 2, 3));
}

TEST_F(Control3DTest, NearIdentityPartsAreLeftOutOfTheLocalMatrix) {
  struct Case {
    const char* Name;
    TPoint3D Position, Scale, Angles, Center;
    TMatrix3D Expected;
  };
  const TMatrix3D I = TMatrix3D::Identity();
  const TMatrix3D rx90 = TMatrix3D::CreateRotationX(kPi / 2);
  // Thresholds shown by the cases: position parts up to 0.001 in size are dropped (-0.001 counts
  // as near), scale within 1e-4 of 1 is dropped, angles within 1e-4 give no turn, and a centre
  // within 0.001 is ignored. A turn about a centre moves by minus the centre, turns, then moves
  // back. Full order is scale, then turn, then move, left to right for row vectors.
  const Case cases[] = {
      {"all near identity", {0.0009f, -0.001f, 0.0005f}, {1.00009f, 0.99991f, 1}, {0, 0, 0}, {}, I},
      {"position just over 0.001", {0.0011f, 0, 0}, {1, 1, 1}, {0, 0, 0}, {}, TMatrix3D::CreateTranslation({0.0011f, 0, 0})},
      {"scale just over 1e-4", {0, 0, 0}, {1, 1, 1.0002f}, {0, 0, 0}, {}, TMatrix3D::CreateScaling({1, 1, 1.0002f})},
      {"angles within 1e-4 reset the turn", {0, 0, 0}, {1, 1, 1}, {0.00005f, 0, 0}, {}, I},
      {"centre within 0.001 ignored", {0, 0, 0}, {1, 1, 1}, {90, 0, 0}, {0.001f, 0, 0}, rx90},
      {"turn about a centre", {0, 0, 0}, {1, 1, 1}, {90, 0, 0}, {0, 1, 0},
       TMatrix3D::CreateTranslation({0, -1, 0}) * rx90 * TMatrix3D::CreateTranslation({0, 1, 0})},
      {"scale, then turn, then move", {1, 2, 3}, {2, 2, 2}, {90, 0, 0}, {},
       TMatrix3D::CreateScaling({2, 2, 2}) * rx90 * TMatrix3D::CreateTranslation({1, 2, 3})},
  };
  // A fresh dummy per case, set in the order centre, angle, scale, position, so no case inherits
  // another's turn.
  for (const Case& k : cases) {
    // Names the failing case in the assertion output.
    SCOPED_TRACE(k.Name);
    auto* c = Make<TDummy>(Root.get());
    c->GetRotationCenter()->SetPoint(k.Center);
    c->GetRotationAngle()->SetPoint(k.Angles);
    c->GetScale()->SetPoint(k.Scale);
    c->GetPosition()->SetPoint(k.Position);
    ExpectMatrixNear(c->GetLocalMatrix(), k.Expected);
  }
}

// --- rotation rules ---------------------------------------------------------------------

TEST_F(Control3DTest, AnglesSetAxisByAxisAccumulateAboutTheControlsOwnTurnedAxes) {
  auto* xy = Make<TDummy>(Root.get());
  xy->GetRotationAngle()->SetX(90);
  xy->GetRotationAngle()->SetY(90);
  // Angles set one axis at a time are multiplied on in call order, X first and then Y.
  ExpectQuaternionNear(xy->GetQuaternion(), Turn({1, 0, 0}, 90) * Turn({0, 1, 0}, 90));
  // The Y turn happens about the control's Y axis as the X turn left it: first Y, then X in
  // the parent's frame.
  ExpectMatrixNear(xy->GetLocalMatrix(), TMatrix3D::CreateRotationY(kPi / 2) * TMatrix3D::CreateRotationX(kPi / 2));
  // The same product written out. +X goes to (0, 1, 0), +Y to (0, 0, 1), and +Z to (1, 0, 0).
  ExpectMatrixNear(xy->GetLocalMatrix(), TMatrix3D(0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1));

  auto* yx = Make<TDummy>(Root.get());
  yx->GetRotationAngle()->SetY(90);
  yx->GetRotationAngle()->SetX(90);
  ExpectMatrixNear(yx->GetLocalMatrix(), TMatrix3D::CreateRotationX(kPi / 2) * TMatrix3D::CreateRotationY(kPi / 2));
  // The opposite order gives a different matrix, so axis-by-axis setting does not commute.
  EXPECT_FALSE(xy->GetLocalMatrix() == yx->GetLocalMatrix());
}

TEST_F(Control3DTest, AnglesTurnByTheirNormalisedDeltaAndReadBackNormalised) {
  auto* c = Make<TDummy>(Root.get());
  TPosition3D* angle = c->GetRotationAngle();
  // 370 normalises to 10 for the turn and for the read-back. The saved angle keeps the 370 as set.
  angle->SetX(370);
  EXPECT_FLOAT_EQ(angle->GetX(), 10);
  ExpectQuaternionNear(c->GetQuaternion(), Turn({1, 0, 0}, 10));
  EXPECT_FLOAT_EQ(c->GetSavedRotationAngle().X, 370);

  // A delta of a whole turn does nothing at all: the angle keeps the value as set.
  angle->SetX(730);
  // The step from the stored angle is a whole number of turns, which normalises to zero. No turn
  // is applied, and the value is not normalised either.
  EXPECT_FLOAT_EQ(angle->GetX(), 730);
  ExpectQuaternionNear(c->GetQuaternion(), Turn({1, 0, 0}, 10));

  // Negative angles wrap into [0, 360).
  angle->SetZ(-90);
  // -90 wraps to -90 + 360 = 270.
  EXPECT_FLOAT_EQ(angle->GetZ(), 270);

  // Back to all zero: the accumulated turn is dropped.
  angle->SetPoint({0, 0, 0});
  // Exactly identity, not a product that happens to come close: setting all-zero angles discards
  // the accumulated quaternion.
  EXPECT_EQ(c->GetQuaternion(), TQuaternion3D::Identity());
  EXPECT_EQ(c->GetSavedRotationAngle(), TPoint3D(0, 0, 0));
  ExpectMatrixNear(c->GetLocalMatrix(), TMatrix3D::Identity());
}

TEST_F(Control3DTest, SettingTheWholeAngleTurnsXThenYThenZAndNormalisesOnlyChangedAxes) {
  auto* c = Make<TDummy>(Root.get());
  c->GetRotationAngle()->SetPoint({90, 0, 370});
  // X turns by 90, Y has zero delta, and Z's 370 turns by 10, applied in X, Y, Z order.
  ExpectQuaternionNear(c->GetQuaternion(), Turn({1, 0, 0}, 90) * Turn({0, 0, 1}, 10));
  EXPECT_EQ(c->GetRotationAngle()->GetPoint(), TPoint3D(90, 0, 10));
  EXPECT_EQ(c->GetSavedRotationAngle(), TPoint3D(90, 0, 370));
  // Y unchanged (delta 0) keeps its text as set.
  c->GetRotationAngle()->SetPoint({180, 720, 10});
  EXPECT_EQ(c->GetRotationAngle()->GetPoint(), TPoint3D(180, 720, 10));
  // X moves by a further 90, which is appended. Y's 720 and Z's 10 differ from the stored values
  // by whole turns only, so they add nothing and Y reads back as set.
  ExpectQuaternionNear(c->GetQuaternion(), Turn({1, 0, 0}, 90) * Turn({0, 0, 1}, 10) * Turn({1, 0, 0}, 90));
}

TEST_F(Control3DTest, NonFiniteAnglesTurnNothingAndLaterAnglesStillTurn) {
  auto* c = Make<TDummy>(Root.get());
  c->GetRotationAngle()->SetX(90);
  c->GetRotationAngle()->SetX(std::nanf(""));
  c->GetRotationAngle()->SetPoint({std::numeric_limits<float>::infinity(), 0, 0});
  // The NaN and infinity sets left the earlier 90-degree turn unchanged.
  ExpectQuaternionNear(c->GetQuaternion(), Turn({1, 0, 0}, 90));
  c->GetRotationAngle()->SetX(180);
  // Turn(90) * Turn(90) equals Turn(180), so the new 180 turned by a further 90 from the stored
  // 90.
  ExpectQuaternionNear(c->GetQuaternion(), Turn({1, 0, 0}, 180));
  // All 16 entries of the local matrix stay finite after the non-finite input.
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isfinite(c->GetLocalMatrix().Get(r, k)));
}

TEST_F(Control3DTest, ResetRotationAngleLeavesScaleAndMoveOnly) {
  auto* c = Make<TDummy>(Root.get());
  c->GetScale()->SetPoint({2, 3, 4});
  c->GetPosition()->SetPoint({1, 1, 1});
  c->GetRotationAngle()->SetPoint({10, 20, 30});
  c->ResetRotationAngle();
  EXPECT_EQ(c->GetRotationAngle()->GetPoint(), TPoint3D(0, 0, 0));
  // Without the turn, the local matrix is scale followed by move.
  ExpectMatrixNear(c->GetLocalMatrix(), TMatrix3D::CreateScaling({2, 3, 4}) * TMatrix3D::CreateTranslation({1, 1, 1}));
  // A new angle turns from nothing.
  c->GetRotationAngle()->SetY(90);
  // After the reset the quaternion starts from identity, so only the new Y turn is present.
  ExpectQuaternionNear(c->GetQuaternion(), Turn({0, 1, 0}, 90));
}

// --- the stored quaternion --------------------------------------------------------------

TEST_F(Control3DTest, DemoFormRotationsGiveTheStoredQuaternionTexts) {
  struct Case {
    float X, Y;
    const char* Text;
  };
  // Exact texts the quaternion writer gives for these angle pairs. They are compared digit for
  // digit.
  const Case cases[] = {
      {270, 0, "(0.70710676908493,0,0,-0.70710676908493)"},
      {0, 180, "(0,1,0,-4.37113882867379E-8)"},
  };
  for (const Case& k : cases) {
    auto* c = Make<TLight>(Root.get());
    c->GetRotationAngle()->SetX(k.X);
    c->GetRotationAngle()->SetY(k.Y);
    EXPECT_EQ(QuaternionToText(c->GetQuaternion()), k.Text);
    // Reading the text back gives a quaternion equal to the stored one under exact comparison, so
    // the text round-trips without loss.
    EXPECT_EQ(TextToQuaternion(k.Text), c->GetQuaternion());
  }
  // The spot lights point down the +Y axis (towards the floor of the demo).
  auto* spot = Make<TLight>(Root.get());
  spot->GetRotationAngle()->SetX(270);
  // A 270-degree turn about X points the control's direction along +Y.
  EXPECT_EQ(spot->GetAbsoluteDirection(), TVector3D(0, 1, 0, 0));
}

TEST_F(Control3DTest, QuaternionTextRejectsAnythingButFourFiniteNumbers) {
  // Rejected inputs: empty text, empty parentheses, three or five parts, no parentheses, a
  // non-number, NaN, infinity, a value beyond float range, an empty field, and a missing closing
  // parenthesis.
  const char* bad[] = {"", "()", "(1,2,3)", "(1,2,3,4,5)", "1,2,3,4", "(a,0,0,1)", "(NAN,0,0,1)",
                       "(INF,0,0,1)", "(1E40,0,0,1)", "(1,,0,1)", "(0,0,0,1"};
  for (const char* text : bad) EXPECT_THROW(TextToQuaternion(text), EConvertError) << text;
  // Spaces around the parentheses and numbers are accepted, and four zeros read as the identity
  // quaternion.
  EXPECT_EQ(TextToQuaternion(" ( 0 , 0 , 0 , 0 ) "), TQuaternion3D::Identity());
  const TQuaternion3D q = TextToQuaternion("(0.707106709480286,0,0,-0.707106828689575)");
  // Parsed parts equal the float nearest the decimal text, with no extra rounding.
  EXPECT_EQ(q.ImagPart.X, 0.707106709480286f);
  EXPECT_EQ(q.RealPart, -0.707106828689575f);
}

TEST_F(Control3DTest, FormReaderSetsPathsAndTheStoredQuaternionAfterTheAngle) {
  // The plane's stored quaternion differs from the one the angle gives: the stored one wins.
  const char* form = R"(object Root1: TC3dViewport
  object Light1: TLight
    LightType = Spot
    Color = claTomato
    SpotCutOff = 60.000000000000000000
    Position.X = -5.000000000000000000
    Position.Y = -10.000000000000000000
    RotationAngle.X = 270.000000000000000000
    Width = 2.000000000000000000
    Quanternion = '(0.707106709480286,0,0,-0.707106828689575)'
  end
  object Dummy1: TDummy
    object Camera1: TCamera
      AngleOfView = 45.000000000000000000
      Target = Dummy1
      Position.Y = -5.000000000000000000
      Position.Z = -10.000000000000000000
    end
  end
end
)";
  // Reads the children into the existing Root, creating each object the text names.
  ReadComponentResource(Root.get(), form);
  auto* light = Root->FindComponent("Light1")->As<TLight>();
  auto* camera = Root->FindComponent("Camera1")->As<TCamera>();
  EXPECT_EQ(light->GetLightType(), TLightType::Spot);
  EXPECT_EQ(light->GetColor(), claTomato);
  EXPECT_EQ(light->GetSpotCutOff(), 60.0f);
  EXPECT_EQ(light->GetWidth(), 2.0f);
  EXPECT_EQ(light->GetRotationAngle()->GetX(), 270.0f);
  // The quaternion is the stored text, not the one RotationAngle.X = 270 gives, because the stored
  // value is applied after the angle.
  EXPECT_EQ(light->GetQuaternion().ImagPart.X, 0.707106709480286f);
  EXPECT_EQ(light->GetQuaternion().RealPart, -0.707106828689575f);
  EXPECT_EQ(light->GetAbsolutePosition(), TVector3D(-5, -10, 0, 1));
  // Target is resolved by component name to Dummy1.
  EXPECT_EQ(camera->GetTarget(), Root->FindComponent("Dummy1"));
  EXPECT_EQ(camera->GetPosition()->GetPoint(), TPoint3D(0, -5, -10));
  // The light joined the viewport it was read into.
  EXPECT_EQ(Root->Lights, std::vector<TLight*>{light});

  // Written back: the quaternion goes next to the angle, and reads back the same.
  const std::string text = TWriter(Root.get()).WriteRootComponent();
  // Exact quaternion text in the written form, checked as a substring of the whole output.
  EXPECT_NE(text.find("Quanternion = '(0.707106709480286,0,0,-0.707106828689575)'"), std::string::npos) << text;
}

// --- tree, viewport, flags --------------------------------------------------------------

TEST_F(Control3DTest, ViewportReachesDescendantsAndLeavesWithTheSubtree) {
  // Made with no parent, so neither the group nor its subtree has a viewport yet.
  auto* group = Make<TDummy>();
  auto* child = Make<TDummy>(group);
  auto* light = Make<TLight>(child);
  EXPECT_EQ(light->GetViewport(), nullptr);
  // Parenting the group to the viewport reaches every descendant and adds the light to
  // Root->Lights.
  group->SetParent(Root.get());
  EXPECT_EQ(child->GetViewport(), Root.get());
  EXPECT_EQ(light->GetViewport(), Root.get());
  EXPECT_EQ(Root->Lights, std::vector<TLight*>{light});
  // Unparenting removes the viewport from the whole subtree and takes the light off the list.
  group->SetParent(nullptr);
  EXPECT_EQ(light->GetViewport(), nullptr);
  EXPECT_TRUE(Root->Lights.empty());
  Free(group);
}

TEST_F(Control3DTest, FreedLightsLeaveTheViewportsList) {
  auto* a = Make<TLight>(Root.get());
  auto* group = Make<TDummy>(Root.get());
  auto* b = Make<TLight>(group);
  auto* c = Make<TLight>(Root.get());
  // Lights appear in the order they joined the viewport, including one nested under a group.
  EXPECT_EQ(Root->Lights, (std::vector<TLight*>{a, b, c}));
  Free(a);
  EXPECT_EQ(Root->Lights, (std::vector<TLight*>{b, c}));
  Free(group);  // frees b with it
  EXPECT_EQ(Root->Lights, std::vector<TLight*>{c});
  // Moving a light between parents of one viewport keeps one entry.
  auto* other = Make<TDummy>(Root.get());
  // Moving within the same viewport leaves exactly one entry, with no duplicate or gap.
  c->SetParent(other);
  EXPECT_EQ(Root->Lights, std::vector<TLight*>{c});
}

TEST_F(Control3DTest, ChangesAskTheViewportForARedrawExceptWhileUpdating) {
  auto* c = Make<TDummy>(Root.get());
  const int before = Root->Redraws;
  c->GetPosition()->SetX(1);
  c->SetWidth(3);
  // Each change, whether a position part or the width, asks for one redraw.
  EXPECT_EQ(Root->Redraws, before + 2);
  // Between BeginUpdate and EndUpdate, changes ask for no redraw. EndUpdate then asks once for all
  // of them, giving before + 3.
  c->BeginUpdate();
  c->SetOpacity(0.5f);
  c->GetRotationAngle()->SetZ(10);
  EXPECT_EQ(Root->Redraws, before + 2);
  c->EndUpdate();
  EXPECT_EQ(Root->Redraws, before + 3);
}

TEST_F(Control3DTest, OpacityIsClampedAndMultipliesDownTheTree) {
  auto* parent = Make<TDummy>(Root.get());
  auto* child = Make<TDummy>(parent);
  parent->SetOpacity(0.5f);
  child->SetOpacity(2);
  EXPECT_EQ(child->GetOpacity(), 1.0f);
  // Absolute opacity is the product down the tree: 1 (clamped from 2) times the parent's 0.5.
  EXPECT_EQ(child->GetAbsoluteOpacity(), 0.5f);
  child->SetOpacity(-1);
  EXPECT_EQ(child->GetOpacity(), 0.0f);
  child->SetOpacity(std::nanf(""));
  // NaN opacity reads as 1.
  EXPECT_EQ(child->GetOpacity(), 1.0f);
}

TEST_F(Control3DTest, RenderingListHoldsOpaqueChildrenFirstAndForgetsRemovedOnes) {
  auto* parent = Make<TDummy>(Root.get());
  auto* a = Make<TDummy>(parent);
  auto* b = Make<TDummy>(parent);
  auto* c = Make<TDummy>(parent);
  b->SetOpaque(true);
  // Opaque children come first, then the rest in child order: b, then a and c.
  EXPECT_EQ(parent->GetRenderingList(), (std::vector<TControl3D*>{b, a, c}));
  // Freeing a child takes it out of its parent's rendering list.
  Free(b);
  EXPECT_EQ(parent->GetRenderingList(), (std::vector<TControl3D*>{a, c}));
  parent->ClearRenderingList();
  EXPECT_TRUE(parent->GetRenderingList().empty());
}

TEST_F(Control3DTest, PublishedPropertiesAreReachableByPath) {
  auto* c = Make<TDummy>(Root.get());
  SetPropValue(c, "Height", TValue::From(2.5));
  SetPropValue(c, "Projection", TValue::From(TProjection::Screen));
  // Scale is reached as an object property, and its Y is set on that object.
  SetPropValue(GetPropValue(c, "Scale").AsObject(), "Y", TValue::From(4.0f));
  EXPECT_EQ(c->GetHeight(), 2.5f);
  EXPECT_EQ(c->GetProjection(), TProjection::Screen);
  EXPECT_EQ(c->GetScale()->GetY(), 4.0f);
  // Setting Y through the property path reaches the local matrix as a scale of 4 along Y.
  ExpectMatrixNear(c->GetLocalMatrix(), TMatrix3D::CreateScaling({1, 4, 1}));
  // Both classes are registered and can be found by name.
  EXPECT_NE(GetClass("TCamera"), nullptr);
  EXPECT_NE(GetClass("TProxyObject"), nullptr);
}

// --- rendering and picking through a context -------------------------------------------

class Control3DContextTest : public Control3DTest {
protected:
  // Current context states are static, so they are reset before each test. Otherwise the journal's
  // first "state" entries would depend on earlier tests.
  void SetUp() override {
    Control3DTest::SetUp();
    GJournal.clear();
    TContext3D::ResetCurrentStates();
    Texture->SetSize(64, 32);
    // The context renders into a 64 x 32 texture, whose centre (32, 16) the picking and mouse
    // tests use.
    Context.reset(TC3dContext::StaticMeta()->CreateFromTexture(Texture.get(), TMultisample::None, true));
    Root->Context = Context.get();
  }
  // Resets the static states again so later tests do not inherit this test's states.
  void TearDown() override { TContext3D::ResetCurrentStates(); }

  // Declared before Context, so Context is destroyed first, while the texture it was made from
  // still exists.
  TOwned<TTexture> Texture{New<TTexture>()};
  TOwned<TContext3D> Context;
};

TEST_F(Control3DContextTest, RenderInternalSetsMatrixAndStatesThenRendersOnRenderAndVisibleChildren) {
  auto* parent = Make<TC3dShape>(Root.get());
  parent->SetName("Parent");
  parent->GetPosition()->SetX(5);
  parent->SetTwoSide(true);
  parent->SetZWrite(false);
  // OnRender runs after the control's own Render and before its children, with the context passed
  // in.
  parent->SetOnRender(TRenderEvent([](TObject* sender, TContext3D* ctx) {
    GJournal.push_back("onrender " + static_cast<TComponent*>(sender)->GetName() + (ctx ? " ctx" : ""));
  }));
  auto* a = Make<TC3dShape>(parent);
  a->SetName("A");
  a->GetPosition()->SetY(1);
  auto* hidden = Make<TC3dShape>(parent);
  hidden->SetName("Hidden");
  hidden->SetVisible(false);
  auto* b = Make<TC3dShape>(parent);
  b->SetName("B");
  b->SetOpaque(true);

  // Hidden is not rendered. A sends no state because B's front-face and z-write-on states are
  // already current.
  parent->RenderInternal();
  const std::string allFace = "state " + std::to_string(int(TContextState::csAllFace));
  const std::string frontFace = "state " + std::to_string(int(TContextState::csFrontFace));
  const std::string zOff = "state " + std::to_string(int(TContextState::csZWriteOff));
  const std::string zOn = "state " + std::to_string(int(TContextState::csZWriteOn));
  // Opaque children first; a state already current is not sent again.
  EXPECT_EQ(GJournal, (std::vector<std::string>{allFace, zOff, "render Parent", "onrender Parent ctx", frontFace, zOn,
                                                 "render B", "render A"}));
  // The current matrix during Render is the control's absolute matrix. For A that is the parent's
  // x = 5 plus its own y = 1.
  ExpectMatrixNear(parent->Matrix, TMatrix3D::CreateTranslation({5, 0, 0}));
  ExpectMatrixNear(a->Matrix, TMatrix3D::CreateTranslation({5, 1, 0}));
}

TEST_F(Control3DContextTest, AnOnRenderHandlerMayFreeItsControl) {
  auto* parent = Make<TC3dShape>(Root.get());
  parent->SetName("Parent");
  Make<TC3dShape>(parent)->SetName("A");
  // Tells whether parent still exists after the handler has freed it.
  const TWatched<TC3dShape> alive(parent);
  parent->SetOnRender(TRenderEvent([&](TObject*, TContext3D*) { Free(parent); }));
  // The handler frees parent after its Render, so its child A is never drawn.
  parent->RenderInternal();
  EXPECT_FALSE(alive);
  // Nothing more is drawn from it.
  EXPECT_EQ(GJournal.back(), "render Parent");
}

TEST_F(Control3DContextTest, ObjectAtPointPicksTheNearestHitOfTheProjectionBeingPicked) {
  auto* camera = Make<TCamera>(Root.get());
  Root->Camera = camera;
  Context->SetCameraMatrix(camera->GetCameraMatrix());
  auto* near = Make<TC3dShape>(Root.get());
  auto* far = Make<TC3dShape>(Root.get());
  far->GetPosition()->SetZ(2);
  auto* off = Make<TC3dShape>(Root.get());
  off->GetPosition()->SetX(30);
  auto* screen = Make<TC3dShape>(Root.get());
  screen->SetProjection(TProjection::Screen);

  const TPointF centre(32, 16);
  // Projection and distance are static pick state. Every pick starts with the distance at 65535,
  // and each nearer hit lowers it.
  TControl3D::SetGlobalProjection(TProjection::Camera);
  TControl3D::SetGlobalDistance(65535);
  // Every control is asked; the nearest hit stays.
  IControl* result = nullptr;
  // Far is asked first and hits, then near hits closer and replaces it. Off misses, and screen is
  // skipped because its projection differs.
  for (TControl3D* c : {far, near, off, screen})
    if (IControl* hit = c->ObjectAtPoint(centre)) result = hit;
  EXPECT_EQ(result, near);
  // 4.5 is the distance from the camera, 5 units back at z = -5 (the ray origin the mouse test
  // shows), to near's front face at z = -0.5.
  EXPECT_NEAR(TControl3D::GetGlobalDistance(), 4.5f, 1e-4f);  // front face at z = -0.5
  // Not hit-testable, or not of the projection being picked: skipped.
  near->SetHitTest(false);
  TControl3D::SetGlobalDistance(65535);
  // Once the distance is reset, a control with HitTest off answers nothing, while far, still
  // hit-testable, answers itself.
  EXPECT_EQ(near->ObjectAtPoint(centre), nullptr);
  EXPECT_EQ(far->ObjectAtPoint(centre), far);
  EXPECT_EQ(screen->ObjectAtPoint(centre), nullptr);
  EXPECT_EQ(off->ObjectAtPoint(centre), nullptr);
  // A child answers for its parent.
  near->SetHitTest(true);
  auto* child = Make<TC3dShape>(off);
  // The child's -30 cancels off's +30, putting it at x = 0 on the pick ray. Off then answers with
  // the child.
  child->GetPosition()->SetX(-30);
  TControl3D::SetGlobalDistance(65535);
  EXPECT_EQ(off->ObjectAtPoint(centre), child);
}

TEST_F(Control3DContextTest, MouseEventsCarryThePickRayThroughThePoint) {
  auto* camera = Make<TCamera>(Root.get());
  Context->SetCameraMatrix(camera->GetCameraMatrix());
  auto* c = Make<TDummy>(Root.get());
  TVector3D pos, dir;
  std::vector<std::string> calls;
  c->OnMouseDown = [&](TObject* sender, TMouseButton button, TShiftState shift, float x, float y, TVector3D p,
                       TVector3D d) {
    calls.push_back("down");
    EXPECT_EQ(sender, c);
    EXPECT_EQ(button, mbLeft);
    EXPECT_TRUE(shift.Contains(ssShift));
    EXPECT_EQ(x, 32.0f);
    EXPECT_EQ(y, 16.0f);
    pos = p;
    dir = d;
  };
  c->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, float, float, TVector3D, TVector3D) { calls.push_back("up"); };
  c->OnMouseMove = [&](TObject*, TShiftState, float, float, TVector3D, TVector3D) { calls.push_back("move"); };
  c->MouseDown(mbLeft, {ssShift}, 32, 16);
  c->MouseMove({}, 32, 16);
  c->MouseUp(mbLeft, {}, 32, 16);
  EXPECT_EQ(calls, (std::vector<std::string>{"down", "move", "up"}));
  // The ray starts at the camera's place and points along +Z through the texture's centre.
  EXPECT_EQ(pos, TVector3D(0, 0, -5, 1));
  EXPECT_EQ(dir, TVector3D(0, 0, 1, 0));
  // Without a context there is no ray and no event.
  Root->Context = nullptr;
  c->MouseDown(mbLeft, {}, 32, 16);
  // With no context, MouseDown fires no handler, and the call count stays at 3.
  EXPECT_EQ(calls.size(), 3u);
}

// --- ray casts and bounds ---------------------------------------------------------------

TEST_F(Control3DTest, DefaultRayCastHitsTheSizeBoxAndAnswersInAbsoluteSpace) {
  auto* c = Make<TDummy>(Root.get());
  c->SetWidth(2);
  c->SetHeight(4);
  c->SetDepth(6);
  // The box is centred on the position: x from 9 to 11, y from -2 to 2, z from -3 to 3.
  c->GetPosition()->SetPoint({10, 0, 0});
  struct Case {
    TPoint3D Pos, Dir;
    bool Hit;
    TPoint3D Expected;  // absolute
  };
  // Rays are given in local coordinates and hits are answered in absolute ones. The first case
  // meets the front face z = -3 at x = 10. The second, with a direction that is not unit length,
  // lands at local 0.5, which is absolute 10.5.
  const Case cases[] = {
      {{0, 0, -10}, {0, 0, 1}, true, {10, 0, -3}},
      {{0.5f, 1, -10}, {0, 0, 2}, true, {10.5f, 1, -3}},
      {{0, 0, 0}, {1, 0, 0}, true, {11, 0, 0}},      // from inside: the exit face
      {{0, 0, -10}, {0, 0, -1}, false, {}},          // box behind the ray
      {{5, 0, -10}, {0, 0, 1}, false, {}},           // passes beside it
      {{0, 0, -10}, {0, 0, 0}, false, {}},           // no direction
  };
  for (const Case& k : cases) {
    // Preset to (-1, -1, -1) so that a hit point not written is noticed.
    TPoint3D hit(-1, -1, -1);
    EXPECT_EQ(c->RayCastIntersect(k.Pos, k.Dir, hit), k.Hit);
    if (k.Hit) ExpectPointNear(hit, k.Expected);
  }
  const TBoundingBox box = c->GetGlobalBounds();
  EXPECT_EQ(box, TBoundingBox(9, -2, -3, 11, 2, 3));
}

TEST_F(Control3DTest, ProxyHitsItsSourceInItsOwnPlaceAndForgetsAFreedSource) {
  auto* source = Make<TControl3D>(Root.get());
  source->SetWidth(2);
  auto* proxy = Make<TProxyObject>(Root.get());
  proxy->GetPosition()->SetPoint({0, 0, 100});
  proxy->SetSourceObject(source);
  TPoint3D hit;
  // The source's 2-wide box, placed at the proxy's z = 100, is met at local x = -1.
  ASSERT_TRUE(proxy->RayCastIntersect({-5, 0, 0}, {1, 0, 0}, hit));
  ExpectPointNear(hit, {-1, 0, 100});
  // The source keeps its own place.
  EXPECT_EQ(source->GetAbsolutePosition(), TVector3D(0, 0, 0, 1));
  // Setting the proxy as its own source is refused, leaving no source.
  proxy->SetSourceObject(proxy);
  EXPECT_EQ(proxy->GetSourceObject(), nullptr);
  proxy->SetSourceObject(source);
  Free(source);
  // Freeing the source clears the proxy's link, and after that no ray hits.
  EXPECT_EQ(proxy->GetSourceObject(), nullptr);
  EXPECT_FALSE(proxy->RayCastIntersect({-5, 0, 0}, {1, 0, 0}, hit));
}

// A dummy draws nothing at run time: a proxy of one answers by what its children draw, the
// nearest of them along the ray, each in the proxy's place, hidden ones not at all.
TEST_F(Control3DTest, ProxyOfADummyHitsTheNearestOfItsVisibleChildren) {
  auto* dummy = Make<TDummy>(Root.get());
  dummy->SetWidth(8);  // its own box, far larger than its children, answers nothing
  auto* nearChild = Make<TControl3D>(Root.get());
  // Owned by Root but parented to the dummy, so the dummy's children drive the proxy's answer.
  nearChild->SetParent(dummy);
  nearChild->GetPosition()->SetPoint({-2, 0, 0});
  auto* farChild = Make<TControl3D>(Root.get());
  farChild->SetParent(dummy);
  farChild->GetPosition()->SetPoint({2, 0, 0});
  auto* proxy = Make<TProxyObject>(Root.get());
  proxy->GetPosition()->SetPoint({0, 10, 0});
  proxy->SetSourceObject(dummy);
  const struct {
    const char* What;
    TPoint3D Pos, Dir;
    bool Hit;
    TPoint3D Expected;  // absolute
  } cases[] = {
      {"along X through both children", {-9, 0, 0}, {1, 0, 0}, true, {-2.5f, 10, 0}},
      {"from the other side", {9, 0, 0}, {-1, 0, 0}, true, {2.5f, 10, 0}},
      {"between the children, inside the dummy's box", {0, -9, 0}, {0, 1, 0}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TPoint3D hit;
    ASSERT_EQ(proxy->RayCastIntersect(c.Pos, c.Dir, hit), c.Hit);
    if (c.Hit) ExpectPointNear(hit, c.Expected);
  }
  nearChild->SetVisible(false);
  TPoint3D hit;
  ASSERT_TRUE(proxy->RayCastIntersect({-9, 0, 0}, {1, 0, 0}, hit));
  // With the near child hidden, the ray from -9 first meets the far child's face at x = 1.5.
  ExpectPointNear(hit, {1.5f, 10, 0});
  // The children keep their own places.
  EXPECT_EQ(farChild->GetAbsolutePosition(), TVector3D(2, 0, 0, 1));
}

}  // namespace
