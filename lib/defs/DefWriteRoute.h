#pragma once
// Where a store into a definition lands. A definition that several holders show (a package's
// model, a model and its copies) takes no one holder's edits: the scene's model unit routes a
// store made from what one model built to that model's own copy of the definition, made at
// that store, so that the others go on showing, keeping and saving what they showed.
namespace quorvel {

class TCustomDef;
class TObject;

// AFrom: the object storing (a control, a material source); AInto: the definition it was given.
using TDefinitionWriteRoute = TCustomDef* (*)(TObject* AFrom, TCustomDef* AInto);

// One route at a time; null: every store lands where it was aimed.
void SetDefinitionWriteRoute(TDefinitionWriteRoute ARoute);
// The definition AFrom's store into AInto writes: AInto unless the route gives another.
TCustomDef* DefinitionToWrite(TObject* AFrom, TCustomDef* AInto);

}  // namespace quorvel
