// Stateful libFuzzer target for asset packages driven through their public operations: packages
// added, removed, freed, cleared, renamed, assigned, re-initialised, closed, saved and loaded
// (from another package's bytes); groups added, removed, cleared, assigned and freed; assets
// added (empty, by id, imported from bytes), sub-groups added, removed and cleared; the manager
// itself freed (a new one takes over). The input also decides what each OnModifyBefore and
// OnModifyAfter handler does in turn, the event's item included: free it (asset, group or
// package), free the package, remove or clear other groups, reload the package, free the
// manager, or any other operation. After every step every package the manager lists is one
// the run knows, in the order they were made, each group names its package and collection,
// every asset held is alive (ASan reads each) with an id of its own in its group, and a
// package saved loads back into a fresh manager with every asset it holds, in its group.
// An input that starts with "file:" runs on package files instead (the first package reads
// one, in a folder of the run's own), with three more operations: a save under another name
// whose file then loads with every asset, an update session whose imports fail (a model of bad
// bytes) beside ones that succeed, and a reload of the package from its file.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "FuzzSupport.h"
#include "FuzzedDataProvider.h"
#include "framework/io/Stream.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Watched.h"
#include "lib/formats/assets/AssetsArchives.h"
#include "lib/formats/assets/AssetsManager.h"
#include "tests/support/StreamText.h"

using namespace quorvel;

namespace {
namespace package_ops {

void Fail(int ALine) {
  std::fprintf(stderr, "package_ops: the check in line %d failed\n", ALine);
  std::abort();
}
#define PACKAGE_OPS_CHECK(x) ((x) ? void() : Fail(__LINE__))

const char* const Names[] = {"a.txt", "b.json", "c.xml", "d.wav", "e.mp4", "f.pas", "g.prefab", "A.TXT"};
// The groups whose assets take any bytes.
const int32_t StreamGroups[] = {2, 3, 4, 7, 8};

struct TRun {
  explicit TRun(FuzzedDataProvider& AIn) : In(AIn) {}
  FuzzedDataProvider& In;
  std::string Folder;  // package files go here: empty when the run keeps packages in memory
  int LastOp = 19;
  TWatched<TQuorvelAssetsManager> Manager;
  // Every package seen, in the order it came: an input picks by that order, never by address.
  std::vector<TWatched<TQuorvelAssetsPackage>> Made;
  int Depth = 0;
  bool Acted = false;  // a handler changed something in this step

  TQuorvelAssetsPackage* PickPackage() {
    std::vector<TQuorvelAssetsPackage*> live;
    for (const auto& p : Made)
      if (p) live.push_back(p.get());
    if (live.empty()) return nullptr;
    return live[In.ConsumeIntegralInRange<size_t>(0, live.size() - 1)];
  }
  // A group of a package, now and then one of an asset's sub-groups.
  TQuorvelAssetsGroup* PickGroup(TQuorvelAssetsPackage* APackage) {
    if (!APackage || APackage->GroupCount() == 0) return nullptr;
    TQuorvelAssetsGroup* group = APackage->GetGroups()->Group(In.ConsumeIntegralInRange(0, APackage->GroupCount() - 1));
    if (In.ConsumeIntegralInRange(0, 3) == 0)
      if (TQuorvelAsset* asset = PickAsset(group); asset && asset->SubGroupCount() > 0)
        return asset->GetSubGroups()->Group(In.ConsumeIntegralInRange(0, asset->SubGroupCount() - 1));
    return group;
  }
  TQuorvelAsset* PickAsset(TQuorvelAssetsGroup* AGroup) {
    if (!AGroup || AGroup->Count() == 0) return nullptr;
    return AGroup->GetAsset(In.ConsumeIntegralInRange(0, AGroup->Count() - 1));
  }
  const TQuorvelAssetClass* PickKind() {
    const auto& kinds = TQuorvelAssetClass::Kinds();
    return kinds[In.ConsumeIntegralInRange<size_t>(0, kinds.size() - 1)];
  }
  std::string PickName() { return Names[In.ConsumeIntegralInRange<size_t>(0, std::size(Names) - 1)]; }

  void Listen(TQuorvelAssetsPackage* APackage) {
    APackage->OnModifyBefore = [this](TObject* ASender, TQuorvelPackageEvent AEvent, TObject* AItem) {
      React(ASender, AEvent, AItem);
    };
    APackage->OnModifyAfter = [this](TObject* ASender, TQuorvelPackageEvent AEvent, TObject* AItem) {
      React(ASender, AEvent, AItem);
    };
  }

  // Packages the manager lists that the run has not seen yet join in list order.
  void Adopt() {
    if (!Manager) return;
    for (int32_t i = 0; i < Manager->PackageCount(); ++i) {
      TQuorvelAssetsPackage* p = Manager->GetPackage(i);
      bool known = false;
      for (const auto& m : Made) known = known || m.get() == p;
      if (known) continue;
      Made.emplace_back(p);
      Listen(p);
    }
  }

  // The bytes of APackage saved (its archive made first, so that every asset is stored).
  static std::string Saved(TQuorvelAssetsPackage* APackage) {
    APackage->GetArchive();
    return testkit::SavedText(APackage);
  }

  // One operation; APackage and AItem, when given, are the sender and the item of the event
  // a handler was told of.
  void Operate(int AOp, TQuorvelAssetsPackage* APackage, TObject* AItem) {
    TQuorvelAssetsPackage* package = APackage && In.ConsumeBool() ? APackage : PickPackage();
    switch (AOp) {
      case 0:
        if (Manager) Manager->AddEmptyPackage(In.ConsumeBool() ? "p" : "q");
        break;
      case 1:
        if (Manager) Manager->RemovePackage(std::string(In.ConsumeBool() ? "p" : "q"));
        break;
      case 2:
        Free(package);
        break;
      case 3:
        if (package) package->AddGroup(PickKind());
        break;
      case 4:
        if (!package) break;
        if (In.ConsumeBool()) package->RemoveGroup(In.ConsumeIntegralInRange(-1, 11));
        else package->RemoveGroup(std::string(In.ConsumeBool() ? "MISC" : "AUDIO"));
        break;
      case 5:
        if (package) {
          // Drawn one by one: the order of a call's arguments differs between compilers.
          const int32_t index = In.ConsumeIntegralInRange(0, 10);
          const bool deleting = In.ConsumeBool();
          package->ClearGroup(index, deleting);
        }
        break;
      case 6:
        if (package) package->Clear(In.ConsumeBool());
        break;
      case 7:
        if (TQuorvelAssetsPackage* from = PickPackage(); package && from) package->Assign(from);
        break;
      case 8:
        if (package) package->SetDisplayName(In.ConsumeBool() ? "p" : "q");
        break;
      case 9:
        if (TQuorvelAssetsGroup* group = PickGroup(package)) {
          if (In.ConsumeBool()) {
            const std::string name = PickName();
            const bool strict = In.ConsumeBool();
            group->AddEmptyAsset(name, strict);
          } else {
            group->AddEmptyAsset(TGUID::NewGuid());
          }
        }
        break;
      case 10:
        if (package) {
          const std::string bytes = In.ConsumeBytesAsString(In.ConsumeIntegralInRange(0, 16));
          TBytesStream input(TBytes(bytes.begin(), bytes.end()));
          const int32_t group = StreamGroups[In.ConsumeIntegralInRange<size_t>(0, std::size(StreamGroups) - 1)];
          package->GetAssetFromStream(group, PickName(), &input);
        }
        break;
      case 11:
        if (TQuorvelAssetsGroup* group = PickGroup(package)) group->Clear(In.ConsumeBool());
        break;
      case 12: {
        TQuorvelAssetsGroup* into = PickGroup(package);
        TQuorvelAssetsGroup* from = PickGroup(PickPackage());
        if (into && from) into->Assign(from);
        break;
      }
      case 13:
        Free(PickGroup(package));
        break;
      case 14:
        if (TQuorvelAsset* asset = PickAsset(PickGroup(package))) {
          switch (In.ConsumeIntegralInRange(0, 2)) {
            case 0: asset->AddSubGroup(PickKind()); break;
            case 1: asset->RemoveSubGroup(In.ConsumeIntegralInRange(0, 3)); break;
            case 2: asset->ClearSubGroup(In.ConsumeIntegralInRange(0, 3)); break;
          }
        }
        break;
      case 15:
        // Reloads from another package's bytes (or its own).
        if (TQuorvelAssetsPackage* from = PickPackage(); package && from) {
          const TWatched<TQuorvelAssetsPackage> into(package);
          const std::string bytes = Saved(from);
          if (!into) break;
          TBytesStream input(TBytes(bytes.begin(), bytes.end()));
          package->LoadFromStream(&input);
        }
        break;
      case 16:
        if (!package) break;
        if (In.ConsumeBool()) package->Initialize();
        else package->Close();
        break;
      case 17:
        // The manager goes with every package; a new one takes over.
        Free(Manager.get());
        break;
      case 18:
        // The event's own item, whatever it is.
        if (AItem && (dynamic_cast<TQuorvelAssetsPackage*>(AItem) || dynamic_cast<TQuorvelAssetsGroup*>(AItem) ||
                      dynamic_cast<TQuorvelAsset*>(AItem)))
          Free(AItem);
        break;
      case 19:
        if (TQuorvelAssetsGroup* group = PickGroup(package)) Free(PickAsset(group));
        break;
      case 20:
        // Saved under another name. Saved as a step of its own (not from a handler, whose
        // change is half done), with nothing acting meanwhile, the file loads with every asset
        // the package holds.
        if (package && !Folder.empty()) {
          const std::string copy = Folder + (In.ConsumeBool() ? "/copy.zip" : "/other.zip");
          const TWatched<TQuorvelAssetsPackage> held(package);
          const int depth = Depth;
          const bool checked = depth == 0;
          if (checked) Depth = 2;
          auto restore = [&] { Depth = depth; };
          try {
            package->GetArchive();  // so that every asset is stored
            package->SaveToFile(copy);
            if (checked && held) CheckFile(package, copy);
          } catch (...) {
            restore();
            throw;
          }
          restore();
        }
        break;
      case 21:
        // One update session: imports that fail (a model of bad bytes) and ones that succeed.
        if (package) {
          const TWatched<TQuorvelAssetsPackage> held(package);
          TQuorvelArchiveReference* archive = package->GetArchive();
          InUpdateSession(archive, [&] {
            for (int n = In.ConsumeIntegralInRange(1, 3); n > 0 && held; --n) {
              const bool bad = In.ConsumeBool();
              const std::string bytes = In.ConsumeBytesAsString(In.ConsumeIntegralInRange(0, 16));
              TBytesStream input(TBytes(bytes.begin(), bytes.end()));
              try {
                if (bad) {
                  package->GetAssetFromStream(0, "m.obj", &input);
                } else {
                  const std::string name = PickName();
                  package->GetAssetFromStream(4, name, &input);
                }
              } catch (const Exception&) {
                // The import failed: the session goes on with the others.
              }
            }
          });
        }
        break;
      case 22:
        if (package && !Folder.empty()) package->LoadFromFile(Folder + (In.ConsumeBool() ? "/p.zip" : "/copy.zip"));
        break;
    }
  }

  void Step() {
    Operate(In.ConsumeIntegralInRange(0, LastOp), nullptr, nullptr);
  }

  // AFile, read into a fresh manager, holds every asset APackage holds.
  void CheckFile(TQuorvelAssetsPackage* APackage, const std::string& AFile) {
    TOwned<TQuorvelAssetsManager> other(New<TQuorvelAssetsManager>(nullptr));
    TQuorvelAssetsPackage* back = other->AddEmptyPackage("back");
    back->LoadFromFile(AFile);
    const std::set<std::string> loaded = Contents(back);
    for (const std::string& asset : Contents(APackage)) PACKAGE_OPS_CHECK(loaded.contains(asset));
  }

  void React(TObject* ASender, TQuorvelPackageEvent /*AEvent*/, TObject* AItem) {
    if (fuzz::HandlerTurn(In, Depth, 39, LastOp,
                          [&](int op) { Operate(op, dynamic_cast<TQuorvelAssetsPackage*>(ASender), AItem); }))
      Acted = true;
  }

  static void CheckGroup(const TQuorvelAssetsGroup* AGroup, std::set<std::string>& AIds) {
    std::set<std::string> ids;
    for (const TQuorvelAsset* asset : AGroup->Assets()) {
      PACKAGE_OPS_CHECK(asset != nullptr);
      const std::string id = asset->GetId().ToString();
      PACKAGE_OPS_CHECK(ids.insert(id).second);
      AIds.insert(id);
      (void)asset->GetFilename();
      for (int32_t i = 0; i < asset->SubGroupCount(); ++i) {
        const TQuorvelAssetsGroup* sub = asset->GetSubGroup(i);
        PACKAGE_OPS_CHECK(sub->GetCollection() == asset->GetSubGroups());
        std::set<std::string> below;
        CheckGroup(sub, below);
      }
    }
  }

  // Every asset of APackage by group and id.
  static std::set<std::string> Contents(const TQuorvelAssetsPackage* APackage) {
    std::set<std::string> contents;
    for (int32_t g = 0; g < APackage->GroupCount(); ++g) {
      const TQuorvelAssetsGroup* group = APackage->GetGroups()->Group(g);
      for (const TQuorvelAsset* asset : group->Assets()) contents.insert(group->GetDescr() + asset->GetId().ToString());
    }
    return contents;
  }

  void Check() {
    if (!Manager) return;
    size_t next = 0;  // the manager's list follows the order packages were made
    for (int32_t i = 0; i < Manager->PackageCount(); ++i) {
      TQuorvelAssetsPackage* p = Manager->GetPackage(i);
      while (next < Made.size() && Made[next].get() != p) ++next;
      PACKAGE_OPS_CHECK(next < Made.size());
      PACKAGE_OPS_CHECK(p->GetManager() == Manager.get());
      for (int32_t g = 0; g < p->GroupCount(); ++g) {
        TQuorvelAssetsGroup* group = p->GetGroups()->Group(g);
        PACKAGE_OPS_CHECK(group->GetCollection() == p->GetGroups() && group->GetPackage() == p);
        std::set<std::string> ids;
        CheckGroup(group, ids);
      }
    }
    for (const auto& m : Made) PACKAGE_OPS_CHECK(!m || m->GetManager() == Manager.get());
  }

  // A save of APackage loads, in a manager of its own, with every asset it holds; what the
  // archive still holds of assets removed without deleting may come back too.
  void CheckSaved(TQuorvelAssetsPackage* APackage) {
    const std::string bytes = Saved(APackage);
    TOwned<TQuorvelAssetsManager> other(New<TQuorvelAssetsManager>(nullptr));
    TQuorvelAssetsPackage* back = other->AddEmptyPackage("back");
    TBytesStream input(TBytes(bytes.begin(), bytes.end()));
    back->LoadFromStream(&input);
    const std::set<std::string> loaded = Contents(back);
    for (const std::string& asset : Contents(APackage)) PACKAGE_OPS_CHECK(loaded.contains(asset));
  }
};

}  // namespace package_ops
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace package_ops;
  fuzz::InitializeOnce();
  constexpr char FileMark[] = "file:";
  const bool files = size >= 5 && std::memcmp(data, FileMark, 5) == 0;
  if (files) {
    data += 5;
    size -= 5;
  }
  FuzzedDataProvider in(data, size);
  TRun run(in);
  if (files) {
    std::string folder = (std::filesystem::temp_directory_path() / "package-ops-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return 0;
    run.Folder = folder;
    run.LastOp = 22;
  }
  struct TRemove {
    std::string Folder;
    ~TRemove() {
      std::error_code ec;
      if (!Folder.empty()) std::filesystem::remove_all(Folder, ec);
    }
  } remove{run.Folder};
  for (int steps = 0; steps < 48 && in.remaining_bytes() > 0; ++steps) {
    if (!run.Manager) {
      run.Manager = New<TQuorvelAssetsManager>(nullptr);
      TQuorvelAssetsPackage* first = run.Manager->AddEmptyPackage("p");
      if (first && files) {
        try {
          first->SetFilename(run.Folder + "/p.zip");
        } catch (const Exception&) {
          // A handler-free load of the run's own file: refused only when it is damaged.
        }
      }
    }
    run.Adopt();
    run.Acted = false;
    try {
      run.Step();
    } catch (const Exception&) {
      // Refused: a duplicate id, an archive that cannot take an asset, ...
    }
    run.Adopt();
    run.Check();
    if (run.Manager && !run.Acted && in.remaining_bytes() > 0 && in.ConsumeIntegralInRange(0, 7) == 0) {
      run.Depth = 2;  // nothing acts while saving
      if (TQuorvelAssetsPackage* p = run.PickPackage()) {
        try {
          run.CheckSaved(p);
        } catch (const Exception& e) {
          std::fprintf(stderr, "package_ops: a saved package does not load: %s\n", e.what());
          std::abort();
        }
      }
      run.Depth = 0;
    }
  }
  run.Depth = 2;
  Free(run.Manager.get());
  return 0;
}
