// Script values and object references: between a TESObjectREFR pointer and
// the VM's value, through the script object bound to the reference's handle,
// with the holder count and lock bit of script objects and the counts of
// class infos.
#pragma once

#include "binding/lock_word.h"
#include "host/records.h"

#include <cstdint>

namespace quorvane {

// A type tag as a type code: a code stands for itself, a larger even tag (a
// class-info address) is an object, a larger odd tag TypeOfOddTag.
std::uint32_t EffectiveType(std::uint32_t typeTag);

// Releases what value held and makes it none.
void SetNone(host::ScriptValue* value);

// The reference that value names, or null. Takes no count.
host::TESObjectREFR* UnpackObjectReference(const host::ScriptValue* value, std::uint32_t formType);

// Makes result the VM's value for reference (none for null or when the VM
// has no script object for it). The result then holds one count on the
// script object.
void PackObjectReference(host::ScriptValue* result, host::TESObjectREFR* reference,
                         host::ScriptClassRegistry* registry);

// How a lookup of the reference class info takes a pointer that the registry
// left while answering false.
enum class UnconfirmedClassInfo { Ignore, Use };

// The class info of object references (ReferenceFormType), or null. The count
// that a confirmed lookup hands out is dropped at once: the class info is used
// by its address only.
host::ScriptClassInfo* LookUpReferenceClassInfo(host::ScriptClassRegistry* registry,
                                                UnconfirmedClassInfo unconfirmed);

// Binds the new script object in objectVariable to reference's handle when
// the handle is of the object's type, or is the default handle.
void BindNewScriptObject(host::ScriptObject** objectVariable, host::TESObjectREFR* reference,
                         host::ScriptClassRegistry* registry, host::HandlePolicy* handlePolicy);

// Holds the object's lock bit until the holder goes out of scope.
lockword::LockBitHolder HoldLockBit(host::ScriptObject* object);
void AddScriptObjectReference(host::ScriptObject* object);
// Returns the new count; at 0 the caller destroys the object.
std::uint32_t DropScriptObjectReference(host::ScriptObject* object);
// Drops a count of ours; destroys the object with the last one.
void ReleaseScriptObject(host::ScriptObject* object);

void DropClassInfoReference(host::ScriptClassInfo* info);
// Drops the count that a registry lookup handed out when the class info's
// address is used on afterwards; see the definition.
void DropLookupClassInfoReference(host::ScriptClassInfo* info);

} // namespace quorvane
