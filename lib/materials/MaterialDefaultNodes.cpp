/*
 * Turns a tree of shader nodes into source text, where what each node prints can depend on named
 * defines held by a builder. The builder resolves defines in a fixed order: a temporary hidden
 * list first, then its own name-to-value map, then a shared read-only name set minus names removed
 * locally. It builds its node tree at most once, possibly deferred until first needed. Until
 * outside code reaches into a deferred tree, printed text is cached process-wide under a key made
 * from the builder's type, the shared set's address, all defines and names, and AppendTreeKey.
 * Composite nodes own their children, and global sections keep fixed sub-sections that clearing
 * only empties.
 */
#include "lib/materials/MaterialDefaultNodes.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <typeinfo>

#include "framework/rtl/Finally.h"
#include "framework/rtl/ResourceStrings.h"
#include "framework/rtl/SysUtils.h"

namespace quorvel {

namespace {

// A whole shader is about 10 to 20 KB: one reservation covers it.
constexpr size_t ShaderTextReserve = 32 * 1024;

// Marked noreturn so that Compare and CompareDefine can end on this call without a return
// statement.
[[noreturn]] void RaiseDefineCheck(const char* AMessage) { throw EAbort(AMessage); }

// Maps each of the six operators to the matching comparison of T, with ALeft as the left operand;
// an operator value outside these six raises AInvalidOpMessage.
template <class T>
bool Compare(const T& ALeft, const T& ARight, TQuorvelDefOp AOp, const char* AInvalidOpMessage) {
  switch (AOp) {
    case TQuorvelDefOp::doEqual: return ALeft == ARight;
    case TQuorvelDefOp::doUnequal: return ALeft != ARight;
    case TQuorvelDefOp::doGreater: return ALeft > ARight;
    case TQuorvelDefOp::doGreaterEqual: return ALeft >= ARight;
    case TQuorvelDefOp::doLess: return ALeft < ARight;
    case TQuorvelDefOp::doLessEqual: return ALeft <= ARight;
  }
  RaiseDefineCheck(AInvalidOpMessage);
}

// The supplied value is the left operand, so for a stored 3 and a supplied 5, doGreater yields 5 >
// 3, true. Kinds must match exactly: a tkInteger 3 against a tkInt64 3 raises instead of
// comparing. Enumerations count only when boolean; every other kind raises.
bool CompareDefine(const TValue& ASupplied, const TValue& AStored, TQuorvelDefOp AOp) {
  if (ASupplied.Kind() != AStored.Kind())
    RaiseDefineCheck("unsupported definition value: definition value type and supplied value type not equal");
  switch (ASupplied.Kind()) {
    case tkInteger: return Compare(ASupplied.AsInteger(), AStored.AsInteger(), AOp, "invalid integer operator");
    case tkInt64: return Compare(ASupplied.AsInt64(), AStored.AsInt64(), AOp, "invalid int64 operator");
    case tkFloat: return Compare(ASupplied.AsExtended(), AStored.AsExtended(), AOp, "invalid float operator");
    case tkEnumeration:
      if (ASupplied.IsBoolean())
        return Compare(ASupplied.AsBoolean(), AStored.AsBoolean(), AOp, "invalid boolean operator");
      break;
    default: break;
  }
  RaiseDefineCheck("unsupported definition value: only Integer, Int64, Boolean and Float supported");
}

// Counts every tree build across all builders; only MakeTree increments it and TreesMade reads it.
std::atomic<int64_t> GTreesMade{0};

// The texts of unmade trees by key. Few keys occur (a text per material kind and switch set),
// so the cache is bounded loosely; the shared define sets of the keys are kept alive for good
// (one per driver reading), as a key names one by its address.
class TTextCache {
public:
  // Function-local static, so it is created once on first use.
  static TTextCache& Instance() {
    static TTextCache cache;
    return cache;
  }
  // Copies the text out under the lock, so the caller keeps a valid string even if the entry is
  // later evicted.
  bool Find(const std::string& AKey, std::string& AText) {
    std::lock_guard<std::mutex> guard(FLock);
    auto it = FTexts.find(AKey);
    if (it == FTexts.end()) return false;
    AText = it->second;
    return true;
  }
  // The shared set is kept even when the key already exists, and FKept never shrinks, so an
  // address written into any key cannot be reused by a different set.
  void Add(std::string AKey, std::string AText, std::shared_ptr<const TQuorvelNodeBuilder::TSharedDefines> AShared) {
    std::lock_guard<std::mutex> guard(FLock);
    if (AShared && std::find(FKept.begin(), FKept.end(), AShared) == FKept.end()) FKept.push_back(std::move(AShared));
    // A key already present keeps its first text and its place in the eviction order.
    auto [it, added] = FTexts.emplace(std::move(AKey), std::move(AText));
    if (!added) return;
    // The oldest text leaves first: clearing all would drop the texts of the materials being
    // made right now, and each would make its trees again.
    FOrder.push_back(&it->first);
    // With MaxTexts at 512, adding the 513th distinct key erases the first key added and drops it
    // from the order.
    if (FOrder.size() > MaxTexts) {
      FTexts.erase(*FOrder.front());
      FOrder.pop_front();
    }
  }

private:
  // Loose bound on the number of cached texts.
  static constexpr size_t MaxTexts = 512;
  std::mutex FLock;
  std::unordered_map<std::string, std::string> FTexts;
  // Insertion order of the cached keys, used to evict the oldest first.
  std::deque<const std::string*> FOrder;  // keys of FTexts, oldest first
  // Shared define sets named by address in keys, held alive for the life of the process.
  std::vector<std::shared_ptr<const TQuorvelNodeBuilder::TSharedDefines>> FKept;
};

// Appends the raw object bytes of AValue. For a pointer this is its address, so two values compare
// equal in a key only if their bytes match.
template <class T>
void AppendBytes(std::string& AKey, const T& AValue) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &AValue, sizeof(T));
  AKey.append(bytes, sizeof(T));
}

// A define's value as the comparisons read it; false for a kind they do not read.
bool AppendValueKey(std::string& AKey, const TValue& AValue) {
  // Each value gets a kind tag before its bytes ('i', 'l', 'f', 'T' or 'F'), so the same bytes
  // under different kinds give different keys. For example, the integer 1 becomes 'i' followed by
  // the integer's bytes.
  switch (AValue.Kind()) {
    case tkInteger:
      AKey += 'i';
      AppendBytes(AKey, AValue.AsInteger());
      return true;
    case tkInt64:
      AKey += 'l';
      AppendBytes(AKey, AValue.AsInt64());
      return true;
    case tkFloat:
      AKey += 'f';
      AppendBytes(AKey, AValue.AsExtended());
      return true;
    case tkEnumeration:
      if (!AValue.IsBoolean()) return false;
      AKey += AValue.AsBoolean() ? 'T' : 'F';
      return true;
    default:
      return false;
  }
}

// Names in a fixed order, each closed by a separator no define holds.
template <class TNames>
void AppendNamesKey(std::string& AKey, const TNames& ANames) {
  // Sorting makes the key independent of the container's order. The '\0' after each name and the
  // final '\1' keep groupings apart: {"ab"} gives "ab\0\1" while {"a","b"} gives "a\0b\0\1".
  std::vector<std::string_view> sorted(ANames.begin(), ANames.end());
  std::sort(sorted.begin(), sorted.end());
  for (std::string_view name : sorted) {
    AKey += name;
    AKey += '\0';
  }
  AKey += '\1';
}

}  // namespace

// --- builder ---------------------------------------------------------------------------------

TQuorvelNodeBuilder::TQuorvelNodeBuilder(TCustomMaterial* AMaterial)
    : FMaterial(AMaterial), FSourceCode(MakeNode<TQuorvelCompositeNode>(this)) {}

TQuorvelNodeBuilder::~TQuorvelNodeBuilder() = default;

// Defines are set up before any build, because building reads them; a deferring builder leaves the
// tree for its first use.
void TQuorvelNodeBuilder::AfterConstruction() {
  SetupDefines();
  if (!DefersTree()) EnsureTree();
}

// Total builds across all builders since start, not per instance.
int64_t TQuorvelNodeBuilder::TreesMade() { return GTreesMade.load(); }

// Logically const, it builds through a const_cast and returns at once after the first call, so
// BuildTree runs at most once per builder.
const TQuorvelNodeBuilder& TQuorvelNodeBuilder::MakeTree() const {
  if (FTreeMade) return *this;
  auto* self = const_cast<TQuorvelNodeBuilder*>(this);
  // Set first: the build reaches the tree through the getters.
  self->FTreeMade = true;
  // Lets EnsureTree tell calls made from inside the build from outside ones; Finally clears it
  // again even if BuildTree throws.
  self->FBuilding = true;
  auto built = Finally([self] { self->FBuilding = false; });
  ++GTreesMade;
  self->BuildTree();
  // Only deferring builders get this callback after a lazy build.
  if (DefersTree()) self->DoTreeMade();
  return *this;
}

// Builds if needed, then marks the tree as reached unless called from inside the build. A reached
// tree makes ToString print directly and skip the cache.
const TQuorvelNodeBuilder& TQuorvelNodeBuilder::EnsureTree() const {
  MakeTree();
  // Whoever reaches in from outside the build may change the text: it no longer follows the key.
  if (!FBuilding) const_cast<TQuorvelNodeBuilder*>(this)->FTreeReached = true;
  return *this;
}

// Key layout: type name, '\1', shared-set address, each define as name '\0' tagged value, '\1',
// removed names, hidden names when active, then AppendTreeKey. It returns false if any define has
// a kind AppendValueKey does not encode, and the caller then skips the cache.
bool TQuorvelNodeBuilder::TextKey(std::string& AKey) const {
  AKey.reserve(1024);
  // Different builder subclasses build different trees, so the dynamic type name leads the key.
  AKey += typeid(*this).name();
  AKey += '\1';
  // The shared set enters the key only as an address; the cache keeps each such set alive, so one
  // address cannot stand for two sets.
  AppendBytes(AKey, FShared.get());
  std::vector<std::pair<std::string_view, const TValue*>> defines;
  defines.reserve(FDefines.size());
  for (const auto& [name, value] : FDefines) defines.emplace_back(name, &value);
  // Sorted by name so the key does not depend on the iteration order of FDefines.
  std::sort(defines.begin(), defines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, value] : defines) {
    AKey += name;
    AKey += '\0';
    // On failure AKey holds a partial key, which ToString then discards.
    if (!AppendValueKey(AKey, *value)) return false;
  }
  AKey += '\1';
  AppendNamesKey(AKey, FSharedRemoved);
  // FHidden is set only while ToStringWithout runs, so the hidden names give each hidden list its
  // own cache entry.
  if (FHidden) AppendNamesKey(AKey, *FHidden);
  AppendTreeKey(AKey);
  return true;
}

// EnsureTree runs first and marks the tree reached, so later ToString calls print this tree
// directly. A null Value or a missing entry point drops Value unused.
void TQuorvelNodeBuilder::SetSurfaceShader(TOwned<TQuorvelSurfaceShaderNode> Value) {
  EnsureTree();
  if (!Value || !FEntryPoint) return;
  if (FSurfaceShader) {
    TQuorvelSurfaceShaderNode* old = FSurfaceShader;
    // The pointer is cleared before Remove, which may destroy the old node, so it never points at
    // a freed node.
    FSurfaceShader = nullptr;
    FEntryPoint->Remove(old);
  }
  FSurfaceShader = Value.get();
  FEntryPoint->Add(std::move(Value));
}

// A define given without a value is stored as boolean true.
void TQuorvelNodeBuilder::AddDefine(std::string_view AName) { AddDefine(AName, TValue(true)); }

// Setting a name again overwrites its value. If the name was removed from the shared set, the
// removal mark is dropped too.
void TQuorvelNodeBuilder::AddDefine(std::string_view AName, const TValue& AValue) {
  auto it = FDefines.find(AName);
  if (it != FDefines.end())
    it->second = AValue;
  else
    FDefines.emplace(std::string(AName), AValue);
  if (!FSharedRemoved.empty())
    if (auto removed = FSharedRemoved.find(AName); removed != FSharedRemoved.end()) FSharedRemoved.erase(removed);
}

// The shared set is const and may belong to several builders, so a shared name is hidden by
// recording it in FSharedRemoved instead of deleting it.
void TQuorvelNodeBuilder::RemoveDefine(std::string_view AName) {
  auto it = FDefines.find(AName);
  if (it != FDefines.end()) FDefines.erase(it);
  if (FShared && FShared->find(AName) != FShared->end()) FSharedRemoved.emplace(AName);
}

// Null and self are ignored. The shared set is shared by pointer, not copied, and the hidden list
// is not copied.
void TQuorvelNodeBuilder::CopyDefines(const TQuorvelNodeBuilder* ASource) {
  if (!ASource || ASource == this) return;
  FDefines = ASource->FDefines;
  FShared = ASource->FShared;
  FSharedRemoved = ASource->FSharedRemoved;
}

// The removal marks referred to the old set, so they are reset along with it.
void TQuorvelNodeBuilder::SetSharedDefines(std::shared_ptr<const TSharedDefines> ADefines) {
  FShared = std::move(ADefines);
  FSharedRemoved.clear();
}

// Lookup order: a hidden name yields null; an own define yields its value; a shared name not
// marked removed yields true. For example, with shared {"A"} and own A=2, the result is 2.
const TValue* TQuorvelNodeBuilder::FindDefine(std::string_view AName) const {
  if (Hidden(AName)) return nullptr;
  if (auto it = FDefines.find(AName); it != FDefines.end()) return &it->second;
  // Static, so the returned pointer stays valid after the call.
  static const TValue True(true);
  if (FShared && FShared->find(AName) != FShared->end() &&
      (FSharedRemoved.empty() || FSharedRemoved.find(AName) == FSharedRemoved.end()))
    return &True;
  return nullptr;
}

bool TQuorvelNodeBuilder::Hidden(std::string_view AName) const {
  return FHidden && std::find(FHidden->begin(), FHidden->end(), AName) != FHidden->end();
}

bool TQuorvelNodeBuilder::Defined(std::string_view AName) const { return FindDefine(AName) != nullptr; }

// An absent define gives false instead of an error. A kind mismatch or an unsupported kind is
// rethrown with the define's name added to the message.
bool TQuorvelNodeBuilder::Defined(std::string_view AName, const TValue& AValue, TQuorvelDefOp AOp) const {
  const TValue* stored = FindDefine(AName);
  if (!stored) return false;
  try {
    return CompareDefine(AValue, *stored, AOp);
  } catch (const Exception& e) {
    throw Exception(Format("failed to check define %s: %s", std::string(AName), e.Message()));
  }
}

// Returns the count before incrementing, so the first call gives 0.
int32_t TQuorvelNodeBuilder::IncNumberOfUBOs() {
  EnsureTree();
  return FNumberOfUBOs++;
}

// Prints whatever FSourceCode holds now and never builds the tree itself.
std::string TQuorvelNodeBuilder::PrintTree() const {
  std::string out;
  if (!FSourceCode) return out;
  out.reserve(ShaderTextReserve);
  FSourceCode->AppendText(out);
  return out;
}

// Prints directly once the tree is reached or when building is not deferred. Otherwise it uses the
// cache: a hit returns the stored text without building the tree at all, and an unusable key falls
// back to an uncached build and print.
std::string TQuorvelNodeBuilder::ToString() const {
  if (FTreeReached || !DefersTree()) return PrintTree();
  std::string key, text;
  if (!TextKey(key)) return MakeTree().PrintTree();
  TTextCache& cache = TTextCache::Instance();
  if (cache.Find(key, text)) return text;
  // Made only for prints, the tree is still as the build left it: its text stands for the key.
  text = MakeTree().PrintTree();
  cache.Add(std::move(key), text, FShared);
  return text;
}

// FHidden points at the caller's vector only for this call, and Finally clears it even on a throw.
// Hidden names make FindDefine report them absent, so nodes depending on them print accordingly.
std::string TQuorvelNodeBuilder::ToStringWithout(const std::vector<std::string>& ANames) const {
  FHidden = &ANames;
  auto shown = Finally([this] { FHidden = nullptr; });
  return ToString();
}

// --- entity ----------------------------------------------------------------------------------

void TQuorvelNodeEntity::AppendText(std::string&) const {}

// Prints this node alone. The base AppendText adds nothing, so a plain entity gives an empty
// string.
std::string TQuorvelNodeEntity::ToString() const {
  std::string out;
  out.reserve(ShaderTextReserve);
  AppendText(out);
  return out;
}

// A node without a builder sees no define at all.
bool TQuorvelNodeEntity::IsDefined(std::string_view AName) const { return FBuilder && FBuilder->Defined(AName); }

// Every listed name must be defined; an empty list gives true.
bool TQuorvelNodeEntity::Defined() const {
  for (const std::string& name : FDefines)
    if (!IsDefined(name)) return false;
  return true;
}

// None of the listed names may be defined; an empty list gives true.
bool TQuorvelNodeEntity::NotDefined() const {
  for (const std::string& name : FNotDefines)
    if (IsDefined(name)) return false;
  return true;
}

// --- composite -------------------------------------------------------------------------------

TQuorvelCompositeNode::~TQuorvelCompositeNode() = default;

// Returns the new node's index, which is the last position.
int32_t TQuorvelCompositeNode::Add(TOwned<TQuorvelNodeEntity> ANode) {
  FNodes.push_back(std::move(ANode));
  return static_cast<int32_t>(FNodes.size()) - 1;
}

// Removes only the first child with that address; an address that is not found is ignored.
void TQuorvelCompositeNode::Remove(TQuorvelNodeEntity* ANode) {
  for (size_t i = 0; i < FNodes.size(); ++i)
    if (FNodes[i].get() == ANode) return TakeOut(i);
}

// Nodes the section keeps stay in place, and a kept composite is emptied instead. Any other node
// is moved out first, so it is destroyed only after it has left the list.
void TQuorvelCompositeNode::TakeOut(size_t AIndex) {
  if (KeepsNode(FNodes[AIndex].get())) {
    if (auto* section = dynamic_cast<TQuorvelCompositeNode*>(FNodes[AIndex].get())) section->Clear();
    return;
  }
  TOwned<TQuorvelNodeEntity> taken = std::move(FNodes[AIndex]);
  FNodes.erase(FNodes.begin() + static_cast<std::ptrdiff_t>(AIndex));
}

// AUpper is inclusive. With Count 3, Delete accepts 0 to 2 while Insert accepts 0 to 3, which
// allows appending at the end; on an empty list Delete always throws.
void TQuorvelCompositeNode::CheckIndex(int32_t AIndex, int32_t AUpper) const {
  if (AIndex < 0 || AIndex > AUpper) throw EListError(Format(SListIndexError, {AIndex}));
}

void TQuorvelCompositeNode::Delete(int32_t AIndex) {
  CheckIndex(AIndex, Count() - 1);
  TakeOut(static_cast<size_t>(AIndex));
}

void TQuorvelCompositeNode::Insert(int32_t AIndex, TOwned<TQuorvelNodeEntity> ANode) {
  CheckIndex(AIndex, Count());
  FNodes.insert(FNodes.begin() + AIndex, std::move(ANode));
}

// Kept nodes go back in their original relative order, each composite emptied. All other nodes are
// destroyed when taken goes out of scope.
void TQuorvelCompositeNode::Clear() {
  std::vector<TOwned<TQuorvelNodeEntity>> taken = std::move(FNodes);
  // Puts the moved-from vector into a known empty state before kept nodes are pushed back.
  FNodes.clear();
  for (TOwned<TQuorvelNodeEntity>& node : taken)
    if (KeepsNode(node.get())) {
      if (auto* section = dynamic_cast<TQuorvelCompositeNode*>(node.get())) section->Clear();
      FNodes.push_back(std::move(node));
    }
}

TQuorvelNodeEntity* TQuorvelCompositeNode::GetNode(int32_t AIndex) const {
  CheckIndex(AIndex, Count() - 1);
  return FNodes[static_cast<size_t>(AIndex)].get();
}

namespace {
// An empty AId matches any id.
bool Matches(const TQuorvelNodeEntity* ANode, TQuorvelNodeEntityClass AType, std::string_view AId) {
  return ANode && AType.IsInstance(ANode) && (AId.empty() || ANode->GetId() == AId);
}
}  // namespace

// Depth-first: each node is tested before its own children, and the first hit wins.
TQuorvelNodeEntity* TQuorvelCompositeNode::FindNode(TQuorvelNodeEntityClass AType, std::string_view AId,
                                                    bool ARecursive) const {
  for (const auto& node : FNodes) {
    if (Matches(node.get(), AType, AId)) return node.get();
    if (!ARecursive) continue;
    if (auto* composite = dynamic_cast<const TQuorvelCompositeNode*>(node.get()))
      if (TQuorvelNodeEntity* hit = composite->FindNode(AType, AId, true)) return hit;
  }
  return nullptr;
}

// Searches direct children only, unlike FindNode.
int32_t TQuorvelCompositeNode::IndexOf(TQuorvelNodeEntityClass AType, std::string_view AId) const {
  for (size_t i = 0; i < FNodes.size(); ++i)
    if (Matches(FNodes[i].get(), AType, AId)) return static_cast<int32_t>(i);
  return -1;
}

// A reference id of 0 matches any node of the type.
int32_t TQuorvelCompositeNode::IndexOfReference(TQuorvelNodeEntityClass AType, uintptr_t AReferenceId) const {
  for (size_t i = 0; i < FNodes.size(); ++i) {
    const TQuorvelNodeEntity* node = FNodes[i].get();
    if (node && AType.IsInstance(node) && (AReferenceId == 0 || node->GetReferenceID() == AReferenceId))
      return static_cast<int32_t>(i);
  }
  return -1;
}

// Children whose conditions fail print nothing. AppendAllChildren below prints every child
// regardless of conditions.
void TQuorvelCompositeNode::AppendText(std::string& AOut) const {
  for (const auto& node : FNodes)
    if (node && node->ConditionsHold()) node->AppendText(AOut);
}

void TQuorvelCompositeNode::AppendAllChildren(std::string& AOut) const {
  for (const auto& node : FNodes)
    if (node) node->AppendText(AOut);
}

// --- declarations ----------------------------------------------------------------------------

const TQuorvelVariableNode& AsVariableNode(const TQuorvelNodeEntity* ANode) {
  // Any node that is not a variable, null included, raises an invalid-cast error.
  auto* v = dynamic_cast<const TQuorvelVariableNode*>(ANode);
  if (!v) value_detail::RaiseInvalidCast();
  return *v;
}

TQuorvelVariableNode* TQuorvelDeclarationNode::AddDeclaration(std::string AName,
                                                              TQuorvelShaderNodeVariableType AType) {
  return AddDeclaration(std::move(AName), AType, std::string(), false, 0, TValue());
}

TQuorvelVariableNode* TQuorvelDeclarationNode::AddDeclaration(std::string AName, TQuorvelShaderNodeVariableType AType,
                                                              std::string ACustomTypeName) {
  return AddDeclaration(std::move(AName), AType, std::move(ACustomTypeName), false, 0, TValue());
}

TQuorvelVariableNode* TQuorvelDeclarationNode::AddDeclaration(std::string AName, TQuorvelShaderNodeVariableType AType,
                                                              std::string ACustomTypeName, bool AIsArray,
                                                              int32_t AArrayCount, const TValue& AValue) {
  // Duplicate names raise. The id is set to the name so that reference nodes print it.
  if (IndexOfDeclaration(AName) != -1) throw Exception(Format("attribute %s already exists", AName));
  TOwned<TQuorvelVariableNode> node = MakeNode<TQuorvelVariableNode>(GetBuilder());
  node->SetId(AName);
  node->Definition = {std::move(AName), AType, std::move(ACustomTypeName), AValue, AIsArray, AArrayCount};
  // Taken before the move; the node is then owned by this declaration list.
  TQuorvelVariableNode* result = node.get();
  Add(std::move(node));
  return result;
}

void TQuorvelDeclarationNode::RemoveDeclaration(std::string_view AName) {
  const int32_t index = IndexOfDeclaration(AName);
  if (index >= 0) Delete(index);
}

int32_t TQuorvelDeclarationNode::IndexOfDeclaration(std::string_view AName) const {
  // Every child must be a variable node, since AsVariableNode raises on any other.
  const auto& nodes = GetNodes();
  for (size_t i = 0; i < nodes.size(); ++i)
    if (AsVariableNode(nodes[i].get()).Definition.Name == AName) return static_cast<int32_t>(i);
  return -1;
}

// Entries keep their first insertion order; setting an existing define again changes its value in
// place.
void TQuorvelDeclarationNode::SetConditionalValue(std::string ADefine, const TValue& AValue) {
  for (auto& entry : FConditionalValues)
    if (entry.first == ADefine) {
      entry.second = AValue;
      return;
    }
  FConditionalValues.emplace_back(std::move(ADefine), AValue);
}

// The first entry in insertion order whose define holds wins; if none holds, an empty TValue is
// returned.
TValue TQuorvelDeclarationNode::GetConditionalValue() const {
  for (const auto& entry : FConditionalValues)
    if (IsDefined(entry.first)) return entry.second;
  return TValue();
}

// The base version always throws, so a subclass must supply Build.
TOwned<TQuorvelVariableNode> TQuorvelVariableNode::Build(TQuorvelNodeBuilder*, std::string,
                                                         TQuorvelShaderNodeVariableType) {
  throw Exception("TQuorvelVariableNode.Build needs to be overwritten");
}

// --- operations ------------------------------------------------------------------------------

TOwned<TQuorvelOperationNode> TQuorvelOperationNode::Build(TQuorvelNodeBuilder* ABuilder,
                                                           TQuorvelShaderNodeOperator AOp,
                                                           TOwned<TQuorvelNodeEntity> ALeft,
                                                           TOwned<TQuorvelNodeEntity> ARight) {
  // Null operands are skipped, so the child count can fall below the operator's minimum, and
  // AppendText then throws.
  TOwned<TQuorvelOperationNode> node = MakeNode<TQuorvelOperationNode>(ABuilder);
  node->_Operator = AOp;
  if (ALeft) node->Add(std::move(ALeft));
  if (ARight) node->Add(std::move(ARight));
  return node;
}

namespace {

// Minimum is the least child count the operator needs, Shape is its layout, and Token is the text
// printed between or around the operands.
struct TOperatorForm {
  int32_t Minimum;
  enum { All, Grouping, Subscript, Call, Infix, Prefix, Postfix, Selection } Shape;
  const char* Token;
};

// An operator value not listed here throws.
TOperatorForm FormOf(TQuorvelShaderNodeOperator AOp) {
  using enum TQuorvelShaderNodeOperator;
  switch (AOp) {
    case snopUndefined: return {1, TOperatorForm::All, ""};
    case snopGrouping: return {1, TOperatorForm::Grouping, ""};
    case snopArraySubscript: return {2, TOperatorForm::Subscript, ""};
    case snopFuncCall: return {1, TOperatorForm::Call, ""};
    case snopFieldSel: return {2, TOperatorForm::Infix, "."};
    case snopPostInc: return {1, TOperatorForm::Postfix, "++"};
    case snopPostDec: return {1, TOperatorForm::Postfix, "--"};
    case snopPreInc: return {1, TOperatorForm::Prefix, "++"};
    case snopPreDec: return {1, TOperatorForm::Prefix, "--"};
    case snopADD: return {2, TOperatorForm::Infix, " + "};
    case snopSUB: return {2, TOperatorForm::Infix, " - "};
    case snopMUL: return {2, TOperatorForm::Infix, " * "};
    case snopDIV: return {2, TOperatorForm::Infix, " / "};
    case snopSignPos: return {1, TOperatorForm::Prefix, "+"};
    case snopSignNeg: return {1, TOperatorForm::Prefix, "-"};
    case snopNOT: return {1, TOperatorForm::Prefix, "!"};
    case snopEQ: return {2, TOperatorForm::Infix, " == "};
    case snopUNEQ: return {2, TOperatorForm::Infix, " != "};
    case snopGT: return {2, TOperatorForm::Infix, " > "};
    case snopGEQ: return {2, TOperatorForm::Infix, " >= "};
    case snopLT: return {2, TOperatorForm::Infix, " < "};
    case snopLEQ: return {2, TOperatorForm::Infix, " <= "};
    case snopLogAND: return {2, TOperatorForm::Infix, " && "};
    case snopLogOR: return {2, TOperatorForm::Infix, " || "};
    case snopLogXOR: return {2, TOperatorForm::Infix, " ^^ "};
    case snopSelection: return {3, TOperatorForm::Selection, ""};
    case snopAssign: return {2, TOperatorForm::Infix, " = "};
    case snopAddAssign: return {2, TOperatorForm::Infix, " += "};
    case snopSubAssign: return {2, TOperatorForm::Infix, " -= "};
    case snopMulAssign: return {2, TOperatorForm::Infix, " *= "};
    case snopDivAssign: return {2, TOperatorForm::Infix, " /= "};
  }
  throw Exception("failed to build source code for operator - invalid operator found");
}

}  // namespace

// Examples: snopADD with a and b prints "a + b"; snopFuncCall with f, x and y prints "f(x, y)";
// snopArraySubscript with a and i prints "a[i]". Infix, Prefix and Postfix use only the first one
// or two children and ignore the rest, and children print without checking their conditions.
void TQuorvelOperationNode::AppendText(std::string& AOut) const {
  const TOperatorForm form = FormOf(_Operator);
  if (Count() < form.Minimum) throw Exception("failed to build source code for operator - invalid nodes list size");
  const auto& nodes = GetNodes();
  auto child = [&](size_t i) {
    if (nodes[i]) nodes[i]->AppendText(AOut);
  };
  auto list = [&](size_t from) {
    for (size_t i = from; i < nodes.size(); ++i) {
      if (i > from) AOut += ", ";
      child(i);
    }
  };
  switch (form.Shape) {
    // Concatenates all children with no separators.
    case TOperatorForm::All: AppendAllChildren(AOut); break;
    case TOperatorForm::Grouping:
      AOut += '(';
      list(0);
      AOut += ')';
      break;
    case TOperatorForm::Subscript:
      child(0);
      AOut += '[';
      list(1);
      AOut += ']';
      break;
    case TOperatorForm::Call:
      child(0);
      AOut += '(';
      list(1);
      AOut += ')';
      break;
    case TOperatorForm::Infix:
      child(0);
      AOut += form.Token;
      child(1);
      break;
    case TOperatorForm::Prefix:
      AOut += form.Token;
      child(0);
      break;
    case TOperatorForm::Postfix:
      child(0);
      AOut += form.Token;
      break;
    case TOperatorForm::Selection:
      child(0);
      AOut += " ? ";
      child(1);
      AOut += " : ";
      child(2);
      break;
  }
}

TOwned<TQuorvelConstantNode> TQuorvelConstantNode::Build(TQuorvelNodeBuilder*, std::string, const TValue&) {
  throw Exception("TQuorvelConstantNode.Build needs to be overwritten");
}

// Prints the children run together, then a semicolon and CRLF.
void TQuorvelStatementNode::AppendText(std::string& AOut) const {
  AppendAllChildren(AOut);
  AOut += ";\r\n";
}

TOwned<TQuorvelReferenceNode> TQuorvelReferenceNode::Build(TQuorvelNodeBuilder* ABuilder,
                                                           TQuorvelNodeEntity* AOwner) {
  // The owner is not owned by the reference; only its id is printed.
  TOwned<TQuorvelReferenceNode> node = MakeNode<TQuorvelReferenceNode>(ABuilder);
  node->SetOwner(AOwner);
  return node;
}

void TQuorvelReferenceNode::SetOwner(TQuorvelNodeEntity* AOwner) {
  // Null owners are rejected, so "<undefined>" prints only if the owner was never set.
  if (!AOwner) throw Exception("failed to create reference to different node - owner node not assigned");
  FOwner = AOwner;
}

void TQuorvelReferenceNode::AppendText(std::string& AOut) const {
  AOut += FOwner ? std::string_view(FOwner->GetId()) : std::string_view("<undefined>");
}

// --- sections --------------------------------------------------------------------------------

TQuorvelUniformsNode::TQuorvelUniformsNode(TQuorvelNodeBuilder* ABuilder)
    : TQuorvelCompositeNode(ABuilder), FTextures(AddNew<TQuorvelCompositeNode>()) {}

// Empties the texture sub-section without removing it.
void TQuorvelUniformsNode::ClearTextures() { FTextures->Clear(); }


// The order of these seven sub-sections fixes the print order: constants, types, attributes,
// uniforms, varying, functions, variables.
TQuorvelGlobalsNode::TQuorvelGlobalsNode(TQuorvelNodeBuilder* ABuilder)
    : TQuorvelCompositeNode(ABuilder),
      FConstants(AddNew<TQuorvelCompositeNode>()),
      FTypes(AddNew<TQuorvelCompositeNode>()),
      FAttributes(AddNew<TQuorvelCompositeNode>()),
      FUniforms(AddNew<TQuorvelUniformsNode>()),
      FVarying(AddNew<TQuorvelCompositeNode>()),
      FFunctions(AddNew<TQuorvelCompositeNode>()),
      FVariables(AddNew<TQuorvelCompositeNode>()) {}

// Makes Clear, Delete and Remove keep these seven sections, emptying them instead of dropping
// them.
bool TQuorvelGlobalsNode::KeepsNode(const TQuorvelNodeEntity* ANode) const {
  return ANode && (ANode == FConstants || ANode == FTypes || ANode == FAttributes || ANode == FUniforms ||
                   ANode == FVarying || ANode == FFunctions || ANode == FVariables);
}

// Each Clear empties one section in place, keeping it in the globals list.
void TQuorvelGlobalsNode::ClearConstants() { FConstants->Clear(); }
void TQuorvelGlobalsNode::ClearTypes() { FTypes->Clear(); }
void TQuorvelGlobalsNode::ClearAttributes() { FAttributes->Clear(); }
void TQuorvelGlobalsNode::ClearUniforms() { FUniforms->Clear(); }
void TQuorvelGlobalsNode::ClearVarying() { FVarying->Clear(); }
void TQuorvelGlobalsNode::ClearFunctions() { FFunctions->Clear(); }
void TQuorvelGlobalsNode::ClearVariables() { FVariables->Clear(); }

// --- user functions --------------------------------------------------------------------------

TQuorvelShaderFuncNode::TQuorvelShaderFuncNode(TQuorvelNodeBuilder* ABuilder, std::string_view AName)
    : TQuorvelNodeEntity(ABuilder), FSourceCode(MakeNode<TStringList>()) {
  // The function starts as three lines: a header taking TLocals by inout as DATA, an empty body
  // line, and a closing brace.
  FSourceCode->Add("void " + std::string(AName) + "(inout TLocals DATA){");
  FSourceCode->Add("");
  FSourceCode->Add("}");
}

// Prints each stored line followed by CRLF.
void TQuorvelShaderFuncNode::AppendText(std::string& AOut) const {
  const int32_t n = FSourceCode->Count();
  for (int32_t i = 0; i < n; ++i) {
    AOut += FSourceCode->Get(i);
    AOut += "\r\n";
  }
}

// Both exec nodes print a fixed, two-space-indented call on LOCALS.
void TQuorvelGLSLVertexShaderExec::AppendText(std::string& AOut) const { AOut += "  VertexShader(LOCALS);\r\n"; }
void TQuorvelGLSLSurfaceShaderExec::AppendText(std::string& AOut) const { AOut += "  SurfaceShader(LOCALS);\r\n"; }

}  // namespace quorvel
