#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>

#include "framework/rtl/Finally.h"
#include "lib/game/XmlDocument.h"

namespace quorvel {
namespace {

// Runs the body under a German locale: typed text must stay en-US.
class XmlNodeTest : public ::testing::Test {
protected:
  void SetUp() override {
    Saved = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "de_DE.UTF-8");
  }
  void TearDown() override { std::setlocale(LC_ALL, Saved.c_str()); }
  std::string Saved;
};

TEST_F(XmlNodeTest, TypedAccessConvertsAtTheCall) {
  TMz_XmlDocument doc;
  TOwned<TMz_XmlElement> e(New<TMz_XmlElement>(&doc, nullptr, "", "e"));
  e->setAttribute("typed", "007");
  e->setAttribute_raw("raw", "007");
  e->setAttribute("half", "1.50");
  e->setAttribute("flag", "true");
  e->setAttribute_raw("comma", "1,5");
  e->setAttribute_raw("word", "abc");
  e->setAttribute_raw("twelve", "12");
  e->setAttribute_raw("no", "false");
  e->setAttribute("q:name", "v");

  const struct {
    const char* Name;
    const char* Raw;
    const char* Typed;
  } texts[] = {{"typed", "7", "7"},       {"raw", "007", "7"},     {"half", "1.5", "1.5"},
               {"flag", "True", "True"},  {"comma", "1,5", "1,5"}, {"word", "abc", "abc"},
               {"twelve", "12", "12"},    {"no", "false", "False"}, {"missing", "", ""}};
  for (const auto& t : texts) {
    EXPECT_EQ(e->attribute_raw(t.Name), t.Raw) << t.Name;
    EXPECT_EQ(e->attribute(t.Name), t.Typed) << t.Name;
  }
  std::string s;
  EXPECT_TRUE(e->getAttribute("raw", s));
  EXPECT_EQ(s, "7");
  int32_t i = -1;
  EXPECT_TRUE(e->getAttribute("twelve", i));
  EXPECT_EQ(i, 12);
  EXPECT_THROW(e->getAttribute("word", i), EInvalidCast);
  double d = 0;
  EXPECT_TRUE(e->getAttribute("comma", d));
  EXPECT_EQ(d, 1.5);
  EXPECT_FALSE(e->getAttribute("word", d));
  EXPECT_TRUE(e->getAttribute("half", d));
  EXPECT_EQ(d, 1.5);
  bool b = true;
  EXPECT_TRUE(e->getAttribute("no", b));
  EXPECT_FALSE(b);
  float f = 1;
  EXPECT_FALSE(e->getAttribute("missing", f));
  EXPECT_EQ(f, 0.0f);
  // The key with a colon makes prefix and local name.
  TMz_XmlAttribute* q = e->attributes()->Find("q:name");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->getNamespace(), "q");
  EXPECT_EQ(q->name(), "name");
  // Typed writes of each kind.
  e->addAttribute("d", 0.25);
  e->addAttribute("i", int32_t(-3));
  e->addAttribute("b", false);
  EXPECT_EQ(e->attribute_raw("d"), "0.25");
  EXPECT_EQ(e->attribute_raw("i"), "-3");
  EXPECT_EQ(e->attribute_raw("b"), "False");
}

TEST_F(XmlNodeTest, RemoveFreesRemoveAttributeDetachesSearchesGoUp) {
  TMz_XmlDocument doc;
  doc.loadFromString("<?xml version=\"1.0\"?><a><b><c x=\"1\"/></b><d/></a>");
  auto* root = dynamic_cast<TMz_XmlElement*>(doc.root());
  TMz_XmlElement* a = root->find("a");
  TMz_XmlElement* b = a->find("b");
  TMz_XmlElement* c = b->find("c");
  EXPECT_EQ(c->searchUpwardsForNode("a"), a);
  EXPECT_EQ(c->searchUpwardsForNode("c"), nullptr);  // never itself
  EXPECT_EQ(c->searchUpwardsForNode<TMz_XmlElement>(), b);
  EXPECT_EQ(a->find<TMz_XmlElement>(), b);

  TMz_XmlAttribute* x = c->attributes()->Find("x");
  c->removeAttribute(x);
  EXPECT_EQ(c->attributes()->Find("x"), nullptr);
  EXPECT_EQ(x->getRawValue(), "1");  // alive, the caller's now
  Free(x);

  // An attribute or declaration taken out of every map forgets its element, which may go first.
  TMz_XmlElement* d = a->find("d");
  d->setAttribute_raw("y", "2");
  New<TMz_XmlNamespace>(&doc, d, "", "p")->setRawValue("urn:p");
  TMz_XmlAttribute* y = d->attributes()->Find("y");
  TMz_XmlNamespace* p = d->namespaceDecl("p");
  d->removeAttribute(y);
  d->removeAttribute(p);
  EXPECT_EQ(y->parent(), nullptr);
  EXPECT_EQ(p->parent(), d);  // still a declaration of d
  EXPECT_TRUE(d->defined("p"));
  d->removeNamespace(p);
  EXPECT_EQ(p->parent(), nullptr);
  EXPECT_FALSE(d->defined("p"));
  TOwned<TMz_XmlAttribute> keptY(y);
  TOwned<TMz_XmlNamespace> keptP(p);
  TOwned<TMz_XmlElement> holder(New<TMz_XmlElement>(&doc, nullptr, "", "holder"));
  holder->setAttribute_raw("z", "3");
  TMz_XmlAttribute* z = holder->attributes()->Find("z");
  holder->removeAttribute(z);
  holder.reset();
  EXPECT_EQ(z->getRawValue(), "3");
  Free(z);

  a->remove(b);  // frees b and c (LeakSanitizer would report otherwise)
  ASSERT_EQ(a->nodes()->Count(), 1);
  EXPECT_EQ(a->nodes()->Items(0)->name(), "d");
  // Freeing a child directly takes it out of its parent.
  Free(a->nodes()->Items(0));
  EXPECT_EQ(a->nodes()->Count(), 0);
}

// Long attribute and declaration lists are looked up through an index: a node renamed in
// place must answer by its new key only, and still be found when it is taken out (else the
// map keeps a node its caller frees).
TEST_F(XmlNodeTest, RenamedAttributesAnswerByTheirNewKeyInLongLists) {
  std::string text = "<?xml version=\"1.0\"?><e xmlns:p=\"urn:p\"";
  for (int i = 0; i < 20; ++i) text.append(" a").append(std::to_string(i)).append("=\"v").append(std::to_string(i)).append("\"");
  text += "/>";
  const struct {
    const char* What;
    bool Loaded;
    std::function<void(TMz_XmlAttribute*)> Rename;
    const char* NewKey;
  } roads[] = {
      {"built, new name", false, [](TMz_XmlAttribute* a) { a->setName("renamed"); }, "renamed"},
      {"built, new prefix", false, [](TMz_XmlAttribute* a) { a->setNamespace("p"); }, "p:a7"},
      {"loaded, new name", true, [](TMz_XmlAttribute* a) { a->setName("renamed"); }, "renamed"},
      {"loaded, new prefix", true, [](TMz_XmlAttribute* a) { a->setNamespace("p"); }, "p:a7"},
  };
  for (const auto& r : roads) {
    TMz_XmlDocument doc;
    TMz_XmlElement* e;
    TOwned<TMz_XmlElement> built;
    if (r.Loaded) {
      doc.loadFromString(text);
      e = dynamic_cast<TMz_XmlElement*>(doc.root())->find("e");
    } else {
      built.reset(New<TMz_XmlElement>(&doc, nullptr, "", "e"));
      e = built.get();
      // Appended: g++ 12 at -O3 takes "text" + std::string for an overlapping copy (-Wrestrict).
      for (int i = 0; i < 20; ++i)
        e->setAttribute_raw(std::string("a").append(std::to_string(i)), std::string("v").append(std::to_string(i)));
    }
    ASSERT_NE(e, nullptr) << r.What;
    TMz_XmlAttribute* a7 = e->attributes()->Find("a7");
    ASSERT_NE(a7, nullptr) << r.What;
    r.Rename(a7);
    EXPECT_EQ(e->attribute_raw(r.NewKey), "v7") << r.What;
    EXPECT_EQ(e->attribute_raw("a7"), "") << r.What;
    EXPECT_EQ(e->attributes()->Find(r.NewKey), a7) << r.What;
    EXPECT_EQ(e->attribute_raw("a8"), "v8") << r.What;
    // Written again under the old key, it is a new attribute beside the renamed one.
    e->setAttribute_raw("a7", "again");
    EXPECT_EQ(e->attribute_raw("a7"), "again") << r.What;
    EXPECT_EQ(e->attribute_raw(r.NewKey), "v7") << r.What;
    e->removeAttribute(a7);
    EXPECT_EQ(e->attributes()->Find(r.NewKey), nullptr) << r.What;
    EXPECT_EQ(a7->getRawValue(), "v7") << r.What;
    Free(a7);  // the caller's now; the element must not hold it (ASan)
  }

  // Declarations: both the namespace and the attribute map follow a new name.
  std::string many = "<?xml version=\"1.0\"?><e";
  for (int i = 0; i < 20; ++i) many.append(" xmlns:n").append(std::to_string(i)).append("=\"urn:").append(std::to_string(i)).append("\"");
  many += "/>";
  TMz_XmlDocument doc;
  doc.loadFromString(many);
  TMz_XmlElement* e = dynamic_cast<TMz_XmlElement*>(doc.root())->find("e");
  TMz_XmlNamespace* n3 = e->namespaceDecl("n3");
  ASSERT_NE(n3, nullptr);
  n3->setName("m3");
  EXPECT_EQ(e->namespaceDecl("m3"), n3);
  EXPECT_EQ(e->namespaceDecl("n3"), nullptr);
  EXPECT_TRUE(e->defined("m3"));
  EXPECT_FALSE(e->defined("n3"));
  EXPECT_EQ(e->attributes()->Find("xmlns:m3"), n3);
  e->removeNamespace(n3);
  e->removeAttribute(n3);
  EXPECT_EQ(e->namespaceDecl("m3"), nullptr);
  EXPECT_EQ(e->attributes()->Find("xmlns:m3"), nullptr);
  Free(n3);
}

// A rename onto a name the element has already would write the name twice and read back one
// attribute fewer: it is refused and changes nothing, in short and indexed (long) lists, built
// or loaded, for plain attributes and declarations.
TEST_F(XmlNodeTest, RenamesOntoATakenNameAreRefused) {
  for (const int count : {3, 20})
    for (const bool loaded : {false, true}) {
      SCOPED_TRACE(std::to_string(count) + (loaded ? " loaded" : " built"));
      std::string text = "<?xml version=\"1.0\"?><e xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" p:a1=\"w\"";
      for (int i = 0; i < count; ++i) text.append(" a").append(std::to_string(i)).append("=\"v").append(std::to_string(i)).append("\"");
      text += "/>";
      TMz_XmlDocument doc;
      doc.loadFromString(loaded ? text : "<?xml version=\"1.0\"?><e xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"/>");
      TMz_XmlElement* e = dynamic_cast<TMz_XmlElement*>(doc.root())->find("e");
      ASSERT_NE(e, nullptr);
      if (!loaded) {
        e->setAttribute_raw("p:a1", "w");
        for (int i = 0; i < count; ++i)
          e->setAttribute_raw(std::string("a").append(std::to_string(i)), std::string("v").append(std::to_string(i)));
      }
      const std::string before = doc.saveToString(false);
      TMz_XmlAttribute* a0 = e->attributes()->Find("a0");
      TMz_XmlAttribute* pa1 = e->attributes()->Find("p:a1");
      TMz_XmlNamespace* q = e->namespaceDecl("q");
      ASSERT_TRUE(a0 && pa1 && q);
      const struct {
        const char* What;
        std::function<void()> Rename;
      } clashes[] = {
          {"name onto a1", [&] { a0->setName("a1"); }},
          {"prefix off p:a1 onto a1", [&] { pa1->setNamespace(""); }},
          {"name of p:a1 kept, a0 to p:a1", [&] { a0->setNamespace("p"), a0->setName("a1"); }},
          {"declaration q onto p", [&] { q->setName("p"); }},
      };
      for (const auto& c : clashes) {
        SCOPED_TRACE(c.What);
        try {
          c.Rename();
          ADD_FAILURE() << "renamed";
        } catch (const EDuplicateKey& error) {
          EXPECT_NE(std::string(error.what()).find("already"), std::string::npos);
        }
        // A prefix change that went through before the clash is taken back by hand.
        a0->setNamespace("");
        EXPECT_EQ(doc.saveToString(false), before);
        EXPECT_EQ(e->attributes()->Find("a0"), a0);
        EXPECT_EQ(e->attributes()->Find("p:a1"), pa1);
        EXPECT_EQ(e->namespaceDecl("q"), q);
      }
      // Renames onto free names still go, and the text reads back with every attribute.
      a0->setName("fresh");
      TMz_XmlDocument back;
      back.loadFromString(doc.saveToString(false));
      TMz_XmlElement* b = dynamic_cast<TMz_XmlElement*>(back.root())->find("e");
      EXPECT_EQ(b->attributes()->Count(), e->attributes()->Count());
      EXPECT_EQ(b->attribute_raw("fresh"), "v0");
      EXPECT_EQ(b->attribute_raw("a1"), e->attribute_raw("a1"));
    }
}

TEST_F(XmlNodeTest, GoldenBytesBeautifiedAndNot) {
  TMz_XmlDocument doc;
  auto* root = New<TMz_XmlElement>(&doc, nullptr, "", "xml");
  root->setKind(mzDocument);
  doc.setRoot(root);
  auto* top = New<TMz_XmlElement>(&doc, root, "", "top");
  top->addAttribute("n", int32_t(2));
  auto* leaf = New<TMz_XmlElement>(&doc, top, "", "leaf");
  leaf->setRawValue("text");
  New<TMz_XmlElement>(&doc, top, "", "empty");
  auto* comment = New<TMz_XmlElement>(&doc, top, "", "");
  comment->setKind(mzComment);
  comment->setRawValue(" note ");
  EXPECT_EQ(doc.saveToString(true),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
            "<top n=\"2\">\r\n"
            "\t<leaf>text</leaf>\r\n"
            "\t<empty />\r\n"
            "\t<!-- note -->\r\n"
            "</top>\r\n");
  EXPECT_EQ(doc.saveToString(false),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
            "<top n=\"2\"><leaf>text</leaf><empty /><!-- note --></top>");
  // A header attribute present is written in its place, the missing ones by default.
  root->addAttribute("encoding", "utf-8");
  EXPECT_EQ(doc.saveToString(false).substr(0, 55), "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>");
}

// A child list is none until the first child, stays (empty) when its children are taken out
// one by one, and is none again after clear: the end tag of an element with text shows which.
TEST_F(XmlNodeTest, ChildListsNoneEmptyAndFilled) {
  const struct {
    const char* What;
    std::function<void(TMz_XmlElement*)> Shape;
    bool HasList;
    const char* Saved;
  } shapes[] = {
      {"never had children", [](TMz_XmlElement*) {}, false, "<a>t</a>\r\n"},
      {"child removed",
       [](TMz_XmlElement* a) { a->remove(New<TMz_XmlElement>(a->document(), a, "", "c")); }, true,
       "<a>t\r\n</a>\r\n"},
      {"child detached and freed", [](TMz_XmlElement* a) { Free(New<TMz_XmlElement>(a->document(), a, "", "c")); }, true,
       "<a>t\r\n</a>\r\n"},
      {"children cleared",
       [](TMz_XmlElement* a) {
         New<TMz_XmlElement>(a->document(), a, "", "c");
         a->clear();
       },
       false, "<a>t</a>\r\n"},
      {"one child", [](TMz_XmlElement* a) { New<TMz_XmlElement>(a->document(), a, "", "c"); }, true,
       "<a>t\r\n\t<c />\r\n</a>\r\n"},
  };
  for (bool loaded : {false, true})
    for (const auto& shape : shapes) {
      TMz_XmlDocument doc;
      if (loaded) {
        doc.loadFromString("<?xml version=\"1.0\"?><a>t</a>");
      } else {
        auto* header = New<TMz_XmlElement>(&doc, nullptr, "", "xml");
        header->setKind(mzDocument);
        doc.setRoot(header);
        New<TMz_XmlElement>(&doc, header, "", "a")->setRawValue("t");
      }
      TMz_XmlElement* a = TMz_XmlNode::AsElement(doc.root())->find("a");
      shape.Shape(a);
      EXPECT_EQ(a->nodes() != nullptr, shape.HasList) << shape.What << (loaded ? ", loaded" : "");
      const std::string saved = doc.saveToString(true);
      EXPECT_EQ(saved.substr(saved.find("<a>")), shape.Saved) << shape.What << (loaded ? ", loaded" : "");
    }
}

// Load, save, load again: parsed comments and CDATA keep their text, declarations stay
// declarations, values with quotes, "<", "&" and "]]>" survive; what cannot survive (NUL,
// U+FFFF, "-->" in a comment) is refused.
TEST_F(XmlNodeTest, SavedTreesReadBack) {
  TMz_XmlDocument doc;
  doc.loadFromString("<?xml version=\"1.0\"?><q:a xmlns:q=\"urn:q\" q:v='say \"x\"'><!--c--><![CDATA[d]]></q:a>");
  const std::string once = doc.saveToString(false);
  EXPECT_EQ(once,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
            "<q:a xmlns:q=\"urn:q\" q:v=\"say &quot;x&quot;\"><!--c--><![CDATA[d]]></q:a>");
  TMz_XmlDocument again;
  again.loadFromString(once);
  EXPECT_EQ(again.saveToString(false), once);
  // A plain attribute named like a declared prefix leaves the declaration in place.
  TMz_XmlDocument clash;
  clash.loadFromString("<?xml version=\"1.0\"?><q:a xmlns:q=\"u\" q><y/></q:a>");
  const std::string clashed = clash.saveToString(false);
  EXPECT_NE(clashed.find("<q:a xmlns:q=\"u\" q=\"\">"), std::string::npos) << clashed;
  TMz_XmlDocument clashAgain;
  clashAgain.loadFromString(clashed);
  EXPECT_EQ(clashAgain.saveToString(false), clashed);

  auto* a = dynamic_cast<TMz_XmlElement*>(doc.root())->find("a");
  auto* data = a->nodes()->Items(1);
  data->setRawValue("x]]>y");
  const std::string split = doc.saveToString(false);
  EXPECT_NE(split.find("<![CDATA[x]]]]><![CDATA[>y]]>"), std::string::npos);
  TMz_XmlDocument reread;
  reread.loadFromString(split);
  auto* ra = dynamic_cast<TMz_XmlElement*>(reread.root())->find("a");
  ASSERT_EQ(ra->nodes()->Count(), 3);
  EXPECT_EQ(ra->nodes()->Items(1)->getRawValue() + ra->nodes()->Items(2)->getRawValue(), "x]]>y");

  const struct {
    const char* What;
    std::function<void()> Spoil;
    std::function<void()> Mend;
  } refused[] = {
      {"v", [&] { a->setAttribute_raw("q:v", std::string("nul \0 inside", 12)); }, [&] { a->setAttribute_raw("q:v", "1"); }},
      {"v", [&] { a->setAttribute_raw("q:v", "end mark \xEF\xBF\xBF"); }, [&] { a->setAttribute_raw("q:v", "1"); }},
      {"a", [&] { a->setRawValue(std::string("1\0", 2)); }, [&] { a->setRawValue(""); }},
      {"a", [&] { a->setRawValue("\xEF\xBF\xBF"); }, [&] { a->setRawValue(""); }},
      {"", [&] { a->nodes()->Items(0)->setRawValue("x-->y"); }, [&] { a->nodes()->Items(0)->setRawValue("c"); }},
      {"", [&] { a->nodes()->Items(0)->setRawValue(std::string("\0", 1)); }, [&] { a->nodes()->Items(0)->setRawValue("c"); }},
  };
  for (const auto& r : refused) {
    r.Spoil();
    try {
      doc.saveToString(true);
      ADD_FAILURE() << r.What;
    } catch (const EMz_XmlStoringError& e) {
      const std::string name = std::string(r.What) == "v" ? "q:v" : (std::string(r.What) == "a" ? "q:a" : "COMMENT");
      EXPECT_EQ(e.Message(), "value of \"" + name + "\" cannot be stored [\"\" at 0]");
    }
    r.Mend();
  }
  // What the writer used to refuse is escaped and reads back as it was.
  a->setAttribute_raw("q:v", "both \" and ' & <");
  a->setRawValue("damage < 5 && x > 1");
  TMz_XmlDocument escaped;
  escaped.loadFromString(doc.saveToString(true));
  auto* ea = dynamic_cast<TMz_XmlElement*>(escaped.root())->find("a");
  EXPECT_EQ(ea->attribute_raw("q:v"), "both \" and ' & <");
  EXPECT_EQ(ea->getRawValue(), "damage < 5 && x > 1");
}

}  // namespace
}  // namespace quorvel
