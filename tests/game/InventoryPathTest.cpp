#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/game/Inventory.h"
#include "tests/support/StreamText.h"

namespace quorvel {
namespace {

std::string InventoryPathAttribute(const std::string& AText) {
  const std::string tag = "<inventory path=\"";
  const size_t at = AText.find(tag);
  if (at == std::string::npos) return "<no inventory element>";
  const size_t from = at + tag.size();
  return AText.substr(from, AText.find('"', from) - from);
}

std::string InventoryFileText(const std::string& AFile) {
  std::ifstream in(AFile, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A game file read and written again keeps the folder it names as it was written: it must be
// able to move with the game, so the folder it was read from on this machine never enters it.
TEST(InventoryPath, AFileReadAndWrittenAgainKeepsItsPath) {
  const std::string dir = ::testing::TempDir();
  const std::string file = dir + "inventory_path.xml";
  for (const std::string stored : {"", "data/", "../common/inventory/", "/opt/game/data/"}) {
    SCOPED_TRACE("stored path \"" + stored + "\"");
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<inventory path=\"" << stored
          << "\"><groups><group id=\"g\"/></groups></inventory>";
    }
    TOwned<TQuorvelInventory> inv(New<TQuorvelInventory>(nullptr));
    inv->LoadFromFile(file);
    ASSERT_NE(inv->FindGroup("g"), nullptr);
    EXPECT_EQ(InventoryPathAttribute(testkit::SavedText(inv.get())), stored);
    inv->SaveToFile(file);
    EXPECT_EQ(InventoryPathAttribute(InventoryFileText(file)), stored);
    // Read once more from where it was written: still the same.
    TOwned<TQuorvelInventory> again(New<TQuorvelInventory>(nullptr));
    again->LoadFromFile(file);
    EXPECT_EQ(InventoryPathAttribute(testkit::SavedText(again.get())), stored);
    // A clone carries the path along.
    TOwned<TQuorvelInventory> copy(again->Clone());
    EXPECT_EQ(InventoryPathAttribute(testkit::SavedText(copy.get())), stored);
  }
  std::remove(file.c_str());
}

// A file name the program gives is its own choice: its folder is written.
TEST(InventoryPath, AFileNameTheProgramSetsGivesThePath) {
  TOwned<TQuorvelInventory> inv(New<TQuorvelInventory>(nullptr));
  EXPECT_EQ(InventoryPathAttribute(testkit::SavedText(inv.get())), "");
  inv->SetFileName("game/items/inventory.xml");
  EXPECT_EQ(InventoryPathAttribute(testkit::SavedText(inv.get())), "game/items/");
  // Also after a load: the program's later choice wins over the file's path.
  testkit::LoadText(inv.get(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<inventory path=\"old/\"/>");
  EXPECT_EQ(InventoryPathAttribute(testkit::SavedText(inv.get())), "old/");
  inv->SetFileName("new/inventory.xml");
  EXPECT_EQ(InventoryPathAttribute(testkit::SavedText(inv.get())), "new/");
}

}  // namespace
}  // namespace quorvel
