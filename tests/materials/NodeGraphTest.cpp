/*
 * Tests a shader source tree built through a TBareBuilder: each test puts nodes under the
 * builder's root composite, then checks the printed text, the thrown messages, the searches and
 * the list edits. Whether a node prints depends on its define conditions, tested against the
 * builder's defines, yet statements and operations print their children whatever those children's
 * conditions. Declaration, globals and entry-point nodes add rules of their own: unique names,
 * fixed sections, and a surface shader that needs a live entry point. gtest makes a new fixture
 * for each test, so defines, the UBO counter and the root's children start fresh every time.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lib/materials/MaterialDefaultGLSLDeclarations.h"
#include "tests/materials/NodeTestSupport.h"

using namespace quorvel;
using namespace quorvel::node_test;

namespace {

using enum TQuorvelShaderNodeOperator;
using enum TQuorvelShaderNodeVariableType;

// Fixture owning one builder; every node helper takes B.get() so the node belongs to this
// builder's defines and tree.
class NodeGraph : public ::testing::Test {
protected:
  TOwned<TBareBuilder> B{New<TBareBuilder>()};
  // B->ToString() prints this composite, so whatever is added here is what the builder prints.
  TQuorvelCompositeNode* Root() const { return B->GetSourceCode(); }
};

// With X undefined, second (needs X) is skipped and third (needs not X) prints; never needs both
// at once, so no state of X prints it.
TEST_F(NodeGraph, PrintsChildrenWhoseConditionsHoldWithNothingBetween) {
  Root()->Add(Text(B.get(), "first;"));
  auto second = Text(B.get(), "second;");
  second->AddDefine("X");
  Root()->Add(std::move(second));
  auto third = Text(B.get(), "third;");
  third->AddNotDefine("X");
  Root()->Add(std::move(third));
  auto never = Text(B.get(), "never;");
  never->AddDefine("X");
  never->AddNotDefine("X");
  Root()->Add(std::move(never));

  EXPECT_EQ(B->ToString(), "first;third;");
  // Defining X flips the two gated nodes: second now prints and third drops out.
  B->AddDefine("X");
  EXPECT_EQ(B->ToString(), "first;second;");
  // The value does not matter: a define valued False is defined.
  B->AddDefine("X", false);
  EXPECT_EQ(B->ToString(), "first;second;");
  // Removal undoes every earlier AddDefine of X, so third prints again.
  B->RemoveDefine("X");
  B->RemoveDefine("X");  // absent: nothing happens
  EXPECT_EQ(B->ToString(), "first;third;");
  EXPECT_FALSE(B->Defined("X"));
}

TEST_F(NodeGraph, EmptyCompositeAndEmptyBuilderPrintNothing) {
  EXPECT_EQ(B->ToString(), "");
  EXPECT_EQ(MakeNode<TQuorvelCompositeNode>(B.get())->ToString(), "");
}

// A statement prints its child despite the unmet NEVER condition and appends ";\r\n".
TEST_F(NodeGraph, StatementsIgnoreTheConditionsOfTheirChildren) {
  auto statement = MakeNode<TQuorvelStatementNode>(B.get());
  auto gated = Text(B.get(), "x = 1");
  gated->AddDefine("NEVER");
  statement->Add(std::move(gated));
  EXPECT_EQ(statement->ToString(), "x = 1;\r\n");
}

// Each operator over the texts "a", "b", "c" (as many as given).
TEST_F(NodeGraph, PrintsEveryOperator) {
  // One operator, its operand texts in order, and the exact text the operation node must print.
  struct TCase {
    TQuorvelShaderNodeOperator Op;
    std::vector<const char*> Operands;
    const char* Expected;
  };
  // Grouping and subscript join any number of operands with ", "; an undefined operator just
  // concatenates them; a binary operator such as DIV prints only its first two operands and drops
  // the rest.
  const TCase cases[] = {
      {snopUndefined, {"a", "b"}, "ab"},
      {snopGrouping, {"a", "b"}, "(a, b)"},
      {snopGrouping, {"a"}, "(a)"},
      {snopArraySubscript, {"a", "i"}, "a[i]"},
      {snopArraySubscript, {"a", "i", "j"}, "a[i, j]"},
      {snopFuncCall, {"f", "a", "b"}, "f(a, b)"},
      {snopFuncCall, {"f"}, "f()"},
      {snopFieldSel, {"a", "b"}, "a.b"},
      {snopPostInc, {"a"}, "a++"},
      {snopPostDec, {"a"}, "a--"},
      {snopPreInc, {"a"}, "++a"},
      {snopPreDec, {"a"}, "--a"},
      {snopADD, {"a", "b"}, "a + b"},
      {snopSUB, {"a", "b"}, "a - b"},
      {snopMUL, {"a", "b"}, "a * b"},
      {snopDIV, {"a", "b", "ignored"}, "a / b"},
      {snopSignPos, {"a"}, "+a"},
      {snopSignNeg, {"a"}, "-a"},
      {snopNOT, {"a"}, "!a"},
      {snopEQ, {"a", "b"}, "a == b"},
      {snopUNEQ, {"a", "b"}, "a != b"},
      {snopGT, {"a", "b"}, "a > b"},
      {snopGEQ, {"a", "b"}, "a >= b"},
      {snopLT, {"a", "b"}, "a < b"},
      {snopLEQ, {"a", "b"}, "a <= b"},
      {snopLogAND, {"a", "b"}, "a && b"},
      {snopLogOR, {"a", "b"}, "a || b"},
      {snopLogXOR, {"a", "b"}, "a ^^ b"},
      {snopSelection, {"a", "b", "c"}, "a ? b : c"},
      {snopAssign, {"a", "b"}, "a = b"},
      {snopAddAssign, {"a", "b"}, "a += b"},
      {snopSubAssign, {"a", "b"}, "a -= b"},
      {snopMulAssign, {"a", "b"}, "a *= b"},
      {snopDivAssign, {"a", "b"}, "a /= b"},
  };
  for (const TCase& c : cases) {
    // A fresh node per case so no operand from an earlier case leaks in.
    auto op = MakeNode<TQuorvelOperationNode>(B.get());
    op->_Operator = c.Op;
    for (const char* operand : c.Operands) {
      auto child = Text(B.get(), operand);
      child->AddDefine("NEVER");  // operands print whatever their conditions
      op->Add(std::move(child));
    }
    // On a mismatch the operator's numeric value is streamed, naming the failing row.
    EXPECT_EQ(op->ToString(), c.Expected) << static_cast<int>(c.Op);
  }
}

// Operand-count and operator-value errors surface only when ToString runs, not when the node is
// built.
TEST_F(NodeGraph, OperatorErrors) {
  // Selection needs three operands; two give the list-size error.
  auto selection = TQuorvelOperationNode::Build(B.get(), snopSelection, Text(B.get(), "a"), Text(B.get(), "b"));
  EXPECT_EQ(MessageOf([&] { selection->ToString(); }),
            "failed to build source code for operator - invalid nodes list size");
  auto empty = MakeNode<TQuorvelOperationNode>(B.get());
  empty->_Operator = snopPostInc;
  EXPECT_EQ(MessageOf([&] { empty->ToString(); }), "failed to build source code for operator - invalid nodes list size");
  // An operator value the printer does not handle gives "invalid operator found" rather than a
  // size error.
  auto bad = TQuorvelOperationNode::Build(B.get(), static_cast<TQuorvelShaderNodeOperator>(31), Text(B.get(), "a"),
                                          Text(B.get(), "b"));
  EXPECT_EQ(MessageOf([&] { bad->ToString(); }), "failed to build source code for operator - invalid operator found");
  // Build skips nil operands and the default operator is an addition.
  auto half = TQuorvelOperationNode::Build(B.get(), snopPostInc, Text(B.get(), "i"), nullptr);
  // The nullptr operand was skipped, so one child remains and the unary operator prints with it.
  EXPECT_EQ(half->Count(), 1);
  EXPECT_EQ(half->ToString(), "i++");
  EXPECT_EQ(MakeNode<TQuorvelOperationNode>(B.get())->_Operator, snopADD);
}

// A reference prints the name of the node it points to and a constant prints its value, so the
// assignment reads "i = 0".
TEST_F(NodeGraph, AssignmentOverAReferenceAndAConstant) {
  auto i = TQuorvelGLSLVariable::Build(B.get(), "i", stInt);
  auto assign = TQuorvelOperationNode::Build(B.get(), snopAssign, TQuorvelReferenceNode::Build(B.get(), i.get()),
                                             TQuorvelGLSLConstantValue::Build(B.get(), "", TValue(int32_t(0))));
  EXPECT_EQ(assign->ToString(), "i = 0");
  // A reference with no owner prints the placeholder instead of throwing.
  EXPECT_EQ(MakeNode<TQuorvelReferenceNode>(B.get())->ToString(), "<undefined>");
  EXPECT_EQ(MessageOf([&] { TQuorvelReferenceNode::Build(B.get(), nullptr); }),
            "failed to create reference to different node - owner node not assigned");
  // The base constant and variable Build methods only throw; subclasses such as the GLSL ones must
  // supply their own.
  EXPECT_EQ(MessageOf([&] { TQuorvelConstantNode::Build(B.get(), "c", TValue(1)); }),
            "TQuorvelConstantNode.Build needs to be overwritten");
  EXPECT_EQ(MessageOf([&] { TQuorvelVariableNode::Build(B.get(), "v", stInt); }),
            "TQuorvelVariableNode.Build needs to be overwritten");
}

// Defined(name, value, op): the supplied value on the left, the stored one on the right.
TEST_F(NodeGraph, ComparesDefinesByKindAndOperator) {
  using enum TQuorvelDefOp;
  // One define of each supported kind: int32, int64, double and bool.
  B->AddDefine("I", int32_t(1));
  B->AddDefine("L", int64_t(1) << 40);
  B->AddDefine("F", 0.5);
  B->AddDefine("B", true);
  struct TCase {
    const char* Name;
    TValue Supplied;
    bool Expected[6];  // equal, unequal, greater, greater-equal, less, less-equal
  };
  const TCase cases[] = {
      {"I", TValue(int32_t(2)), {false, true, true, true, false, false}},
      {"I", TValue(int32_t(1)), {true, false, false, true, false, true}},
      {"I", TValue(int32_t(-5)), {false, true, false, false, true, true}},
      {"L", TValue((int64_t(1) << 40) + 1), {false, true, true, true, false, false}},
      {"L", TValue(int64_t(1) << 40), {true, false, false, true, false, true}},
      {"F", TValue(0.25), {false, true, false, false, true, true}},
      {"F", TValue(0.5f), {true, false, false, true, false, true}},
      {"B", TValue(false), {false, true, false, false, true, true}},
      {"B", TValue(true), {true, false, false, true, false, true}},
  };
  for (const TCase& c : cases)
    for (int op = 0; op < 6; ++op)
      EXPECT_EQ(B->Defined(c.Name, c.Supplied, static_cast<TQuorvelDefOp>(op)), c.Expected[op])
          << c.Name << " " << c.Supplied.ToString() << " op " << op;
  // An undefined name answers false for any comparison rather than raising.
  EXPECT_FALSE(B->Defined("ABSENT", TValue(1), doEqual));
}

TEST_F(NodeGraph, DefineComparisonErrorsAreWrapped) {
  using enum TQuorvelDefOp;
  // Stored kinds include a string, which no comparison supports.
  B->AddDefine("X", int32_t(1));
  B->AddDefine("L", int64_t(1));
  B->AddDefine("F", 1.0);
  B->AddDefine("B", true);
  B->AddDefine("S", std::string("text"));
  // Index 6 is one past the six operators tested above, so each kind's operator switch rejects it.
  const auto bad = static_cast<TQuorvelDefOp>(6);
  struct TCase {
    const char* Name;
    TValue Supplied;
    TQuorvelDefOp Op;
    const char* Inner;
  };
  // An int32 define compared with a double or an int64 is a kind mismatch, not a conversion; the
  // strings match in kind and fail because strings are not supported.
  const TCase cases[] = {
      {"X", TValue(2.0), doGreater, "unsupported definition value: definition value type and supplied value type not equal"},
      {"X", TValue(int64_t(2)), doEqual, "unsupported definition value: definition value type and supplied value type not equal"},
      {"S", TValue(std::string("text")), doEqual, "unsupported definition value: only Integer, Int64, Boolean and Float supported"},
      {"X", TValue(2), bad, "invalid integer operator"},
      {"L", TValue(int64_t(2)), bad, "invalid int64 operator"},
      {"F", TValue(2.0), bad, "invalid float operator"},
      {"B", TValue(false), bad, "invalid boolean operator"},
  };
  for (const TCase& c : cases) {
    try {
      B->Defined(c.Name, c.Supplied, c.Op);
      // Reaching this line means the call returned normally, which fails the case.
      ADD_FAILURE() << c.Name << " raised nothing";
    } catch (const Exception& e) {
      // Each inner message is prefixed with "failed to check define" and the define's name.
      EXPECT_EQ(e.Message(), std::string("failed to check define ") + c.Name + ": " + c.Inner);
      // The wrapper is the base class, not the silent abort of the inner message.
      EXPECT_STREQ(e.ClassName(), "Exception");
    }
  }
  // The failed comparisons left the define in place.
  EXPECT_TRUE(B->Defined("X"));
}

// Root's direct children end up as [0] outer composite holding the inner statement, [1] text
// "target", [2] statement "Target" carrying this fixture as its reference.
TEST_F(NodeGraph, SearchesByClassIdAndReference) {
  auto* outer = Root()->AddNew<TQuorvelCompositeNode>();
  outer->SetId("outer");
  auto* inner = outer->AddNew<TQuorvelStatementNode>();
  inner->SetId("Target");
  auto* plain = Root()->AddNew<TTextNode>("target");
  auto* statement = Root()->AddNew<TQuorvelStatementNode>();
  statement->SetId("Target");
  statement->SetReferenceIDByObject(this);

  // A composite is found before the nodes inside it; ids compare case-sensitively.
  EXPECT_EQ(Root()->FindNode<TQuorvelCompositeNode>("", true), outer);
  EXPECT_EQ(Root()->FindNode<TQuorvelStatementNode>("Target", true), inner);
  // With recursion off, only direct children count, so the inner statement is passed over.
  EXPECT_EQ(Root()->FindNode<TQuorvelStatementNode>("Target", false), statement);
  EXPECT_EQ(Root()->FindNode<TQuorvelStatementNode>("target", true), nullptr);
  EXPECT_EQ(Root()->FindNode<TTextNode>("target", true), plain);
  // Asking for the base class matches outer, the first child in order.
  EXPECT_EQ(Root()->FindNode(NodeClassOf<TQuorvelNodeEntity>(), "", false), outer);

  // IndexOf only searches direct children and returns the position in Root's list.
  EXPECT_EQ(Root()->IndexOf(NodeClassOf<TQuorvelStatementNode>(), ""), 2);
  // The statement at index 2 matches the composite class, so class matching accepts subclasses.
  EXPECT_EQ(Root()->IndexOf(NodeClassOf<TQuorvelCompositeNode>(), "Target"), 2);
  EXPECT_EQ(Root()->IndexOf(NodeClassOf<TTextNode>(), "TARGET"), -1);
  EXPECT_EQ(Root()->IndexOfReference(NodeClassOf<TQuorvelNodeEntity>(), reinterpret_cast<uintptr_t>(this)), 2);
  // Outer never had a reference set, and it matches 0, the untouched reference value.
  EXPECT_EQ(Root()->IndexOfReference(NodeClassOf<TQuorvelNodeEntity>(), 0), 0);
  // The only child referencing this is the statement, which is not a text node.
  EXPECT_EQ(Root()->IndexOfReference(NodeClassOf<TTextNode>(), reinterpret_cast<uintptr_t>(this)), -1);
}

TEST_F(NodeGraph, CompositeListOperations) {
  Root()->Add(Text(B.get(), "a"));
  Root()->Add(Text(B.get(), "c"));
  // Insert at 1 puts "b" between the existing two children.
  Root()->Insert(1, Text(B.get(), "b"));
  EXPECT_EQ(B->ToString(), "abc");
  Root()->Remove(Root()->GetNode(0));
  EXPECT_EQ(B->ToString(), "bc");
  auto stranger = Text(B.get(), "x");
  // Removing a node that is not a child leaves the list alone; the stranger stays owned by its
  // local.
  Root()->Remove(stranger.get());  // not a child: nothing happens
  EXPECT_EQ(Root()->Count(), 2);
  // With two children, index 2 is past the end for Delete.
  EXPECT_EQ(MessageOf([&] { Root()->Delete(2); }), "List index out of bounds (2)");
  // Insert at 3 fails as well with two children, and the error message carries the bad index.
  EXPECT_EQ(MessageOf([&] { Root()->Insert(3, Text(B.get(), "y")); }), "List index out of bounds (3)");
  Root()->Delete(1);
  EXPECT_EQ(B->ToString(), "b");
  Root()->Clear();
  EXPECT_EQ(Root()->Count(), 0);
}

TEST_F(NodeGraph, DeclarationsAreUniqueByName) {
  auto decl = MakeNode<TQuorvelDeclarationNode>(B.get());
  TQuorvelVariableNode* a = decl->AddDeclaration("a", stVec4);
  EXPECT_EQ(a->GetId(), "a");
  EXPECT_EQ(a->Definition._Type, stVec4);
  // A duplicate name throws and adds nothing, so only "a" is counted.
  EXPECT_EQ(MessageOf([&] { decl->AddDeclaration("a", stFloat); }), "attribute a already exists");
  EXPECT_EQ(decl->Count(), 1);
  // A custom-typed declaration that takes a type name, a flag, a count and an empty value.
  decl->AddDeclaration("L", stCustom, "Light", true, 4, TValue());
  EXPECT_EQ(decl->IndexOfDeclaration("L"), 1);
  // Lookup is case-sensitive: "l" does not find "L".
  EXPECT_EQ(decl->IndexOfDeclaration("l"), -1);
  // After "a" goes, "L" shifts to index 0; removing an absent name is a no-op.
  decl->RemoveDeclaration("a");
  decl->RemoveDeclaration("absent");
  EXPECT_EQ(decl->IndexOfDeclaration("L"), 0);
  // Every child of a declaration node must be a variable node.
  decl->Add(Text(B.get(), "stray"));
  // The lookup casts each child to a variable node, so a stray text child makes it throw
  // EInvalidCast.
  EXPECT_THROW(decl->IndexOfDeclaration("x"), EInvalidCast);
}

TEST_F(NodeGraph, ConditionalValuesFollowTheDefines) {
  auto decl = MakeNode<TQuorvelDeclarationNode>(B.get());
  // With no entries, and later with no matching define, the value is empty.
  EXPECT_TRUE(decl->GetConditionalValue().IsEmpty());
  decl->SetConditionalValue("A", TValue(1));
  decl->SetConditionalValue("B", TValue(2));
  EXPECT_TRUE(decl->GetConditionalValue().IsEmpty());
  B->AddDefine("B");
  // Only B is defined, so its value 2 wins.
  EXPECT_EQ(decl->GetConditionalValue().AsInteger(), 2);
  B->AddDefine("A");
  // Once both are defined, A's value wins because A was set first.
  EXPECT_EQ(decl->GetConditionalValue().AsInteger(), 1);
  decl->SetConditionalValue("A", TValue(3));
  // Setting A again gives 3, so the new value for A takes over from the old one.
  EXPECT_EQ(decl->GetConditionalValue().AsInteger(), 3);
}

TEST_F(NodeGraph, CountsUniformBlocksFromZero) {
  // Each call returns the count before incrementing, so the first uniform block is numbered 0.
  EXPECT_EQ(B->IncNumberOfUBOs(), 0);
  EXPECT_EQ(B->IncNumberOfUBOs(), 1);
  EXPECT_EQ(B->IncNumberOfUBOs(), 2);
  EXPECT_EQ(B->GetNumberOfUBOs(), 3);
}

TEST_F(NodeGraph, SurfaceShaderIsReplacedInsideTheEntryPoint) {
  auto surface = MakeNode<TQuorvelSurfaceShaderNode>(B.get());
  B->SetSurfaceShader(std::move(surface));  // no entry point: nothing changes
  EXPECT_EQ(B->GetSurfaceShader(), nullptr);

  auto* main = Root()->AddNew<TQuorvelEntryPointNode>();
  // An entry point gets the id "main" when created.
  EXPECT_EQ(main->GetId(), "main");
  B->SetEntryPoint(main);
  auto first = MakeNode<TQuorvelSurfaceShaderNode>(B.get());
  first->Add(Text(B.get(), "first"));
  // Each accepted surface shader replaces the previous one inside main, so main keeps exactly one
  // child.
  B->SetSurfaceShader(std::move(first));
  auto second = MakeNode<TQuorvelSurfaceShaderNode>(B.get());
  second->Add(Text(B.get(), "second"));
  TQuorvelSurfaceShaderNode* secondPtr = second.get();
  B->SetSurfaceShader(std::move(second));
  B->SetSurfaceShader(nullptr);  // ignored
  EXPECT_EQ(B->GetSurfaceShader(), secondPtr);
  EXPECT_EQ(main->Count(), 1);
  // Main prints only the surface shader's child text.
  EXPECT_EQ(B->ToString(), "second");
}

TEST_F(NodeGraph, GlobalsSectionsAndTheirClearing) {
  auto* globals = Root()->AddNew<TQuorvelGlobalsNode>();
  globals->GetConstants()->Add(Text(B.get(), "1"));
  globals->GetTypes()->Add(Text(B.get(), "2"));
  globals->GetAttributes()->Add(Text(B.get(), "3"));
  globals->GetUniforms()->GetTextures()->Add(Text(B.get(), "4"));
  globals->GetUniforms()->Add(Text(B.get(), "5"));
  globals->GetVarying()->Add(Text(B.get(), "6"));
  globals->GetFunctions()->Add(Text(B.get(), "7"));
  globals->GetVariables()->Add(Text(B.get(), "8"));
  globals->Add(Text(B.get(), "9"));
  // Sections print in a fixed order: constants, types, attributes, uniform textures, the other
  // uniforms, varying, functions, variables, and then the node's own children.
  EXPECT_EQ(B->ToString(), "123456789");

  // Clearing the uniforms keeps the texture list in its place, empty.
  globals->ClearUniforms();
  EXPECT_EQ(B->ToString(), "1236789");
  globals->GetUniforms()->GetTextures()->Add(Text(B.get(), "T"));
  globals->GetUniforms()->Add(Text(B.get(), "U"));
  // The textures list still prints before the other uniforms after the clear.
  EXPECT_EQ(B->ToString(), "123TU6789");
  globals->GetUniforms()->ClearTextures();
  globals->ClearUniforms();
  globals->ClearConstants();
  globals->ClearTypes();
  globals->ClearAttributes();
  globals->ClearVarying();
  globals->ClearFunctions();
  globals->ClearVariables();
  // Each section's clear empties its contents, leaving only the globals node's own child.
  EXPECT_EQ(B->ToString(), "9");
}


// A behaviour's shader hooks get the builder and may take any node out of the tree: the nodes
// the getters hand out never dangle. Sections stay (emptied); the builder's own nodes and a
// reference's owner answer nil once freed.
TEST_F(NodeGraph, NodesTakenOutOfTheTreeLeaveNoGetterDangling) {
  // Each road takes sections out of a globals node a different way; afterwards every getter must
  // still hand out a usable, emptied section.
  const std::vector<std::pair<const char*, std::function<void(TQuorvelGlobalsNode*)>>> sectionRoads = {
      {"the globals cleared", [](TQuorvelGlobalsNode* g) { g->Clear(); }},
      {"each section deleted", [](TQuorvelGlobalsNode* g) { for (int32_t i = g->Count() - 1; i >= 0; --i) g->Delete(i); }},
      {"each section removed", [](TQuorvelGlobalsNode* g) { g->Remove(g->GetConstants()), g->Remove(g->GetUniforms()), g->Remove(g->GetVariables()); }},
      {"the textures removed from the uniforms",
       [](TQuorvelGlobalsNode* g) { g->GetUniforms()->Remove(g->GetUniforms()->GetTextures()); }},
      {"the uniforms cleared", [](TQuorvelGlobalsNode* g) { g->GetUniforms()->Clear(); }},
  };
  for (const auto& [name, road] : sectionRoads) {
    SCOPED_TRACE(name);
    // Each road starts from an empty root, so the previous round's globals are freed.
    Root()->Clear();
    auto* globals = Root()->AddNew<TQuorvelGlobalsNode>();
    globals->GetConstants()->Add(Text(B.get(), "1"));
    globals->GetUniforms()->GetTextures()->Add(Text(B.get(), "4"));
    globals->GetVariables()->Add(Text(B.get(), "8"));
    globals->Add(Text(B.get(), "9"));
    road(globals);
    // Adding to every section after the road would touch freed memory if any getter dangled.
    for (TQuorvelCompositeNode* section : {globals->GetConstants(), globals->GetTypes(), globals->GetAttributes(),
                                           static_cast<TQuorvelCompositeNode*>(globals->GetUniforms()),
                                           globals->GetUniforms()->GetTextures(), globals->GetVarying(),
                                           globals->GetFunctions(), globals->GetVariables()})
      section->Add(Text(B.get(), "x"));
    // Sections come back in their places: constants first in globals, textures first in the
    // uniforms.
    EXPECT_EQ(globals->GetNode(0), globals->GetConstants());
    EXPECT_EQ(globals->GetUniforms()->GetNode(0), globals->GetUniforms()->GetTextures());
  }

  // Each road frees nodes the builder tracks; only the third leaves the globals and the entry
  // point alive.
  const std::vector<std::pair<const char*, std::function<void()>>> builderRoads = {
      {"the source code cleared", [&] { Root()->Clear(); }},
      {"the globals and the entry point deleted", [&] { Root()->Delete(1), Root()->Delete(0); }},
      {"the surface shader removed from the entry point",
       [&] { B->GetEntryPoint()->Remove(B->GetSurfaceShader()); }},
  };
  for (const auto& [name, road] : builderRoads) {
    SCOPED_TRACE(name);
    Root()->Clear();
    auto* globals = Root()->AddNew<TQuorvelGlobalsNode>();
    auto* main = Root()->AddNew<TQuorvelEntryPointNode>();
    B->SetGlobals(globals);
    B->SetEntryPoint(main);
    B->SetSurfaceShader(MakeNode<TQuorvelSurfaceShaderNode>(B.get()));
    auto* named = globals->GetVariables()->AddNew<TTextNode>("named");
    auto reference = TQuorvelReferenceNode::Build(B.get(), named);
    // The surface road is the only one that keeps the globals, the entry point and the named text
    // alive.
    const bool shaderOnly = std::string(name).find("surface") != std::string::npos;
    road();
    EXPECT_EQ(B->GetGlobals() == nullptr, !shaderOnly);
    EXPECT_EQ(B->GetEntryPoint() == nullptr, !shaderOnly);
    EXPECT_EQ(B->GetSurfaceShader(), nullptr);
    // The reference prints its owner's name while the owner lives and falls back to the
    // placeholder once it is freed.
    EXPECT_EQ(reference->ToString(), shaderOnly ? "named" : "<undefined>");
    // A new surface shader goes into a live entry point, or nowhere.
    B->SetSurfaceShader(MakeNode<TQuorvelSurfaceShaderNode>(B.get()));
    EXPECT_EQ(B->GetSurfaceShader() != nullptr, shaderOnly);
    EXPECT_NO_THROW(B->ToString());
  }
}
// A function node prints a default empty body; text set into its source has each "\n" turned into
// "\r\n" and gets a trailing "\r\n".
TEST_F(NodeGraph, UserFunctionsAndTheirCalls) {
  auto vertex = MakeNode<TQuorvelVertexShaderFuncNode>(B.get());
  EXPECT_EQ(vertex->ToString(), "void VertexShader(inout TLocals DATA){\r\n\r\n}\r\n");
  EXPECT_EQ(MakeNode<TQuorvelSurfaceShaderFuncNode>(B.get())->ToString(),
            "void SurfaceShader(inout TLocals DATA){\r\n\r\n}\r\n");
  vertex->GetSourceCode()->SetText("void VertexShader(inout TLocals DATA){\n  DATA.Color0 = vec4(1.0);\n}");
  EXPECT_EQ(vertex->ToString(), "void VertexShader(inout TLocals DATA){\r\n  DATA.Color0 = vec4(1.0);\r\n}\r\n");
  // The exec nodes print an indented call that passes LOCALS.
  EXPECT_EQ(MakeNode<TQuorvelGLSLVertexShaderExec>(B.get())->ToString(), "  VertexShader(LOCALS);\r\n");
  EXPECT_EQ(MakeNode<TQuorvelGLSLSurfaceShaderExec>(B.get())->ToString(), "  SurfaceShader(LOCALS);\r\n");
}

}  // namespace
