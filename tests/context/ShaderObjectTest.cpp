// Shader objects made by the OpenGL context class, texture uniforms bound through the
// context, and the error and release paths of the OpenGL shader program.
#include <epoxy/gl.h>

#include <string>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "lib/context/Context.h"
#include "lib/context/ContextBuffers.h"
#include "lib/context/ContextTexturing.h"
#include "lib/context/opengl/ContextBuffersOpenGL.h"
#include "tests/context/ShaderTestSupport.h"

namespace quorvel {
namespace {

using namespace shader_test;
using K = TContextShaderVariableKind;
using Kind = TQuorvelTextureKind;
using quorvel::testkit::GLInt;
using quorvel::testkit::TFakeGLErrors;

// Reads one entry of an indexed GL state array, such as the image bound at image unit 0 or the
// buffer at a uniform-block binding point; it returns 0 if the query writes nothing.
GLint GLIndexed(GLenum AName, GLuint AIndex) {
  GLint v = 0;
  glGetIntegeri_v(AName, AIndex, &v);
  return v;
}

// --- shader objects ------------------------------------------------------------------------------

class ShaderObjectTest : public GLSuite {};

// Each case builds a one-source shader of a stage kind, initializes it through the context
// manager, and checks the GL shader's type and compile status. The finalize must then clear the
// handle and delete the GL shader. A kind whose only source is for another architecture, or which
// has no source, must get no GL shader at all.
TEST_F(ShaderObjectTest, EachStageGetsAGLShaderOfItsTypeAndFinalizeDeletesIt) {
  struct Case {
    const char* Name;
    int Kind;  // the engine's stage kind: 0 vertex, 1 pixel, 2 geometry, 3/4 tessellation
    TContextShaderArch Arch;
    const char* Text;
    GLenum GLType;  // 0: no GL shader expected
  };
  const Case cases[] = {
      {"vertex", 0, TContextShaderArch::GLSL, PassThroughVS, GL_VERTEX_SHADER},
      {"pixel", 1, TContextShaderArch::GLSL, "#version 430\nout vec4 o_C;\nvoid main() { o_C = vec4(1.0); }\n",
       GL_FRAGMENT_SHADER},
      {"geometry", 2, TContextShaderArch::GLSL,
       "#version 430\nlayout(triangles) in; layout(triangle_strip, max_vertices = 3) out;\n"
       "void main() { for (int i = 0; i < 3; ++i) { gl_Position = gl_in[i].gl_Position; EmitVertex(); } }\n",
       GL_GEOMETRY_SHADER},
      {"tessellation evaluation", 3, TContextShaderArch::GLSL,
       "#version 430\nlayout(triangles) in;\nvoid main() { gl_Position = gl_in[0].gl_Position; }\n",
       GL_TESS_EVALUATION_SHADER},
      {"tessellation control", 4, TContextShaderArch::GLSL,
       "#version 430\nlayout(vertices = 3) out;\nvoid main() {\n"
       "  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;\n"
       "  gl_TessLevelOuter[0] = 1.0; gl_TessLevelInner[0] = 1.0; }\n",
       GL_TESS_CONTROL_SHADER},
      // Only a source for another architecture: nothing to compile.
      {"HLSL only", 0, TContextShaderArch::HLSL, "float4 main() : SV_Position { return 0; }", 0},
      {"no source", 1, TContextShaderArch::Undefined, nullptr, 0},
  };
  // The shader is rebuilt in every pass, so each case starts without a handle and the finalize
  // check only sees this case's GL shader.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TContextShaderSources sources;
    // GL shaders are shared by text: a shader of equal text still registered by an earlier
    // material would keep the GL shader alive past the finalize.
    if (c.Text)
      sources.emplace_back(c.Arch,
                           TContextShaderSource::CodeFromText(std::string(c.Text) + "// this test's own text\n"));
    TOwned<TContextShader> shader(
        New<TContextShader>("test", static_cast<TContextShaderKind>(c.Kind), "", std::move(sources)));
    TContextManager::InitializeShader(shader.get());
    const auto handle = static_cast<GLuint>(shader->GetHandle());
    // A zero handle here means nothing was compiled: the HLSL-only and no-source cases.
    if (c.GLType == 0) {
      EXPECT_EQ(handle, 0u);
    } else {
      ASSERT_NE(handle, 0u);
      ASSERT_TRUE(glIsShader(handle));
      GLint type = 0, compiled = 0;
      glGetShaderiv(handle, GL_SHADER_TYPE, &type);
      glGetShaderiv(handle, GL_COMPILE_STATUS, &compiled);
      EXPECT_EQ(static_cast<GLenum>(type), c.GLType);
      EXPECT_EQ(compiled, GL_TRUE);
    }
    // Finalize must also be harmless on a shader that never got a GL handle.
    EXPECT_NO_THROW(TContextManager::FinalizeShader(shader.get()));
    EXPECT_EQ(shader->GetHandle(), 0u);
    if (handle != 0) {
      // Only checked for real handles, since glIsShader(0) is false anyway and would prove
      // nothing.
      EXPECT_FALSE(glIsShader(handle));
    }
  }
}

// --- texture uniforms ----------------------------------------------------------------------------

class ShaderTextureVariableTest : public ProgramSuite<quorvel::testkit::TProbeContext> {
protected:
  // The 3D sampler is the only one in the vertex stage, so it gets the first unit. The pixel
  // stage's samplers then follow in order, which gives Volume 1, Tex 2, Cube 3 and Layers 4 in the
  // case table below.
  void MakeShaders() override {
    // Samplers in both stages, of every target the engine's texture kinds use.
    VS = VertexShader(
        "#version 430\n"
        "in vec3 a_Position; uniform sampler3D _Volume; out vec4 v_C;\n"
        "void main() { v_C = textureLod(_Volume, vec3(0.5), 0.0); gl_Position = vec4(a_Position, 1.0); }\n",
        {{"Volume", K::Texture, 0, 1}});
    PS = PixelShader(
        "#version 430\n"
        "in vec4 v_C; uniform sampler2D _Tex; uniform samplerCube _Cube; uniform sampler2DArray _Layers;\n"
        "out vec4 o_Color;\n"
        "void main() { o_Color = v_C + texture(_Tex, vec2(0.5)) + texture(_Cube, vec3(1.0, 0.0, 0.0))\n"
        "  + texture(_Layers, vec3(0.5, 0.5, 1.0)); }\n",
        {{"Tex", K::Texture, 0, 1}, {"Cube", K::Texture, 0, 1}, {"Layers", K::Texture, 0, 1}});
  }
  // Unbinds image unit 0 and all four sampler targets on units 0 to 4, which covers every unit the
  // cases use. The next test then does not start with this suite's textures still bound.
  void TearDown() override {
    glBindImageTexture(0, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8);
    for (GLenum unit = 0; unit < 5; ++unit) {
      glActiveTexture(GL_TEXTURE0 + unit);
      for (GLenum target : {GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_2D_ARRAY})
        glBindTexture(target, 0);
    }
    // Leaves unit 0 active, as the following suites expect.
    glActiveTexture(GL_TEXTURE0);
    ProgramSuite::TearDown();
  }
};

// An Array2D texture lives on GL_TEXTURE_2D_ARRAY: bound to GL_TEXTURE_3D it was a GL error
// and the setter raised.
TEST_F(ShaderTextureVariableTest, ATextureIsBoundOnItsTargetAtTheVariablesUnit) {
  struct Case {
    const char* Name;
    Kind TexKind;
    int32_t W, H, D;
    bool Nil;
    const char* Variable;
    const char* Uniform;
    GLenum BindingQuery;
    // The unit counter starts at 1, so 0 can stand for "not assigned".
    int32_t Unit;          // 0: the call changes nothing
    // Passed to SetImageAccessable before Initialize, so it shapes how the texture is created.
    bool ImageAccessable;
    bool ImageBound;       // bound to image unit 0 as well
  };
  // Units: the vertex stage's sampler first, then the pixel stage's in source order.
  const Case cases[] = {
      {"2D", Kind::Texture2D, 4, 4, 0, false, "Tex", "_Tex", GL_TEXTURE_BINDING_2D, 2, false, false},
      {"cube map", Kind::CubeMap, 4, 4, 0, false, "Cube", "_Cube", GL_TEXTURE_BINDING_CUBE_MAP, 3, false, false},
      {"3D", Kind::Texture3D, 4, 4, 4, false, "Volume", "_Volume", GL_TEXTURE_BINDING_3D, 1, false, false},
      {"2D array", Kind::Array2D, 4, 4, 3, false, "Layers", "_Layers", GL_TEXTURE_BINDING_2D_ARRAY, 4, false, false},
      {"image 3D", Kind::ImageTexture3D, 4, 4, 4, false, "Volume", "_Volume", GL_TEXTURE_BINDING_3D, 1, false, true},
      {"image 3D, image-accessible", Kind::ImageTexture3D, 4, 4, 4, false, "Volume", "_Volume",
       GL_TEXTURE_BINDING_3D, 1, true, false},
      {"nil texture", Kind::Texture2D, 0, 0, 0, true, "Tex", "_Tex", GL_TEXTURE_BINDING_2D, 0, false, false},
      {"unknown name", Kind::Texture2D, 4, 4, 0, false, "Missing", "_Tex", GL_TEXTURE_BINDING_2D, 0, false, false},
  };
  // A fresh texture per case; TOwned releases it at the end of the pass.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TOwned<TQuorvelTexture> tex;
    if (!c.Nil) {
      tex.reset(TQuorvelTexture::Create());
      tex->SetKind(c.TexKind);
      tex->SetSize(c.W, c.H);
      tex->SetDepth(c.D);
      tex->SetMipMapLevels(1);
      tex->SetImageAccessable(c.ImageAccessable);
      tex->Initialize();
      ASSERT_NE(tex->GetHandle(), 0u);
    }
    // A known starting state: unit 0 active, every sampler on unit 0, no image bound.
    glActiveTexture(GL_TEXTURE0);
    // All samplers start on unit 0, so a uniform that reads c.Unit afterwards proves the setter
    // wrote it.
    for (const char* u : {"_Tex", "_Cube", "_Volume", "_Layers"}) glUniform1i(glGetUniformLocation(Prog, u), 0);
    glBindImageTexture(0, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA8);
    // Any GL error left over from setup would otherwise be blamed on the setter below.
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Must not throw even for a null texture or a name the program does not know. Those two cases
    // expect no state change.
    EXPECT_NO_THROW(Context->SetShaderVariable(c.Variable, tex.get()));

    // For "unknown name" the texture exists but was never bound, so its unit stays at -1. For "nil
    // texture" there is no texture to ask.
    if (c.Unit == 0) {
      EXPECT_EQ(GLInt(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
      EXPECT_EQ(UniformInt(Prog, c.Uniform), 0);
      if (tex) {
        EXPECT_EQ(tex->GetTextureUnit(), -1);
      }
    } else {
      // The variable's unit, the active texture unit, the binding on the texture kind's own target
      // and the sampler uniform must all agree. For example, "2D array" must show unit 4 and
      // GL_TEXTURE_BINDING_2D_ARRAY must hold the handle.
      EXPECT_EQ(Program->FindVariable(c.Variable)->TextureUnit, c.Unit);
      EXPECT_EQ(GLInt(GL_ACTIVE_TEXTURE), static_cast<GLint>(GL_TEXTURE0 + c.Unit));
      EXPECT_EQ(static_cast<GLuint>(GLInt(c.BindingQuery)), static_cast<GLuint>(tex->GetHandle()));
      EXPECT_EQ(UniformInt(Prog, c.Uniform), c.Unit);
      EXPECT_EQ(tex->GetTextureUnit(), c.Unit);
    }
    // Only the "image 3D" case without the image-accessible flag expects the texture on image unit
    // 0. Every other case expects that unit empty.
    EXPECT_EQ(static_cast<GLuint>(GLIndexed(GL_IMAGE_BINDING_NAME, 0)),
              c.ImageBound ? static_cast<GLuint>(tex->GetHandle()) : 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

// --- program error paths -------------------------------------------------------------------------

class ShaderProgramErrorTest : public GLSuite {};

// Use and ActivateDefault each check glGetError after switching programs. A queued error must
// raise with the expected message, yet the program switch itself must still have taken place.
TEST_F(ShaderProgramErrorTest, APendingGLErrorRaisesFromUseAndActivateDefault) {
  auto vs = VertexShader(std::string(PassThroughVS));
  auto ps = PixelShader("#version 430\nout vec4 o_Color;\nvoid main() { o_Color = vec4(1.0); }\n");
  auto program = Link(*vs, *ps);
  const GLuint prog = static_cast<GLuint>(program->GetProg());
  struct Case {
    const char* Name;
    // True runs ActivateDefault, false runs Use.
    bool Default;  // ActivateDefault, else Use
    std::vector<uint32_t> Errors;
    const char* Message;  // null: no exception
    // The GL_CURRENT_PROGRAM value expected after the call, whether or not it raised.
    GLint CurrentAfter;   // the call went through whatever the error
  };
  const Case cases[] = {
      {"Use, invalid enum", false, {GL_INVALID_ENUM}, "cannot use shader program", GLint(prog)},
      {"Use, out of memory", false, {GL_OUT_OF_MEMORY}, "cannot use shader program", GLint(prog)},
      {"Use, no error", false, {}, nullptr, GLint(prog)},
      {"default, invalid enum", true, {GL_INVALID_ENUM},
       "failed to switch to default shader program (TOpenGLShaderProgram) - not activated (error #1280)", 0},
      {"default, invalid operation", true, {GL_INVALID_OPERATION},
       "failed to switch to default shader program (TOpenGLShaderProgram) - not activated (error #1282)", 0},
      {"default, no error", true, {}, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Starts from the state the call must change: 0 before Use, the program before
    // ActivateDefault. CurrentAfter then shows that the call really switched.
    glUseProgram(c.Default ? prog : 0);
    std::string message;
    {
      // The queued codes take the place of real GL errors while this scope lasts, which is why the
      // scope closes before GL state is read again below.
      TFakeGLErrors fake;
      // The decimal numbers in the expected messages are these enum values: GL_INVALID_ENUM is
      // 1280 and GL_INVALID_OPERATION is 1282.
      TFakeGLErrors::Queue.assign(c.Errors.begin(), c.Errors.end());
      try {
        if (c.Default)
          TOpenGLShaderProgram::ActivateDefault();
        else
          program->Use();
      } catch (const Exception& e) {
        message = e.what();
      }
      // The call must have consumed every queued code, so exactly one error check ran per case.
      EXPECT_TRUE(TFakeGLErrors::Queue.empty());
    }
    EXPECT_EQ(message, c.Message ? c.Message : "");
    EXPECT_EQ(GLInt(GL_CURRENT_PROGRAM), c.CurrentAfter);
  }
  // Leaves no program current for the next test.
  glUseProgram(0);
}

// --- uniform blocks on GL buffers and the program's release --------------------------------------

class ShaderProgramReleaseTest : public GLSuite {
protected:
  void SetUp() override {
    GLSuite::SetUp();
    // If the base SetUp failed, there is no context to compile in.
    if (HasFatalFailure()) return;
    // The binding checks below read GL buffer handles, so the context's buffer class must be the
    // OpenGL one.
    ASSERT_EQ(BufferObjectClass, TOpenGLBufferObject::StaticMeta());
    VS = VertexShader(std::string(PassThroughVS));
    PS = PixelShader(
        "#version 430\n"
        "layout(std140) uniform A { vec4 a; }; layout(std140) uniform B { vec4 b; };\n"
        "layout(std140) uniform C { vec4 c; };\n"
        "out vec4 o_Color;\nvoid main() { o_Color = a + b + c; }\n");
  }
  // Clears the three uniform-block points the blocks A, B and C can occupy, so stale bindings do
  // not leak into the next test.
  void TearDown() override {
    glUseProgram(0);
    for (GLuint point = 0; point < 3; ++point) glBindBufferBase(GL_UNIFORM_BUFFER, point, 0);
    GLSuite::TearDown();
  }
  static GLuint Bound(GLuint APoint) { return static_cast<GLuint>(GLIndexed(GL_UNIFORM_BUFFER_BINDING, APoint)); }
  static GLuint Handle(PUniformBufferStruct AEntry) { return AEntry->Buffer->GetHandle(); }

  std::unique_ptr<TCompiledShader> VS, PS;
  // Four floats give 16 bytes, the std140 size of each block's single vec4.
  const float FA[4] = {1, 0, 0, 0}, FB[4] = {0, 1, 0, 0}, FC[4] = {0, 0, 1, 0};
};

// Removing a block clears the binding point it is linked at and leaves the other blocks'
// points alone, also after the blocks moved to new points.
TEST_F(ShaderProgramReleaseTest, UnregisteringABlockUnbindsOnlyItsOwnBindingPoint) {
  // Push binds the registered blocks in order from point 0: here A is at 0 and B at 1.
  auto program = Link(*VS, *PS);
  program->RegisterUniformBuffer("A", FA, sizeof(FA));
  PUniformBufferStruct b = program->RegisterUniformBuffer("B", FB, sizeof(FB));
  program->PushUniformBuffers();
  ASSERT_NE(Bound(0), 0u);
  ASSERT_EQ(Bound(1), Handle(b));

  // Removing A must clear only point 0; B keeps point 1 until the next push.
  program->UnregisterUniformBufferByIdx(0);
  EXPECT_EQ(Bound(0), 0u);
  EXPECT_EQ(Bound(1), Handle(b));

  // B moves to point 0, C takes point 1.
  program->PushUniformBuffers();
  PUniformBufferStruct c = program->RegisterUniformBuffer("C", FC, sizeof(FC));
  program->PushUniformBuffers();
  ASSERT_EQ(Bound(0), Handle(b));
  ASSERT_EQ(Bound(1), Handle(c));
  // B now sits at point 0, so point 0 is cleared while C's point 1 stays.
  program->UnregisterUniformBufferByName("B");
  EXPECT_EQ(Bound(0), 0u);
  EXPECT_EQ(Bound(1), Handle(c));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Destroying a program must delete its GL program and unbind its uniform block. This holds whether
// no program or another program is current, and the current program must survive the destroy.
TEST_F(ShaderProgramReleaseTest, FreeingAProgramDeletesItAndKeepsTheCurrentProgram) {
  auto other = Link(*VS, *PS);
  const GLuint otherProg = static_cast<GLuint>(other->GetProg());
  // The second case checks that freeing one program does not reset an unrelated current program to
  // 0.
  for (const GLuint current : {0u, otherProg}) {
    SCOPED_TRACE(current);
    auto program = Link(*VS, *PS);
    const GLuint prog = static_cast<GLuint>(program->GetProg());
    program->RegisterUniformBuffer("A", FA, sizeof(FA));
    program->PushUniformBuffers();
    ASSERT_NE(Bound(0), 0u);
    glUseProgram(current);

    // Frees the program through its owner; all checks below run after its destructor.
    program.reset();
    EXPECT_FALSE(glIsProgram(prog));
    EXPECT_EQ(static_cast<GLuint>(GLInt(GL_CURRENT_PROGRAM)), current);
    EXPECT_EQ(Bound(0), 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

}  // namespace
}  // namespace quorvel
