// Dialogue and skill files whose items are siblings of one collection, loaded and saved at 10k,
// 40k and 160k items: the time should grow with the count, not with its square. The files carry
// the names the systems generate themselves ("TQuorvelDialogueItem_N", "Skill-N"), as saved
// files do, so every item read lands among siblings that already hold most generated names.
// Rows report items per second; freeing the loaded system is not timed. Every row runs three
// times, so that each pays the first touch of the memory it needs in the same share (on a
// virtual machine those page faults can cost more than the work).
#include <benchmark/benchmark.h>

#include <string>

#include "framework/io/Stream.h"
#include "lib/game/DialogueSystem.h"
#include "lib/game/SkillSystem.h"

using namespace quorvel;

namespace {

std::string DialogueFile(int64_t ACount) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
  s += "<dialogues id=\"scale\" default-lang=\"en-us\">\r\n<dialogue id=\"TQuorvelDialogue_0\">\r\n<items>\r\n";
  for (int64_t i = 0; i < ACount; ++i) {
    const std::string n = std::to_string(i);
    s += "<item id=\"TQuorvelDialogueItem_";
    s += n;
    s += "\" kind=\"question\" position=\"0;0\"><text type=\"multilingual\"><lang id=\"en-us\">Line ";
    s += n;
    s += "</lang></text></item>\r\n";
  }
  s += "</items>\r\n</dialogue>\r\n</dialogues>\r\n";
  return s;
}

std::string SkillFile(int64_t ACount) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
  s += "<skillsystem id=\"Scale\" position=\"0;0\">\r\n<language>0</language>\r\n<groups>\r\n";
  s += "<group guid=\"{10000000-0000-4000-8000-000000000000}\" id=\"TQuorvelSkillGroup\" enabled=\"True\" "
       "icon=\"-1\" position=\"0;0\"><name type=\"multilingual\"><lang id=\"en-us\">Group-0</lang></name><skills>\r\n";
  for (int64_t i = 0; i < ACount; ++i) {
    const std::string n = std::to_string(i);
    s += "<skill guid=\"{20000000-0000-4000-8000-";
    s.append(12 - n.size(), '0');
    s += n;
    s += "}\" id=\"TQuorvelSkill\" enabled=\"True\" icon=\"-1\" position=\"0;0\"><name type=\"multilingual\">"
         "<lang id=\"en-us\">Skill-";
    s += n;
    s += "</lang></name><skills/><activated>False</activated><value>1</value><factor>1</factor>"
         "<interpolation>LinearInterpolation</interpolation><level>0</level><max-level>0</max-level>"
         "<leveling-time>1000</leveling-time><data>(empty)</data></skill>\r\n";
  }
  s += "</skills></group>\r\n</groups>\r\n<processes/>\r\n</skillsystem>\r\n";
  return s;
}

template <class TSystem>
TOwned<TSystem> Loaded(const std::string& AText) {
  TOwned<TSystem> system(New<TSystem>(nullptr));
  TOwned<TBytesStream> in(New<TBytesStream>(TBytes(AText.begin(), AText.end())));
  system->LoadFromStream(in.get());
  return system;
}

void Rate(benchmark::State& AState) {
  AState.counters["items/s"] =
      benchmark::Counter(double(AState.range(0)) * double(AState.iterations()), benchmark::Counter::kIsRate);
}

template <class TSystem, std::string (*File)(int64_t)>
void BM_Load(benchmark::State& state) {
  const std::string text = File(state.range(0));
  for (auto _ : state) {
    TOwned<TSystem> system = Loaded<TSystem>(text);
    state.PauseTiming();
    system.reset();
    state.ResumeTiming();
  }
  Rate(state);
}

template <class TSystem, std::string (*File)(int64_t)>
void BM_Save(benchmark::State& state) {
  TOwned<TSystem> system = Loaded<TSystem>(File(state.range(0)));
  for (auto _ : state) {
    TOwned<TBytesStream> out(New<TBytesStream>());
    system->SaveToStream(out.get());
    benchmark::DoNotOptimize(out->GetSize());
  }
  Rate(state);
}

}  // namespace

#define QUORVEL_SCALE(NAME, ...) \
  BENCHMARK_TEMPLATE(__VA_ARGS__)->Name(NAME)->Arg(10000)->Arg(40000)->Arg(160000)->Iterations(3)->Unit(benchmark::kMillisecond)
QUORVEL_SCALE("BM_DialogueLoad", BM_Load, TQuorvelDialogueSystem, DialogueFile);
QUORVEL_SCALE("BM_DialogueSave", BM_Save, TQuorvelDialogueSystem, DialogueFile);
QUORVEL_SCALE("BM_SkillsLoad", BM_Load, TQuorvelSkillSystem, SkillFile);
QUORVEL_SCALE("BM_SkillsSave", BM_Save, TQuorvelSkillSystem, SkillFile);

BENCHMARK_MAIN();
