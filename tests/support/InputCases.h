#pragma once
// Input through the window system's queue, in cases a program's run checks one after another:
// each case gives its input, then, once every handler it expects ran and a little more time
// passed, compares how often each handler ran with what it expects (no handler outside its
// lists may run). Handlers write "<sender>.<event>" into the list the steps are given.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/classes/Component.h"
#include "framework/gui/Form.h"
#include "framework/math/Point.h"
#include "framework/rtl/Stopwatch.h"
#include "tests/support/FormScript.h"

namespace quorvel::testkit {

// The list a form's handlers write into, one per test program: its runs are processes of their own.
inline std::vector<std::string>& Seen() {
  static std::vector<std::string> seen;
  return seen;
}

// The sender's name as the list writes it.
inline std::string NameOf(TObject* ASender) {
  auto* component = dynamic_cast<TComponent*>(ASender);
  return component ? component->GetName() : "?";
}

inline void PushInput(SDL_Event AEvent) { EXPECT_EQ(SDL_PushEvent(&AEvent), 1) << SDL_GetError(); }

// The left button down or up at a point of the form; AClicks 2 for a double click's second.
inline void PushButton(TForm* AForm, bool ADown, const TPointF& P, int AClicks) {
  SDL_Event e{};
  e.type = ADown ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = AForm->GetWindow()->WindowID();
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = ADown ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = uint8_t(AClicks);
  e.button.x = int(std::lround(P.X));
  e.button.y = int(std::lround(P.Y));
  PushInput(e);
}

// The mouse moves to a point of the form, with the left button held or not.
inline void PushMotion(TForm* AForm, const TPointF& P, bool AHeld) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = AForm->GetWindow()->WindowID();
  e.motion.state = AHeld ? SDL_BUTTON_LMASK : 0;
  e.motion.x = int(std::lround(P.X));
  e.motion.y = int(std::lround(P.Y));
  PushInput(e);
}

// One input and the handlers it runs: how often each runs; handlers in AtLeastOnce run once or
// more (moves and drag-overs follow the dispatch) and are not counted.
struct TInputCase {
  const char* What;
  std::function<void()> Give;
  std::map<std::string, int> Runs;
  std::vector<std::string> AtLeastOnce = {};
};

// The steps of the cases, after AReady holds (the first frames drawn, say).
inline std::vector<TStepsUntil::TStep> InputSteps(std::function<bool()> AReady, std::vector<std::string>& ASeen,
                                                  const std::vector<TInputCase>& ACases) {
  std::vector<TStepsUntil::TStep> steps;
  steps.push_back({std::move(AReady), nullptr});
  auto mark = std::make_shared<size_t>(0);
  auto watch = std::make_shared<TStopwatch>(TStopwatch::StartNew());
  std::vector<std::string>* seen = &ASeen;
  for (const TInputCase& c : ACases) {
    steps.push_back({nullptr, [c, mark, watch, seen] {
                       *mark = seen->size();
                       *watch = TStopwatch::StartNew();
                       c.Give();
                     }});
    steps.push_back({[c, mark, watch, seen] {
                       std::map<std::string, int> counts;
                       for (size_t i = *mark; i < seen->size(); ++i) ++counts[(*seen)[i]];
                       const bool all = std::all_of(c.Runs.begin(), c.Runs.end(),
                                                    [&](const auto& r) { return counts[r.first] >= r.second; });
                       return (all && watch->GetElapsedMilliseconds() > 300) || watch->GetElapsedMilliseconds() > 4000;
                     },
                     [c, mark, seen] {
                       std::map<std::string, int> counts;
                       std::string text;
                       for (size_t i = *mark; i < seen->size(); ++i) {
                         ++counts[(*seen)[i]];
                         text += (*seen)[i] + " ";
                       }
                       for (const std::string& e : c.AtLeastOnce) {
                         EXPECT_GE(counts[e], 1) << c.What << ": " << e << " did not run; seen: " << text;
                         counts.erase(e);
                       }
                       for (const auto& [event, runs] : counts)
                         EXPECT_EQ(runs, c.Runs.count(event) ? c.Runs.at(event) : 0)
                             << c.What << ": " << event << "; seen: " << text;
                       for (const auto& [event, runs] : c.Runs)
                         EXPECT_EQ(counts.count(event) ? counts.at(event) : 0, runs)
                             << c.What << ": " << event << "; seen: " << text;
                     }});
  }
  return steps;
}

}  // namespace quorvel::testkit
