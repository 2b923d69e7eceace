#pragma once
// What the engine last bound on each texture unit of a GL context, and which program's sampler
// it last gave that unit. A material binds the same textures for every object it draws: with
// the record, a draw whose samplers read what their units already hold binds and sets nothing.
// The record only knows the engine's own calls: it is forgotten at each scene's start (code
// outside the engine may have bound anything between frames), at every other engine site that
// changes a unit's binding, when a program is made or deleted, and for a texture's name when
// the texture is deleted (GL may hand the name to the next texture made).
#include <cstdint>

#include "framework/platform/Windows.h"

namespace quorvel::gltexunits {

// Whether AUnit of the current GL context holds AName on ATarget and ALocation of AProgram was
// last set to AUnit through the record.
bool Holds(uint32_t AUnit, uint32_t ATarget, uint32_t AName, uint32_t AProgram, int32_t ALocation);
// AName bound on ATarget of AUnit and ALocation of AProgram set to it, in the current context.
void Record(uint32_t AUnit, uint32_t ATarget, uint32_t AName, uint32_t AProgram, int32_t ALocation);
// Nothing known of the current context's units.
void Forget();
// No unit of any context is known to hold AName.
void ForgetName(uint32_t AName);
// No unit is known to have been given to a sampler of AProgram (made, relinked or deleted:
// GL may hand the name to the next program made).
void ForgetProgram(uint32_t AProgram);
// The record of a GL context being deleted (its handle may come back for a new context).
void ForgetContext(HGLRC AContext);

}  // namespace quorvel::gltexunits
