// A loaded element keeps its plain attributes as text until they are asked for as objects;
// an element of a caller's node class makes objects while the tag is read. Both must give the
// same tree, the same saved text and the same failures, and nodes of a load must stay usable
// after their document died.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>

#include "framework/rtl/Finally.h"
#include "lib/game/XmlDocument.h"

namespace quorvel {
namespace {

// Installed as the default node class by LoadThroughRoute's object route, so the loader builds
// each element through a caller's class and makes its attribute objects while the tag is read. It
// builds a plain TMz_XmlElement under AParent with the given prefix and name.
TMz_XmlNode* MakePlainElement(TMz_XmlDocument* ADocument, TMz_XmlNode* AParent, const std::string& ANamespace,
                          const std::string& AName) {
  return New<TMz_XmlElement>(ADocument, AParent, ANamespace, AName);
}

// What a reader sees of the tree: kinds, names, text and every attribute as raw, typed and
// double text, read first through the element's lookups, then through the attribute objects.
std::string DumpForRoutes(TMz_XmlNode* ANode, bool AAllKeys) {
  // These are the names RandomDocument can produce, plus the header's "version" and "encoding".
  // "missing" is never generated, so the not-found answer of every lookup is compared too.
  static const std::vector<std::string> AllKeys = {"id", "a", "b", "q:a", "n", "version", "encoding", "x0", "x16", "missing"};
  // The test files get only these three names, which keeps the dump small for large trees.
  static const std::vector<std::string> FewKeys = {"id", "name", "version"};
  std::string out;
  // An explicit stack instead of recursion. Children are pushed last to first, so they pop in
  // document order, and each line is indented by its depth.
  std::vector<std::pair<TMz_XmlNode*, int>> work{{ANode, 0}};
  while (!work.empty()) {
    auto [node, depth] = work.back();
    work.pop_back();
    out.append(size_t(depth), ' ').append(std::to_string(int(node->kind()))).append(" ");
    out.append(node->getQualifiedName()).append(" [").append(node->getRawValue()).append("]");
    out.append(node->closed() ? " closed" : " open");
    // A node that is not an element adds only its kind, name, text and open/closed state;
    // AsElement gives null for it.
    auto* e = TMz_XmlNode::AsElement(node);
    if (!e) continue;
    // Each key is read through four lookups before attributes() is called below. On the text route
    // these run while the attributes are still text, and that is the state being compared. d
    // starts at 0, so a missing key prints the same number on both routes.
    for (const std::string& key : AAllKeys ? AllKeys : FewKeys) {
      double d = 0;
      const bool found = e->getAttribute(key, d);
      std::string text;
      e->getAttribute(key, text);
      out.append(" ").append(key).append(e->hasAttribute(key) ? "=" : "?");
      out.append(e->attribute_raw(key)).append("/").append(e->attribute(key));
      out.append("/").append(found ? "d" : "-").append(FloatToStr(d)).append("/").append(text);
    }
    // Calling attributes() makes the attribute objects on the text route; it may give null for an
    // element without attributes. A "!" marks an object whose parent is not this element.
    if (e->attributes()) {
      out.append(" {");
      for (const auto& pair : *e->attributes()) {
        out.append(pair.Value->getQualifiedName()).append("=").append(pair.Value->getRawValue()).append(";");
        out.append(std::to_string(int(pair.Value->kind()))).append(pair.Value->parent() == e ? "" : "!").append(" ");
      }
      out.append("}");
    }
    if (e->namespaces()) out.append(" ns").append(std::to_string(e->namespaces()->Count()));
    out.append("\n");
    // Pushed in reverse so the first child is popped first.
    if (e->nodes())
      for (int i = e->nodes()->Count(); i-- > 0;) work.push_back({e->nodes()->Items(i), depth + 1});
  }
  return out;
}

// One route's result. The fields are left empty when loading fails, so two failing routes compare
// equal only when their messages match.
struct TRouteOutcome {
  std::string Saved;  // before any attribute object was made
  std::string Pretty;
  std::string Tree;
  std::string Error;
  int Nodes = 0;
};

// Loads AText with the default node class switched to MakePlainElement (objects) or null (text).
// Saved is taken before the dump and Pretty after it, so each route saves once before any
// attribute object exists and once after the dump made them. A storing error is kept as text so
// that it is compared rather than thrown.
TRouteOutcome LoadThroughRoute(const std::string& AText, bool AObjects, bool AAllKeys) {
  const TMz_XmlNodeClass before = Mz_DefaultNodeClass();
  Mz_SetDefaultNodeClass(AObjects ? &MakePlainElement : nullptr);
  // Declared before doc, so the previous class is restored only after the document and its nodes
  // are destroyed. It is also restored on the early return after a parse error.
  const auto restore = Finally([&] { Mz_SetDefaultNodeClass(before); });
  TRouteOutcome outcome;
  TMz_XmlDocument doc;
  try {
    doc.loadFromString(AText);
  } catch (const EMz_XmlParseError& e) {
    outcome.Error = e.Message();
    return outcome;
  }
  outcome.Nodes = doc.node_count();
  try {
    outcome.Saved = doc.saveToString(false);
  } catch (const EMz_XmlStoringError& e) {
    outcome.Saved = std::string("storing: ").append(e.Message());
  }
  if (doc.root()) outcome.Tree = DumpForRoutes(doc.root(), AAllKeys);
  try {
    outcome.Pretty = doc.saveToString(true);
  } catch (const EMz_XmlStoringError& e) {
    outcome.Pretty = std::string("storing: ").append(e.Message());
  }
  return outcome;
}

// Answers whether the text loaded.
bool ExpectSameRoutes(const std::string& AText, const std::string& AWhat, bool AAllKeys = true) {
  const TRouteOutcome text = LoadThroughRoute(AText, false, AAllKeys);
  const TRouteOutcome objects = LoadThroughRoute(AText, true, AAllKeys);
  EXPECT_EQ(text.Error, objects.Error) << AWhat;
  EXPECT_EQ(text.Saved, objects.Saved) << AWhat;
  EXPECT_EQ(text.Pretty, objects.Pretty) << AWhat;
  EXPECT_EQ(text.Tree, objects.Tree) << AWhat;
  EXPECT_EQ(text.Nodes, objects.Nodes) << AWhat;
  return text.Error.empty();
}

// A random document with repeated, prefixed, declared, empty, valueless and referenced
// attributes, more attributes than a map keeps without an index, text, CDATA and comments.
std::string RandomDocument(std::mt19937& ARandom) {
  // Gives 0 to AMax-1. The fixed seed of the caller makes every run produce the same documents.
  const auto pick = [&](int AMax) { return int(ARandom() % unsigned(AMax)); };
  // The values cover the empty value, leading zeros, a comma decimal, predefined and numeric
  // references, an undefined entity, a '>' reference, blanks at both ends and non-ASCII bytes.
  static const char* const Values[] = {"", "7", "007", "1.5", "1,5", "true", "word", "&lt;&amp;&quot;&#65;&#x263A;",
                                       "&bogus;", "a&gt;b", "-3", " spaced ", "\xC3\xA9t\xC3\xA9"};
  // Names can repeat within one element, and include a redeclaration of the root's q prefix as
  // well as a second prefix.
  static const char* const Names[] = {"id", "a", "b", "n", "q:a", "x0", "x16", "xmlns:q", "xmlns:r", "q:b"};
  // Two documents in three start with a declaration.
  std::string s = pick(3) ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" : "";
  s += "<root xmlns:q=\"urn:q\">";
  std::vector<std::string> open;
  for (int steps = 0; steps < 40; ++steps) {
    const int what = pick(10);
    // An element is opened whenever none is open, so the closing branch below never pops an empty
    // stack.
    if (what < 4 || open.empty()) {
      const std::string name = std::string("e").append(std::to_string(pick(4)));
      s.append("<").append(name);
      // One element in five gets 14 to 21 attributes; the rest get 0 to 5.
      const int count = pick(5) == 0 ? 14 + pick(8) : pick(6);
      for (int i = 0; i < count; ++i) {
        // One name in three is x0 to x19, so long attribute lists mix many distinct names with
        // repeats.
        const std::string attr = pick(3) == 0 ? std::string("x").append(std::to_string(pick(20))) : Names[pick(10)];
        const char quote = pick(4) == 0 ? '\'' : '"';
        s.append(" ").append(attr);
        if (i == count - 1 && pick(6) == 0) continue;  // no value: only the last may go without
        s += "=";
        s += quote;
        s += Values[pick(13)];
        s += quote;
      }
      // One element in three is self-closed and never enters the open stack.
      if (pick(3) == 0) {
        s += "/>";
      } else {
        s += ">";
        open.push_back(name);
      }
    } else if (what < 6) {
      // Branches 4 and 5 close the innermost open element.
      s += "</" + open.back() + ">";
      open.pop_back();
    } else if (what == 6) {
      // The CDATA body may hold reference-like text, which must stay literal on both routes.
      s.append("<![CDATA[data ").append(Values[pick(13)]).append("]]>");
    } else if (what == 7) {
      s += "<!-- note -->";
    } else {
      s.append(" text ").append(Values[pick(13)]).append(" ");
    }
  }
  // Every still-open element is closed so that the unspoiled document is well-formed.
  while (!open.empty()) {
    s += "</" + open.back() + ">";
    open.pop_back();
  }
  return s + "</root>";
}

// The directory's files are loaded through both routes, using only the short key list.
TEST(XmlAttributeText, BothRoutesGiveTheSameTreeOnTheTestFiles) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(QUORVEL_TEST_DATA_DIR) + "/xml")) {
    if (entry.file_size() > 300000) continue;  // the large ones add time, not cases
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    ExpectSameRoutes(text, entry.path().filename().string(), false);
    ++files;
  }
  // At least six files must have been compared, so a missing or empty directory fails the test.
  EXPECT_GT(files, 5);
}

TEST(XmlAttributeText, BothRoutesGiveTheSameTreeAndFailuresOnRandomDocuments) {
  // The fixed seed gives the same 60 documents and spoilings on every run.
  std::mt19937 random(51);
  int loaded = 0;
  for (int round = 0; round < 60; ++round) {
    std::string text = RandomDocument(random);
    // The bool result counts the documents that loaded.
    loaded += ExpectSameRoutes(text, text);
    // Spoiled copies fail (or not) alike, with the same message and position.
    for (int cut = 0; cut < 3; ++cut) {
      std::string spoiled = text;
      // The text is never empty, because it always contains the root element.
      const size_t at = random() % spoiled.size();
      static const char Marks[] = {'<', '>', '=', '"', '/', ':', '\0', '?', ' '};
      // Half of the spoilings overwrite one byte with a markup character or NUL. The other half
      // erase 1 to 4 bytes; erase stops at the end of the string.
      if (random() % 2) spoiled[at] = Marks[random() % sizeof Marks];
      else spoiled.erase(at, 1 + random() % 4);
      ExpectSameRoutes(spoiled, spoiled);
    }
    // Stops after the first failing round so that the output shows one case.
    if (HasFailure()) break;
  }
  // More than 20 of the 60 documents must load, so the tree comparison is exercised as well as the
  // failure comparison.
  EXPECT_GT(loaded, 20);
}

TEST(XmlAttributeText, AttributesReadAsTextThenChangedAsObjects) {
  TMz_XmlDocument doc;
  doc.loadFromString("<r xmlns:q=\"urn\"><e a=\"1\" q:b='x' a=\"007\" c=\"&lt;\"/></r>");
  // The root is the document's header node; r and e are found beneath it.
  auto* e = TMz_XmlNode::AsElement(doc.root())->find("r")->find("e");
  ASSERT_NE(e, nullptr);
  // The later value of a name given twice, in the first one's place.
  EXPECT_EQ(e->attribute_raw("a"), "007");
  // The typed reading turns "007" into "7", while the raw reading keeps the stored text.
  EXPECT_EQ(e->attribute("a"), "7");
  EXPECT_EQ(e->attribute_raw("q:b"), "x");
  // Saving adds standalone="yes", writes a double-quoted q:b, writes a once and keeps c's
  // reference escaped.
  EXPECT_EQ(doc.saveToString(false),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><r xmlns:q=\"urn\"><e a=\"007\" q:b=\"x\" "
            "c=\"&lt;\" /></r>");
  // A raw set on a name not yet present is appended. addAttribute then replaces a in place, as the
  // expected save shows.
  e->setAttribute_raw("d", "4");
  e->addAttribute("a", 5);
  // attributes() makes the objects, so Find can give the object for c.
  TMz_XmlAttribute* c = e->attributes()->Find("c");
  ASSERT_NE(c, nullptr);
  // removeAttribute only unlinks the object; its value is still readable, and its reference is
  // decoded.
  e->removeAttribute(c);
  EXPECT_EQ(c->getRawValue(), "<");
  Free(c);  // the caller's now
  // c is gone, a keeps its first position with the new value, and d comes last.
  EXPECT_EQ(doc.saveToString(false),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><r xmlns:q=\"urn\"><e a=\"5\" q:b=\"x\" "
            "d=\"4\" /></r>");
}

TEST(XmlAttributeText, NodesOfALoadOutliveTheirDocument) {
  TMz_XmlNode* root;
  TMz_XmlElement* kept;
  {
    TMz_XmlDocument doc;
    doc.loadFromString("<r><a id=\"1\"><b id=\"2\"/></a><c id=\"3\"/></r>");
    // extractRoot hands the tree to the caller, so the document's destructor no longer frees it.
    root = doc.extractRoot();
    auto* r = TMz_XmlNode::AsElement(root)->find("r");
    kept = r->find("a");
    // kept is taken out of r, so freeing root later does not free it.
    kept->detach();
    r->remove(r->find("c"));  // freed alone, before the rest
  }
  // The document is gone, yet kept's attributes are still readable as text.
  EXPECT_EQ(kept->attribute_raw("id"), "1");
  EXPECT_EQ(kept->find("b")->attribute_raw("id"), "2");
  // Frees r and what is left under it; kept was detached and stays alive.
  Mz_FreeTree(root);
  // attributes() first makes kept's objects here, after both the document and the rest of its tree
  // are freed.
  EXPECT_EQ(kept->find("b")->attributes()->Find("id")->getRawValue(), "2");
  Mz_FreeTree(kept);
}

// A loaded tree left as the load made it goes in one step with its pages; every change to it
// must make its document free it node by node instead, or a block the change made would leak
// (LeakSanitizer) or a node kept out of it would go with the pages (AddressSanitizer).
TEST(XmlAttributeText, EveryChangeToALoadedTreeIsFreedWithIt) {
  // The CDATA and c's text are longer than a short string, so they need blocks of their own.
  const std::string text =
      "<?xml version=\"1.0\"?><r><a id=\"1\" n=\"x\"><b id=\"2\"><![CDATA[a text longer than a short string]]></b></a>"
      "<c id=\"3\">the text of c, long enough for a block</c><d/></r>";
  using TAfter = std::function<void()>;  // runs once the document is gone
  // Each change gets a fresh load of text, and it may return a check that runs after that document
  // is destroyed.
  const struct {
    const char* What;
    std::function<TAfter(TMz_XmlDocument&, TMz_XmlElement*)> Change;
  } changes[] = {
      {"nothing", [](TMz_XmlDocument&, TMz_XmlElement*) { return TAfter(); }},
      {"attributes read as text",
       [](TMz_XmlDocument&, TMz_XmlElement* r) {
         // Only reading the text must not change how the tree is freed.
         EXPECT_EQ(r->find("a")->attribute_raw("id"), "1");
         return TAfter();
       }},
      {"a long value set", [](TMz_XmlDocument&, TMz_XmlElement* r) {
         r->find("c")->setRawValue(std::string(100, 'v'));
         return TAfter();
       }},
      {"a CDATA text set", [](TMz_XmlDocument&, TMz_XmlElement* r) {
         // Items(0) of b is its CDATA node.
         r->find("a")->find("b")->nodes()->Items(0)->setRawValue(std::string(200, 'w'));
         return TAfter();
       }},
      {"a typed value set", [](TMz_XmlDocument&, TMz_XmlElement* r) {
         r->find("d")->setValue(TValue(0.125));
         return TAfter();
       }},
      {"a new name", [](TMz_XmlDocument&, TMz_XmlElement* r) {
         r->find("d")->setName("a-name-too-long-for-a-short-string");
         return TAfter();
       }},
      {"a new prefix", [](TMz_XmlDocument&, TMz_XmlElement* r) {
         r->find("d")->setNamespace("a-prefix-too-long-for-a-short-string");
         return TAfter();
       }},
      {"attribute objects asked for", [](TMz_XmlDocument&, TMz_XmlElement* r) {
         // Two objects, one each for id and n.
         EXPECT_EQ(r->find("a")->attributes()->Count(), 2);
         return TAfter();
       }},
      {"an attribute written", [](TMz_XmlDocument&, TMz_XmlElement* r) {
         r->find("d")->setAttribute_raw("new", std::string(50, 'n'));
         return TAfter();
       }},
      {"a node of the caller's added", [](TMz_XmlDocument& d, TMz_XmlElement* r) {
         // A node made by the caller is hung under d, with the document passed in.
         New<TMz_XmlElement>(&d, r->find("d"), "", "added")->setRawValue(std::string(40, 'x'));
         return TAfter();
       }},
      {"a child removed", [](TMz_XmlDocument&, TMz_XmlElement* r) {
         r->remove(r->find("c"));
         return TAfter();
       }},
      {"children cleared", [](TMz_XmlDocument&, TMz_XmlElement* r) {
         r->find("a")->clear();
         return TAfter();
       }},
      {"a node detached and kept", [](TMz_XmlDocument&, TMz_XmlElement* r) {
         TMz_XmlElement* a = r->find("a");
         a->detach();
         // a left the tree, so this check runs after the document died, then frees a with its
         // subtree.
         return TAfter([a] {
           EXPECT_EQ(a->find("b")->nodes()->Items(0)->getRawValue(), "a text longer than a short string");
           Mz_FreeTree(a);
         });
       }},
      {"children taken and kept", [](TMz_XmlDocument&, TMz_XmlElement* r) {
         TMz_XmlElement* a = r->find("a");
         TMz_XmlElement* b = a->find("b");
         // takeChildren leaves b outside a. The check then frees b itself, so b must survive the
         // document.
         a->takeChildren();
         return TAfter([b] {
           EXPECT_EQ(b->attribute_raw("id"), "2");
           Mz_FreeTree(b);
         });
       }},
      {"an attribute taken out and kept", [](TMz_XmlDocument&, TMz_XmlElement* r) {
         TMz_XmlAttribute* id = r->find("c")->attributes()->Find("id");
         // The unlinked attribute stays the caller's and is freed with Free once its value has
         // been checked.
         r->find("c")->removeAttribute(id);
         return TAfter([id] {
           EXPECT_EQ(id->getRawValue(), "3");
           Free(id);
         });
       }},
      {"a node moved into a tree of the caller's", [](TMz_XmlDocument&, TMz_XmlElement* r) {
         // other belongs to no document and has no parent.
         auto* other = New<TMz_XmlElement>(nullptr, nullptr, "", "other");
         TMz_XmlElement* c = r->find("c");
         c->detach();
         other->add(c);
         c->setRawValue("moved");  // the parent is not changed by add
         return TAfter([other, c] {
           EXPECT_EQ(other->nodes()->Items(0), c);
           EXPECT_EQ(c->getRawValue(), "moved");
           // Only other is freed here; c is not freed on its own.
           Free(other);
         });
       }},
      {"the root taken by the caller", [](TMz_XmlDocument& d, TMz_XmlElement*) {
         // The whole tree becomes the caller's; the check reads c's text after the document died,
         // then frees the tree.
         TMz_XmlNode* root = d.extractRoot();
         return TAfter([root] {
           EXPECT_EQ(TMz_XmlNode::AsElement(root)->find("r")->find("c")->getRawValue(), "the text of c, long enough for a block");
           Mz_FreeTree(root);
         });
       }},
  };
  // Each change runs on its own document, which is destroyed at the end of the inner block, before
  // after runs.
  for (const auto& c : changes) {
    TAfter after;
    {
      TMz_XmlDocument doc;
      doc.loadFromString(text);
      TMz_XmlElement* r = TMz_XmlNode::AsElement(doc.root())->find("r");
      ASSERT_NE(r, nullptr) << c.What;
      after = c.Change(doc, r);
    }
    // An empty TAfter means there is nothing to check or free.
    if (after) after();
    // Names the change under which any failure so far happened.
    if (HasFailure()) ADD_FAILURE() << c.What;
  }
}

}  // namespace
}  // namespace quorvel
