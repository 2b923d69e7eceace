/*
 * Tests that the dialogue XML reader and writer carry a dialogue system to text and back. A golden
 * file is loaded, checked field by field against the model, and saved back byte for byte. Systems
 * built in code are saved under a comma-decimal locale and reloaded, and malformed attributes fall
 * back to defaults. Structural errors and over-deep item nesting raise reader exceptions with
 * fixed messages. Each test gets a fresh system from the fixture, and any extra system is freed by
 * a Finally guard, so a failing assertion that returns early still releases it.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/io/Stream.h"
#include "framework/rtl/Finally.h"
#include "lib/game/DialogueXml.h"
#include "lib/game/XmlDocument.h"
#include "tests/support/StreamText.h"

namespace quorvel {
namespace {

using Kind = TQuorvelDialogueItemKind;
using EKind = TQuorvelDialogueEventKind;
using Trig = TQuorvelDialogueEventTrigger;

// Built from a compile-time data directory, so the tests read the checked-in golden file wherever
// the build runs.
const std::string GoldenPath = std::string(QUORVEL_TEST_DATA_DIR) + "/game/dialogue.xml";

// Reads in binary mode so CRLF line endings survive for the byte-for-byte comparisons; a file that
// cannot be opened yields an empty string.
std::string ReadFileText(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Save(TQuorvelDialogueSystem* ASystem) { return testkit::SavedText(ASystem); }
void Load(TQuorvelDialogueSystem* ASystem, const std::string& AText) { testkit::LoadText(ASystem, AText); }

// Prefixes a standalone UTF-8 declaration and a CRLF, so each test body needs to supply only the
// root element.
std::string Doc(const std::string& ABody) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n" + ABody;
}

class DialogueXmlTest : public ::testing::Test {
protected:
  // Created without an owner, so TearDown must free it explicitly.
  void SetUp() override { System = New<TQuorvelDialogueSystem>(nullptr); }
  void TearDown() override { Free(System); }
  TQuorvelDialogueSystem* System = nullptr;
};

// The golden file uses every element and attribute; it loads into the model below and saves
// back byte for byte.
TEST_F(DialogueXmlTest, GoldenFileLoadsIntoTheModelAndSavesBackIdentical) {
  // An empty result means the golden file is missing, which would make the final save comparison
  // meaningless, so the test stops here.
  const std::string golden = ReadFileText(GoldenPath);
  ASSERT_FALSE(golden.empty()) << GoldenPath;
  System->LoadFromFile(GoldenPath);

  EXPECT_EQ(System->Id(), "007");
  EXPECT_EQ(System->LanguageName(), "de-de");
  ASSERT_EQ(System->Dialogues()->Count(), 2);
  TQuorvelDialogue* d = System->Dialogues()->Items(0);
  EXPECT_EQ(d->Ident(), "intro");
  // Exact float equality holds because 12.5 and -3.0 are exactly representable.
  EXPECT_EQ(d->Position().X, 12.5f);
  EXPECT_EQ(d->Position().Y, -3.0f);
  EXPECT_TRUE(d->Enabled());
  ASSERT_EQ(d->Characters()->Count(), 2);
  TQuorvelDialogueCharacter* ann = d->Characters()->Items(0);
  EXPECT_EQ(ann->Ident(), "007");
  EXPECT_EQ(ann->Name(), "Ann");
  EXPECT_EQ(ann->GetParameter("age").AsInteger(), 31);
  EXPECT_FALSE(d->Characters()->Items(1)->Enabled());
  // A name that looks like a number stays the literal text "1.50" and is not reformatted.
  EXPECT_EQ(d->Characters()->Items(1)->Name(), "1.50");

  TQuorvelDialogueItem* q = d->FindItem("q1");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->Kind(), Kind::Question);
  EXPECT_EQ(q->DisplayTime(), 2000);
  EXPECT_EQ(q->Character(), "007");
  // The item's character ident "007" resolves to the first character object of the same dialogue.
  EXPECT_EQ(q->CharacterRef(), ann);
  EXPECT_EQ(q->StoredDisplayName(), "Ann");  // the fallback that was written reads back as the name
  EXPECT_EQ(q->Text()->Items("en-us"), "Where to?");
  EXPECT_EQ(q->Text()->Items("de-de"), "Wohin?");
  // Typed parameters: a float, an integer, a Boolean, a string.
  const TValue f = q->GetParameter("speed");
  EXPECT_EQ(f.Kind(), tkFloat);
  EXPECT_EQ(q->GetParameter("count").Kind(), tkInteger);
  EXPECT_DOUBLE_EQ(f.AsExtended(), 1.5);
  EXPECT_EQ(q->GetParameter("count").AsInteger(), 12);
  EXPECT_TRUE(q->GetParameter("loud").IsBoolean());
  EXPECT_TRUE(q->GetParameter("loud").AsBoolean());
  EXPECT_EQ(q->GetParameter("mood").AsString(), "calm");
  ASSERT_EQ(q->Events()->Count(), 2);
  TQuorvelDialogueItemEvent* e = q->Events()->Items(0);
  EXPECT_EQ(e->Ident(), "e1");
  EXPECT_EQ(e->OwnerEvent(), "owner1");
  EXPECT_EQ(e->Kind(), EKind::Method);
  EXPECT_EQ(e->Trigger(), Trig::OnBegin);
  EXPECT_EQ(e->Scope(), "UI");
  EXPECT_EQ(e->Iterations(), 3);
  EXPECT_EQ(e->Data()->Items("*"), "Greet");
  EXPECT_EQ(e->GetParameter("who").AsString(), "Ann");
  TQuorvelDialogueItemEvent* e2 = q->Events()->Items(1);
  EXPECT_FALSE(e2->Enabled());
  EXPECT_EQ(e2->Kind(), EKind::ObjProperty);
  EXPECT_EQ(e2->Trigger(), Trig::OnTimeout);

  ASSERT_EQ(q->Items()->Count(), 2);
  TQuorvelDialogueItem* a = q->Items()->Items(0);
  EXPECT_EQ(a->Ident(), "a1");
  EXPECT_EQ(a->Kind(), Kind::Answer);
  EXPECT_FALSE(a->Enabled());
  EXPECT_EQ(a->GetDisplayName(), "North");
  TQuorvelDialogueItem* r = q->Items()->Items(1);
  EXPECT_EQ(r->Kind(), Kind::Reference);
  EXPECT_EQ(r->Reference(), "q1");
  // With no stored display name, a reference item's display name falls back to its class name.
  EXPECT_EQ(r->GetDisplayName(), "TQuorvelDialogueItem");
  TQuorvelDialogueItem* flow = d->Items()->Items(1);
  EXPECT_EQ(flow->Kind(), Kind::Flow);
  EXPECT_EQ(flow->Events()->Items(0)->Kind(), EKind::Redirect);
  EXPECT_EQ(flow->Events()->Items(0)->Trigger(), Trig::OnEnd);

  TQuorvelDialogue* empty = System->Dialogues()->Items(1);
  EXPECT_FALSE(empty->Enabled());
  EXPECT_EQ(empty->Items()->Count(), 0);

  // Every element and attribute must be written back in the same order and format for the bytes to
  // match.
  EXPECT_EQ(Save(System), golden);
}

TEST_F(DialogueXmlTest, SavingWritesUnderAnyLocaleAndOnlyWhatIsSet) {
  // Copied into a std::string because the pointer setlocale returns can be overwritten by the next
  // setlocale call.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  auto restore = Finally([&] { std::setlocale(LC_ALL, saved.c_str()); });
  // German formatting uses a comma as the decimal separator, so locale-dependent output would
  // write 1.5 as "1,5"; skipped where the locale is absent.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale installed";
  System->SetId("s");
  auto* d = New<TQuorvelDialogue>(System->Dialogues());
  d->SetIdent("d");
  // The expected text "1.5;2" shows X and Y joined by a semicolon, with the whole number 2 written
  // without a fraction.
  d->SetPosition({1.5f, 2});
  auto* ref = d->Items()->AddItem();
  ref->SetIdent("r");
  ref->SetKind(Kind::Reference);
  ref->AddParameter("f", TValue(0.25));
  auto* plain = d->Items()->AddItem();
  plain->SetIdent("p");
  // This item keeps the default kind, and the ref attribute is not written for it (checked below),
  // so "ignored" never reaches the text.
  plain->SetReference("ignored");
  const std::string text = Save(System);
  EXPECT_NE(text.find("<dialogue id=\"d\" position=\"1.5;2\">"), std::string::npos) << text;
  EXPECT_NE(text.find("id=\"r\" kind=\"reference\" position=\"0;0\" display-name=\"TQuorvelDialogueItem\" ref=\"\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<param name=\"f\">0.25</param>"), std::string::npos) << text;
  EXPECT_EQ(text.find("ignored"), std::string::npos);
  // No dialogue or item here was disabled, and "enabled" appears nowhere, so a value left at true
  // is not written.
  EXPECT_EQ(text.find("enabled"), std::string::npos);

  TQuorvelDialogueSystem* back = New<TQuorvelDialogueSystem>(nullptr);
  auto freeBack = Finally([&] { Free(back); });
  Load(back, text);
  TQuorvelDialogue* d2 = back->Dialogues()->Items(0);
  EXPECT_EQ(d2->Position().X, 1.5f);
  EXPECT_EQ(d2->Position().Y, 2.0f);
  EXPECT_DOUBLE_EQ(d2->FindItem("r")->GetParameter("f").AsExtended(), 0.25);
  // Saving the reloaded system must reproduce the same text, so the round trip is stable.
  EXPECT_EQ(Save(back), text);
}

// Float parameters the typing would keep as text (the exponent form "1E-6", whole numbers
// beyond 32 bits) read back as the floats they were written from.
TEST_F(DialogueXmlTest, FloatParametersReadBackAsFloats) {
  auto* d = New<TQuorvelDialogue>(System->Dialogues());
  d->SetIdent("d");
  auto* item = d->Items()->AddItem();
  item->SetIdent("i");
  // 1e-6 saves in exponent form, 2e20, -1e30 and 3e9 lie beyond 32-bit integers, and 0.25 is a
  // plain fraction.
  const double values[] = {1e-6, 2e20, -1e30, 3e9, 0.25};
  // Each parameter is named by its own value's text, so every name is distinct and can be looked
  // up again.
  for (const double v : values) item->AddParameter(FloatToStr(v), TValue(v));
  TQuorvelDialogueSystem* back = New<TQuorvelDialogueSystem>(nullptr);
  auto freeBack = Finally([&] { Free(back); });
  Load(back, Save(System));
  for (const double v : values) {
    const TValue p = back->Dialogues()->Items(0)->FindItem("i")->GetParameter(FloatToStr(v));
    EXPECT_EQ(p.Kind(), tkFloat) << FloatToStr(v);
    // Exact equality is required: the written text must carry enough digits to restore the same
    // double.
    EXPECT_EQ(p.AsExtended(), v);
  }
  EXPECT_EQ(Save(back), Save(System));
}

TEST_F(DialogueXmlTest, AttributesReadWithTheirFallbacks) {
  // Each attribute is malformed or oddly cased: position "7" has no semicolon, display-time and
  // iterations are not numbers, kinds are upper-cased or unknown, and some values carry
  // surrounding spaces.
  Load(System, Doc("<dialogues id=\"x\" default-lang=\"xx-yy\"><dialogue id=\"1.50\" position=\"7\">"
                   "<items><item id=\" 007 \" kind=\"ANSWER\" ref=\"q\" display-name=\"  Bob\t\" "
                   "character=\" c \" display-time=\"abc\" enabled=\"FALSE\"><events>"
                   "<event id=\"e\" trigger=\"ONBEGIN\"/><event id=\"f\" kind=\"Property\" trigger=\"onEnd\" "
                   "iterations=\"x\"/><event id=\"g\" kind=\"bogus\"/></events></item>"
                   "<item id=\"k\" kind=\"strange\" position=\"a;2.5\"/></items></dialogue></dialogues>"));
  EXPECT_EQ(System->Id(), "x");
  // An unrecognised default-lang leaves the language index at 0.
  EXPECT_EQ(System->Language(), 0);
  TQuorvelDialogue* d = System->Dialogues()->Items(0);
  // The id "1.50" is kept as written, not reformatted as a number.
  EXPECT_EQ(d->Ident(), "1.50");
  // "7" has no semicolon, so X comes back as 0 rather than 7.
  EXPECT_EQ(d->Position().X, 0.0f);
  TQuorvelDialogueItem* item = d->Items()->Items(0);
  // Ids keep their surrounding spaces, while display-name and character are trimmed.
  EXPECT_EQ(item->Ident(), " 007 ");
  EXPECT_EQ(item->Kind(), Kind::Answer);
  EXPECT_EQ(item->Reference(), "");  // "ref" counts for references only
  EXPECT_EQ(item->StoredDisplayName(), "Bob");
  EXPECT_EQ(item->Character(), "c");
  EXPECT_EQ(item->DisplayTime(), 0);
  EXPECT_FALSE(item->Enabled());
  ASSERT_EQ(item->Events()->Count(), 3);
  EXPECT_EQ(item->Events()->Items(0)->Trigger(), Trig::OnBegin);
  // Event "e" gives no kind and "g" gives an unknown one; both read as Misc, and trigger names
  // match regardless of case.
  EXPECT_EQ(item->Events()->Items(0)->Kind(), EKind::Misc);
  EXPECT_EQ(item->Events()->Items(1)->Kind(), EKind::ObjProperty);
  EXPECT_EQ(item->Events()->Items(1)->Trigger(), Trig::OnEnd);
  EXPECT_EQ(item->Events()->Items(1)->Iterations(), 0);
  EXPECT_EQ(item->Events()->Items(2)->Kind(), EKind::Misc);
  EXPECT_EQ(item->Events()->Items(2)->Trigger(), Trig::Undefined);
  TQuorvelDialogueItem* k = d->Items()->Items(1);
  // An unknown item kind reads as None, and position "a;2.5" parses each half separately, giving 0
  // and 2.5.
  EXPECT_EQ(k->Kind(), Kind::None);
  EXPECT_EQ(k->Position().X, 0.0f);
  EXPECT_EQ(k->Position().Y, 2.5f);
}

TEST_F(DialogueXmlTest, ReaderMessagesKeepWhatWasAdded) {
  struct Case {
    std::string Text;
    std::string Message;
    int Dialogues;
  };
  // Each case fails before any dialogue is added, so every expected count is 0, and the empty text
  // fails the same way as a wrong root element.
  const std::vector<Case> cases = {
      {Doc("<other/>"), "invalid xml structure - \"dialogues\" tag expected", 0},
      {Doc("<dialogues id=\"root\"/>"), "invalid xml structure - no child nodes inside of \"dialogues\" tag", 0},
      {Doc("<dialogues></dialogues>"), "invalid xml structure - no child nodes inside of \"dialogues\" tag", 0},
      {"", "invalid xml structure - \"dialogues\" tag expected", 0},

  };
  for (const Case& c : cases) {
    // A new system for each case, freed by the guard even when an expectation inside the loop
    // fails.
    TQuorvelDialogueSystem* s = New<TQuorvelDialogueSystem>(nullptr);
    auto freeS = Finally([&] { Free(s); });
    try {
      Load(s, c.Text);
      ADD_FAILURE() << "no exception for " << c.Text;
    } catch (const EQuorvelDialogueReaderException& e) {
      EXPECT_EQ(std::string(e.what()), c.Message) << c.Text;
    }
    EXPECT_EQ(s->Dialogues()->Count(), c.Dialogues);
  }
  // Truncated XML fails in the XML parser with its own exception type before the dialogue reader
  // sees a structure.
  EXPECT_THROW(Load(System, "<dialogues><dialogue"), EMz_XmlParseError);

  // Items nested beyond the bound fail with the item's id; what was read stays.
  std::string deep = "<dialogues><dialogue id=\"d\"><items>";
  // One level past the bound: if MaxItemDepth were 3, items i0 to i3 are nested and the message
  // names i3, which is depth - 1.
  const int depth = TQuorvelDialogueReader::MaxItemDepth + 1;
  for (int i = 0; i < depth; ++i) deep += "<item id=\"i" + std::to_string(i) + "\"><items>";
  for (int i = 0; i < depth; ++i) deep += "</items></item>";
  deep += "</items></dialogue></dialogues>";
  try {
    Load(System, Doc(deep));
    ADD_FAILURE() << "no exception for deep nesting";
  } catch (const EQuorvelDialogueReaderException& e) {
    EXPECT_EQ(std::string(e.what()), "failed to read dialogue file - items nested too deeply in dialog item i" +
                                         std::to_string(depth - 1));
  }
  // The dialogue opened before the failure stays in the system; the exception does not roll it
  // back.
  EXPECT_EQ(System->Dialogues()->Count(), 1);
}

TEST_F(DialogueXmlTest, LoadingTwiceDoublesAndConvertersRoundTrip) {
  const std::string text = Doc("<dialogues id=\"a\"><dialogue id=\"d\"/></dialogues>");
  Load(System, text);
  // Loading adds to the existing dialogues instead of replacing them, so two loads of one dialogue
  // give 2.
  Load(System, text);
  EXPECT_EQ(System->Dialogues()->Count(), 2);
  // A dialogue without characters or items is a self-closed element.
  EXPECT_NE(Save(System).find("<dialogue id=\"d\" position=\"0;0\" />"), std::string::npos);

  // Assumes each enumeration runs from 0 up to the named last value without gaps; every value must
  // convert to a string and back unchanged.
  for (int k = 0; k <= int(EKind::Misc); ++k)
    EXPECT_EQ(StringToDialogueEventKind(DialogueEventKindToString(EKind(k))), EKind(k));
  for (int k = 0; k <= int(Kind::Reference); ++k)
    EXPECT_EQ(StringToDialogueItemKind(DialogueItemKindToString(Kind(k))), Kind(k));
  for (int k = 0; k <= int(Trig::OnTimeout); ++k)
    EXPECT_EQ(StringToDialogueEventTrigger(DialogueEventTriggerToString(Trig(k))), Trig(k));
  EXPECT_EQ(DialogueEventTriggerToString(Trig::OnTimeout), "onTimeout");
  EXPECT_EQ(DialogueEventKindToString(EKind::ObjProperty), "property");
}

TEST_F(DialogueXmlTest, ReaderAndWriterObjectsAndFiles) {
  const std::string path = ::testing::TempDir() + "dialogue_rw.xml";
  TQuorvelDialogueReader reader;
  // The reader creates a new system, whose ownership passes to the TOwned wrapper.
  TOwned<TQuorvelDialogueSystem> loaded(reader.LoadFromFile(GoldenPath));
  EXPECT_EQ(loaded->Dialogues()->Count(), 2);
  TQuorvelDialogueWriter writer;
  writer.SaveToFile(loaded.get(), path);
  // A null system writes nothing, so the file keeps the content just saved, as the next check
  // shows.
  writer.SaveToFile(nullptr, path);  // nothing happens
  EXPECT_EQ(ReadFileText(path), ReadFileText(GoldenPath));
  // AddFromFile appends into the given system: 2 loaded dialogues plus 2 more gives 4.
  reader.AddFromFile(path, loaded.get());
  EXPECT_EQ(loaded->Dialogues()->Count(), 4);
  // Saving over a longer file truncates it.
  TOwned<TQuorvelDialogueSystem> small(New<TQuorvelDialogueSystem>(nullptr));
  small->SetId("s");
  // This output is shorter than the golden file already at the path, so comparing the whole file
  // proves no old tail remains.
  small->SaveToFile(path);
  EXPECT_EQ(ReadFileText(path), Save(small.get()));
  // Removes the temporary file so later runs start without it.
  std::remove(path.c_str());
}

}  // namespace
}  // namespace quorvel
