#pragma once

#include "host/abi.h"
#include "host/records.h"

namespace quorvane {

// The registration callback handed to the script extender: builds the native
// function object of each script function (script_functions.h) and hands it
// to the registry.
bool QV_CDECL RegisterScriptFunctions(host::ScriptClassRegistry* registry);

} // namespace quorvane
