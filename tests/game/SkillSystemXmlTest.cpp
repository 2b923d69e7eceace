#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <functional>
#include <set>
#include <iterator>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "framework/io/Stream.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/Stopwatch.h"
#include "framework/rtl/Thread.h"
#include "lib/game/SkillSystem.h"
#include "lib/game/XmlDocument.h"
#include "tests/support/StreamText.h"

namespace quorvel {
namespace {

using I = TQuorvelSkillLevelInterpolation;

std::string Save(TQuorvelSkillSystem* ASystem) { return testkit::SavedText(ASystem); }
void Load(TQuorvelSkillSystem* ASystem, const std::string& AText) { testkit::LoadText(ASystem, AText); }

std::string SkillDoc(const std::string& ABody) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n" + ABody;
}

class SkillSystemXmlTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetClock(&Time);
    System = New<TQuorvelSkillSystem>(nullptr);
    Back = New<TQuorvelSkillSystem>(nullptr);
  }
  void TearDown() override {
    Free(Back);
    Free(System);
    ResetClock();
  }
  bool Pump(const std::function<bool()>& APred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      CheckSynchronize();
      if (APred()) return true;
      Time.AdvanceMs(50);
      std::this_thread::yield();
    }
    return false;
  }
  TManualClock Time;
  TQuorvelSkillSystem* System = nullptr;
  TQuorvelSkillSystem* Back = nullptr;
};

TEST_F(SkillSystemXmlTest, TheTreeRoundTrips) {
  System->SetName("Skills");
  System->SetLanguage(1);
  System->SetPosition({1.5f, -2});
  TQuorvelSkillGroup* g = System->AddGroup();
  g->SetNames("de-de", "Magie");
  g->SetIcon(4);
  g->SetEnabled(false);
  g->SetPosition({0.25f, 3});
  TQuorvelSkill* s = g->AddSkill();
  s->SetActivated(true);
  s->SetValue(2.5f);
  s->SetFactor(0.5f);
  s->SetInterpolation(I::ExponentialMinus1Interpolation);
  s->SetLevel(3);
  s->SetMaxLevel(7);
  s->SetLevelingTime(250);
  s->SetData(TValue(1.75));
  TQuorvelSkill* nested = s->AddSkill();
  nested->SetNames("en-us", "Nested");
  const std::string text = Save(System);
  EXPECT_TRUE(std::regex_search(text, std::regex("guid=\"\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}\"")));
  EXPECT_NE(text.find("id=\"TQuorvelSkill\""), std::string::npos);
  EXPECT_NE(text.find("<value>1</value>"), std::string::npos);  // the nested skill's default
  EXPECT_NE(text.find("<data>(empty)</data>"), std::string::npos);
  Load(Back, text);
  EXPECT_EQ(Back->GetName(), "Skills");
  EXPECT_EQ(Back->Language(), 1);
  EXPECT_EQ(Back->Position().X, 1.5f);
  ASSERT_EQ(Back->Groups()->Count(), 1);
  TQuorvelSkillGroup* g2 = Back->Groups()->Items(0);
  EXPECT_EQ(g2->GUID(), g->GUID());
  EXPECT_EQ(g2->GetNames("de-de"), "Magie");
  EXPECT_EQ(g2->GetNames("en-uk"), g->GetNames("en-uk"));
  EXPECT_EQ(g2->Icon(), 4);
  EXPECT_FALSE(g2->Enabled());
  EXPECT_EQ(g2->Position().Y, 3.0f);
  TQuorvelSkill* s2 = g2->FindSkillByGUID(s->GUID());
  ASSERT_NE(s2, nullptr);
  EXPECT_TRUE(s2->Activated());
  EXPECT_EQ(s2->Value(), 2.5f);
  EXPECT_EQ(s2->Factor(), 0.5f);
  EXPECT_EQ(s2->Interpolation(), I::ExponentialMinus1Interpolation);
  EXPECT_EQ(s2->Level(), 3);
  EXPECT_EQ(s2->MaxLevel(), 7);
  EXPECT_EQ(s2->LevelingTime(), 250);
  EXPECT_DOUBLE_EQ(s2->Data().AsExtended(), 1.75);
  ASSERT_EQ(s2->Skills()->Count(), 1);
  TQuorvelSkill* nested2 = s2->Skills()->Items(0);
  EXPECT_EQ(nested2->GUID(), nested->GUID());
  EXPECT_EQ(nested2->GetNames("en-us"), "Nested");
  EXPECT_TRUE(nested2->Data().IsEmpty());  // "(empty)" reads back empty
  EXPECT_EQ(nested2->Value(), 1.0f);
  EXPECT_EQ(Save(Back), text);
  Load(Back, text);  // loading again adds
  EXPECT_EQ(Back->Groups()->Count(), 2);
}

TEST_F(SkillSystemXmlTest, PositionsAndChildNames) {
  struct Case {
    const char* Text;
    float X, Y;
  };
  const Case cases[] = {{"1.5;2", 1.5f, 2}, {"7", 0, 0}, {"1;2;3", 0, 0}, {"x;2", 0, 2}};
  for (const Case& c : cases) {
    Load(Back, SkillDoc(std::string("<skillsystem position=\"") + c.Text + "\"><groups/></skillsystem>"));
    EXPECT_EQ(Back->Position().X, c.X) << c.Text;
    EXPECT_EQ(Back->Position().Y, c.Y) << c.Text;
  }
  Load(Back, SkillDoc("<skillsystem><language>0</language><groups><group><name/><skills>"
                 "<skill><Value>4.5</Value><MAX-LEVEL>9</MAX-LEVEL><interpolation>logarithmicinterpolation</interpolation>"
                 "<Name type=\"multilingual\"><lang id=\"de-de\"><![CDATA[X]]></lang></Name></skill>"
                 "<skill><interpolation>Cubic</interpolation></skill></skills></group></groups></skillsystem>"));
  TQuorvelSkillGroup* g = Back->Groups()->Items(0);
  EXPECT_TRUE(std::regex_match(g->GetName(), std::regex("Group-[0-9]{1,4}")));  // an empty "name" keeps it
  TQuorvelSkill* s = g->Skills()->Items(0);
  EXPECT_EQ(s->Value(), 4.5f);
  EXPECT_EQ(s->MaxLevel(), 9);
  EXPECT_EQ(s->Interpolation(), I::LogarithmicInterpolation);
  EXPECT_EQ(s->GetNames("de-de"), "");  // "Name" is not "name"
  TQuorvelSkill* odd = g->Skills()->Items(1);
  odd->SetValue(2);
  EXPECT_EQ(odd->CalcNextValue(3, 2, 1), 5.0f);  // an unknown curve behaves as linear
}

TEST_F(SkillSystemXmlTest, PendingProcessesResumeWithTheirRemainingTime) {
  TQuorvelSkillGroup* g = System->AddGroup();
  TQuorvelSkill* direct = g->AddSkill();
  direct->SetLevelingTime(2000);
  direct->SetMaxLevel(-1);
  TQuorvelSkill* nested = direct->AddSkill();
  nested->SetMaxLevel(-1);
  nested->SetLevelingTime(5000);
  ASSERT_NE(direct->StartLevelingUp(nested), nullptr);
  // Started and 1000 ms on when saved.
  ASSERT_TRUE(Pump([&] {
    std::unique_lock<std::mutex> lock;
    auto list = System->Leveling()->LockedProcesses(lock);
    return !list.empty() && list[0]->IsStarted();
  }));
  int64_t started = 0;
  {
    std::unique_lock<std::mutex> lock;
    started = System->Leveling()->LockedProcesses(lock)[0]->StartTime();
  }
  while (int64_t(TThread::GetTickCount64()) - started < 1000) Time.AdvanceMs(100);
  const std::string text = Save(System);
  Load(Back, text);
  TQuorvelSkill* direct2 = Back->Groups()->Items(0)->Skills()->Items(0);
  TQuorvelSkill* nested2 = direct2->Skills()->Items(0);
  {
    std::unique_lock<std::mutex> lock;
    auto list = Back->Leveling()->LockedProcesses(lock);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->Skill(), direct2);
    EXPECT_EQ(list[0]->Destination(), nested2);  // found among nested skills
    // Started as long ago as the saved process had run: the remaining time carries over.
    EXPECT_TRUE(list[0]->IsStarted());
    EXPECT_GE(int64_t(TThread::GetTickCount64()) - list[0]->StartTime(), 1000);
    EXPECT_EQ(list[0]->ToLevel(), 1);
    EXPECT_EQ(list[0]->TotalTime(), 2000);
  }
  ASSERT_TRUE(Pump([&] { return direct2->Level() == 1; }));

  // A process the worker has not started yet is saved with progress 0 and reads back unstarted.
  TMz_XmlDocument doc;
  auto* root = New<TMz_XmlElement>(&doc, nullptr, std::string(), std::string("processes"));
  doc.setRoot(root);
  TQuorvelSkillProcess unstarted(direct, nested, 5000, 4, 2.5f);
  TMz_XmlElement* node = unstarted.ToXml(root);
  EXPECT_EQ(node->attribute_raw("progress"), "0");
  TQuorvelSkillProcess read(nullptr, nullptr, 0, 0, 0.0f);
  read.FromXml(System, node);
  EXPECT_FALSE(read.IsStarted());
  EXPECT_EQ(read.Skill(), direct);
  EXPECT_EQ(read.Destination(), nested);
  EXPECT_EQ(read.ToLevel(), 4);
  EXPECT_EQ(read.NewValue(), 2.5f);
  EXPECT_EQ(read.TotalTime(), 5000);
}

TEST_F(SkillSystemXmlTest, LoadMessagesAndMissingFiles) {
  const std::string guid = "{00000000-0000-0000-0000-000000000001}";
  struct Case {
    std::string Text, Message;
  };
  const Case cases[] = {
      {SkillDoc("<other/>"), "root node \"skillsystem\" not found!"},
      {"", "root node \"skillsystem\" not found!"},
      {SkillDoc("<skillsystem/>"), "skill groups not found!"},
      {SkillDoc("<skillsystem><processes><process skill=\"" + guid + "\"/></processes></skillsystem>"),
       "failed to load leveling process - skill not found"},
  };
  for (const Case& c : cases) {
    try {
      Load(Back, c.Text);
      ADD_FAILURE() << c.Text;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
  }
  TQuorvelSkill* s = System->AddGroup()->AddSkill();
  const std::string sg = s->GUID().ToString();
  try {
    Load(System, SkillDoc("<skillsystem><processes><process skill=\"" + sg + "\" dest=\"" + guid +
                     "\"/></processes></skillsystem>"));
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "failed to load leveling process - destination not found");
  }
  // A process without a skill is skipped.
  Load(System, SkillDoc("<skillsystem><processes><process to-level=\"3\"/></processes></skillsystem>"));
  EXPECT_EQ(System->Leveling()->ProcessCount(), 0);

  const std::string path = ::testing::TempDir() + "skills_missing.xml";
  std::remove(path.c_str());
  System->LoadFromFile(path);
  EXPECT_EQ(System->Groups()->Count(), 1);
  System->SaveToFile(path);
  Back->LoadFromFile(path);
  EXPECT_NE(Back->FindSkillByGUID(s->GUID()), nullptr);
  std::remove(path.c_str());
}

// A file's "id" names the system that saved it. Another system of the same owner reading it
// keeps its own name (taking that one would clash) and still reads the skills; one with no
// other of that name takes the file's name, as it does with no owner.
TEST_F(SkillSystemXmlTest, AFileReadByAnotherSystemOfItsOwnerLeavesBothNamesAsTheyWere) {
  TOwned<TComponent> form(New<TComponent>(nullptr));
  auto* first = New<TQuorvelSkillSystem>(form.get());
  first->SetName("Skills1");
  const TGUID skill = first->AddGroup()->AddSkill()->GUID();
  const std::string text = Save(first);
  struct Case {
    const char* Own;        // the reading system's name before
    bool SameOwner;         // owned by the form that holds Skills1
    const char* Expected;   // its name after
  };
  const Case cases[] = {
      {"Skills2", true, "Skills2"},
      {"", true, ""},
      {"Skills2", false, "Skills1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Own) + (c.SameOwner ? ", same owner" : ", other owner"));
    TOwned<TComponent> other(New<TComponent>(nullptr));
    auto* second = New<TQuorvelSkillSystem>(c.SameOwner ? form.get() : other.get());
    second->SetName(c.Own);
    EXPECT_NO_THROW(Load(second, text));
    EXPECT_EQ(second->GetName(), c.Expected);
    EXPECT_EQ(first->GetName(), "Skills1");
    EXPECT_NE(second->FindNestedSkillByGUID(skill), nullptr);
    if (c.SameOwner) Free(second);
  }
  // With Skills1 gone the name is free again: the file's name is taken.
  auto* third = New<TQuorvelSkillSystem>(form.get());
  Free(first);
  Load(third, text);
  EXPECT_EQ(third->GetName(), "Skills1");
}

// Whole numbers a file holds beyond 32 bits are refused with a message naming them, rather than
// held wrapped round (a level of 4294967295 read as -1); those within the range load as they are.
TEST_F(SkillSystemXmlTest, NumbersBeyondTheirRangeAreRefused) {
  const struct {
    std::string Element, Text, Message;  // no message: loads, and Text is read back
  } cases[] = {
      {"level", "2147483647", ""},
      {"level", "-2147483648", ""},
      {"level", "0", ""},
      {"level", "-1", ""},
      {"level", "2147483648", "level \"2147483648\" is out of range"},
      {"level", "-2147483649", "level \"-2147483649\" is out of range"},
      {"level", "99999999999999999999", "level \"99999999999999999999\" is out of range"},
      {"level", "0xFFFFFFFF", "level \"0xFFFFFFFF\" is out of range"},
      {"level", "3000000000.5", "level \"3000000000.5\" is out of range"},
      {"max-level", "4294967296", "max-level \"4294967296\" is out of range"},
      {"leveling-time", "2147483648", "leveling-time \"2147483648\" is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Element + " " + c.Text);
    const std::string text = SkillDoc("<skillsystem><groups><group><skills><skill><" + c.Element + ">" + c.Text +
                                      "</" + c.Element + "></skill></skills></group></groups></skillsystem>");
    Back->Groups()->Clear();  // a load adds to what is there
    try {
      Load(Back, text);
      EXPECT_EQ(c.Message, "");
      TQuorvelSkill* skill = Back->Groups()->Items(0)->Skills()->Items(0);
      EXPECT_EQ(std::to_string(c.Element == "level" ? skill->Level() : skill->MaxLevel()), c.Text);
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
  }
  TQuorvelSkill* s = System->AddGroup()->AddSkill();
  const std::string sg = s->GUID().ToString();
  for (const char* attr : {"to-level", "total-time", "progress"}) {
    SCOPED_TRACE(attr);
    try {
      Load(Back, SkillDoc("<skillsystem><groups><group><skills><skill guid=\"" + sg +
                          "\"/></skills></group></groups><processes><process skill=\"" + sg + "\" " + attr +
                          "=\"$FFFFFFFF\"/></processes></skillsystem>"));
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), std::string(attr) + " \"$FFFFFFFF\" is out of range");
    }
  }
}

// A skill's value and factor are singles: each one the writer can put (the exponent form
// without "." for the very small and very large ones, whole numbers beyond 32 bits, the
// infinities) reads back as the same single, and float data as a float; text that is no number,
// or a number beyond the single range, is refused with a message naming the element.
TEST_F(SkillSystemXmlTest, ValuesReadBackAsWrittenAcrossTheSingleRange) {
  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {1e-6f, 2e-7f, 1e15f, 2e20f, -1e30f, 3e9f, 0.1f, -0.0f, 16777217.0f,
                          std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
                          inf, -inf, std::numeric_limits<float>::quiet_NaN()};
  auto same = [](float A, float B) { return A == B || (std::isnan(A) && std::isnan(B)); };
  TQuorvelSkill* s = System->AddGroup()->AddSkill();
  for (const float value : values) {
    SCOPED_TRACE(Mz_SingleToStr(value, TFormatSettings::Create("en-US")));
    s->SetValue(value);
    s->SetFactor(-value);
    s->SetData(TValue(double(value)));
    Back->Groups()->Clear();
    Load(Back, Save(System));
    TQuorvelSkill* back = Back->Groups()->Items(0)->Skills()->Items(0);
    EXPECT_TRUE(same(back->Value(), value)) << back->Value();
    EXPECT_TRUE(same(back->Factor(), -value)) << back->Factor();
    // A whole number within 32 bits is typed an integer, as the document types "16777216".
    if (std::isfinite(value) && (value != std::trunc(value) || std::fabs(value) > 2147483647.0f)) {
      EXPECT_EQ(back->Data().Kind(), tkFloat);
      EXPECT_EQ(FloatToStr(back->Data().AsExtended()), FloatToStr(double(value)));
    }
    EXPECT_EQ(Save(Back), Save(System));
  }
  // Data the typing would keep as text ("1E-6", "3000000000") reads back as a float.
  for (const double d : {1e-6, 2e20, -1e30, 3e9}) {
    s->SetData(TValue(d));
    Back->Groups()->Clear();
    Load(Back, Save(System));
    const TValue data = Back->Groups()->Items(0)->Skills()->Items(0)->Data();
    EXPECT_EQ(data.Kind(), tkFloat) << FloatToStr(d);
    EXPECT_EQ(data.AsExtended(), d);
  }
  const struct {
    std::string Element, Text, Message;
  } refused[] = {
      {"value", "abc", "value \"abc\" is not a number"},
      {"factor", "1.5x", "factor \"1.5x\" is not a number"},
      {"value", "1e39", "value \"1e39\" is out of range"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.Element + " " + c.Text);
    Back->Groups()->Clear();
    try {
      Load(Back, SkillDoc("<skillsystem><groups><group><skills><skill><" + c.Element + ">" + c.Text + "</" +
                          c.Element + "></skill></skills></group></groups></skillsystem>"));
      ADD_FAILURE() << "loaded";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
    }
  }
}

// Removing a group cancels the pending level-ups of its skills at any depth and frees it: the
// worker never reaches them, and a save made afterwards loads back.
TEST_F(SkillSystemXmlTest, RemovedGroupsTakeTheirPendingLevelUps) {
  TQuorvelSkillGroup* kept = System->AddGroup();
  TQuorvelSkill* stays = kept->AddSkill();
  TQuorvelSkillGroup* gone = System->AddGroup();
  TQuorvelSkill* top = gone->AddSkill();
  TQuorvelSkill* nested = top->AddSkill();
  stays->SetMaxLevel(5);
  top->SetMaxLevel(5);
  nested->SetMaxLevel(5);
  ASSERT_NE(stays->StartLevelingUp(), nullptr);
  ASSERT_NE(top->StartLevelingUp(), nullptr);
  ASSERT_NE(nested->StartLevelingUp(), nullptr);
  EXPECT_EQ(System->Leveling()->ProcessCount(), 3);
  System->RemoveGroup(gone);
  EXPECT_EQ(System->Leveling()->ProcessCount(), 1);
  EXPECT_EQ(System->Groups()->Count(), 1);
  Load(Back, Save(System));
  EXPECT_EQ(Back->Leveling()->ProcessCount(), 1);
  EXPECT_TRUE(Pump([&] { return stays->Level() == 1; }));
}

// A save that fails keeps the old file byte for byte and names it.
TEST_F(SkillSystemXmlTest, FailedSavesKeepTheOldFile) {
  TQuorvelSkill* s = System->AddGroup()->AddSkill();
  const std::string path = ::testing::TempDir() + "quorvel-skills-" + std::to_string(::getpid()) + ".xml";
  auto remove = Finally([&] { std::remove(path.c_str()); });
  System->SaveToFile(path);
  std::ifstream first(path, std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(first)), {});
  s->SetName(std::string("a\0b", 3));
  try {
    System->SaveToFile(path);
    ADD_FAILURE() << "no error";
  } catch (const EMz_XmlStoringError& e) {
    EXPECT_NE(e.Message().find("[\"" + path + "\" at 0]"), std::string::npos) << e.Message();
  }
  std::ifstream second(path, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(second)), {}), good);
}

// Generated group names stay free and quick past the 10,000 numbers they are drawn from.
TEST_F(SkillSystemXmlTest, TenThousandAndOneGroupsGetFreeNames) {
  std::set<std::string> names;
  for (int i = 0; i < 10001; ++i) names.insert(System->AddGroup()->GetName());
  EXPECT_EQ(names.size(), 10001u);
}

}  // namespace
}  // namespace quorvel
