#include <array>
#include <memory>
#include <string>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/WorkCount.h"
#include "lib/context/Context.h"
#include "tests/context/ContextTestFixture.h"
#include "tests/context/ShaderTestSupport.h"

namespace quorvel {
namespace {

using namespace shader_test;
using K = TContextShaderVariableKind;

class ShaderVariableTest : public ProgramSuite<quorvel::testkit::TProbeContext> {
protected:
  void MakeShaders() override {
    VS = VertexShader(
        "#version 430\n"
        "in vec3 a_Position;\n"
        "uniform float _F; uniform vec3 _F3; uniform vec4 _V[2]; uniform mat4 _Bones[3];\n"
        "uniform int _I; uniform int _IA[3]; uniform float _Wrong;\n"
        "out vec4 v_C;\n"
        "void main() {\n"
        "  v_C = vec4(_F + _Wrong) + vec4(_F3, 0.0) + _V[0] + _V[1] + _Bones[0][0] + _Bones[1][0] + _Bones[2][0]\n"
        "      + vec4(float(_I + _IA[0] + _IA[1] + _IA[2]));\n"
        "  gl_Position = vec4(a_Position, 1.0);\n"
        "}\n",
        {{"F", K::Float, 0, 1}, {"F3", K::Float3, 0, 1}, {"V", K::Vector, 0, 2}, {"Bones", K::Matrix, 0, 3},
         {"I", K::Int, 0, 1}, {"IA", K::IntArray, 0, 3}, {"Wrong", K::Int, 0, 1}});
    PS = PixelShader("#version 430\nin vec4 v_C; out vec4 o_Color;\nvoid main() { o_Color = v_C; }\n");
  }
  void TearDown() override {
    ContextDesignTime = false;
    ProgramSuite::TearDown();
  }
};

TEST_F(ShaderVariableTest, VectorsFollowTheVariableKindAndSize) {
  const TVector3D three[3] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
  Context->SetShaderVariable("F", std::span<const TVector3D>(three, 1));
  EXPECT_EQ(Read("_F")[0], 1);
  // A Float3 set with two vectors takes the first.
  Context->SetShaderVariable("F3", std::span<const TVector3D>(three, 2));
  EXPECT_EQ(Read("_F3")[0], 1);
  EXPECT_EQ(Read("_F3")[2], 3);
  // A vector array of two set with three vectors takes two.
  Context->SetShaderVariable("V", std::span<const TVector3D>(three, 3));
  EXPECT_EQ(Read("_V[0]")[3], 4);
  EXPECT_EQ(Read("_V[1]")[0], 5);
  EXPECT_EQ(Read("_V[1]")[3], 8);
  // No data, an unknown name: nothing and no error.
  Context->SetShaderVariable("F", std::span<const TVector3D>());
  Context->SetShaderVariable("Unknown", std::span<const TVector3D>(three, 1));
  EXPECT_EQ(Read("_F")[0], 1);
}

// One matrix goes up with a count of one: a count of the variable's array length read past
// the caller's single matrix and overwrote the following array elements.
TEST_F(ShaderVariableTest, AMat4UploadsOneMatrixWhateverTheArrayLength) {
  ASSERT_EQ(Program->FindVariable("Bones")->Size, 3);
  const std::array<float, 16> sevens{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  glUniformMatrix4fv(glGetUniformLocation(Prog, "_Bones[1]"), 1, GL_FALSE, sevens.data());
  TMatrix3D m = TMatrix3D::Identity();
  m.m41 = 2;
  m.m42 = 3;
  Context->SetShaderVariable("Bones", m, true);
  const std::array<float, 16> first = Read("_Bones[0]");
  EXPECT_EQ(first[0], 1);
  EXPECT_EQ(first[12], 2);  // m41: the fourth row as the fourth column of the GLSL matrix
  EXPECT_EQ(first[13], 3);
  EXPECT_EQ(Read("_Bones[1]"), sevens);
}

TEST_F(ShaderVariableTest, IntegersGoToIntAndIntArrayVariables) {
  const int32_t one = 5;
  Context->SetShaderVariableInt("I", std::span<const int32_t>(&one, 1));
  EXPECT_EQ(ReadInt("_I"), 5);
  const int32_t values[3] = {7, 8, 9};
  Context->SetShaderVariableInt("IA", values);
  EXPECT_EQ(ReadInt("_IA[0]"), 7);
  EXPECT_EQ(ReadInt("_IA[2]"), 9);
  // A float variable is not an integer one: nothing is sent.
  Context->SetShaderVariableInt("F", std::span<const int32_t>(&one, 1));
}

TEST_F(ShaderVariableTest, WithoutACurrentProgramNothingIsSent) {
  const TVector3D v[1] = {{9, 9, 9, 9}};
  TShaderProgramCache::SetCurrent(nullptr);
  Context->SetShaderVariable("F", std::span<const TVector3D>(v, 1));
  TShaderProgramCache::SetCurrent(Program);
  EXPECT_EQ(Read("_F")[0], 0);
}

TEST_F(ShaderVariableTest, AGLErrorRaisesTheVariableMessageExceptAtDesignTime) {
  testkit::TGLChecksEachCall checks;
  const int32_t one = 1;
  // glUniform1i on a float uniform: GL_INVALID_OPERATION.
  try {
    Context->SetShaderVariableInt("Wrong", std::span<const int32_t>(&one, 1));
    ADD_FAILURE() << "no exception";
  } catch (const EContext3DException& e) {
    EXPECT_STREQ(e.what(), "Schattierervariable \"Wrong\" nicht gefunden.");
  }
  ContextDesignTime = true;
  EXPECT_NO_THROW(Context->SetShaderVariableInt("Wrong", std::span<const int32_t>(&one, 1)));
}

class ShaderProgramCacheTest : public GLSuite {};

TEST_F(ShaderProgramCacheTest, OneProgramPerCombinationOfStages) {
  auto vs = VertexShader(std::string(PassThroughVS));
  auto ps = PixelShader("#version 430\nout vec4 o_Color;\nvoid main() { o_Color = vec4(1.0); }\n");
  auto gs = std::make_unique<TCompiledShader>(
      static_cast<TContextShaderKind>(2), GL_GEOMETRY_SHADER,
      "#version 430\nlayout(triangles) in; layout(triangle_strip, max_vertices = 3) out;\n"
      "void main() { for (int i = 0; i < 3; ++i) { gl_Position = gl_in[i].gl_Position; EmitVertex(); } }\n");
  const TClass* contextClass = TQuorvelContext::StaticClass();
  const int32_t before = TShaderProgramCache::Count();
  TShaderProgram* first = TShaderProgramCache::GetOrCreate(contextClass, *vs, nullptr, nullptr, nullptr, *ps);
  ASSERT_NE(first, nullptr);
  // The pair with a geometry stage is a program of its own (before, the pair's program was
  // answered and the geometry stage silently dropped), found again by all its stages.
  TShaderProgram* withGeometry = TShaderProgramCache::GetOrCreate(contextClass, *vs, *gs, nullptr, nullptr, *ps);
  ASSERT_NE(withGeometry, nullptr);
  EXPECT_NE(withGeometry, first);
  EXPECT_EQ(withGeometry->GetGS(), gs->Get()->GetHandle());
  GLint attached = 0;
  glGetProgramiv(GLuint(withGeometry->GetProg()), GL_ATTACHED_SHADERS, &attached);
  EXPECT_EQ(attached, 3);
  EXPECT_EQ(TShaderProgramCache::GetOrCreate(contextClass, *vs, *gs, nullptr, nullptr, *ps), withGeometry);
  EXPECT_EQ(TShaderProgramCache::Count(), before + 2);
  EXPECT_EQ(TShaderProgramCache::Find(vs->Get(), ps->Get()), first);
  TShaderProgramCache::Remove(withGeometry);
  EXPECT_EQ(first->GetContextClass(), contextClass);

  TShaderProgramCache::DoSetShaders(contextClass, *vs, nullptr, nullptr, nullptr, *ps);
  EXPECT_EQ(TShaderProgramCache::GetCurrent(), first);
  GLint current = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  EXPECT_EQ(static_cast<uintptr_t>(current), first->GetProg());

  // A shader without a handle: no program, none current, GL program 0.
  TOwned<TContextShader> uncompiled(New<TContextShader>("x", TContextShaderKind::PixelShader, "", TContextShaderSources{}));
  EXPECT_EQ(TShaderProgramCache::GetOrCreate(contextClass, *vs, nullptr, nullptr, nullptr, uncompiled.get()), nullptr);

  TShaderProgramCache::Remove(first);
  EXPECT_EQ(TShaderProgramCache::Count(), before);
  EXPECT_EQ(TShaderProgramCache::Find(vs->Get(), ps->Get()), nullptr);
  EXPECT_EQ(TShaderProgramCache::GetCurrent(), nullptr);
  TOpenGLShaderProgram::ActivateDefault();
}

// GL hands a deleted shader's name to the next shader compiled: a program still cached under
// the old name would then be answered for the new shader's code.
TEST_F(ShaderProgramCacheTest, AReleasedShaderTakesItsProgramsAlong) {
  auto vs = VertexShader(std::string(PassThroughVS));
  auto other = VertexShader(std::string(PassThroughVS));
  auto ps = PixelShader("#version 430\nout vec4 o_Color;\nvoid main() { o_Color = vec4(1.0); }\n");
  const TClass* contextClass = TQuorvelContext::StaticClass();
  const int32_t before = TShaderProgramCache::Count();
  ASSERT_NE(TShaderProgramCache::GetOrCreate(contextClass, *vs, nullptr, nullptr, nullptr, *ps), nullptr);
  TShaderProgram* kept = TShaderProgramCache::GetOrCreate(contextClass, *other, nullptr, nullptr, nullptr, *ps);
  ASSERT_NE(kept, nullptr);
  TShaderProgramCache::DoSetShaders(contextClass, *vs, nullptr, nullptr, nullptr, *ps);
  const uintptr_t name = vs->Get()->GetHandle();
  TContextManager::FinalizeShader(*vs);
  EXPECT_EQ(vs->Get()->GetHandle(), 0u);
  EXPECT_EQ(TShaderProgramCache::Find(name, ps->Get()->GetHandle()), nullptr);
  EXPECT_EQ(TShaderProgramCache::Find(other->Get(), ps->Get()), kept);
  EXPECT_EQ(TShaderProgramCache::Count(), before + 1);
  EXPECT_EQ(TShaderProgramCache::GetCurrent(), nullptr);
  TShaderProgramCache::Remove(kept);
  TOpenGLShaderProgram::ActivateDefault();
}

// Materials of equal text register shaders of their own names; compiled through the context,
// they share one GL shader and one program, which goes with the last of them.
TEST_F(ShaderProgramCacheTest, ShadersOfEqualTextShareTheirCompiledShaderAndProgram) {
  const TClass* contextClass = TQuorvelContext::StaticClass();
  // Texts no other shader has: one still registered elsewhere would share the GL shaders.
  const std::string vsText = std::string(PassThroughVS) + "// equal text\n";
  const std::string psText = "#version 430\nout vec4 o_Color;\nvoid main() { o_Color = vec4(0.5); }\n// equal text\n";
  const auto make = [](const char* AName, TContextShaderKind AKind, const std::string& AText,
                       TContextShaderVariables AVariables = {}) {
    return TOwned<TContextShader>(New<TContextShader>(
        AName, AKind, "",
        TContextShaderSources{TContextShaderSource(TContextShaderArch::GLSL, TContextShaderSource::CodeFromText(AText),
                                                   std::move(AVariables))}));
  };
  TOwned<TContextShader> vsA = make("a.fvs", TContextShaderKind::VertexShader, vsText);
  TOwned<TContextShader> psA = make("a.fps", TContextShaderKind::PixelShader, psText);
  TOwned<TContextShader> vsB = make("b.fvs", TContextShaderKind::VertexShader, vsText);
  TOwned<TContextShader> psB = make("b.fps", TContextShaderKind::PixelShader, psText);
  // Equal code with another variable list is another shader: a program's variables come from it.
  TOwned<TContextShader> psC =
      make("c.fps", TContextShaderKind::PixelShader, psText, {{"Tint", TContextShaderVariableKind::Vector, 0, 1}});
  const int32_t shaders = TShaderProgramCache::SharedShaderCount(), programs = TShaderProgramCache::Count();

  TShaderProgramCache::SetShaders(contextClass, vsA.get(), nullptr, nullptr, nullptr, psA.get());
  TShaderProgram* shared = TShaderProgramCache::GetCurrent();
  ASSERT_NE(shared, nullptr);
  TShaderProgramCache::SetShaders(contextClass, vsB.get(), nullptr, nullptr, nullptr, psB.get());
  EXPECT_EQ(TShaderProgramCache::GetCurrent(), shared) << "no second program";
  EXPECT_EQ(vsB->GetHandle(), vsA->GetHandle());
  EXPECT_EQ(psB->GetHandle(), psA->GetHandle());
  EXPECT_EQ(TShaderProgramCache::SharedShaderCount(), shaders + 2) << "no second compile";
  EXPECT_EQ(TShaderProgramCache::Count(), programs + 1);
  TShaderProgramCache::SetShaders(contextClass, vsB.get(), nullptr, nullptr, nullptr, psC.get());
  EXPECT_NE(psC->GetHandle(), psA->GetHandle());
  EXPECT_EQ(TShaderProgramCache::Count(), programs + 2);
  TOpenGLShaderProgram::ActivateDefault();  // GL keeps the current program's shaders

  // The first user lets go: the second keeps the GL shaders and the program.
  const GLuint vsName = GLuint(vsA->GetHandle()), psName = GLuint(psA->GetHandle());
  TContextManager::FinalizeShader(vsA.get());
  TContextManager::FinalizeShader(psA.get());
  EXPECT_EQ(vsA->GetHandle(), 0u);
  EXPECT_TRUE(glIsShader(vsName) && glIsShader(psName));
  EXPECT_EQ(TShaderProgramCache::Find(vsB.get(), psB.get()), shared);
  // The last user of the pixel shader lets go: it goes, and its program with it.
  TContextManager::FinalizeShader(psB.get());
  EXPECT_FALSE(glIsShader(psName));
  EXPECT_EQ(TShaderProgramCache::Count(), programs + 1);
  TContextManager::FinalizeShader(vsB.get());
  TContextManager::FinalizeShader(psC.get());
  EXPECT_FALSE(glIsShader(vsName));
  EXPECT_EQ(TShaderProgramCache::Count(), programs);
  EXPECT_EQ(TShaderProgramCache::SharedShaderCount(), shaders);
}

// Every apply looks its program up: a scan of the cache made a frame of M materials cost M^2.
TEST_F(ShaderProgramCacheTest, ALookupComparesOneProgramHoweverManyAreCached) {
  const TClass* contextClass = TQuorvelContext::StaticClass();
  auto vs = VertexShader(std::string(PassThroughVS));
  constexpr int N = 40;
  std::vector<std::unique_ptr<TCompiledShader>> pixel;
  std::vector<TShaderProgram*> made;
  for (int i = 0; i < N; ++i) {
    pixel.push_back(PixelShader("#version 430\nout vec4 o_Color;\nvoid main() { o_Color = vec4(" +
                                std::to_string(i) + ".0 / 64.0); }\n"));
    made.push_back(TShaderProgramCache::GetOrCreate(contextClass, *vs, nullptr, nullptr, nullptr, *pixel.back()));
    ASSERT_NE(made.back(), nullptr);
  }
  TCounting counting;
  const int64_t before = TShaderProgramCache::ComparedPrograms();
  for (int i = 0; i < N; ++i) EXPECT_EQ(TShaderProgramCache::Find(vs->Get(), pixel[size_t(i)]->Get()), made[size_t(i)]);
  EXPECT_EQ(TShaderProgramCache::Find(vs->Get()->GetHandle(), vs->Get()->GetHandle()), nullptr);
  // At least the one program each found lookup holds: the count is kept.
  EXPECT_GE(TShaderProgramCache::ComparedPrograms() - before, N);
  EXPECT_LE(TShaderProgramCache::ComparedPrograms() - before, 2 * (N + 1));
  for (TShaderProgram* p : made) TShaderProgramCache::Remove(p);
  for (int i = 0; i < N; ++i) EXPECT_EQ(TShaderProgramCache::Find(vs->Get(), pixel[size_t(i)]->Get()), nullptr);
}

// A program found, then the whole cache cleared: the same stages are looked up again. The
// lookup answers none, not the program freed with the cache, and the program made anew is the
// one found from then on.
TEST_F(ShaderProgramCacheTest, AClearedCacheAnswersNoneForTheStagesFoundLast) {
  const TClass* contextClass = TQuorvelContext::StaticClass();
  auto vs = VertexShader(std::string(PassThroughVS));
  auto ps = PixelShader("#version 430\nout vec4 o_Color;\nvoid main() { o_Color = vec4(0.5); }\n");
  TShaderProgram* first = TShaderProgramCache::GetOrCreate(contextClass, *vs, nullptr, nullptr, nullptr, *ps);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(TShaderProgramCache::Find(vs->Get(), ps->Get()), first);
  ASSERT_EQ(TShaderProgramCache::Find(vs->Get(), ps->Get()), first);
  TShaderProgramCache::Clear();
  EXPECT_EQ(TShaderProgramCache::Find(vs->Get(), ps->Get()), nullptr);
  TShaderProgram* again = TShaderProgramCache::GetOrCreate(contextClass, *vs, nullptr, nullptr, nullptr, *ps);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(TShaderProgramCache::Find(vs->Get(), ps->Get()), again);
  TShaderProgramCache::DoSetShaders(contextClass, *vs, nullptr, nullptr, nullptr, *ps);
  EXPECT_EQ(TShaderProgramCache::GetCurrent(), again);
  TShaderProgramCache::Remove(again);
  EXPECT_EQ(TShaderProgramCache::Find(vs->Get(), ps->Get()), nullptr);
  TOpenGLShaderProgram::ActivateDefault();
}

}  // namespace
}  // namespace quorvel
