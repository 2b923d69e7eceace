/*
 * Loads small OBJ texts, most with a material library, through LoadObjText and checks the outcome:
 * the tree DescribeModel prints, an exception message, a log line, or the vertex and index buffers
 * themselves. Further tests check that TOBJCache::CapacityFor sizes vertex tables from the bytes
 * left in a stream, that corners are reversed into fans, and that buffers written by the reader
 * match those the loader builds from vertex records. One test changes the globals MeshSplitEnabled
 * and MeshSplitLimit and puts them back through Finally. The last test counts search steps to
 * check that reading grows in step with the number of groups.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "OBJSupport.h"
#include "lib/defs/DefTypesMesh.h"
#include "lib/formats/obj/OBJModel.h"
#include "framework/rtl/Finally.h"
#include "lib/formats/Loader.h"
#include "framework/rtl/Log.h"
#include "framework/io/Stream.h"
#include "framework/io/ZLib.h"
#include "framework/rtl/WorkCount.h"

namespace quorvel {
namespace {

using testkit::DescribeModel;
using testkit::ErrorOf;
using testkit::LoadObjText;

// Tri has three positions, enough for "f 1 2 3"; Quad has four, for "f 1 2 3 4".
const std::string Tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
const std::string Quad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

// ACount position lines with x = i and y = i*i % 7, so the corners differ; for i = 3 this gives "v
// 3 2 0".
std::string Positions(int ACount) {
  std::string s;
  for (int i = 0; i < ACount; ++i) s += "v " + std::to_string(i) + " " + std::to_string(i * i % 7) + " 0\n";
  return s;
}

// A face over corners 1 to ACorners, meant to follow Positions(ACorners); Face(3) gives "f 1 2
// 3\n".
std::string Face(int ACorners) {
  std::string s = "f";
  // Appended: g++ 12 at -O3 takes "text" + std::string for an overlapping copy (-Wrestrict).
  for (int i = 1; i <= ACorners; ++i) s.append(" ").append(std::to_string(i));
  return s + "\n";
}

// One load: Name labels a failure, Obj is the model text, and Mtl is the library text ("" for
// none).
struct TTreeCase {
  const char* Name;
  std::string Obj;
  std::string Mtl;
  std::string Tree;  // DescribeModel, or the exception message
};

TEST(OBJModel, TreesAndErrorsOfSmallFiles) {
  const std::string mtl = "newmtl Red\nKd 1 0 0\n";
  // Triangles share no vertex records, so a fan of n corners gives n-2 triangles and 3(n-2)
  // vertices: the quad gives v6 t2 and twelve corners give v30 t10.
  const TTreeCase cases[] = {
      {"one triangle", Tri + "f 1 2 3\n", "", "OBJ_1 v3 t1"},
      {"quad fans into two", Quad + "f 1 2 3 4\n", "", "OBJ_1 v6 t2"},
      {"twelve corners accepted", Positions(12) + Face(12), "", "OBJ_1 v30 t10"},
      {"thirteen corners", Positions(13) + Face(13), "",
       "invalid polygon size 13 - max. vertex count of 12 per polygon exceeded"},
      {"two corners give nothing", Tri + "f 1 2\n", "", "OBJ_1 v0 t0"},
      {"capitals", "V 0 0 0\nV 1 0 0\nV 0 1 0\nVT 0 0\nVN 0 0 1\nF 1/1/1 2/1/1 3/1/1\n", "", "OBJ_1 v3 t1"},
      {"normals without texture", Tri + "vn 0 0 1\nf 1//1 2//1 3//1\n", "", "OBJ_1 v3 t1"},
      {"empty trailing piece", Tri + "f 1/ 2/ 3/\n", "", "'' is not a valid integer value"},
      {"four pieces", Tri + "f 1/1/1/1 2 3\n", "", "unsupported face parts size"},
      {"negative index", Tri + "f -1 -2 -3\n", "", "invalid index for vertex position coordinate"},
      {"zero index", Tri + "f 0 1 2\n", "", "invalid index for vertex position coordinate"},
      {"index past the list", Tri + "f 1 2 4\n", "", "invalid index for vertex position coordinate"},
      {"groups of one name nest under the first", Tri + "g Body\nf 1 2 3\ng Body\nf 1 2 3\ng body\nf 1 2 3\n", "",
       "OBJ_1 v0 t0 (Body[obj_default_material] v3 t1 (Body_1[obj_default_material] v3 t1; "
       "body_2[obj_default_material] v3 t1))"},
      // A name made for a repeat may be one the file gave a group before: the repeat's group
      // nests under the first of that name depth first, which is the made one when it lies in an
      // earlier branch.
      {"made name taken by an earlier group", Tri + "g a_1\nf 1 2 3\ng a\nf 1 2 3\ng a\nf 1 2 3\ng a_1\nf 1 2 3\n", "",
       "OBJ_1 v0 t0 (a_1[obj_default_material] v3 t1 (a_1_1[obj_default_material] v3 t1); "
       "a[obj_default_material] v3 t1 (a_1[obj_default_material] v3 t1))"},
      {"made name first in an earlier branch", Tri + "g a\nf 1 2 3\ng a_1\nf 1 2 3\ng a\nf 1 2 3\ng A_1\nf 1 2 3\n", "",
       "OBJ_1 v0 t0 (a[obj_default_material] v3 t1 (a_1[obj_default_material] v3 t1 (A_1_1[obj_default_material] v3 t1)); "
       "a_1[obj_default_material] v3 t1)"},
      {"group name sanitised", Tri + "g Left Arm.001\nf 1 2 3\n", "",
       "OBJ_1 v0 t0 (Left_Arm_001[obj_default_material] v3 t1)"},
      {"every usemtl starts a segment", "mtllib lib.mtl\n" + Tri + "usemtl Red\nf 1 2 3\nusemtl Red\nf 1 2 3\n", mtl,
       "OBJ_1 v0 t0 (Red[Red] v3 t1 (Red_1[Red] v3 t1))"},
      {"unknown material uses the default", Tri + "usemtl Blue\nf 1 2 3\n", "",
       "OBJ_1 v0 t0 (Blue[obj_default_material] v3 t1)"},
      {"library named without extension", "mtllib lib\n" + Tri + "usemtl Red\nf 1 2 3\n", mtl,
       "OBJ_1 v0 t0 (Red[Red] v3 t1)"},
      {"missing library is silent", "mtllib none.mtl\n" + Tri + "usemtl Red\nf 1 2 3\n", "",
       "OBJ_1 v0 t0 (Red[obj_default_material] v3 t1)"},
      {"faces then a comment", Tri + "f 1 2 3\n# end\n\n", "", "OBJ_1 v3 t1"},
      {"stray line after faces dropped", Tri + "f 1 2 3\ncall x.obj\nf 1 2 3\n", "", "OBJ_1 v6 t2"},
      {"stray line elsewhere", Tri + "call x.obj\n", "", "undefined data type"},
      {"indented statement", " v 0 0 0\n", "", "undefined data type \" v 0 0 0\""},
      {"bare g", Tri + "f 1 2 3\ng\nf 1 2 3\n", "", "OBJ_1 v3 t1 (default[obj_default_material] v3 t1)"},
      {"bare g first", Tri + "g\nf 1 2 3\ng \t\nf 1 2 3\n", "",
       "OBJ_1 v0 t0 (default[obj_default_material] v3 t1 (default_1[obj_default_material] v3 t1))"},
      {"blank-only lines are empty", Tri + " \n\t\n \t \r\nf 1 2 3\n  \nf 1 2 3\n\t", "", "OBJ_1 v6 t2"},
      {"bare f skipped", Tri + "f\nf 1 2 3\nf   \n", "", "OBJ_1 v3 t1"},
      {"tab then a statement", Tri + "\tv 0 0 0\n", "", "undefined data type \"\tv 0 0 0\""},
      {"bare v", "v\n", "", "undefined data type"},
      {"f with a tab", Tri + "f\t1 2 3\n", "", "undefined data type"},
      {"short vertex lines read zeros", "v 1\nv 2 3\nv \nvt\nvn 1\nf 1/1/1 2/1/1 3/1/1\n", "", "OBJ_1 v3 t1"},
      {"smoothing off and numbers", Tri + "s off\ns 1\ns 99999999999\nf 1 2 3\n", "", "OBJ_1 v3 t1"},
      {"smoothing text", Tri + "s soft\n", "", "'soft' is not a valid integer value"},
      {"vp", "vp 0.5\n", "", "parameter points on curves or surfaces not supported"},
      {"huge index", Tri + "f 1 2 99999999999\n", "", "'99999999999' is not a valid integer value"},
      {"empty file", "", "", "OBJ_1 v0 t0"},
  };
  // A case expects either a tree or a message in the same field: an empty error means the load
  // raised nothing, and then the description is compared instead.
  for (const TTreeCase& c : cases) {
    std::string got;
    const std::string error = ErrorOf([&] { got = DescribeModel(LoadObjText(c.Obj, c.Mtl).get()); });
    EXPECT_EQ(error.empty() ? got : error, c.Tree) << c.Name;
  }
}

// The reader sizes its vertex tables by what the rest of the text can hold (a vertex line takes
// three bytes at least), so small texts stay small; streams that would have to inflate
// themselves to tell their size are not asked.
TEST(OBJModel, VertexTablesAreSizedByWhatTheTextCanHold) {
  // Bytes is the length of a stream of 'v' bytes, Position is where reading starts, and Capacity
  // is the table size expected.
  struct TCase {
    size_t Bytes, Position;
    uint32_t Capacity;
  };
  // Each row fits (bytes left / 3) + 1, capped at 65535. For example, 60 bytes from 30 leave 30,
  // and 30/3 + 1 = 11; 2 bytes give 0 + 1 = 1; and 196599 / 3 + 1 = 65534, while 400000 bytes
  // reach the cap.
  const TCase cases[] = {{0, 0, 1}, {2, 0, 1}, {5, 0, 2}, {60, 0, 21}, {60, 30, 11}, {60, 60, 1},
                         {196599, 0, 65534}, {196602, 0, 65535}, {400000, 0, 65535}};
  for (const TCase& c : cases) {
    TBytesStream stream(TBytes(c.Bytes, uint8_t('v')));
    stream.SetPosition(int64_t(c.Position));
    EXPECT_EQ(TOBJCache::CapacityFor(&stream), c.Capacity) << c.Bytes << " from " << c.Position;
    // Asking for the capacity must leave the stream where the reader will start.
    EXPECT_EQ(stream.GetPosition(), int64_t(c.Position));
  }

  // An inflating stream cannot give its size without inflating, so it gets the cap, and the packed
  // stream it reads from has not moved.
  TBytesStream packed(ZCompress(TBytes(100, uint8_t('v'))));
  TZDecompressionStream inflating(&packed);
  EXPECT_EQ(TOBJCache::CapacityFor(&inflating), 65535u);
  EXPECT_EQ(packed.GetPosition(), 0);  // nothing was inflated to learn the size
}

TEST(OBJModel, AMissingTextureNamesTheFileAndTheMaterial) {
  const std::string error = ErrorOf([&] {
    // The library gives Brick a map_Kd file that does not exist, so the load has to raise an
    // error.
    LoadObjText("mtllib lib.mtl\n" + Tri + "usemtl Brick\nf 1 2 3\n", "newmtl Brick\nmap_Kd not-here.png\n");
  });
  EXPECT_NE(error.find("not-here.png"), std::string::npos) << error;
  EXPECT_NE(error.find("material \"Brick\""), std::string::npos) << error;
}

TEST(OBJModel, CornersAreReversedIntoAFanWithTheirAttributes) {
  // The quad's corners carry no texture or normal indices, and corner 4 is the added position (5,
  // 5, 5), which shows up as x = 5 in record 7.
  auto model = LoadObjText(Tri + "vt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\nf 1/1/1 2/2/2 3/3/3\n" +
                           "v 5 5 5\nf 1 2 3 4\n");
  const TMeshDef* mesh = static_cast<const TMeshDef*>(model->GetChildren()->Items(0));
  const TVertexBuffer* vb = mesh->GetVertexSource();
  const TIndexBuffer* ib = mesh->GetIndexSource();
  ASSERT_NE(vb, nullptr);
  ASSERT_EQ(vb->Length(), 9);
  // Triangle (c0, c2, c1) of the first face, then (c0, c2, c1), (c0, c3, c2) of the quad.
  const float expectedX[] = {0, 0, 1, 0, 0, 1, 0, 5, 0};
  const float expectedY[] = {0, 1, 0, 0, 1, 0, 0, 5, 1};
  for (int i = 0; i < 9; ++i) {
    EXPECT_FLOAT_EQ(vb->GetVertices(i).X, expectedX[i]) << i;
    EXPECT_FLOAT_EQ(vb->GetVertices(i).Y, expectedY[i]) << i;
    // Each corner gets a record of its own, so the indices run 0 to 8 in order.
    EXPECT_EQ(ib->GetIndices(i), uint32_t(i));
  }
  // The first face's texture coordinates follow their corners unflipped.
  EXPECT_FLOAT_EQ(vb->GetTexCoord0(1).Y, 1.0f);
  EXPECT_FLOAT_EQ(vb->GetTexCoord0(2).X, 1.0f);
  EXPECT_FLOAT_EQ(vb->GetNormals(0).Z, 1.0f);
}

TEST(OBJModel, NormalsAndTangentsAreCalculatedWhenMissing) {
  auto model = LoadObjText(Quad + "f 1 2 3 4\n");
  const TVertexBuffer* vb = static_cast<const TMeshDef*>(model->GetChildren()->Items(0))->GetVertexSource();
  ASSERT_NE(vb, nullptr);
  // Corners reversed: the face points down the negative z axis.
  for (int i = 0; i < vb->Length(); ++i) EXPECT_NEAR(std::fabs(vb->GetNormals(i).Z), 1.0f, 1e-5f) << i;
  // The text has no tangents, so their presence in the format shows that they were calculated.
  ASSERT_TRUE(vb->HasFormat(TVertexFormat::Tangent));
}

// Logged decides whether Message is compared with the raised text or with the only captured log
// line.
struct TStatementCase {
  std::string Line;
  std::string Message;  // the exception, or the log line when Logged
  bool Logged = false;
};

TEST(OBJModel, EveryStatementKind) {
  // Keywords are matched whatever their case (CSTYPE is read as cstype). The unknown "Zed 1" is
  // reported in lower case, while the other unknown lines appear as written.
  const TStatementCase cases[] = {
      {"o Thing", ""},
      {"mg 1 2", "merging groups (mg) not supported"},
      {"maplib a.map", "*.OBJ loading: maplib ignored", true},
      {"usemap a", "*.OBJ loading: usemap ignored", true},
      {"p 1 2", "points not supported for: p 1 2", true},
      {"l 1 2", "lines not supported for: l 1 2", true},
      {"curv 0 1 1 2", "curves (curv) not supported"},
      {"curv2 1 2", "2D curves (curv2) not supported"},
      {"surf 0 1 0 1 1 2", "surfaces (surf) not supported"},
      {"parm u 0 1", "curves or surfaces (parm) not supported"},
      {"end", "statement end (end) not supported"},
      {"trim 0 1 1", "trimming not supported"},
      {"hole 0 1 1", "holes (hole) not supported"},
      {"scrv 0 1 1", "special curves (scrv) not supported"},
      {"sp 1", "special points (sp) not supported"},
      {"bevel on", "bevel interpolation (bevel) not supported"},
      {"c_interp on", "color interpolation (c_interp) not supported"},
      {"d_interp on", "dissolve interpolation (d_interp) not supported"},
      {"lod 1", "level of detail (lo) not supported"},
      {"shadow_obj x.obj", "step shadow casting (shadow_obj) not supported"},
      {"trace_obj x.obj", "ray tracing (trace_obj) not supported"},
      {"ctech cparm 1", "curve approximation technique (ctech) not supported"},
      {"stech cparma 1 1", "surface approximation technique (stech) not supported"},
      {"cstype bezier", "cubic bezier surfaces (cstype) not supported"},
      {"deg 3", "curves or surfaces (deg) not supported"},
      {"bmat u 1 0", "basis matrix for curves or surfaces (bmat) not supported"},
      {"step 1", "step size (step) not supported"},
      {"con 1 2", "Connect (con) not supported"},
      {"CSTYPE Bezier", "cubic bezier surfaces (cstype) not supported"},
      {"xyz 1", "undefined data type \"xyz 1\""},
      {"Zed 1", "undefined data type \"zed 1\""},
      {"mtl", "undefined data type"},
  };
  for (const TStatementCase& c : cases) {
    TLogCapture log;
    // A fresh capture for each case, so only this load's lines are checked. Each statement sits
    // between valid positions and a valid face.
    const std::string error = ErrorOf([&] { LoadObjText(Tri + c.Line + "\nf 1 2 3\n"); });
    if (c.Logged) {
      // A logged statement is passed over: the load raises nothing, and exactly one line is
      // written.
      EXPECT_EQ(error, "") << c.Line;
      EXPECT_EQ(log.Lines(), std::vector<std::string>{c.Message}) << c.Line;
    } else {
      EXPECT_EQ(error, c.Message) << c.Line;
    }
  }
}

TEST(OBJModel, FacesWithoutCornersAreSkippedWithALogLine) {
  for (const std::string line : {"f", "F", "f  "}) {
    TLogCapture log;
    // The face after the empty one still loads, so skipping a bare f does not stop the reader.
    EXPECT_EQ(DescribeModel(LoadObjText(Tri + line + "\nf 1 2 3\n").get()), "OBJ_1 v3 t1") << line;
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"*.OBJ loading: face without corners skipped"}) << line;
  }
}

TEST(OBJModel, ByteOrderMarksAndLineEnds) {
  // LF, CRLF, a lone CR and a last line without a line end, all in one text.
  const std::string text = "v 0 0 0\r\nv 1 0 0\rv 0 1 0\nf 1 2 3";
  std::string utf16be = "\xFE\xFF";
  // Each ASCII character becomes a zero byte followed by the character, which is UTF-16 big-endian
  // after the FE FF mark.
  for (char ch : text) utf16be += std::string{'\0', ch};
  for (const std::string& variant : {text, "\xEF\xBB\xBF" + text, utf16be})
    EXPECT_EQ(DescribeModel(LoadObjText(variant).get()), "OBJ_1 v3 t1");
}

// The mesh's buffers, byte for byte, with its children's.
void ExpectSameMeshes(const TMeshDef* A, const TMeshDef* B, const std::string& APath) {
  // A failed ASSERT leaves only this call, so the caller goes on to the other meshes.
  ASSERT_EQ(A->GetId(), B->GetId()) << APath;
  // Materials are compared by id, and a mesh with no material counts as "".
  EXPECT_EQ(A->GetMaterial() ? A->GetMaterial()->GetId() : "", B->GetMaterial() ? B->GetMaterial()->GetId() : "")
      << APath;
  const TVertexBuffer* va = A->GetVertexSource();
  const TVertexBuffer* vb = B->GetVertexSource();
  ASSERT_EQ(va == nullptr, vb == nullptr) << APath;
  if (va) {
    // Formats must agree before the raw bytes can be compared; memcmp covers padding and every
    // attribute at once.
    EXPECT_TRUE(va->Format() == vb->Format()) << APath;
    ASSERT_EQ(va->Size(), vb->Size()) << APath;
    EXPECT_EQ(std::memcmp(va->Buffer(), vb->Buffer(), size_t(va->Size())), 0) << APath;
  }
  const TIndexBuffer* ia = A->GetIndexSource();
  const TIndexBuffer* ib = B->GetIndexSource();
  ASSERT_EQ(ia == nullptr, ib == nullptr) << APath;
  if (ia) {
    ASSERT_EQ(ia->Length(), ib->Length()) << APath;
    EXPECT_EQ(ia->Format(), ib->Format()) << APath;
    // The first differing index stops this mesh, so one fault does not flood the output.
    for (int32_t i = 0; i < ia->Length(); ++i) ASSERT_EQ(ia->GetIndices(i), ib->GetIndices(i)) << APath << " " << i;
  }
  ASSERT_EQ(A->ChildCount(), B->ChildCount()) << APath;
  // Children are compared in order, with the path extended by this mesh's id to name where they
  // differ.
  for (int32_t i = 0; i < A->ChildCount(); ++i)
    ExpectSameMeshes(static_cast<const TMeshDef*>(A->GetChildren()->Items(i)),
                     static_cast<const TMeshDef*>(B->GetChildren()->Items(i)), APath + "/" + A->GetId());
}

// The reader writes a mesh's buffers itself; when the loader may split meshes it hands vertex
// records to the loader's transfer instead. With a limit no mesh reaches, both must agree.
TEST(OBJModel, BuffersMatchTheLoadersTransferOfVertexRecords) {
  // Two texture coordinates and two normals. Indices above 2 in the cases below point past these
  // lists.
  const std::string uvn = "vt 0.25 0.5\nvt 1 0\nvn 0 0 1\nvn 0 1 0\n";
  const std::pair<const char*, std::string> cases[] = {
      {"corners with everything", Quad + uvn + "f 1/1/1 2/2/2 3/1/2 4/2/1\n"},
      {"no normals", Quad + uvn + "f 1/1 2/2 3/1 4/2\nf 4/1 3/2 2/1\n"},
      {"no texture coordinates", Quad + uvn + "f 1//1 2//2 3//1 4//2\n"},
      {"plain corners", Quad + "f 1 2 3 4\nf 2 3 4\n"},
      {"first corner decides the format", Quad + uvn + "f 1 2 3\nf 1/1/1 2/2/2 3/1/1 4/2/2\n"},
      {"texture format from the first corner", Quad + uvn + "f 1/1/1 2/2/2 3/1/1\nf 1 2 3 4\n"},
      {"indices past the lists", Quad + uvn + "f 1/9/9 2/1/7 3/2/1\nf 1/0/0 2/2/2 3/1/1\n"},
      {"positions after the faces", "vt 0 0\nf 1/1 2/1 3/1\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"},
      {"twelve corners", Positions(12) + Face(12)},
      {"groups and materials",
       Quad + uvn + "g a\nf 1/1/1 2/2/2 3/1/1\nusemtl m\nf 1 2 3 4\ng A\nf 4//1 3//2 2//1\nf 1 2\ng b\n"},
  };
  // Finally puts the globals back even when an ASSERT leaves the test early, so later tests see
  // the settings they expect.
  const bool splitBefore = MeshSplitEnabled;
  const int32_t limitBefore = MeshSplitLimit;
  auto restore = Finally([&] {
    MeshSplitEnabled = splitBefore;
    MeshSplitLimit = limitBefore;
  });
  for (const auto& [name, text] : cases) {
    // With splitting off, the reader fills the buffers itself. With it on and a limit of
    // INT32_MAX, no mesh is split, but the records go through the loader's transfer.
    MeshSplitEnabled = false;
    auto direct = LoadObjText(text);
    MeshSplitEnabled = true;
    MeshSplitLimit = std::numeric_limits<int32_t>::max();
    auto records = LoadObjText(text);
    // Groups must come out alike in number before they are compared one by one.
    ASSERT_EQ(direct->ChildCount(), records->ChildCount()) << name;
    for (int32_t i = 0; i < direct->ChildCount(); ++i)
      ExpectSameMeshes(static_cast<const TMeshDef*>(direct->GetChildren()->Items(i)),
                       static_cast<const TMeshDef*>(records->GetChildren()->Items(i)), name);
  }
}

// Numbers and indices keep the run-time's conversions, also in the forms large files never use.
TEST(OBJModel, NumberAndIndexForms) {
  struct TCase {
    std::string Text;
    // Only the first vertex is checked, since each face names vertex 1 first.
    TPoint3D First;  // the first vertex of the mesh: the face's first corner
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // For example, "1,5" reads 1.5, "1e" reads 0, 3.5e38 is out of float range and reads 0, and a
  // NUL inside "2\0" leaves y at 0.
  const TCase cases[] = {
      {"v 1e5 +1 .5\n", {1e5f, 1, 0.5f}},
      {"v 1,5 2,5 3\n", {1.5f, 2.5f, 3}},
      {"v 1 2 3 4 5\n", {1, 2, 3}},
      {"v 7\n", {7, 0, 0}},
      {"v 1e 2 3\n", {0, 2, 3}},
      {"v 3.5e38 -1.5E-1 2.\n", {0, -0.15f, 2}},
      {"v nan 1 2\n", {nan, 1, 2}},
      {"v  \t 4   5\t6  \n", {4, 5, 6}},
      {"v 1 2 3\r\n", {1, 2, 3}},
      {std::string("v 1 2 3\0\n", 9), {1, 2, 3}},
      {std::string("v 1 2\0 3\n", 9), {1, 0, 3}},
  };
  for (const TCase& c : cases) {
    // Four spellings of corners 1, 2, 3: plain numbers; a plus sign with the hex forms 0x2 and $3;
    // leading zeros; and slashed corners with extra spaces. All of them must give the same first
    // vertex.
    for (const char* face : {"f 1 2 3\n", "f +1 0x2 $3\n", "f 0001 2 0000000003\n", "f  1/1  2/1 3/1 \n"}) {
      // Two more positions make indices 2 and 3 valid, and the vt makes "1/1" valid.
      auto model = LoadObjText(c.Text + "v 0 0 0\nv 0 0 0\nvt 0 0\n" + face);
      const TVertexBuffer* vb = static_cast<const TMeshDef*>(model->GetChildren()->Items(0))->GetVertexSource();
      ASSERT_NE(vb, nullptr) << c.Text << face;
      const TPoint3D p = vb->GetVertices(0);
      for (int k = 0; k < 3; ++k) {
        const float got = k == 0 ? p.X : k == 1 ? p.Y : p.Z;
        const float want = k == 0 ? c.First.X : k == 1 ? c.First.Y : c.First.Z;
        // NaN never equals itself, so it is checked by kind.
        if (std::isnan(want))
          EXPECT_TRUE(std::isnan(got)) << c.Text << face << k;
        else
          EXPECT_FLOAT_EQ(got, want) << c.Text << face << k;
      }
    }
  }
}

// A file of n groups: each group's name is looked up without a search of the groups read
// before, and each mesh joins its parent without a count of the meshes there before it.
TEST(OBJModel, AFileOfManyGroupsIsReadInOneStepPerGroup) {
  // n groups named p0 to p(n/2 - 1), each name used twice. Each group repeats Tri and faces its
  // own three positions; for n = 4 this gives p0 "f 1 2 3", p1 "f 4 5 6", p0 "f 7 8 9" and p1 "f
  // 10 11 12".
  auto work = [](int n) {
    std::string text;
    for (int g = 0; g < n; ++g) {
      text.append("g p").append(std::to_string(g % (n / 2))).append("\n").append(Tri);
      text.append("f ").append(std::to_string(3 * g + 1)).append(" ").append(std::to_string(3 * g + 2));
      text.append(" ").append(std::to_string(3 * g + 3)).append("\n");
    }
    TCounting counting;
    // Both counters keep running across loads, so only the difference made by this load is kept.
    const uint64_t before = TOBJModel::SegmentSearchVisits() + TMeshDef::VertexGroupCountVisits();
    auto model = LoadObjText(text);
    const uint64_t done = TOBJModel::SegmentSearchVisits() + TMeshDef::VertexGroupCountVisits() - before;
    // Every name twice: the second group of a name nests under the first.
    const auto* root = static_cast<const TMeshDef*>(model->GetChildren()->Items(0));
    // One mesh per name under the first child, and the last name's mesh holds its repeat.
    EXPECT_EQ(root->ChildCount(), n / 2);
    EXPECT_EQ(static_cast<const TMeshDef*>(root->GetChildren()->Items(n / 2 - 1))->ChildCount(), 1);
    return done;
  };
  // Four times the groups may take at most five times the steps. A search of earlier groups grows
  // with n squared and would give about sixteen times as many.
  const uint64_t small = work(500);
  const uint64_t large = work(2000);
  ASSERT_GT(small, 0u);
  EXPECT_LE(large, small * 5) << small << " steps for 500 groups, " << large << " for 2000";
}

}  // namespace
}  // namespace quorvel
