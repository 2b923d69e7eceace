// Keys as a user gives them to a running program: key events go through the window system's
// queue while Application->Run() serves them. The focused control (the one last pressed) gets
// them first, then the form unless the control's handler took them; a press on the form's
// own area, or the focused control's end, hands them back to the form alone. The child test
// runs in a process of its own with a watchdog.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/gui/Application.h"
#include "framework/gui/Form.h"
#include "framework/gui/StdCtrls.h"
#include "framework/platform/Windows.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Stopwatch.h"
#include "tests/support/ChildRun.h"
#include "tests/support/FormScript.h"

namespace quorvel {
namespace {

using testkit::TStepsUntil;

// Each row checks both translations of one key: VirtualKeyFromSdl gives the code a handler sees in
// Key, and KeyCharFromSdl, given the modifier bits, gives the character in KeyChar, 0 when the key
// types nothing. On a letter, Shift and Caps Lock cancel each other, and Ctrl stops the character.
// A VirtualKey of 0 means the key has no code here; the comma still types ','.
TEST(FormKeys, SdlKeysMapToVirtualKeysAndTheCharactersTheyType) {
  struct TRow {
    const char* What;
    SDL_Keycode Key;
    uint16_t Mod;
    int VirtualKey;
    char32_t Typed;
  };
  // F12 is checked as VK_F1 + 11 and the keypad's 9 as VK_NUMPAD0 + 9, so these rows also require
  // those codes to run in an unbroken sequence.
  const TRow rows[] = {
      {"a letter", SDLK_q, KMOD_NONE, 'Q', U'q'},
      {"a letter with Shift", SDLK_q, KMOD_LSHIFT, 'Q', U'Q'},
      {"a letter with Caps Lock", SDLK_q, KMOD_CAPS, 'Q', U'Q'},
      {"a letter with Shift and Caps Lock", SDLK_q, KMOD_RSHIFT | KMOD_CAPS, 'Q', U'q'},
      {"a letter with Ctrl types nothing", SDLK_q, KMOD_LCTRL, 'Q', 0},
      {"a digit", SDLK_7, KMOD_NONE, '7', U'7'},
      {"the space bar", SDLK_SPACE, KMOD_NONE, VK_SPACE, U' '},
      {"a sign", SDLK_COMMA, KMOD_NONE, 0, U','},
      {"return", SDLK_RETURN, KMOD_NONE, VK_RETURN, 0},
      {"the keypad's enter", SDLK_KP_ENTER, KMOD_NONE, VK_RETURN, 0},
      {"escape", SDLK_ESCAPE, KMOD_NONE, VK_ESCAPE, 0},
      {"an arrow", SDLK_LEFT, KMOD_NONE, VK_LEFT, 0},
      {"F12", SDLK_F12, KMOD_NONE, VK_F1 + 11, 0},
      {"the keypad's 0", SDLK_KP_0, KMOD_NONE, VK_NUMPAD0, 0},
      {"the keypad's 9", SDLK_KP_9, KMOD_NONE, VK_NUMPAD0 + 9, 0},
      {"right Shift", SDLK_RSHIFT, KMOD_NONE, VK_SHIFT, 0},
      {"a key without a code here", SDLK_MUTE, KMOD_NONE, 0, 0},
  };
  for (const TRow& r : rows) {
    EXPECT_EQ(VirtualKeyFromSdl(r.Key), r.VirtualKey) << r.What;
    // Both sides are compared as plain 32-bit numbers, so a mismatch is reported as two integers.
    EXPECT_EQ(uint32_t(KeyCharFromSdl(r.Key, r.Mod)), uint32_t(r.Typed)) << r.What;
  }
}

// The DISABLED_ prefix keeps gtest from running this in an ordinary pass; the last test of the
// file starts it alone in a process of its own.
TEST(FormKeysChild, DISABLED_KeysReachTheFocusedControlAndTheForm) {
  Log::SetQuiet(true);
  Application->Initialize();
  TForm* form = nullptr;
  Application->CreateForm(form);
  form->SetName("Form1");
  form->SetClientWidth(240);
  form->SetClientHeight(160);
  // The three buttons stand at y 10, 50 and 90, each 24 high and 80 wide, so the point (200, 140)
  // clicked later lies on none of them but inside the 240 by 160 client area.
  auto* passes = New<TButton>(form);
  passes->SetName("Passes");
  passes->SetParent(form);
  passes->SetBounds(10, 10, 80, 24);
  auto* takes = New<TButton>(form);
  takes->SetName("Takes");
  takes->SetParent(form);
  takes->SetBounds(10, 50, 80, 24);
  auto* freed = New<TButton>(form);
  freed->SetName("Freed");
  freed->SetParent(form);
  freed->SetBounds(10, 90, 80, 24);

  std::vector<std::string> seen;
  // watch puts recording handlers on a control: each entry holds the name, the event, and Key and
  // KeyChar as numbers, plus " shift" on a press with Shift held. The name is copied into the
  // handlers when they are installed.
  auto watch = [&seen](TControl* AControl) {
    const std::string n = AControl->GetName();
    AControl->OnKeyDown = [&seen, n](TObject*, uint16_t& Key, char32_t& KeyChar, TShiftState Shift) {
      seen.push_back(n + ".OnKeyDown " + std::to_string(Key) + " " + std::to_string(uint32_t(KeyChar)) +
                     (Shift.Contains(ssShift) ? " shift" : ""));
    };
    AControl->OnKeyUp = [&seen, n](TObject*, uint16_t& Key, char32_t& KeyChar, TShiftState) {
      seen.push_back(n + ".OnKeyUp " + std::to_string(Key) + " " + std::to_string(uint32_t(KeyChar)));
    };
  };
  watch(form);
  watch(passes);
  watch(takes);
  watch(freed);
  // Takes the press, leaves the release.
  takes->OnKeyDown = [&seen](TObject*, uint16_t& Key, char32_t& KeyChar, TShiftState) {
    // This handler replaces the one watch installed, and Takes keeps watch's OnKeyUp. Zeroing Key
    // and KeyChar is what keeps the press from the form: the expected list for its case has no
    // Form1.OnKeyDown, and both releases report KeyChar 0.
    seen.push_back("Takes.OnKeyDown " + std::to_string(Key));
    Key = 0;
    KeyChar = 0;
  };
  // Frees its button as the key goes down.
  freed->OnKeyDown = [&seen, &freed](TObject*, uint16_t&, char32_t&, TShiftState) {
    // freed is captured by reference and set to nullptr as it is freed, so the test keeps no
    // pointer to the destroyed button.
    seen.push_back("Freed.OnKeyDown");
    Free(std::exchange(freed, nullptr));
  };

  struct TCase {
    const char* What;
    std::function<void()> Give;
    std::vector<std::string> Expected;
  };
  // The cases run one after another on the same form, so the focus one case leaves is where the
  // next begins. Each Expected is the whole list of entries that case adds to seen, in order.
  const std::vector<TCase> cases = {
      {"no control has the focus yet", [&] { testkit::PressKey(form, SDLK_b); },
       {"Form1.OnKeyDown 66 98", "Form1.OnKeyUp 66 98"}},
      {"a sign, which has no virtual-key code here, goes down and up", [&] { testkit::PressKey(form, SDLK_COMMA); },
       {"Form1.OnKeyDown 0 44", "Form1.OnKeyUp 0 44"}},
      {"a click gives a button the focus",
       [&] {
         testkit::ClickOn(passes);
         testkit::PressKey(form, SDLK_b, KMOD_LSHIFT);
       },
       {"Passes.OnKeyDown 66 66 shift", "Form1.OnKeyDown 66 66 shift", "Passes.OnKeyUp 66 66", "Form1.OnKeyUp 66 66"}},
      {"a button whose handler takes the press",
       [&] {
         testkit::ClickOn(takes);
         testkit::PressKey(form, SDLK_RETURN);
       },
       {"Takes.OnKeyDown 13", "Takes.OnKeyUp 13 0", "Form1.OnKeyUp 13 0"}},
      {"a click on the form's own area takes the focus back to the form",
       [&] {
         testkit::ClickAt(form, {200, 140});
         testkit::PressKey(form, SDLK_b);
       },
       {"Form1.OnKeyDown 66 98", "Form1.OnKeyUp 66 98"}},
      {"the focused button frees itself on the press: the press goes on to the form, the release and the next key "
       "go to the form alone",
       [&] {
         testkit::ClickOn(freed);
         testkit::PressKey(form, SDLK_b);
         testkit::PressKey(form, SDLK_b);
       },
       {"Freed.OnKeyDown", "Form1.OnKeyDown 66 98", "Form1.OnKeyUp 66 98", "Form1.OnKeyDown 66 98",
        "Form1.OnKeyUp 66 98"}},
  };
  // The first step has no action: it waits until the form is visible before any key is given.
  std::vector<TStepsUntil::TStep> steps;
  steps.push_back({[&] { return form->GetVisible(); }, nullptr});
  // mark and since are shared, so each case's action step and check step work on the same entry
  // count and the same clock.
  auto mark = std::make_shared<size_t>(0);
  auto since = std::make_shared<TStopwatch>(TStopwatch::StartNew());
  for (const TCase& c : cases) {
    steps.push_back({nullptr, [&seen, c, mark, since] {
                       *mark = seen.size();
                       *since = TStopwatch::StartNew();
                       c.Give();
                     }});
    steps.push_back({[&seen, c, mark, since] {
                       // The check waits for at least the expected number of new entries and then
                       // until 200 ms have passed since the keys were given, so late extra events
                       // still count against the case. After 3000 ms it compares whatever has
                       // arrived.
                       return (seen.size() - *mark >= c.Expected.size() && since->GetElapsedMilliseconds() > 200) ||
                              since->GetElapsedMilliseconds() > 3000;
                     },
                     [&seen, c, mark] {
                       // The comparison runs from the mark to the end of seen, so an entry beyond
                       // the expected ones fails the case.
                       EXPECT_EQ(std::vector<std::string>(seen.begin() + long(*mark), seen.end()), c.Expected)
                           << c.What;
                     }});
  }
  form->Show();
  TStepsUntil run(std::move(steps));
  // The steps advance only while Run serves events, and run.Done() afterwards fails the test if
  // Run returned before every step was reached.
  Application->Run();
  EXPECT_TRUE(run.Done());
  TApplication::Finalize();
}

TEST(FormKeys, KeysReachTheFocusedControlAndTheForm) {
  // The child test runs as a separate program, with 60 passed as the bound on that run.
  testkit::ExpectRunsAsAProgram("FormKeysChild.DISABLED_KeysReachTheFocusedControlAndTheForm", 60);
}

}  // namespace
}  // namespace quorvel
