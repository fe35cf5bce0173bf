// The script function GetVersion: the plugin's version as scripts read it,
// a number of its own (not the version the script extender is told).
#pragma once

#include "host/records.h"

namespace quorvane {

unsigned long GetVersion(host::StaticFunctionTag* tag);

} // namespace quorvane
