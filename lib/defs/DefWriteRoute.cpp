#include "lib/defs/DefWriteRoute.h"

namespace quorvel {

namespace {

// Main thread only, as stores into definitions are.
TDefinitionWriteRoute& Route() {
  static TDefinitionWriteRoute route = nullptr;
  return route;
}

}  // namespace

void SetDefinitionWriteRoute(TDefinitionWriteRoute ARoute) { Route() = ARoute; }

TCustomDef* DefinitionToWrite(TObject* AFrom, TCustomDef* AInto) {
  const TDefinitionWriteRoute route = Route();
  return route && AInto ? route(AFrom, AInto) : AInto;
}

}  // namespace quorvel
