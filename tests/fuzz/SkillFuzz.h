#pragma once
// What the skill targets share.
#include "framework/rtl/Object.h"
#include "lib/game/SkillSystem.h"

namespace quorvel::fuzz {

// A system whose worker is stopped, emptied for each use: what it loads stays pending exactly
// as read. One for the whole run, since a thread started and joined per step would cost more
// than the step; never freed, since at exit the framework's statics it needs go first.
inline TQuorvelSkillSystem* StillSkillSystem() {
  static TQuorvelSkillSystem* const system = [] {
    TQuorvelSkillSystem* made = New<TQuorvelSkillSystem>(nullptr);
    made->Leveling()->Terminate();
    made->Leveling()->WaitFor();
    return made;
  }();
  system->Groups()->Clear();
  system->Leveling()->ClearProcesses();
  return system;
}

}  // namespace quorvel::fuzz
