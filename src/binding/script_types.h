// The script types that a native function's callback can take and give, one
// trait each: the type descriptor the VM is told, how an argument becomes the
// callback's parameter (Unpack) and how the callback's answer becomes the
// VM's result (Pack). A new signature needs a trait for each type it brings
// and nothing else; the native function template reads only these.
#pragma once

#include "binding/script_values.h"
#include "host/host_entries.h"
#include "host/native_function_base.h"
#include "host/records.h"
#include "host/type_tags.h"

#include <cstdint>

namespace quorvane {

// The primary template has no definition: a callback with a type that no
// trait describes does not compile.
template <typename T> struct ScriptType;

// Nothing: the result of a function that gives none. The VM's result slot is
// made none after the call.
template <> struct ScriptType<void> {
    static constexpr bool NeedsReferenceType = false;
    static host::TypeDescriptor Descriptor(host::TypeDescriptor) {
        return host::TypeDescriptor(host::TypeNone);
    }
    static void Pack(host::ScriptValue* result, host::ScriptClassRegistry*) { SetNone(result); }
};

// A string: the callback receives the host's cached copy of the argument's
// text, or of no text when the argument is missing or holds no string.
template <> struct ScriptType<host::StringCacheRef> {
    static constexpr bool NeedsReferenceType = false;
    static host::TypeDescriptor Descriptor(host::TypeDescriptor) {
        return host::TypeDescriptor(host::TypeString);
    }
    static host::StringCacheRef Unpack(const host::ScriptValue* argument) {
        const char* text = argument != nullptr && argument->typeTag == host::TypeString
                               ? host::PointerFromWord<const char>(argument->datum)
                               : nullptr;
        host::StringCacheRef reference{nullptr};
        host::SetStringCacheRef(&reference, text);
        return reference;
    }
};

// A whole number, as scripts read a version.
template <> struct ScriptType<unsigned long> {
    static constexpr bool NeedsReferenceType = false;
    static host::TypeDescriptor Descriptor(host::TypeDescriptor) {
        return host::TypeDescriptor(host::TypeInteger);
    }
    static void Pack(host::ScriptValue* result, unsigned long value, host::ScriptClassRegistry*) {
        host::ReleaseValueData(result);
        result->datum = static_cast<std::uint32_t>(value);
        result->typeTag = host::TypeInteger;
    }
};

// An object reference: its type is the class info of object references,
// which the function looks up once while it is built (referenceType).
template <> struct ScriptType<host::TESObjectREFR*> {
    static constexpr bool NeedsReferenceType = true;
    static host::TypeDescriptor Descriptor(host::TypeDescriptor referenceType) {
        return referenceType;
    }
    static host::TESObjectREFR* Unpack(const host::ScriptValue* argument) {
        return argument != nullptr ? UnpackObjectReference(argument, host::ReferenceFormType)
                                   : nullptr;
    }
    static void Pack(host::ScriptValue* result, host::TESObjectREFR* value,
                     host::ScriptClassRegistry* registry) {
        PackObjectReference(result, value, registry);
    }
};

} // namespace quorvane
