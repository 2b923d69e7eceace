/*
 * Builds, edits, frees and writes a tree of XML elements, attributes and namespace declarations,
 * and turns attribute and node text into typed values and back. During a load, TMz_XmlStore hands
 * out blocks from growing pages owned by the innermost TLoad on the thread. Each block starts with
 * a word that points at its pages. Those pages are freed when every block has been released, or
 * all at once by FreeWhole when the load's single tree was never touched. Names are interned per
 * thread through the innermost TMz_XmlName::TPool. An element keeps parsed attributes as one
 * packed text block until a write or a reader turns them into attribute objects. Freeing and
 * writing walk the tree with explicit stacks rather than recursion.
 */
#include "lib/game/XmlNode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <typeinfo>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Finally.h"
#include "lib/game/XmlDocument.h"
#include "lib/game/XmlStream.h"

namespace quorvel {

// Picks the value's type from its first character. "12" becomes an integer and "1.5" a float read
// with AFormat. "true" becomes a boolean when TryStrToBool accepts it. Anything that fails to
// parse stays text: "1e5" has no '.', fails TryStrToInt and is kept as the string "1e5", and a
// lone "-" is kept the same way. Empty input gives an empty TValue.
TValue Mz_XmlStringToValue(std::string_view AData, const TFormatSettings& AFormat) {
  if (AData.empty()) return TValue();
  const char c = AData.front();
  if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
    if (AData.find('.') != std::string_view::npos) {
      double d;
      if (TryStrToFloat(AData, d, AFormat)) return TValue(d);
    } else {
      int32_t i;
      if (TryStrToInt(AData, i)) return TValue(i);
    }
    return TValue(std::string(AData));
  }
  if (c == 'T' || c == 't' || c == 'F' || c == 'f') {
    bool b;
    if (TryStrToBool(AData, b)) return TValue(b);
  }
  return TValue(std::string(AData));
}

std::string Mz_SingleToStr(float AValue, const TFormatSettings& AFormat) {
  if (!std::isfinite(AValue)) return FloatToStr(AValue, AFormat);
  // The fewest significant digits that read back to the same single, laid out as FloatToStr
  // lays out a double: plain digits for decimal exponents from -5 to 14, else its exponent form.
  char buf[64];
  // With no precision given, std::to_chars writes the shortest digits that read back to the same
  // float: 0.1f gives "1e-01" and 1234.5f gives "1.2345e+03".
  const auto res = std::to_chars(buf, buf + sizeof buf, AValue, std::chars_format::scientific);
  const std::string_view sci(buf, size_t(res.ptr - buf));
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c >= '0' && c <= '9') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exponent = 0;
  // std::from_chars does not accept a leading '+', so it is skipped. A '-' is left in place to be
  // parsed.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  // Beyond that range, FloatToStrF in general format takes over, with the shortest digit count as
  // its precision.
  if (exponent < -5 || exponent > 14)
    return FloatToStrF(AValue, TFloatFormat::ffGeneral, int(digits.size()), 0, AFormat);
  // Negative zero compares equal to zero and prints as "0": its digits are "0" and its exponent 0.
  std::string text = AValue < 0 ? "-" : "";
  // 0.001f: digits "1", exponent -3, giving "0" and the separator, then two zeros, then "1", which
  // is "0.001".
  if (exponent < 0) {
    text += '0';
    text += AFormat.DecimalSeparator;
    text.append(size_t(-exponent - 1), '0');
    text += digits;
  } else {
    // 100.0f: digits "1", exponent 2, padded to "100" with no fraction. 1234.5f: digits "12345"
    // give "1234" and then the separator and "5".
    if (digits.size() <= size_t(exponent) + 1) digits.append(size_t(exponent) + 1 - digits.size(), '0');
    text += digits.substr(0, size_t(exponent) + 1);
    if (digits.size() > size_t(exponent) + 1) {
      text += AFormat.DecimalSeparator;
      text += digits.substr(size_t(exponent) + 1);
    }
  }
  return text;
}

bool Mz_XmlStorable(std::string_view AText) {
  // NUL ends the reader's steps and U+FFFF (EF BF BF) is its end-of-data mark: neither reads back.
  if (AText.find('\0') != std::string_view::npos) return false;
  return AText.find("\xEF\xBF\xBF") == std::string_view::npos;
}

// ---------------------------------------------------------------------------------------------
// TMz_XmlStore

// Each block starts with a word naming its load's pages, null for a heap block.
struct TMz_XmlStore::TLoad::TPages {
  // Blocks released, less those made, once the load has ended (see ~TLoad): the pages go when
  // it comes back to zero. While the load runs only releases count here, so no release before
  // its end can reach zero.
  std::atomic<int64_t> Live{0};
  // The loading thread's releases decrement this count instead of Live, so Live cannot fall to
  // zero during the load.
  int64_t Made = 0;  // the loading thread's own count
  // Touched, or a block released after the load: the tree is no longer all there is.
  std::atomic<bool> Changed{false};
  bool OneTree = false;  // see MadeOneTree
  // Set by ~TLoad. FreeWhole refuses a load that has not ended.
  bool Ended = false;
  // The unused part of the newest page. Any tail too small for a block is left unused when a new
  // page is taken.
  char* Next = nullptr;
  char* End = nullptr;
  // The size of the next page. It doubles with each page, from 4096 up to StoreMaxPage.
  size_t PageSize = 4096;
  // Every page with its size: the size decides in ~TPages whether the page is kept as a spare.
  std::vector<std::pair<void*, size_t>> Pages;
  // Objects handed over by Keep, with their destroy functions, run before the pages go.
  std::vector<std::pair<void*, void (*)(void*)>> Kept;

  ~TPages();
};

namespace {
// The innermost load on this thread. Loads nest through fOuter and must end in the reverse order
// of their start, on the thread that began them.
thread_local TMz_XmlStore::TLoad* GStoreLoad = nullptr;
// The innermost batch of releases on this thread, or null when releases go straight to Live.
thread_local TMz_XmlStore::TReleases* GStoreReleases = nullptr;
// The header word that holds the block's TPages pointer, or null for a heap block. It also keeps
// the returned address a multiple of 8 past the block start.
constexpr size_t StoreHeader = 8;
// Pages grow with the load, so a small document takes little and a large one few pages.
constexpr size_t StoreMaxPage = size_t(1) << 16;
// Full pages of freed loads wait here for the next load, as many as the largest load freed had:
// handed back to the heap, they would go back to the system and cost a fault each when touched
// again (the heap keeps only so much).
struct TSparePages {
  std::mutex Lock;
  std::vector<void*> Pages;
  // The most full pages that any freed load held since the last FreeSpare: this caps how many
  // spares are kept.
  size_t Most = 0;
};
// Never destroyed: a tree kept by a static object may go after every static of this unit.
TSparePages& SparePages() {
  static auto* spare = new TSparePages;
  return *spare;
}
}  // namespace

// Kept objects go first, while the pages they may live in still exist. Then, under the lock, full
// pages become spares up to the cap and the rest go to the heap. If reserve fails, the capacity
// check stops push_back from allocating, so no spare is added past the existing capacity. Example:
// a freed load with 5 full pages, with 4 spares already kept and a cap of 5, adds 1 spare and
// deletes 4.
TMz_XmlStore::TLoad::TPages::~TPages() {
  for (auto& [object, destroy] : Kept) destroy(object);
  TSparePages& spare = SparePages();
  const std::lock_guard<std::mutex> guard(spare.Lock);
  const size_t full =
      size_t(std::count_if(Pages.begin(), Pages.end(), [](const auto& APage) { return APage.second == StoreMaxPage; }));
  spare.Most = std::max(spare.Most, full);
  if (spare.Pages.capacity() < spare.Most) {
    try {
      spare.Pages.reserve(spare.Most);
    } catch (...) {
    }
  }
  for (auto& [page, size] : Pages) {
    if (size == StoreMaxPage && spare.Pages.size() < std::min(spare.Most, spare.Pages.capacity())) spare.Pages.push_back(page);
    else ::operator delete(page);
  }
}

// The spares are swapped out under the lock and deleted after it, so other threads are not held up
// by the frees. Most returns to zero, and the next freed load sets the cap again.
void TMz_XmlStore::FreeSpare() noexcept {
  std::vector<void*> pages;
  {
    TSparePages& spare = SparePages();
    const std::lock_guard<std::mutex> guard(spare.Lock);
    pages.swap(spare.Pages);
    spare.Most = 0;
  }
  for (void* page : pages) ::operator delete(page);
}

namespace {
// Only pages of exactly StoreMaxPage can come from the spares: smaller early pages, and pages
// sized up for one large block, always come from the heap.
void* NewPage(size_t ASize) {
  if (ASize == StoreMaxPage) {
    TSparePages& spare = SparePages();
    const std::lock_guard<std::mutex> guard(spare.Lock);
    if (!spare.Pages.empty()) {
      void* page = spare.Pages.back();
      spare.Pages.pop_back();
      return page;
    }
  }
  return ::operator new(ASize);
}
}  // namespace

// Becomes the innermost load on this thread: Allocate, Release and Keep on this thread use it
// until it ends.
TMz_XmlStore::TLoad::TLoad() : fPages(new TPages), fOuter(GStoreLoad) { GStoreLoad = this; }

// FreeWhole refuses any load that was not marked this way.
void TMz_XmlStore::TLoad::MadeOneTree() { fPages->OneTree = true; }

// The blocks the load still holds are added to Live, which until now counted only releases from
// elsewhere. Example: 10 made, 3 released on this thread (Made 7), 2 released elsewhere (Live -2).
// Live becomes 5, and the pages stay until 5 more releases. If the sum is 0, the pages go here.
TMz_XmlStore::TLoad::~TLoad() {
  GStoreLoad = fOuter;
  fPages->Ended = true;
  const int64_t made = fPages->Made;
  if (fPages->Live.fetch_add(made, std::memory_order_acq_rel) + made == 0) delete fPages;
}

void* TMz_XmlStore::Allocate(size_t ASize) {
  // Header and payload together, rounded up to 8. For example, ASize 13 gives 13+8+7 = 28, masked
  // to 24.
  const size_t size = (ASize + StoreHeader + 7) & ~size_t(7);
  TLoad* load = GStoreLoad;
  char* block;
  if (!load) {
    // With no load on the thread, the block comes from the heap with a null header, and Release
    // deletes it on its own.
    block = static_cast<char*>(::operator new(size));
    *reinterpret_cast<TLoad::TPages**>(block) = nullptr;
    return block + StoreHeader;
  }
  TLoad::TPages& pages = *load->fPages;
  if (size_t(pages.End - pages.Next) < size) {
    // A block larger than the next page size gets a page of exactly its own size.
    const size_t pageSize = std::max(pages.PageSize, size);
    // The list grows before the page is taken, so a failed reserve leaks no page, and emplace_back
    // below cannot reallocate.
    if (pages.Pages.size() == pages.Pages.capacity()) pages.Pages.reserve(pages.Pages.size() * 2 + 8);
    char* page = static_cast<char*>(NewPage(pageSize));
    pages.Pages.emplace_back(page, pageSize);
    pages.Next = page;
    pages.End = page + pageSize;
    pages.PageSize = std::min(pages.PageSize * 2, StoreMaxPage);
  }
  block = pages.Next;
  pages.Next += size;
  ++pages.Made;
  *reinterpret_cast<TLoad::TPages**>(block) = &pages;
  return block + StoreHeader;
}

// The header decides the path. A heap block is deleted. A block of this thread's running load is
// taken off Made. Any other block marks its load changed and is either counted in the thread's
// TReleases batch or taken off Live, where the release that brings Live to zero frees the pages.
void TMz_XmlStore::Release(void* ABlock) noexcept {
  if (!ABlock) return;
  char* block = static_cast<char*>(ABlock) - StoreHeader;
  TLoad::TPages* pages = *reinterpret_cast<TLoad::TPages**>(block);
  if (!pages) {
    ::operator delete(block);
    return;
  }
  // The loading thread's own load counts its releases among those made.
  if (TLoad* load = GStoreLoad; load && load->fPages == pages) {
    --pages->Made;
    return;
  }
  pages->Changed.store(true, std::memory_order_relaxed);
  if (TReleases* releases = GStoreReleases) {
    // A batch counts against one load at a time: a block from another load first settles the count
    // so far.
    if (releases->fPages != pages) {
      releases->Flush();
      releases->fPages = pages;
    }
    ++releases->fCount;
    return;
  }
  if (pages->Live.fetch_sub(1, std::memory_order_acq_rel) == 1) delete pages;
}

// Takes a TPages pointer as an opaque value. Once marked, the load's tree can no longer be freed
// whole.
void TMz_XmlStore::TouchPages(void* APages) noexcept {
  if (APages) static_cast<TLoad::TPages*>(APages)->Changed.store(true, std::memory_order_relaxed);
}

// ARoot must be a block from Allocate, since its header sits just before it. Deleting the pages
// frees every node of the tree at once, with no node destructors, and runs only the Kept destroy
// functions. A false result leaves the caller to free the tree node by node.
bool TMz_XmlStore::FreeWhole(const void* ARoot) noexcept {
  if (!ARoot) return false;
  auto* pages = *(static_cast<TLoad::TPages* const*>(ARoot) - 1);
  // Untouched, every live block of the load is in this tree: none can be released elsewhere.
  if (!pages || !pages->OneTree || !pages->Ended || pages->Changed.load(std::memory_order_acquire)) return false;
  delete pages;
  return true;
}

// Hands AObject to the running load, to be destroyed with its pages. On false there is no load and
// the caller still owns it.
bool TMz_XmlStore::Keep(void* AObject, void (*ADestroy)(void*)) {
  TLoad* load = GStoreLoad;
  if (!load) return false;
  load->fPages->Kept.emplace_back(AObject, ADestroy);
  return true;
}

// Until it ends, releases on this thread of blocks from a load that is not running here are summed
// instead of each taking an atomic step.
TMz_XmlStore::TReleases::TReleases() : fOuter(GStoreReleases) { GStoreReleases = this; }

TMz_XmlStore::TReleases::~TReleases() {
  Flush();
  GStoreReleases = fOuter;
}

// One atomic subtraction settles the whole run. Example: 3 releases batched while Live is 3;
// fetch_sub returns 3, equal to the count, so the pages go.
void TMz_XmlStore::TReleases::Flush() noexcept {
  auto* pages = static_cast<TLoad::TPages*>(fPages);
  const int64_t count = std::exchange(fCount, 0);
  if (pages && count && pages->Live.fetch_sub(count, std::memory_order_acq_rel) == count) delete pages;
  fPages = nullptr;
}

// ---------------------------------------------------------------------------------------------
// TMz_XmlName

namespace {
// Names are short: a byte-wise hash of both parts is cheaper than two library hashes.
struct TNameHash {
  // The 0xFF mixed in between the parts keeps ("ab","c") and ("a","bc") apart. The final shift
  // folds high bits into the low bits that the buckets use.
  size_t operator()(const std::pair<std::string_view, std::string_view>& AKey) const {
    uint64_t h = 0xcbf29ce484222325ull;
    for (char c : AKey.first) h = (h ^ uint8_t(c)) * 0x100000001b3ull;
    h = (h ^ 0xFF) * 0x100000001b3ull;
    for (char c : AKey.second) h = (h ^ uint8_t(c)) * 0x100000001b3ull;
    return size_t(h ^ (h >> 29));
  }
};
// The innermost name pool on this thread. Pools nest through fOuter.
thread_local TMz_XmlName::TPool* GNamePool = nullptr;
}  // namespace

// Names keys are views into the strings of the block that each stored name holds, so a key lives
// as long as its entry. OfLoad maps to blocks owned by the load through Keep, which are not
// counted.
struct TMz_XmlName::TPool::TNames {
  using TKey = std::pair<std::string_view, std::string_view>;
  std::unordered_map<TKey, TMz_XmlName, TNameHash> Names;
  std::unordered_map<TKey, TBlock*, TNameHash> OfLoad;
};

TMz_XmlName::TPool::TPool() : fNames(std::make_unique<TNames>()), fOuter(GNamePool) { GNamePool = this; }
TMz_XmlName::TPool::~TPool() { GNamePool = fOuter; }

const std::string& TMz_XmlName::Empty() {
  static const std::string empty;
  return empty;
}

// Load blocks carry no count and die with their load's pages. A copy therefore gets a fresh
// counted block with the same strings, while any other block is shared through Acquire.
TMz_XmlName::TMz_XmlName(const TMz_XmlName& AOther) : fBlock(AOther.fBlock) {
  // A copy may outlive the load, so it takes a counted block of its own.
  if (fBlock && fBlock->OfLoad) fBlock = new TBlock{fBlock->Namespace, fBlock->Name};
  else Acquire();
}

// With no pool, a name with both parts empty holds no block. With a pool, even an empty name is
// interned. The map keeps its own copy of the name, which holds the block.
TMz_XmlName::TMz_XmlName(std::string ANamespace, std::string AName) {
  TPool* pool = GNamePool;
  if (!pool) {
    if (!ANamespace.empty() || !AName.empty()) fBlock = new TBlock{std::move(ANamespace), std::move(AName)};
    return;
  }
  auto& names = pool->fNames->Names;
  if (auto it = names.find({ANamespace, AName}); it != names.end()) {
    fBlock = it->second.fBlock;
    Acquire();
    return;
  }
  fBlock = new TBlock{std::move(ANamespace), std::move(AName)};
  names.emplace(std::pair<std::string_view, std::string_view>(fBlock->Namespace, fBlock->Name), *this);
}

// Returns a name whose block belongs to the running load and is shared uncounted by every node of
// that load with the same parts. With no pool, or no load to keep the block, it falls back to an
// ordinary counted name.
TMz_XmlName TMz_XmlName::OfLoad(std::string_view ANamespace, std::string_view AName) {
  TPool* pool = GNamePool;
  TMz_XmlName result;
  if (!pool) return TMz_XmlName(std::string(ANamespace), std::string(AName));
  auto& names = pool->fNames->OfLoad;
  if (auto it = names.find({ANamespace, AName}); it != names.end()) {
    result.fBlock = it->second;
    return result;
  }
  // The block is held by unique_ptr until Keep succeeds, so a throwing Keep does not leak it.
  std::unique_ptr<TBlock> block(new TBlock{std::string(ANamespace), std::string(AName)});
  if (!TMz_XmlStore::Keep(block.get(), [](void* ABlock) { delete static_cast<TBlock*>(ABlock); }))
    return TMz_XmlName(std::string(ANamespace), std::string(AName));
  // The flag makes copies of this name take counted blocks of their own, since this block goes
  // with the load.
  block->OfLoad = true;
  result.fBlock = block.release();
  names.emplace(std::pair<std::string_view, std::string_view>(result.fBlock->Namespace, result.fBlock->Name),
                result.fBlock);
  return result;
}

// ---------------------------------------------------------------------------------------------
// TMz_XmlNode

TMz_XmlNode::TMz_XmlNode(TMz_XmlDocument* ADocument, TMz_XmlNode* AParent, std::string ANamespace,
                         std::string AName)
    : fDocument(ADocument), fParent(AParent), fNames(std::move(ANamespace), std::move(AName)) {}

TMz_XmlNode::~TMz_XmlNode() = default;

// The node leaves its parent's lists before the base class tears it down, so no parent keeps a
// pointer to it.
void TMz_XmlNode::BeforeDestruction() {
  detach();
  TPersistent::BeforeDestruction();
}

// fParent is cleared first, so calls made while leaving cannot reach back through it. A node whose
// parent is not an element only loses the link. An attribute leaves the parent's attribute map,
// and a declaration also leaves its namespace map.
void TMz_XmlNode::detach() {
  auto* parent = AsElement(fParent);
  fParent = nullptr;
  if (!parent) return;
  changed();
  parent->changed();
  if (auto* self = AsElement(this)) {
    auto& items = parent->fNodes.FItems;
    // Children are mostly taken from the end (a failed parse, the latest addition).
    for (size_t i = items.size(); i-- > 0;)
      if (items[i] == self) {
        items.erase(items.begin() + std::ptrdiff_t(i));
        break;
      }
  }
  if (fClass & IsAttribute) {
    parent->removeAttribute(static_cast<TMz_XmlAttribute*>(this));
    if (fClass & IsDeclaration) parent->removeNamespace(static_cast<TMz_XmlNamespace*>(this));
  }
}

// A node with no document reads and writes numbers with fixed en-US settings, built once.
const TFormatSettings& TMz_XmlNode::formatSettings() const {
  static const TFormatSettings enUS = TFormatSettings::Create("en-US");
  return fDocument ? fDocument->format() : enUS;
}

TValue TMz_XmlNode::value() const { return Mz_XmlStringToValue(fValue, formatSettings()); }

// A float-typed value is written with its shortest round-trip digits. Passing 0.1f as a double to
// FloatToStr would print the float's wider expansion instead of "0.1". Date-times take the
// ToString path instead of the float path.
void TMz_XmlNode::setValue(const TValue& AValue) {
  changed();
  if (AValue.Kind() == tkFloat && !AValue.IsDateTime()) {
    const TValueTypeInfo* type = AValue.TypeInfo();
    if (type && type->Type && *type->Type == typeid(float))
      fValue = std::string_view(Mz_SingleToStr(static_cast<float>(AValue.AsExtended()), formatSettings()));
    else
      fValue = std::string_view(FloatToStr(AValue.AsExtended(), formatSettings()));
  } else {
    fValue = std::string_view(AValue.ToString());
  }
}

// An empty prefix gives the name alone. "x" and "y" give "x:y".
std::string Mz_XmlQualifiedName(std::string_view APrefix, std::string_view AName) {
  std::string qualified;
  if (APrefix.empty()) return qualified.append(AName);
  qualified.reserve(APrefix.size() + 1 + AName.size());
  return qualified.append(APrefix).append(1, ':').append(AName);
}

std::string TMz_XmlNode::getQualifiedName() const { return Mz_XmlQualifiedName(getNamespace(), name()); }

// The root answers false. Elements add their own declarations on top of this walk up the tree.
bool TMz_XmlNode::defined(std::string_view ANamespace) const {
  return fParent ? fParent->defined(ANamespace) : false;
}

// The new names are put in place first, because the key check reads them from the node. On a clash
// with a sibling attribute (or, for a declaration, a sibling declaration), the old names come back
// before the throw. renamed then rebuilds the parent's indexes, whose keys come from the names.
void TMz_XmlNode::rename(TMz_XmlName ANames) {
  changed();
  TMz_XmlName before = std::exchange(fNames, std::move(ANames));
  if (auto* parent = (fClass & IsAttribute) ? AsElement(fParent) : nullptr) {
    auto taken = [this](const auto* AMap, bool AAttributes) {
      if (!AMap) return false;
      const std::string key = Mz_XmlKeyOf(*this, AAttributes);
      for (const auto& pair : *AMap)
        if (pair.Value != this && Mz_XmlKeyOf(*pair.Value, AAttributes) == key) return true;
      return false;
    };
    if (taken(parent->attributes(), true) || (kind() == mzNamespace && taken(parent->namespaces(), false))) {
      const std::string name = getQualifiedName();
      fNames = std::move(before);
      throw EDuplicateKey("Duplicates not allowed: the element has an attribute \"" + name + "\" already");
    }
  }
  renamed();
}

void TMz_XmlNode::renamed() {
  if (fClass & IsAttribute)
    if (auto* parent = AsElement(fParent)) parent->reindexMaps();
}

void TMz_XmlNode::raiseStoringError(std::string_view AMessage) const {
  throw EMz_XmlStoringError(fDocument, nullptr, AMessage);
}

// ---------------------------------------------------------------------------------------------
// TMz_XmlAttribute, TMz_XmlNamespace

void TMz_XmlAttribute::AfterConstruction() {
  // The parent registers the attribute only once it is fully built. An attribute already there
  // under the same key is replaced, and freed if no map of the parent still holds it.
  TMz_XmlNode::AfterConstruction();
  if (auto* parent = AsElement(fParent)) parent->addAttribute(this);
}

bool TMz_XmlAttribute::defined(std::string_view ANamespace) const { return TMz_XmlNode::defined(ANamespace); }

namespace {

[[noreturn]] void RaiseNotStorable(TMz_StreamWriter& AStream, const TMz_XmlDocument* ADocument,
                                   const std::string& AQualifiedName) {
  throw EMz_XmlStoringError::CreateFmt(ADocument, &AStream, "value of \"%s\" cannot be stored", {AQualifiedName});
}
[[noreturn]] void RaiseNotStorable(TMz_StreamWriter& AStream, const TMz_XmlNode& ANode) {
  RaiseNotStorable(AStream, ANode.document(), ANode.getQualifiedName());
}

// The value in quotation marks, escaped so that it reads back as it is.
void WriteQuoted(TMz_StreamWriter& AStream, const TMz_XmlNode& ANode, std::string_view AValue) {
  if (!Mz_XmlStorable(AValue)) RaiseNotStorable(AStream, ANode);
  AStream.write("\"");
  AStream.writeEscaped(AValue, true);
  AStream.write("\"");
}

// Entry AIndex as an attribute object writes itself.
void WriteAttributeText(TMz_StreamWriter& AStream, const TMz_XmlDocument* ADocument,
                        const TMz_XmlAttributeTexts& ATexts, uint32_t AIndex) {
  // The same checks and output as WriteQuoted, but read from the packed texts with no attribute
  // object built.
  const std::string_view prefix = ATexts.Prefix(AIndex), name = ATexts.Name(AIndex), value = ATexts.Value(AIndex);
  if (!Mz_XmlStorable(value)) RaiseNotStorable(AStream, ADocument, Mz_XmlQualifiedName(prefix, name));
  AStream.write(" ");
  if (!prefix.empty()) {
    AStream.write(prefix);
    AStream.write(":");
  }
  AStream.write(name);
  AStream.write("=\"");
  AStream.writeEscaped(value, true);
  AStream.write("\"");
}

}  // namespace

void TMz_XmlAttribute::toStream(TMz_StreamWriter& AStream) {
  AStream.write(" ");
  AStream.write(getQualifiedName());
  AStream.write("=");
  WriteQuoted(AStream, *this, fValue);
}

// The base call has already put the declaration in the attribute map under its "xmlns:" key. Here
// it also goes into the namespace map under its qualified name.
void TMz_XmlNamespace::AfterConstruction() {
  TMz_XmlAttribute::AfterConstruction();
  fKind = mzNamespace;
  if (auto* parent = AsElement(fParent)) parent->addNamespace(this);
}

void TMz_XmlNamespace::toStream(TMz_StreamWriter& AStream) {
  // The "xmlns:" form, so that the declaration reads back as one.
  AStream.write(" xmlns:");
  AStream.write(getQualifiedName());
  AStream.write("=");
  WriteQuoted(AStream, *this, fValue);
}

// A declaration's key in the attribute map is "xmlns:q", so a plain attribute q beside it
// neither replaces nor hides it.
bool Mz_XmlKeyIs(const TMz_XmlNode& ANode, std::string_view AKey, bool AAttributeMap) {
  // Compares without building a string. For prefix "a" and name "b", "a:b" matches while "ab"
  // fails on length. A declaration "q" matches only "xmlns:q".
  if (AAttributeMap && (ANode.fClass & TMz_XmlNode::IsDeclaration)) {
    if (!AKey.starts_with("xmlns:")) return false;
    AKey.remove_prefix(6);
  }
  const std::string& prefix = ANode.getNamespace();
  const std::string& name = ANode.name();
  if (prefix.empty()) return AKey == name;
  return AKey.size() == prefix.size() + 1 + name.size() && AKey.starts_with(prefix) && AKey[prefix.size()] == ':' &&
         AKey.ends_with(name);
}

// Builds the string that Mz_XmlKeyIs compares against, for example "xmlns:q" for a declaration q
// in the attribute map, or "a:b" otherwise.
std::string Mz_XmlKeyOf(const TMz_XmlNode& ANode, bool AAttributeMap) {
  if (AAttributeMap && (ANode.fClass & TMz_XmlNode::IsDeclaration)) {
    std::string key = "xmlns:";
    return key.append(ANode.getQualifiedName());
  }
  return ANode.getQualifiedName();
}

namespace {
std::string AttributeKey(const TMz_XmlAttribute* AAttr) { return Mz_XmlKeyOf(*AAttr, true); }
}  // namespace

TMz_XmlAttributeTexts* TMz_XmlAttributeTexts::Make(const TEntry* AEntries, uint32_t ACount,
                                                   std::string_view AChars) {
  // One store block holds the header, then ACount entries, then the characters. The entries give
  // offsets into those characters, and the block goes back through TMz_XmlStore::Release.
  void* block = TMz_XmlStore::Allocate(sizeof(TMz_XmlAttributeTexts) + ACount * sizeof(TEntry) + AChars.size());
  auto* texts = new (block) TMz_XmlAttributeTexts{ACount};
  if (ACount) std::memcpy(const_cast<TEntry*>(texts->Entries()), AEntries, ACount * sizeof(TEntry));
  if (!AChars.empty()) std::memcpy(const_cast<char*>(texts->Chars()), AChars.data(), AChars.size());
  return texts;
}

// A linear scan that returns the first match. An entry with prefix "x" and name "id" matches
// "x:id" but not "id". No match gives -1.
int TMz_XmlAttributeTexts::Find(std::string_view AKey) const {
  for (uint32_t i = 0; i < Count; ++i) {
    const TEntry& e = Entries()[i];
    const std::string_view name(Chars() + e.At + e.PrefixSize, e.NameSize);
    if (e.PrefixSize == 0) {
      if (AKey == name) return int(i);
      continue;
    }
    const std::string_view prefix(Chars() + e.At, e.PrefixSize);
    if (AKey.size() == prefix.size() + 1 + name.size() && AKey.starts_with(prefix) && AKey[prefix.size()] == ':' &&
        AKey.ends_with(name))
      return int(i);
  }
  return -1;
}

int TMz_XmlNodes::IndexOf(const TMz_XmlElement* AItem) const {
  auto it = std::find(FItems.begin(), FItems.end(), AItem);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

// ---------------------------------------------------------------------------------------------
// TMz_XmlElement

void TMz_XmlElement::AfterConstruction() {
  // Once fully built, the element joins the end of its parent's child list.
  TMz_XmlNode::AfterConstruction();
  if (auto* parent = AsElement(fParent)) parent->add(this);
}

TMz_XmlElement::~TMz_XmlElement() {
  // Most elements of a freed tree have given their children away and hold no attribute objects.
  if (!fNodes.FItems.empty()) Quietly("TMz_XmlElement: freeing children", [&] { clear(); });
  if (fTexts || fAttributes) Quietly("TMz_XmlElement: freeing attributes", [&] { clearAttributes(); });
  if (fNamespaces) Quietly("TMz_XmlElement: freeing namespaces", [&] { clearNamespaces(); });
}

namespace {

// Frees whole subtrees without recursion: a node is freed after its children were taken off
// it, so no destructor descends, however deep the tree.
void FreeSubtrees(std::vector<TMz_XmlElement*> AWork) {
  // Releases of one tree's blocks are batched until this function returns.
  const TMz_XmlStore::TReleases releases;
  while (!AWork.empty()) {
    TMz_XmlElement* node = AWork.back();
    AWork.pop_back();
    if (TMz_XmlNodes* children = node->nodes()) {
      // Last first, the reverse of their making: the heap then keeps the pages for the next load
      // (document order let it hand the whole tree's memory back and fault it in again).
      AWork.insert(AWork.end(), children->begin(), children->end());
      // The children's links to this node are cut before it is deleted, so their own detach does
      // not search its list.
      node->takeChildren();
    }
    // A plain element out of its tree has nothing to do before it goes.
    if (typeid(*node) == typeid(TMz_XmlElement)) delete node;
    else FreeQuietly(node, "TMz_XmlElement: freeing a child");
  }
}

}  // namespace

// Detaching first means the parent no longer lists the node, whichever way it is then freed.
void Mz_FreeTree(TMz_XmlNode* ANode) {
  if (!ANode) return;
  ANode->detach();
  // A load's untouched tree goes with its pages, none of its nodes holding anything else.
  if ((ANode->fClass & TMz_XmlNode::OfLoad) && TMz_XmlStore::FreeWhole(ANode)) return;
  // Only elements have subtrees. Attributes and declarations are freed on their own.
  if (auto* element = TMz_XmlNode::AsElement(ANode)) FreeSubtrees({element});
  else Free(ANode);
}

// The children are neither freed nor detached one by one: the caller now owns them, and the list
// stays in place, empty.
void TMz_XmlElement::takeChildren() {
  if (!nodes()) return;
  changed();
  for (TMz_XmlElement* child : fNodes.FItems) child->fParent = nullptr;
  fNodes.FItems.clear();
}

// Only a direct child is removed, and it is freed with its subtree. An element that is not a child
// is left alone.
void TMz_XmlElement::remove(TMz_XmlElement* ANode) {
  if (!nodes()) return;
  changed();
  auto& items = fNodes.FItems;
  auto it = std::find(items.begin(), items.end(), ANode);
  if (it == items.end()) return;
  items.erase(it);
  ANode->fParent = nullptr;
  FreeSubtrees({ANode});
}

void TMz_XmlElement::clear() {
  if (!nodes()) return;
  changed();
  // The list is copied and emptied, and the children's parent links are cut, before any child is
  // freed, so no child's destructor walks back into this list.
  std::vector<TMz_XmlElement*> children(fNodes.FItems.begin(), fNodes.FItems.end());
  // No list afterwards, as before the first child.
  decltype(fNodes.FItems)().swap(fNodes.FItems);
  fClass &= uint8_t(~HasNodes);
  for (TMz_XmlElement* child : children) child->fParent = nullptr;
  FreeSubtrees(std::move(children));
}

// Only direct children are searched, by local name; the first match wins.
TMz_XmlElement* TMz_XmlElement::find(std::string_view ATagName) const {
  for (TMz_XmlElement* e : fNodes.FItems)
    if (e->name() == ATagName) return e;
  return nullptr;
}

// Only maps that have built an index need rebuilding after a key changes.
void TMz_XmlElement::reindexMaps() {
  if (fAttributes && fAttributes->FIndex) fAttributes->Reindex();
  if (fNamespaces && fNamespaces->FIndex) fNamespaces->Reindex();
}

// Frees an attribute that no map of this element still holds. A declaration replaced in one map
// but still held in the other stays alive.
void TMz_XmlElement::releaseIfUnheld(TMz_XmlAttribute* AAttr) {
  if (!AAttr || holds(AAttr)) return;
  AAttr->fParent = nullptr;
  Free(AAttr);
}

void TMz_XmlElement::makeAttributeObjects() const {
  // Readers of one tree may be on several threads: the first of them makes the objects, the
  // others wait here, and the texts stay until a change, for readers that are still in them.
  static std::mutex making;
  const std::lock_guard<std::mutex> guard(making);
  // Checked again under the lock: a thread that waited finds the objects already made and returns.
  if (fTextsMade.load(std::memory_order_relaxed)) return;
  changed();
  auto* self = const_cast<TMz_XmlElement*>(this);
  // The texts hold distinct names, fewer than a map indexes: each object joins at the end.
  std::unique_ptr<TMz_XmlAttributes> made;
  if (fTexts->Count) {
    made = std::make_unique<TMz_XmlAttributes>();
    made->FItems.reserve(fTexts->Count);
  }
  // If making an object throws, the objects made so far are freed. On success made has been moved
  // out, so this does nothing.
  const auto undo = Finally([&] {
    if (!made) return;
    for (auto& pair : made->FItems) {
      pair.Value->fParent = nullptr;
      FreeQuietly(pair.Value, "TMz_XmlElement: freeing an attribute");
    }
  });
  for (uint32_t i = 0; i < fTexts->Count; ++i) {
    TOwned<TMz_XmlAttribute> attr(
        New<TMz_XmlAttribute>(fDocument, nullptr, std::string(fTexts->Prefix(i)), std::string(fTexts->Name(i))));
    attr->setRawValue(std::string(fTexts->Value(i)));
    made->FItems.push_back({attr.get()});
    attr.release()->fParent = self;
  }
  fAttributes = std::move(made);
  // The flag is stored after fAttributes is set, with release order.
  fTextsMade.store(true, std::memory_order_release);
}

// Called before any change to attributes: after makeAttributes, the packed texts are released and
// only the objects remain.
void TMz_XmlElement::ownAttributes() {
  changed();
  makeAttributes();
  if (!fTexts) return;
  TMz_XmlStore::Release(std::exchange(fTexts, nullptr));
  fTextsMade.store(false, std::memory_order_relaxed);
}

// On a miss AValue is left as it was.
bool TMz_XmlElement::FindAttributeText(const TMz_XmlAttributeTexts& ATexts, std::string_view AKey,
                                       std::string_view& AValue) {
  const int i = ATexts.Find(AKey);
  if (i < 0) return false;
  AValue = ATexts.Value(uint32_t(i));
  return true;
}

// Texts are first turned into objects, so the new key replaces a parsed one rather than standing
// beside it. Adding the same object again replaces nothing.
void TMz_XmlElement::addAttribute(TMz_XmlAttribute* AAttr) {
  ownAttributes();
  if (!fAttributes) fAttributes = std::make_unique<TMz_XmlAttributes>();
  TMz_XmlAttribute* replaced = fAttributes->Put(AttributeKey(AAttr), AAttr);
  if (replaced != AAttr) releaseIfUnheld(replaced);
}

void TMz_XmlElement::addAttribute(const std::string& AAttr, const TValue& AValue) {
  ownAttributes();
  TMz_XmlAttribute* attr = fAttributes ? fAttributes->Find(AAttr) : nullptr;
  // The new attribute, with this element as its parent, registers itself through the other
  // overload in its AfterConstruction.
  if (!attr) attr = New<TMz_XmlAttribute>(fDocument, this, std::string(), AAttr);
  attr->setValue(AValue);
}

// While packed texts exist, they are read directly, with no objects made. A missing attribute
// gives an empty value and false.
bool TMz_XmlElement::getAttribute(const std::string& AAttr, TValue& AValue) const {
  if (const TMz_XmlAttributeTexts* texts = this->texts()) {
    std::string_view text;
    if (!FindAttributeText(*texts, AAttr, text)) {
      AValue = TValue();
      return false;
    }
    AValue = Mz_XmlStringToValue(text, formatSettings());
    return true;
  }
  TMz_XmlAttribute* attr = fAttributes ? fAttributes->Find(AAttr) : nullptr;
  if (!attr) {
    AValue = TValue();
    return false;
  }
  AValue = attr->value();
  return true;
}

bool TMz_XmlElement::getAttribute(const std::string& AAttr, std::string& AValue) const {
  TValue v;
  const bool found = getAttribute(AAttr, v);
  AValue = found ? v.AsString() : std::string();
  return found;
}

bool TMz_XmlElement::getAttribute(const std::string& AAttr, int32_t& AValue) const {
  TValue v;
  const bool found = getAttribute(AAttr, v);
  AValue = found ? v.AsInteger() : 0;
  return found;
}

bool TMz_XmlElement::getAttribute(const std::string& AAttr, bool& AValue) const {
  TValue v;
  const bool found = getAttribute(AAttr, v);
  AValue = found ? v.AsBoolean() : false;
  return found;
}

bool TMz_XmlElement::getAttribute(const std::string& AAttr, float& AValue) const {
  TValue v;
  const bool found = getAttribute(AAttr, v);
  AValue = found ? static_cast<float>(v.AsExtended()) : 0.0f;
  return found;
}

// Text that the format rejects is tried again with commas turned to dots. "1,5" stays text through
// Mz_XmlStringToValue, fails with en-US settings, and then reads as 1.5 from "1.5". On failure the
// result is 0 and false.
bool TMz_XmlElement::getAttribute(const std::string& AAttr, double& AValue) const {
  AValue = 0.0;
  TValue v;
  if (!getAttribute(AAttr, v)) return false;
  switch (v.Kind()) {
    case tkInteger:
    case tkInt64: AValue = static_cast<double>(v.AsInt64()); return true;
    case tkFloat: AValue = v.AsExtended(); return true;
    case tkString: {
      const std::string text = v.AsString();
      const TFormatSettings& fs = formatSettings();
      if (TryStrToFloat(text, AValue, fs)) return true;
      std::string dotted = text;
      std::replace(dotted.begin(), dotted.end(), ',', '.');
      if (TryStrToFloat(dotted, AValue, fs)) return true;
      AValue = 0.0;
      return false;
    }
    default: return false;
  }
}

bool TMz_XmlElement::hasAttribute(std::string_view AAttr) const {
  if (const TMz_XmlAttributeTexts* texts = this->texts()) return texts->Find(AAttr) >= 0;
  return fAttributes && fAttributes->ContainsKey(AAttr);
}

// The entry is removed only if the map holds this very object under its key: another attribute
// with the same key stays.
void TMz_XmlElement::removeAttribute(TMz_XmlAttribute* AAttr) {
  changed();
  if (AAttr && fAttributes && fAttributes->Find(AttributeKey(AAttr)) == AAttr) fAttributes->Remove(AttributeKey(AAttr));
  forgetIfUnheld(AAttr);
}

void TMz_XmlElement::forgetIfUnheld(TMz_XmlAttribute* AAttr) {
  // The caller owns it now and may free it after this element: it must not reach back here.
  if (AAttr && AAttr->fParent == this && !holds(AAttr)) AAttr->fParent = nullptr;
}

// A declaration may also be held by the namespace map, keyed by its qualified name without
// "xmlns:".
bool TMz_XmlElement::holds(TMz_XmlAttribute* AAttr) const {
  if (fAttributes && fAttributes->Find(AttributeKey(AAttr)) == AAttr) return true;
  return (AAttr->fClass & IsDeclaration) && fNamespaces && fNamespaces->Find(AAttr->getQualifiedName()) == AAttr;
}

void TMz_XmlElement::clearAttributes() {
  changed();
  TMz_XmlStore::Release(std::exchange(fTexts, nullptr));
  fTextsMade.store(false, std::memory_order_relaxed);
  if (!fAttributes) return;
  // The map is moved out first, so holds no longer finds these entries there. A declaration still
  // in the namespace map survives.
  std::unique_ptr<TMz_XmlAttributes> entries = std::move(fAttributes);
  for (auto& pair : entries->FItems) releaseIfUnheld(pair.Value);
}

void TMz_XmlElement::addNamespace(TMz_XmlNamespace* ANamespace) {
  changed();
  if (!fNamespaces) fNamespaces = std::make_unique<TMz_XmlNamespaces>();
  // Keyed by qualified name alone, unlike its "xmlns:" key in the attribute map.
  TMz_XmlNamespace* replaced = fNamespaces->Put(ANamespace->getQualifiedName(), ANamespace);
  if (replaced != ANamespace) releaseIfUnheld(replaced);
}

void TMz_XmlElement::removeNamespace(TMz_XmlNamespace* ANamespace) {
  changed();
  if (ANamespace && fNamespaces && fNamespaces->Find(ANamespace->getQualifiedName()) == ANamespace)
    fNamespaces->Remove(ANamespace->getQualifiedName());
  forgetIfUnheld(ANamespace);
}

void TMz_XmlElement::clearNamespaces() {
  changed();
  if (!fNamespaces) return;
  // Moved out first, as in clearAttributes: declarations still in the attribute map survive.
  std::unique_ptr<TMz_XmlNamespaces> entries = std::move(fNamespaces);
  for (auto& pair : entries->FItems) releaseIfUnheld(pair.Value);
}

// Starts at the parent, not this element. The walk stops at the first ancestor that is not an
// element, and a name match there gives null.
TMz_XmlElement* TMz_XmlElement::searchUpwardsForNode(std::string_view ATagName) const {
  for (TMz_XmlNode* p = fParent; p; p = p->parent()) {
    auto* e = dynamic_cast<TMz_XmlElement*>(p);
    if (p->name() == ATagName) return e;
    if (!e) return nullptr;
  }
  return nullptr;
}

// The text goes through Mz_XmlStringToValue and back to a string, so it may differ from what is
// stored. attribute_raw returns the stored text unchanged.
std::string TMz_XmlElement::attribute(const std::string& AIndex) const {
  if (const TMz_XmlAttributeTexts* texts = this->texts()) {
    std::string_view text;
    return FindAttributeText(*texts, AIndex, text) ? Mz_XmlStringToValue(text, formatSettings()).ToString() : std::string();
  }
  TMz_XmlAttribute* attr = fAttributes ? fAttributes->Find(AIndex) : nullptr;
  return attr ? attr->value().ToString() : std::string();
}

// "p:n" gives prefix "p" and name "n". For "a:b:c", colon is 1 and next is 3, so the name is "b"
// and the text after the second colon is dropped. The full key is looked up first.
TMz_XmlAttribute* TMz_XmlElement::attributeOrCreate(const std::string& AIndex) {
  ownAttributes();
  if (!fAttributes) fAttributes = std::make_unique<TMz_XmlAttributes>();
  if (TMz_XmlAttribute* attr = fAttributes->Find(AIndex)) return attr;
  std::string prefix, name = AIndex;
  if (const size_t colon = AIndex.find(':'); colon != std::string::npos) {
    prefix = AIndex.substr(0, colon);
    const size_t next = AIndex.find(':', colon + 1);
    name = AIndex.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
  }
  return New<TMz_XmlAttribute>(fDocument, this, prefix, name);
}

// The text is typed and then formatted again by setValue. setAttribute_raw stores it as given.
void TMz_XmlElement::setAttribute(const std::string& AIndex, const std::string& AText) {
  TMz_XmlAttribute* attr = attributeOrCreate(AIndex);
  attr->setValue(Mz_XmlStringToValue(AText, formatSettings()));
}

std::string TMz_XmlElement::attribute_raw(const std::string& AIndex) const {
  if (const TMz_XmlAttributeTexts* texts = this->texts()) {
    std::string_view text;
    return FindAttributeText(*texts, AIndex, text) ? std::string(text) : std::string();
  }
  TMz_XmlAttribute* attr = fAttributes ? fAttributes->Find(AIndex) : nullptr;
  return attr ? attr->getRawValue() : std::string();
}

void TMz_XmlElement::setAttribute_raw(const std::string& AIndex, const std::string& AText) {
  attributeOrCreate(AIndex)->setRawValue(AText);
}

TMz_XmlNamespace* TMz_XmlElement::namespaceDecl(const std::string& AIndex) const {
  return fNamespaces ? fNamespaces->Find(AIndex) : nullptr;
}

// The element's own declarations first, then its ancestors'.
bool TMz_XmlElement::defined(std::string_view ANamespace) const {
  if (fNamespaces && fNamespaces->ContainsKey(ANamespace)) return true;
  return TMz_XmlNode::defined(ANamespace);
}

// ---------------------------------------------------------------------------------------------
// Serialisation

void TMz_XmlElement::writeAttributes(TMz_StreamWriter& AStream) {
  // Packed texts first, then attribute objects in their map order.
  if (const TMz_XmlAttributeTexts* texts = this->texts())
    for (uint32_t i = 0; i < texts->Count; ++i) WriteAttributeText(AStream, fDocument, *texts, i);
  if (fAttributes)
    for (auto& pair : fAttributes->FItems) pair.Value->toStream(AStream);
}

// Returns true when children and, for plain elements, an end tag follow. A plain element with no
// children and no value closes itself with " />".
bool TMz_XmlElement::writeStart(TMz_StreamWriter& AStream) {
  const bool pretty = AStream.beautified();
  switch (fKind) {
    case mzDefault: {
      if (!Mz_XmlStorable(fValue)) RaiseNotStorable(AStream, *this);
      AStream.write("<", true);
      AStream.write(getQualifiedName());
      writeAttributes(AStream);
      if (fNodes.Count() > 0 || !fValue.empty()) {
        AStream.write(">");
        AStream.writeEscaped(fValue, false);
        // Indented only when a child list exists, and writeEnd outdents under the same test.
        if (nodes()) {
          if (pretty) AStream.crlf();
          AStream.indent();
        }
        return true;
      }
      AStream.write(" />");
      if (pretty) AStream.crlf();
      return false;
    }
    // Headers return true so that toStream writes their children after them. writeEnd writes no
    // end tag for them.
    case mzDocument:
    case mzStylesheet: {
      AStream.write("<?", true);
      AStream.write(getQualifiedName());
      if (fKind == mzDocument) {
        // version, encoding and standalone are always written, in this order, with the defaults
        // standing in for any the header lacks. A header naming "ISO-8859-1" is written with
        // encoding="UTF-8".
        static const char* const Names[] = {"version", "encoding", "standalone"};
        static const char* const Defaults[] = {" version=\"1.0\"", " encoding=\"UTF-8\"", " standalone=\"yes\""};
        const TMz_XmlAttributeTexts* texts = this->texts();
        for (int i = 0; i < 3; ++i) {
          const int text = texts ? texts->Find(Names[i]) : -1;
          TMz_XmlAttribute* attr = fAttributes ? fAttributes->Find(Names[i]) : nullptr;
          // The bytes written are UTF-8 whatever the header names: any other name would have
          // them read as other characters, or refused.
          if (i == 1 && (text >= 0 || attr)) {
            const std::string declared = text >= 0 ? std::string(texts->Value(uint32_t(text))) : attr->getRawValue();
            if (!SameText(declared, "UTF-8") && !SameText(declared, "UTF8")) {
              AStream.write(Defaults[i]);
              continue;
            }
          }
          if (text >= 0) WriteAttributeText(AStream, fDocument, *texts, uint32_t(text));
          else if (attr) attr->toStream(AStream);
          else AStream.write(Defaults[i]);
        }
      } else {
        writeAttributes(AStream);
      }
      AStream.write("?>");
      if (pretty) AStream.crlf();
      return true;
    }
    case mzData: {
      // No name after the opening (parsed sections are named "CDATA"); a "]]>" in the text
      // ends one section and opens the next.
      if (!Mz_XmlStorable(fValue)) RaiseNotStorable(AStream, *this);
      AStream.write("<![CDATA[", true);
      writeAttributes(AStream);
      size_t from = 0;
      // Example "a]]>b": "a]]" is written, then "]]><![CDATA[", then ">b" and "]]>". A reader
      // joins the sections back into "a]]>b".
      for (size_t at; (at = fValue.find("]]>", from)) != std::string::npos; from = at + 2) {
        AStream.write(std::string_view(fValue).substr(from, at + 2 - from));
        AStream.write("]]><![CDATA[");
      }
      AStream.write(std::string_view(fValue).substr(from));
      AStream.write("]]>");
      if (pretty) AStream.crlf();
      return false;
    }
    case mzComment: {
      // A "-->" would end the comment early and cannot be split, so it is refused.
      if (fValue.find("-->") != std::string::npos || !Mz_XmlStorable(fValue)) RaiseNotStorable(AStream, *this);
      AStream.write("<!--", true);
      writeAttributes(AStream);
      AStream.write(fValue);
      AStream.write("-->");
      if (pretty) AStream.crlf();
      return false;
    }
    default: throw EMz_XmlStoringError(fDocument, &AStream, "invalid node kind");
  }
}

// Only plain elements have an end tag. The outdent matches the indent in writeStart.
void TMz_XmlElement::writeEnd(TMz_StreamWriter& AStream) {
  if (fKind != mzDefault) return;
  if (nodes()) AStream.outdent();
  AStream.write("</", nodes() != nullptr);
  AStream.write(getQualifiedName());
  AStream.write(">");
  if (AStream.beautified()) AStream.crlf();
}

// An explicit stack keeps deep trees off the call stack. Each frame records the index of the next
// child to write. A child whose writeStart returns false has already closed and gets no frame. A
// frame is popped, after writing its end, once it has no children left to write.
void TMz_XmlElement::toStream(TMz_StreamWriter& AStream) {
  struct TFrame {
    TMz_XmlElement* Element;
    size_t Next;
  };
  if (!writeStart(AStream)) return;
  std::vector<TFrame> stack{{this, 0}};
  while (!stack.empty()) {
    TFrame& top = stack.back();
    TMz_XmlElement* e = top.Element;
    // Only plain elements and headers write their children.
    const bool hasChildren = (e->fKind == mzDefault || e->fKind == mzDocument || e->fKind == mzStylesheet) &&
                             top.Next < e->fNodes.FItems.size();
    if (hasChildren) {
      TMz_XmlElement* child = e->fNodes.FItems[top.Next++];
      if (child->writeStart(AStream)) stack.push_back({child, 0});
      continue;
    }
    e->writeEnd(AStream);
    stack.pop_back();
  }
}

}  // namespace quorvel
