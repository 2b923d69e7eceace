#pragma once
// Tables of the published surface: for each class, the properties and events it publishes
// (its own and those it republishes) with the value a new object has. The check walks the
// registered classes a table covers, and the collections their objects hold (a collection's
// own class and its item class), and fails on a class or a property that one side has and the
// other lacks, unless the table gives the reason. The form check sets every simple property of
// every object away from its default, writes the form, reads it into a new one and compares.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/classes/Component.h"
#include "framework/gui/Form.h"
#include "framework/rtl/Object.h"
#include "framework/rtl/Value.h"

namespace quorvel::testkit {

// The root the form check writes: it publishes a handler for each number of event parameters,
// so that every event can be bound by name.
class TSurfaceCheckForm : public TForm {
  FW_CLASS(TSurfaceCheckForm, TForm)

public:
  explicit TSurfaceCheckForm(TComponent* AOwner) : TForm(AOwner) {}
  void Handler1(TValue) {}
  void Handler2(TValue, TValue) {}
  void Handler3(TValue, TValue, TValue) {}
  void Handler4(TValue, TValue, TValue, TValue) {}
  void Handler5(TValue, TValue, TValue, TValue, TValue) {}
  void Handler6(TValue, TValue, TValue, TValue, TValue, TValue) {}
  void Handler7(TValue, TValue, TValue, TValue, TValue, TValue, TValue) {}
};

// Value after construction: nullptr where none is given. Sub-objects read as "Name=value"
// pairs of their own properties, references as the component's name or "nil".
struct TSurfaceProp {
  const char* Name;
  const char* After;
};

struct TSurfaceRow {
  std::string Class;
  // Rows whose lists this class publishes as well (its documented bases).
  std::vector<std::string> Bases;
  std::vector<TSurfaceProp> Props;
  // Registered properties the lists do not name, each with its reason ("*": all of them).
  std::map<std::string, std::string> Beside = {};
};

struct TSurfaceTable {
  std::vector<TSurfaceRow> Rows;
  // Classes found that the table leaves out, with the reason.
  std::map<std::string, std::string> NotTabled;
  // Which registered classes the table answers for.
  std::function<bool(const TClass*)> Covers;
  // Classes no unit registers, made by the engine itself, that the table answers for too.
  std::vector<const TClass*> Also = {};
  // A new object of a covered class, owned by AOwner when it is a component (null: the class
  // is left to its row's names, no values are read). The form check takes components only.
  std::function<TObject*(const TClass*, TComponent* AOwner)> Make;
  // For the form check: "Class.Property" (the object's class or the one that registered the
  // property) whose value cannot be set away from its default or does not come back from a
  // form, with the reason.
  std::map<std::string, std::string> Kept = {};
};

struct TSurfaceCount {
  int Classes = 0;  // classes checked against a row
  int Values = 0;   // values after construction compared
  int Set = 0;      // properties the form check moved and read back
  // Of those: sets, events bound by name and references to another component of the form.
  int Sets = 0;
  int Events = 0;
  int References = 0;
};

// What every framework object publishes, whatever its class.
const std::set<std::string>& EveryObjectProperties();

// The value of a published property as the table writes it.
std::string SurfaceText(const TObject* AObject, const TPropInfo* AProp, int ADepth = 0);
// Numbers compare as numbers (single precision), "$AARRGGBB" colours by value, the rest as text.
bool SurfaceSame(const std::string& AExpected, const std::string& AActual);

// Checks the table against the registered classes (gtest failures); AOwner owns what it makes.
TSurfaceCount CheckSurface(const TSurfaceTable& ATable, TComponent* AOwner);

// Makes one object of each covered class in ARoot, sets each simple property and set away from
// its default (and one item of each collection), binds each event to ARoot's handler by name and
// points each reference at another component of the form that fits, writes the form, reads it
// into a new root of ARoot's class and compares every value that was set (events as the same
// method of the new root, references by the name of the object they point at).
TSurfaceCount CheckSurfaceForm(const TSurfaceTable& ATable, TSurfaceCheckForm* ARoot);

}  // namespace quorvel::testkit
