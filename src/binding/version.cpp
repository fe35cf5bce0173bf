/*
 * Answers scripts' version query with the constant 2; the tag goes unused.
 */
#include "binding/version.h"

namespace quorvane {

unsigned long GetVersion(host::StaticFunctionTag*) {
    return 2;
}

} // namespace quorvane
