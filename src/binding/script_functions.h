// The script functions of the class "Ulvaric": each one's script name, the
// plugin function behind it and its signature, in the order of registration.
// Registration expands this list and nothing else names the functions; the
// signature is checked against the callback's own type when it is built.
#pragma once

#include "binding/version.h"
#include "console/console_functions.h"
#include "host/records.h"

// clang-format off
#define QV_SCRIPT_FUNCTIONS(X) \
    X(PrintMessage, PrintMessage, (void (*)(host::StaticFunctionTag*, host::StringCacheRef))) \
    X(ExecuteCommand, ExecuteCommand, (void (*)(host::StaticFunctionTag*, host::StringCacheRef))) \
    X(SetSelectedReference, SetSelectedReference, (void (*)(host::StaticFunctionTag*, host::TESObjectREFR*))) \
    X(GetSelectedReference, GetSelectedReference, (host::TESObjectREFR* (*)(host::StaticFunctionTag*))) \
    X(GetVersion, GetVersion, (unsigned long (*)(host::StaticFunctionTag*)))
// clang-format on
