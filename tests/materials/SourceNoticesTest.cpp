// A material source hears what concerns it (a listener of its changes or a behaviour going)
// through its links, not every component coming or going in its form: in a form of thousands
// of sources, each new component would otherwise tell every source.
#include <gtest/gtest.h>

#include <vector>

#include "framework/classes/Component.h"
#include "framework/rtl/Object.h"
#include "lib/materials/MaterialBlinn.h"

namespace quorvel {
namespace source_notices_test {

// Counts what it is told.
class THearingSource : public TQuorvelBlinnMaterialSource {
  FW_CLASS(THearingSource, TQuorvelBlinnMaterialSource)

public:
  using TQuorvelBlinnMaterialSource::TQuorvelBlinnMaterialSource;
  void Notification(TComponent* AComponent, TOperation Operation) override {
    ++Told;
    TQuorvelBlinnMaterialSource::Notification(AComponent, Operation);
  }
  int Told = 0;
};
FW_CLASS_IMPL(THearingSource, "Tests.Materials")
FW_CLASS_NO_MEMBERS(THearingSource)

TEST(SourceNotices, AComponentComingOrGoingInTheFormTellsOnlyTheSourcesLinkedToIt) {
  TOwned<TComponent> form(New<TComponent>(nullptr));
  std::vector<THearingSource*> sources;
  for (int i = 0; i < 3; ++i) sources.push_back(New<THearingSource>(form.get()));
  for (THearingSource* source : sources) source->Told = 0;

  // Strangers come and go.
  std::vector<TComponent*> strangers;
  for (int i = 0; i < 4; ++i) strangers.push_back(New<TComponent>(form.get()));
  Free(strangers[1]);
  for (THearingSource* source : sources) EXPECT_EQ(source->Told, 0);

  // A listener of the first source's changes goes: that source, and only it, hears of it and
  // no longer calls it.
  int calls = 0;
  TComponent* listener = strangers[2];
  sources[0]->AddChangeNotifier([&](TMaterialSource*) { ++calls; }, listener);
  sources[0]->DoChange();
  EXPECT_EQ(calls, 1);
  Free(listener);
  EXPECT_GT(sources[0]->Told, 0);
  EXPECT_EQ(sources[1]->Told, 0);
  sources[0]->DoChange();
  EXPECT_EQ(calls, 1) << "the freed listener is not called";
}

}  // namespace source_notices_test
}  // namespace quorvel
