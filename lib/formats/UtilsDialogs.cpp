/*
 * Builds the modal progress window and the load-options dialog in code, and registers both classes
 * with the unit. TProgressForm::Open keeps a job on its own stack and points the window at it.
 * DoShow starts a pool task that sleeps JobDelayMs and then queues the job to the main thread,
 * where TJob::Run calls the procedure and sets the modal result. Open waits for the task and for
 * the queued job before it returns, and the window's BeforeDestruction clears the job's pointer
 * back to it. TLoadOptionsForm::Execute fills the dialog with LoadFrom, and its OnClose writes the
 * controls back with StoreTo, both into the unit-wide options and into Execute's copy.
 */
#include "lib/formats/UtilsDialogs.h"

#include <memory>

#include "framework/gui/Application.h"
#include "framework/gui/Dialogs.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Task.h"
#include "framework/rtl/Thread.h"
#include "framework/rtl/Units.h"
#include "framework/rtl/Watched.h"

namespace quorvel {

namespace {

// The options the dialog edits; written when the dialog closes.
std::unique_ptr<TQuorvelLoadOptions>& EditedOptions() {
  // Made on first call, so it exists whenever the unit's init or finalisation runs.
  // FinUtilsDialogsUnit empties it.
  static std::unique_ptr<TQuorvelLoadOptions> options;
  return options;
}

void InitUtilsDialogsUnit() { RegisterClasses({TProgressForm::StaticClass(), TLoadOptionsForm::StaticClass()}); }
void FinUtilsDialogsUnit() {
  EditedOptions().reset();
  UnRegisterClasses({TProgressForm::StaticClass(), TLoadOptionsForm::StaticClass()});
}
// The unit lists the list box unit and the log unit as its dependencies. Its init registers the
// two form classes; its finalisation drops the edited options and then unregisters those classes.
const TUnitRegistration UtilsDialogsUnit{{"Quorvel.Utils.Dialogs", {"Fw.ListBox", "Quorvel.Utils.Dialogs.Log"}, &InitUtilsDialogsUnit, &FinUtilsDialogsUnit}};

// Parallel to kTextureSizes, index for index. For example, item 3 "512 x 512 px" stores 512, and
// item 0 "Unlimited" stores 0.
const char* const kTextureItems[] = {"Unlimited",      "128 x 128 px",   "256 x 256 px",  "512 x 512 px",
                                     "1024 x 1024 px", "2048 x 2048 px", "4096 x 4096 px"};
const int32_t kTextureSizes[] = {0, 128, 256, 512, 1024, 2048, 4096};
// The item index maps to flags in LoadFrom and StoreTo: 0 sets no flag, 1 sets AllAttributes, 2
// sets VertexPosition.
const char* const kCachingItems[] = {"No Caching", "All Attributes", "VertexPosition Only"};

template <class T>
T* Make(TComponent* AOwner, TControl* AParent, const char* AName, TAlignLayout AAlign, float AHeight) {
  // Every control is owned by AOwner, so it is freed with the form. It sits in AParent with Gap
  // margins on every side.
  T* control = New<T>(AOwner);
  control->SetName(AName);
  control->GetMargins()->SetAll(TLoadOptionsForm::Gap);
  control->SetHeight(AHeight);
  control->SetParent(AParent);
  control->SetAlign(AAlign);
  return control;
}

}  // namespace

// ---- TProgressForm -------------------------------------------------------------------------

FW_CLASS_NO_MEMBERS(TProgressForm)
FW_CLASS_IMPL(TProgressForm, "Quorvel.Utils.Dialogs")

TProgressForm::TProgressForm(TComponent* AOwner) : TForm(AOwner) {
  SetBorderStyle(TFmxFormBorderStyle::Single);
  SetBorderIcons({});
  SetClientWidth(DefaultWidth);
  SetClientHeight(DefaultHeight);
  SetFormPosition(TFormPosition::ScreenCenter);
  FLabel = New<TLabel>(this);
  FLabel->SetName("Label");
  FLabel->SetParent(this);
  FLabel->SetAlign(TAlignLayout::Client);
  FLabel->SetTextAlign(TTextAlign::Center);
  FLabel->SetVertTextAlign(TTextAlign::Center);
  // Closing only hides the window; Open frees it itself, in finish.
  OnClose = [](TObject*, TCloseAction& Action) { Action = caHide; };
}

void TProgressForm::Open(const std::string& AText, TProgressProc AProc) {
  // Windows live on the main thread: a worker's load waits there.
  if (!IsMainThread()) {
    // Synchronize blocks this thread until the main thread has run the call, so capturing AText
    // and AProc by reference stays valid.
    TThread::Synchronize(nullptr, [&] { Open(AText, std::move(AProc)); });
    return;
  }
  TJob job;
  job.Proc = std::move(AProc);
  auto* form = New<TProgressForm>(nullptr);
  job.Form = form;
  form->FJob = &job;
  form->SetCaption(AText);
  form->FLabel->SetText(AText);
  // Unhooks the window from the job first, so its BeforeDestruction leaves the job alone. If a
  // handler already freed the window, job.Form is null and nothing is freed twice.
  const auto finish = [&] {
    if (job.Form) {
      job.Form->FJob = nullptr;
      Free(job.Form);
    }
  };
  // The delay's task queues the job for the main thread once it passed (a task cancelled
  // before raises here): the job has run when this returns.
  const auto awaitJob = [&] {
    // The task ends once it has queued the job. The job then needs the main thread, which is this
    // one, so the queue is served here until Done is set.
    job.Task->Wait();
    WaitServingMainQueue([&] { return job.Done; });
  };
  try {
    // Returns when Run sets a modal result, or when the window is closed earlier.
    form->ShowModal();
  } catch (...) {
    // The job refers to this frame: it must be done before Open leaves.
    if (job.Task) {
      try {
        awaitJob();
      } catch (...) {
      }
    }
    finish();
    throw;
  }
  try {
    // There are three cases. If a task was started, its job is awaited. If there is no task and
    // the window is gone, the job runs here without a window. If there is no task and the window
    // is still alive, nothing runs.
    if (job.Task) {
      awaitJob();
      // What the job let pass.
      if (job.Error) std::rethrow_exception(job.Error);
    } else if (!job.Form) {
      job.Run();  // freed before it showed: the job was still asked for
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TProgressForm::BeforeDestruction() {
  // Tells Open and Run that the window is gone, so neither touches the freed form.
  if (FJob) FJob->Form = nullptr;
  FJob = nullptr;
  TForm::BeforeDestruction();
}

void TProgressForm::DoShow() {
  TForm::DoShow();
  // Starts at most one task per job, so showing the window again does not run the job twice.
  if (!FJob || FJob->Task) return;
  TJob* job = FJob;
  // Queued, not synchronized: the pool's worker is not held while the job runs, which may open
  // further progress windows whose delays need workers of their own.
  job->Task = TTask::Run([job] {
    TThread::Sleep(JobDelayMs);
    TThread::Queue(nullptr, [job] {
      try {
        job->Run();
      } catch (...) {
        // The error is kept for Open to rethrow on the caller's side. Done is still set below, so
        // awaitJob's wait ends either way.
        job->Error = std::current_exception();
      }
      job->Done = true;
    });
  });
}

void TProgressForm::TJob::Run() {
  try {
    // The Exception kind is reported and then falls through to "Done" and mrOk. Any other
    // exception aborts the modal loop and leaves through DoShow's handler into job->Error.
    if (Proc) Proc(Form);
  } catch (const Exception& e) {
    Log::d("<ERROR> " + e.Message());
    ShowMessage("<ERROR> " + e.Message());
  } catch (...) {
    if (Form) Form->SetModalResult(mrAbort);
    throw;
  }
  if (!Form) return;  // a handler the job ran freed the window
  Form->FLabel->SetText("Done");
  Form->SetModalResult(mrOk);
}

// ---- TLoadOptionsForm ----------------------------------------------------------------------

FW_CLASS_NO_MEMBERS(TLoadOptionsForm)
FW_CLASS_IMPL(TLoadOptionsForm, "Quorvel.Utils.Dialogs")

TLoadOptionsForm::TLoadOptionsForm(TComponent* AOwner) : TForm(AOwner) {
  SetCaption("Load Options ...");
  SetBorderStyle(TFmxFormBorderStyle::Single);
  SetBorderIcons({});
  SetClientWidth(DefaultWidth);
  SetClientHeight(DefaultHeight);
  SetFormPosition(TFormPosition::ScreenCenter);

  FFileGroup = Make<TGroupBox>(this, this, "FileGroup", TAlignLayout::Top, 80);
  FFileGroup->SetText("File");
  FFilename = Make<TEdit>(this, FFileGroup, "Filename", TAlignLayout::Top, ControlHeight);
  FFilename->SetReadOnly(true);

  FTexGroup = Make<TGroupBox>(this, this, "TexGroup", TAlignLayout::Top, 80);
  FTexGroup->SetText("Textures");
  FTextureLimits = Make<TComboBox>(this, FTexGroup, "TextureLimits", TAlignLayout::Top, ControlHeight);
  for (const char* item : kTextureItems) FTextureLimits->GetItems()->Add(item);

  FImportGroup = Make<TGroupBox>(this, this, "ImportGroup", TAlignLayout::Top, 128);
  FImportGroup->SetText("Import");
  FImportLights = Make<TCheckBox>(this, FImportGroup, "ImportLights", TAlignLayout::Top, ControlHeight);
  FImportLights->SetText("Import Lights");
  FImportCameras = Make<TCheckBox>(this, FImportGroup, "ImportCameras", TAlignLayout::Top, ControlHeight);
  FImportCameras->SetText("Import Cameras");

  FAnimGroup = Make<TGroupBox>(this, this, "AnimGroup", TAlignLayout::Top, 420);
  FAnimGroup->SetText("Animations");
  FImportAnims = Make<TCheckBox>(this, FAnimGroup, "ImportAnims", TAlignLayout::Top, ControlHeight);
  FImportAnims->SetText("Import Animations");
  FCaching = Make<TComboBox>(this, FAnimGroup, "Caching", TAlignLayout::Top, ControlHeight);
  for (const char* item : kCachingItems) FCaching->GetItems()->Add(item);
  FCompressedCache = Make<TCheckBox>(this, FAnimGroup, "CompressedCache", TAlignLayout::Top, ControlHeight);
  FCompressedCache->SetText("Compressed Cache");
  FAnimSubGroup = Make<TGroupBox>(this, FAnimGroup, "AnimSubGroup", TAlignLayout::Bottom, 256);
  FAnimSubGroup->SetText("Additional Animations");
  FRemAnimBtn = Make<TButton>(this, FAnimSubGroup, "RemAnimBtn", TAlignLayout::Bottom, ControlHeight);
  FRemAnimBtn->SetText("Remove Animation");
  FRemAnimBtn->OnClick = [this](TObject*) { RemoveAnimation(); };
  FAddAnimBtn = Make<TButton>(this, FAnimSubGroup, "AddAnimBtn", TAlignLayout::Bottom, ControlHeight);
  FAddAnimBtn->SetText("Add Animation");
  FAddAnimBtn->OnClick = [this](TObject*) { AddAnimation(); };
  FAnimationList = Make<TListBox>(this, FAnimSubGroup, "AnimationList", TAlignLayout::Client, ControlHeight);

  FOKButton = Make<TButton>(this, this, "OKButton", TAlignLayout::Bottom, ControlHeight);
  FOKButton->SetText("OK");
  // Clicking OK sets the form's modal result, which ends ShowModal and runs OnClose below.
  FOKButton->SetModalResult(mrOk);

  // However the window closes, the controls are the answer.
  OnClose = [this](TObject*, TCloseAction& Action) {
    // A nested Execute or the unit's finalisation may have reset or replaced the unit-wide
    // options, so they are made again if needed. caFree lets the window free itself, which is why
    // Execute watches it.
    if (!EditedOptions()) EditedOptions() = std::make_unique<TQuorvelLoadOptions>();
    StoreTo(*EditedOptions());
    if (FEdited) StoreTo(*FEdited);
    SetModalResult(mrOk);
    Action = caFree;
  };
}

void TLoadOptionsForm::LoadFrom(const TQuorvelLoadOptions& AOpts) {
  FFilename->SetText(AOpts.FileInfo.PathOrUID);
  // The limits in the options are not shown: the first item whatever they hold.
  FTextureLimits->SetItemIndex(0);
  FImportLights->SetIsChecked(AOpts.ImportLights);
  FImportCameras->SetIsChecked(AOpts.ImportCameras);
  FImportAnims->SetIsChecked(AOpts.ImportAnimations);
  // When both flags are set, AllAttributes wins and the combo shows item 1.
  if (AOpts.Caching.Contains(TAnimationCachingFlag::AllAttributes))
    FCaching->SetItemIndex(1);
  else if (AOpts.Caching.Contains(TAnimationCachingFlag::VertexPosition))
    FCaching->SetItemIndex(2);
  else
    FCaching->SetItemIndex(0);
  FCompressedCache->SetIsChecked(AOpts.Caching.Contains(TAnimationCachingFlag::Compressed));
  FAnimationList->GetItems()->Clear();
  FAnimationList->SetItemIndex(-1);
}

void TLoadOptionsForm::StoreTo(TQuorvelLoadOptions& AOpts) const {
  const int32_t limit = FTextureLimits->GetItemIndex();
  // With no selection (-1) the size is 0, as for "Unlimited". Item 4 stores TPoint(1024, 1024).
  const int32_t size = limit >= 0 ? kTextureSizes[limit] : 0;
  AOpts.TextureLimits = TPoint(size, size);
  AOpts.ImportLights = FImportLights->GetIsChecked();
  AOpts.ImportCameras = FImportCameras->GetIsChecked();
  AOpts.ImportAnimations = FImportAnims->GetIsChecked();
  TAnimationCachingFlags caching;
  if (FCaching->GetItemIndex() == 1) caching.Include(TAnimationCachingFlag::AllAttributes);
  if (FCaching->GetItemIndex() == 2) caching.Include(TAnimationCachingFlag::VertexPosition);
  if (FCompressedCache->GetIsChecked()) caching.Include(TAnimationCachingFlag::Compressed);
  AOpts.Caching = caching;
  // With animations off, AOpts keeps whatever list it held before.
  if (AOpts.ImportAnimations) AOpts.AdditionalAnimations = FAnimationList->GetItems()->ToStringArray();
}

void TLoadOptionsForm::AddAnimation() {
  TOwned<TOpenDialog> dialog(New<TOpenDialog>(nullptr));
  dialog->SetTitle("Select an animation file ...");
  dialog->SetDefaultExt(".dae");
  dialog->SetOptions({ofAllowMultiSelect, ofPathMustExist, ofFileMustExist});
  // The chooser is the program's (a window whose loop runs its handlers): this dialog may go.
  const TWatched<TLoadOptionsForm> self(this);
  // If a handler freed this dialog while the chooser ran, self is null and the freed list is not
  // touched.
  if (!dialog->Execute() || !self) return;
  for (const std::string& file : dialog->Files()) FAnimationList->GetItems()->Add(file);
  FAnimationList->Repaint();
}

void TLoadOptionsForm::RemoveAnimation() {
  const int32_t index = FAnimationList->GetItemIndex();
  // With no selection the index is -1 and nothing is deleted.
  if (index >= 0) FAnimationList->DeleteItem(index);
}

void TLoadOptionsForm::DoShow() {
  TForm::DoShow();
  GetApplication().ProcessMessages();
}

TQuorvelLoadOptions TLoadOptionsForm::Execute(const TQuorvelLoadOptions& AOpts) {
  if (!IsMainThread()) {
    TQuorvelLoadOptions result;
    TThread::Synchronize(nullptr, [&] { result = Execute(AOpts); });
    return result;
  }
  // Each call restarts the unit-wide options from AOpts.
  EditedOptions() = std::make_unique<TQuorvelLoadOptions>(AOpts);
  TQuorvelLoadOptions edited = AOpts;
  auto* form = New<TLoadOptionsForm>(nullptr);
  // OnClose frees the form with caFree, so it is freed here only while alive still sees it.
  const TWatched<TLoadOptionsForm> alive(form);
  form->FEdited = &edited;
  form->LoadFrom(AOpts);
  form->BringToFront();
  try {
    form->ShowModal();
  } catch (...) {
    if (alive) Free(form);
    throw;
  }
  if (alive) {
    form->FEdited = nullptr;
    Free(form);
  }
  // Holds what OnClose last wrote back. If the window never closed through OnClose, this is still
  // the copy of AOpts.
  return edited;
}

}  // namespace quorvel
