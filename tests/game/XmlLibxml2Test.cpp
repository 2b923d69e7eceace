// The parser against libxml2 on real files: the same verdicts, and the same trees once XML's
// normalisations of line ends and attribute blanks are applied to our text (references are
// decoded by the parser itself).
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "framework/io/Stream.h"
#include "framework/rtl/Encoding.h"
#include "lib/game/XmlDocument.h"

namespace quorvel {
namespace {

// Test files are found under the directory given by the build-time QUORVEL_TEST_DATA_DIR.
std::string DataFile(const std::string& AName) { return std::string(QUORVEL_TEST_DATA_DIR) + "/xml/" + AName; }

TBytes Bytes(const std::string& AText) { return TBytes(AText.begin(), AText.end()); }

// An unreadable file gives empty bytes; callers assert that the result is not empty.
TBytes ReadBytes(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), {});
}

// Lets unique_ptr release a libxml2 document with xmlFreeDoc.
struct TXmlDocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using TLibDoc = std::unique_ptr<xmlDoc, TXmlDocFree>;

// Parses from memory with entity substitution, no network access and errors and warnings silenced.
// A null result means libxml2 refused the bytes, so bool(LibParse(...)) is its verdict.
TLibDoc LibParse(const TBytes& ABytes) {
  return TLibDoc(xmlReadMemory(reinterpret_cast<const char*>(ABytes.data()), int(ABytes.size()), nullptr, nullptr,
                               XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

// Only a parse error counts as refusal, with its message kept if asked for; any other exception
// passes to the test.
bool OursAccepts(const TBytes& ABytes, std::string* AMessage = nullptr) {
  TMz_XmlDocument doc;
  try {
    doc.loadFromBytes(ABytes);
    return true;
  } catch (const EMz_XmlParseError& e) {
    if (AMessage) *AMessage = e.Message();
    return false;
  }
}

// --- normalisation of our raw text ---------------------------------------------------------

std::string LineEnds(const std::string& AText) {
  // Applies XML's line-end rule: CRLF and a lone CR each become LF. For example, "a\r\nb\rc"
  // becomes "a\nb\nc".
  std::string out;
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] == '\r') {
      out += '\n';
      if (i + 1 < AText.size() && AText[i + 1] == '\n') ++i;
    } else {
      out += AText[i];
    }
  }
  return out;
}

// Adds attribute-value normalisation on top of line ends: tab and newline become spaces, with no
// trimming or collapsing. For example, "x\ty\r\nz" becomes "x y z".
std::string AttributeValue(const std::string& ARaw) {
  std::string s = LineEnds(ARaw);
  std::replace_if(s.begin(), s.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  return s;
}

// Strips XML blanks from both ends; a text of blanks only gives an empty string.
std::string TrimXml(const std::string& AText) {
  const char* blanks = " \t\r\n";
  const size_t b = AText.find_first_not_of(blanks);
  if (b == std::string::npos) return {};
  return AText.substr(b, AText.find_last_not_of(blanks) - b + 1);
}

// --- canonical forms ---------------------------------------------------------------------------

void Ours(const TMz_XmlElement* AElement, std::string& AOut);

// Writes one line per child in the same letter codes that LibChildren uses. An element is expanded
// by Ours.
void OursChildren(const TMz_XmlElement* AElement, std::string& AOut) {
  if (!AElement->nodes()) return;
  for (const TMz_XmlElement* child : *AElement->nodes()) {
    switch (child->kind()) {
      case mzDefault: Ours(child, AOut); break;
      // Comment and CDATA text get libxml2's line-end normalisation before comparison.
      case mzComment: AOut += "C " + LineEnds(child->getRawValue()) + "\n"; break;
      case mzData: AOut += "D " + LineEnds(child->getRawValue()) + "\n"; break;
      case mzDocType: AOut += "DOCTYPE\n"; break;
      default: AOut += "?\n";
    }
  }
}

// Writes "E name", then the sorted namespace lines, then the other attributes in stored order,
// then the text, the children and "/E".
void Ours(const TMz_XmlElement* AElement, std::string& AOut) {
  AOut += "E " + AElement->getQualifiedName() + "\n";
  std::vector<std::string> ns;
  if (AElement->attributes())
    for (const auto& pair : *AElement->attributes()) {
      const TMz_XmlAttribute* a = pair.Value;
      // Declarations are either of kind mzNamespace or named plain "xmlns". Both become N lines,
      // because libxml2 lists declarations in nsDef rather than among the attributes.
      if (a->kind() == mzNamespace) ns.push_back("N " + a->name() + "=" + AttributeValue(a->getRawValue()));
      else if (a->getQualifiedName() == "xmlns") ns.push_back("N =" + AttributeValue(a->getRawValue()));
    }
  // Both sides sort their N lines, so the order of declarations does not matter.
  std::sort(ns.begin(), ns.end());
  for (const auto& n : ns) AOut += n + "\n";
  if (AElement->attributes())
    for (const auto& pair : *AElement->attributes()) {
      const TMz_XmlAttribute* a = pair.Value;
      if (a->kind() != mzNamespace && a->getQualifiedName() != "xmlns")
        AOut += "A " + a->getQualifiedName() + "=" + AttributeValue(a->getRawValue()) + "\n";
    }
  // The element's own text is compared against libxml2's trimmed text runs joined together.
  const std::string text = LineEnds(AElement->getRawValue());
  if (!text.empty()) AOut += "T " + text + "\n";
  OursChildren(AElement, AOut);
  AOut += "/E\n";
}

// xmlNodeGetContent gives an allocated copy or null; null becomes an empty string and the copy is
// freed.
std::string Content(xmlNode* ANode) {
  xmlChar* c = xmlNodeGetContent(ANode);
  std::string s = c ? reinterpret_cast<const char*>(c) : "";
  xmlFree(c);
  return s;
}

// The prefix comes from the node's namespace; a namespace without a prefix gives the bare name.
std::string QName(const xmlChar* AName, xmlNs* ANs) {
  std::string name = reinterpret_cast<const char*>(AName);
  if (ANs && ANs->prefix) return std::string(reinterpret_cast<const char*>(ANs->prefix)) + ":" + name;
  return name;
}

void Lib(xmlNode* ANode, std::string& AOut);

// Adjacent text nodes collect in chunk until a non-text child arrives. flush trims the run and
// appends it to AText, so "<a> x <b/> y </a>" gives text "xy". A null AText drops text, as at
// document level.
void LibChildren(xmlNode* AFirst, std::string& AOut, std::string* AText) {
  std::string chunk;
  auto flush = [&] {
    if (AText) *AText += TrimXml(chunk);
    chunk.clear();
  };
  for (xmlNode* n = AFirst; n; n = n->next) {
    switch (n->type) {
      case XML_TEXT_NODE: chunk += Content(n); break;
      case XML_ELEMENT_NODE: flush(); Lib(n, AOut); break;
      case XML_COMMENT_NODE: flush(); AOut += "C " + Content(n) + "\n"; break;
      case XML_CDATA_SECTION_NODE: flush(); AOut += "D " + Content(n) + "\n"; break;
      // A DTD does not flush, so text on both sides of it stays one run.
      case XML_DTD_NODE: AOut += "DOCTYPE\n"; break;
      default: flush(); AOut += "?\n";
    }
  }
  flush();
}

// Writes the same layout as Ours. The children are built into a separate string so that the T line
// comes before them.
void Lib(xmlNode* ANode, std::string& AOut) {
  AOut += "E " + QName(ANode->name, ANode->ns) + "\n";
  std::vector<std::string> ns;
  // A default declaration has a null prefix and prints as "N =", matching Ours' line for xmlns.
  for (xmlNs* d = ANode->nsDef; d; d = d->next)
    ns.push_back("N " + std::string(d->prefix ? reinterpret_cast<const char*>(d->prefix) : "") + "=" +
                 reinterpret_cast<const char*>(d->href));
  std::sort(ns.begin(), ns.end());
  for (const auto& n : ns) AOut += n + "\n";
  for (xmlAttr* a = ANode->properties; a; a = a->next)
    AOut += "A " + QName(a->name, a->ns) + "=" + Content(reinterpret_cast<xmlNode*>(a)) + "\n";
  std::string text, children;
  LibChildren(ANode->children, children, &text);
  if (!text.empty()) AOut += "T " + text + "\n";
  AOut += children + "/E\n";
}

// Files that both parsers accept. The later tests reuse the list for saving and for damaging.
const char* const AcceptedFiles[] = {
    "duck.dae",          "cube_emptyTags.dae",  "cube_xmlspecialchars.dae", "cube_UTF8BOM.dae",
    "cube_UTF16LE.dae",  "anims_with_full_rotations_between_keys.DAE",    "box_nested_animation.dae",
    "box.irr",           "spider.irrmesh",      "test1.amf",                "Mesh.mesh.xml",
    "HelloX3dTrademark.x3d", "emptyIrrMesh.xml", "sample_official.xgl"};

TEST(XmlLibxml2, SameVerdictsAndTreesOnRealFiles) {
  for (const char* name : AcceptedFiles) {
    const TBytes bytes = ReadBytes(DataFile(name));
    ASSERT_FALSE(bytes.empty()) << name;
    TLibDoc lib = LibParse(bytes);
    ASSERT_TRUE(lib) << name;
    TMz_XmlDocument doc;
    doc.loadFromFile(DataFile(name));
    // Our root is a header element of kind mzDocument. Its children are compared with libxml2's
    // top-level nodes.
    auto* root = dynamic_cast<TMz_XmlElement*>(doc.root());
    ASSERT_NE(root, nullptr) << name;  // a header of its own for files without declaration
    EXPECT_EQ(root->kind(), mzDocument) << name;
    std::string ours, theirs;
    OursChildren(root, ours);
    LibChildren(lib->children, theirs, nullptr);
    EXPECT_TRUE(ours == theirs) << name << "\n--- ours\n" << ours.substr(0, 2000) << "\n--- libxml2\n" << theirs.substr(0, 2000);
  }
  std::string message;
  // This file must be refused by both. rfind with position 0 checks that the message starts with
  // the expected text.
  const TBytes refused = ReadBytes(DataFile("scenegraphAnim.irr"));
  EXPECT_FALSE(LibParse(refused));
  EXPECT_FALSE(OursAccepts(refused, &message));
  EXPECT_EQ(message.rfind("\">\" expected behind \"/\"", 0), 0u) << message;
}

// Save, reload and save again. first == second means a single round trip already gives stable
// bytes; the third load checks that they stay so. libxml2 must accept the result.
TEST(XmlLibxml2, SavedFilesAreStableAndWellFormed) {
  for (const char* name : AcceptedFiles) {
    TMz_XmlDocument doc;
    doc.loadFromFile(DataFile(name));
    if (!doc.root()) continue;
    // Saving this file is expected to throw a storing error instead of producing bytes.
    if (std::string(name) == "HelloX3dTrademark.x3d") {
      EXPECT_THROW(doc.saveToBytes(true), EMz_XmlStoringError);
      continue;
    }
    const TBytes first = doc.saveToBytes(true);
    TMz_XmlDocument again;
    again.loadFromBytes(first);
    const TBytes second = again.saveToBytes(true);
    TMz_XmlDocument third;
    third.loadFromBytes(second);
    EXPECT_TRUE(third.saveToBytes(true) == second) << name;
    EXPECT_TRUE(first == second) << name;
    EXPECT_TRUE(LibParse(second)) << name;
  }
}

TEST(XmlLibxml2, DamagedFilesAreRefusedByBoth) {
  for (const char* name : AcceptedFiles) {
    const TBytes bytes = ReadBytes(DataFile(name));
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) continue;  // the cuts below assume UTF-8
    const std::string text(bytes.begin(), bytes.end());
    TMz_XmlDocument probe;
    probe.loadFromBytes(bytes);
    auto* root = dynamic_cast<TMz_XmlElement*>(probe.root());
    if (!root) continue;
    TMz_XmlElement* top = nullptr;
    // The first child of kind mzDefault is the document element.
    for (TMz_XmlElement* e : *root->nodes())
      if (!top && e->kind() == mzDefault) top = e;
    ASSERT_NE(top, nullptr) << name;
    // Offset just past the first "<name" of the document element. For example, "<a" found at 40
    // gives start 42.
    const size_t start = text.find(std::string("<").append(top->getQualifiedName())) + 1 + top->getQualifiedName().size();
    const size_t last = text.rfind('>');
    for (int k = 0; k < 24; ++k) {
      // k runs from 0 to 23, so every cut lies in [start, last), and every prefix ends before the
      // text's last '>'.
      const size_t cut = start + (last - start) * size_t(k) / 24;
      const TBytes damaged(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut));
      EXPECT_FALSE(LibParse(damaged)) << name << " cut at " << cut;
      EXPECT_FALSE(OursAccepts(damaged)) << name << " cut at " << cut;
    }
    const std::string end = std::string("</").append(top->getQualifiedName()).append(">");
    // renamed puts an 'x' after "</", so the end tag no longer matches ("</a>" becomes "</xa>");
    // dropped removes the end tag. Both must be refused.
    const size_t at = text.rfind(end);
    ASSERT_NE(at, std::string::npos) << name;
    std::string renamed = text, dropped = text;
    renamed.insert(renamed.begin() + std::ptrdiff_t(at + 2), 'x');
    dropped.erase(at, end.size());
    for (const std::string& d : {renamed, dropped}) {
      const TBytes damaged(d.begin(), d.end());
      EXPECT_FALSE(LibParse(damaged)) << name;
      EXPECT_FALSE(OursAccepts(damaged)) << name;
    }
  }
}

// Where the two differ on purpose: undefined entities stay as text, no ">" in text, attributes
// without value, no processing instructions after the header.
TEST(XmlLibxml2, IntendedDifferences) {
  // Each case gives our verdict and libxml2's, which differ as the comment above lists.
  const std::string h = "<?xml version=\"1.0\"?>";
  const struct {
    const char* What;
    TBytes Bytes;
    bool Ours;
    bool Libxml2;
  } cases[] = {
      {"undefined entity", Bytes(h + "<a>&nbsp;</a>"), true, false},
      {"> in text", Bytes(h + "<a>1 > 0</a>"), false, true},
      {"attribute without value", Bytes(h + "<a b/>"), true, false},
      {"instruction after header", Bytes(h + "<?pi x?><a/>"), false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OursAccepts(c.Bytes), c.Ours) << c.What;
    EXPECT_EQ(bool(LibParse(c.Bytes)), c.Libxml2) << c.What;
  }
}

// Widens each ASCII character to two bytes with a zero high byte and no mark: '<' becomes 0x3C
// 0x00 little-endian or 0x00 0x3C big-endian.
TBytes Utf16(const std::string& AAscii, bool ABigEndian) {
  TBytes out;
  for (char c : AAscii) {
    out.push_back(ABigEndian ? 0 : uint8_t(c));
    out.push_back(ABigEndian ? uint8_t(c) : 0);
  }
  return out;
}

// Gives an empty string when there is no root element; parse errors are not caught, so callers
// check acceptance first.
std::string OursTree(const TBytes& ABytes) {
  TMz_XmlDocument doc;
  doc.loadFromBytes(ABytes);
  std::string out;
  if (auto* root = dynamic_cast<TMz_XmlElement*>(doc.root())) OursChildren(root, out);
  return out;
}

// Gives an empty string when libxml2 refuses the bytes.
std::string LibTree(const TBytes& ABytes) {
  TLibDoc lib = LibParse(ABytes);
  std::string out;
  if (lib) LibChildren(lib->children, out, nullptr);
  return out;
}

// References, documents without declaration and declared encodings give libxml2's trees; an
// encoding neither reads, or bytes the declared one cannot hold, are refused by both.
TEST(XmlLibxml2, ReferencesDeclarationsAndEncodingsGiveTheSameTrees) {
  const std::string h = "<?xml version=\"1.0\"?>";
  const std::string latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
  const struct {
    const char* What;
    TBytes Bytes;
  } same[] = {
      {"predefined entities", Bytes(h + "<a t=\"&lt;&gt;&amp;&quot;&apos;\">x &lt; y &amp;&amp; z &gt; 0</a>")},
      {"character references", Bytes(h + "<a t=\"&#65;&#x42;\">&#x20AC; &#8364; &#x1F600;</a>")},
      {"references in quotes of the other kind", Bytes(h + "<a t='&apos;\"' u=\"&quot;'\"/>")},
      {"no declaration", Bytes("<a>\n<b x=\"1\">one</b><!-- c --><c/></a>")},
      {"no declaration, comment first", Bytes("<!-- c --><a>t</a>")},
      {"ISO-8859-1", Bytes(latin + "<a t=\"\xE9\xFF\">caf\xE9 \xA3 \xC0</a>")},
      {"latin1 in lower case", Bytes("<?xml version='1.0' encoding='latin1'?><a>\xE9</a>")},
      {"US-ASCII", Bytes("<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>plain &#233;</a>")},
      {"UTF-8 declared", Bytes("<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xC3\xA9</a>")},
      {"UTF-16LE without mark", Utf16(h + "<a t=\"1\">x</a>", false)},
      {"UTF-16BE without mark", Utf16(h + "<a t=\"1\">x</a>", true)},
  };
  // Both must accept before the trees are compared, so a mismatch here is always a tree
  // difference, never a verdict difference.
  for (const auto& c : same) {
    ASSERT_TRUE(OursAccepts(c.Bytes)) << c.What;
    ASSERT_TRUE(LibParse(c.Bytes)) << c.What;
    const std::string ours = OursTree(c.Bytes), theirs = LibTree(c.Bytes);
    EXPECT_FALSE(ours.empty()) << c.What;
    EXPECT_EQ(ours, theirs) << c.What;
  }

  std::string message;
  const TBytes unknown = Bytes("<?xml version=\"1.0\" encoding=\"x-no-such-encoding\"?><a/>");
  EXPECT_FALSE(LibParse(unknown));
  EXPECT_FALSE(OursAccepts(unknown, &message));
  EXPECT_EQ(message, "unsupported encoding \"x-no-such-encoding\" [\"\" at 0]");
  const TBytes notAscii = Bytes("<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>\xE9</a>");
  EXPECT_FALSE(LibParse(notAscii));
  EXPECT_FALSE(OursAccepts(notAscii, &message));
  // The reported position, 45, is one past the 0-based offset 44 of the first byte above 127.
  EXPECT_EQ(message, "character above 127 in a document declared \"US-ASCII\" [\"\" at 45]");
}

// The encoding's preamble comes first only when AMark is set, followed by the text in that
// encoding.
TBytes Encoded(const std::string& AText, const TEncoding& AEncoding, bool AMark) {
  TBytes bytes = AMark ? AEncoding.GetPreamble() : TBytes();
  AEncoding.AppendBytes(AText, bytes);
  return bytes;
}

// The writer writes UTF-8 only, so a saved file declares UTF-8 whatever the header named
// before: libxml2 then reads the saved file as the text the tree holds, on every road by
// which a header comes to name another encoding.
TEST(XmlLibxml2, SavedFilesDeclareTheEncodingOfTheirBytes) {
  const std::string body = "<a t=\"caf\xC3\xA9\">\xE2\x82\xAC 5</a>";
  // Puts a declaration naming AEncoding in front of the same UTF-8 body.
  const auto declared = [&](const char* AEncoding) {
    return std::string("<?xml version=\"1.0\" encoding=\"").append(AEncoding).append("\"?>").append(body);
  };
  const auto headerOf = [](TMz_XmlDocument& ADoc) { return dynamic_cast<TMz_XmlElement*>(ADoc.root()); };
  const struct {
    const char* What;
    std::function<void(TMz_XmlDocument&)> Make;
  } roads[] = {
      {"UTF-16 LE with mark", [&](TMz_XmlDocument& d) { d.loadFromBytes(Encoded(declared("UTF-16"), TEncoding::Unicode(), true)); }},
      {"UTF-16 BE with mark",
       [&](TMz_XmlDocument& d) { d.loadFromBytes(Encoded(declared("UTF-16"), TEncoding::BigEndianUnicode(), true)); }},
      {"UTF-16LE without mark",
       [&](TMz_XmlDocument& d) { d.loadFromBytes(Encoded(declared("UTF-16LE"), TEncoding::Unicode(), false)); }},
      {"UTF-16 named after loading UTF-8",
       [&](TMz_XmlDocument& d) {
         d.loadFromBytes(Bytes(declared("UTF-8")));
         // Only the header attribute changes; the tree's text stays as loaded.
         headerOf(d)->setAttribute_raw("encoding", "UTF-16");
       }},
      {"header object of the caller's",
       [&](TMz_XmlDocument& d) {
         d.loadFromBytes(Bytes(declared("UTF-8")));
         // The attribute object is built by the caller and added to the header.
         auto* encoding = New<TMz_XmlAttribute>(&d, nullptr, std::string(), std::string("encoding"));
         encoding->setRawValue("utf-16");
         headerOf(d)->addAttribute(encoding);
       }},
      {"ISO-8859-1 named after loading UTF-8",
       [&](TMz_XmlDocument& d) {
         d.loadFromBytes(Bytes(declared("UTF-8")));
         headerOf(d)->setAttribute_raw("encoding", "ISO-8859-1");
       }},
      {"Latin-1 file", [&](TMz_XmlDocument& d) {
         d.loadFromBytes(Bytes("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a t=\"caf\xE9\">\x80 5</a>"));
         // The Latin-1 attribute must come out as the same UTF-8 bytes as on the other roads,
         // while the text is replaced with UTF-8.
         headerOf(d)->find("a")->setRawValue("\xE2\x82\xAC 5");
       }},
  };
  // One temporary path serves every road and both layouts, and is removed at the end.
  const std::string path = ::testing::TempDir() + "xml_saved_encoding.xml";
  for (const auto& r : roads) {
    TMz_XmlDocument doc;
    r.Make(doc);
    ASSERT_NE(headerOf(doc), nullptr) << r.What;
    for (bool pretty : {false, true}) {
      doc.saveToFile(path, pretty);
      // lib->encoding is the encoding that the saved file declares.
      TLibDoc lib(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
      ASSERT_TRUE(lib) << r.What;
      ASSERT_NE(lib->encoding, nullptr) << r.What;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(lib->encoding)), "UTF-8") << r.What;
      xmlNode* a = xmlDocGetRootElement(lib.get());
      ASSERT_NE(a, nullptr) << r.What;
      // t is a's first and only attribute.
      EXPECT_EQ(Content(reinterpret_cast<xmlNode*>(a->properties)), "caf\xC3\xA9") << r.What;
      EXPECT_EQ(Content(a), "\xE2\x82\xAC 5") << r.What;
      // Our own reading of the file gives the same text.
      TMz_XmlDocument again;
      again.loadFromFile(path);
      TMz_XmlElement* back = headerOf(again)->find("a");
      ASSERT_NE(back, nullptr) << r.What;
      EXPECT_EQ(back->attribute_raw("t"), "caf\xC3\xA9") << r.What;
      EXPECT_EQ(back->getRawValue(), "\xE2\x82\xAC 5") << r.What;
    }
  }
  std::remove(path.c_str());
}

// What the writer escapes, libxml2 reads back as the text that was stored, and so do we.
TEST(XmlLibxml2, EscapedTextReadsBackInBoth) {
  // The texts include characters the writer must escape, reference-like text that must stay
  // literal, a tab and a newline.
  const std::string texts[] = {"damage < 5", "a & b", "x > y", "\"quoted\" and 'single'", "&lt; stays text",
                               "tab\there", "line\nend", "\xE2\x82\xAC and &#65; and &unknown;"};
  for (const std::string& text : texts) {
    TMz_XmlDocument doc;
    // The tree is built by hand: a header element of kind mzDocument as the root, with a under it.
    auto* header = New<TMz_XmlElement>(&doc, nullptr, std::string(), std::string("xml"));
    header->setKind(mzDocument);
    doc.setRoot(header);
    auto* a = New<TMz_XmlElement>(&doc, header, std::string(), std::string("a"));
    a->setAttribute_raw("t", text);
    a->setRawValue(text);
    for (bool pretty : {false, true}) {
      const TBytes saved = doc.saveToBytes(pretty);
      TLibDoc lib = LibParse(saved);
      ASSERT_TRUE(lib) << text;
      xmlNode* e = xmlDocGetRootElement(lib.get());
      ASSERT_NE(e, nullptr);
      // A literal tab or newline in an attribute would be read by libxml2 as a space, so this
      // match requires the writer to store them in a form that survives normalisation.
      EXPECT_EQ(Content(reinterpret_cast<xmlNode*>(e->properties)), text);
      // libxml2's element text is compared only for texts without a newline or tab.
      if (text.find('\n') == std::string::npos && text.find('\t') == std::string::npos) {
        EXPECT_EQ(Content(e), text);
      }
      TMz_XmlDocument again;
      again.loadFromBytes(saved);
      auto* back = dynamic_cast<TMz_XmlElement*>(again.root())->find("a");
      ASSERT_NE(back, nullptr);
      // Our reader gives back the stored text for every case, including tab and newline.
      EXPECT_EQ(back->attribute_raw("t"), text);
      EXPECT_EQ(back->getRawValue(), text);
    }
  }
}

}  // namespace
}  // namespace quorvel
