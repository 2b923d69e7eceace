/*
 * Routes ShowMessage and TOpenDialog::Execute through handlers that a program installs, each held
 * in a function-local static slot guarded by one shared mutex. Each caller copies its handler
 * under the lock and calls the copy after releasing it, so a handler can install another one
 * without deadlocking on the non-recursive mutex. Without a message handler, the text goes to an
 * SDL message box, or to the debug log when headless or when the box fails. The open dialog then
 * filters whatever files its chooser picked against its options.
 */
#include "framework/gui/Dialogs.h"

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <filesystem>

#include "framework/platform/Platform.h"
#include "framework/rtl/Log.h"
#include "framework/classes/Filer.h"
#include "framework/rtl/Units.h"
#include "framework/rtl/Watched.h"

namespace quorvel {

namespace {

std::mutex& HandlerMutex() {
  static std::mutex mutex;
  return mutex;
}

TShowMessageHandler& Handler() {
  static TShowMessageHandler handler;
  return handler;
}

TOpenDialogHandler& OpenHandler() {
  static TOpenDialogHandler handler;
  return handler;
}

void InitDialogsUnit() {
  RegisterSetPropertyType<TOpenOption>();
  RegisterClasses({TOpenDialog::StaticClass()});
}
void FinDialogsUnit() { UnRegisterClasses({TOpenDialog::StaticClass()}); }
const TUnitRegistration DialogsUnit{{"Fw.Dialogs", {}, &InitDialogsUnit, &FinDialogsUnit}};

}  // namespace

// Headless also covers a platform layer that is not initialized yet and SDL reporting no current
// video driver.
bool IsHeadless() {
  // A CI run may have a display (xvfb-run) but nobody to close a message box.
  if (!PlatformInitialized() || std::getenv("CI") != nullptr) return true;
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver == nullptr || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
}

// The previous handler is returned so that a test can put it back when it is done.
TShowMessageHandler SetShowMessageHandler(TShowMessageHandler Handler_) {
  std::lock_guard lock(HandlerMutex());
  TShowMessageHandler previous = std::move(Handler());
  Handler() = std::move(Handler_);
  return previous;
}

void ShowMessage(const std::string& Msg) {
  TShowMessageHandler handler;
  {
    std::lock_guard lock(HandlerMutex());
    handler = Handler();
  }
  if (handler) {
    handler(Msg);
    return;
  }
  // A nonzero result from SDL_ShowSimpleMessageBox means the box could not be shown, so the text
  // is logged rather than lost.
  if (IsHeadless() || SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, "", Msg.c_str(), nullptr) != 0)
    Log::d("ShowMessage: " + Msg);
}

TOpenDialogHandler SetOpenDialogHandler(TOpenDialogHandler Handler_) {
  std::lock_guard lock(HandlerMutex());
  TOpenDialogHandler previous = std::move(OpenHandler());
  OpenHandler() = std::move(Handler_);
  return previous;
}

FW_CLASS_IMPL(TOpenDialog, "Fw.Dialogs")
void TOpenDialog::Register(ClassBuilder<TOpenDialog>& b) {
  b.Prop("Title", &Self::GetTitle, &Self::SetTitle)
      .Prop("DefaultExt", &Self::GetDefaultExt, &Self::SetDefaultExt)
      .Prop("Filter", &Self::GetFilter, &Self::SetFilter)
      .Prop("InitialDir", &Self::GetInitialDir, &Self::SetInitialDir)
      .Prop("FileName", &Self::GetFileName, &Self::SetFileName)
      .Prop("Options", &Self::GetOptions, &Self::SetOptions);
}

TOpenDialog::TOpenDialog(TComponent* AOwner) : TComponent(AOwner) {}

bool TOpenDialog::Execute() {
  TOpenDialogHandler handler;
  {
    std::lock_guard lock(HandlerMutex());
    handler = OpenHandler();
  }
  // Cleared before the chooser runs, so files left from an earlier Execute never leak into this
  // one's result, even when no chooser is installed.
  FFiles.clear();
  if (!handler) {
    Log::d("TOpenDialog: no file chooser installed; \"" + FTitle + "\" answers no file");
    return false;
  }
  // The chooser is the program's (a window whose loop runs its handlers): this dialog may go.
  const TWatched<TOpenDialog> self(this);
  const bool chosen = handler(*this);
  // self turns false if the chooser freed the dialog; after that no member is read or written.
  if (!self) return false;
  if (!chosen) {
    FFiles.clear();
    return false;
  }
  // A chooser that set only FileName counts as choosing that one file.
  if (FFiles.empty() && !FFileName.empty()) FFiles.push_back(FFileName);
  // The error_code overloads never throw: a failed query answers false and the file drops out.
  // Empty names drop out whatever the options are.
  std::erase_if(FFiles, [this](const std::string& f) {
    std::error_code ec;
    const std::filesystem::path path(f);
    if (FOptions.Contains(ofFileMustExist) && !std::filesystem::is_regular_file(path, ec)) return true;
    if (FOptions.Contains(ofPathMustExist) && path.has_parent_path() &&
        !std::filesystem::is_directory(path.parent_path(), ec))
      return true;
    return f.empty();
  });
  // For example, three picks without ofAllowMultiSelect leave only the first.
  if (!FOptions.Contains(ofAllowMultiSelect) && FFiles.size() > 1) FFiles.resize(1);
  FFileName = FFiles.empty() ? std::string() : FFiles.front();
  return !FFiles.empty();
}

}  // namespace quorvel
