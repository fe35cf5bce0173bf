/*
 * Connects the VM side to the tests: it installs the VM's routines, points HandlePolicyGlobal at
 * the VM's handle policy and sets a heap hook that turns each heap fault into a test failure. It
 * also formats an initialiser's non-zero bytes for failure messages.
 */
#include "vm_host.h"

#include "address_space.h"
#include "routine_installation.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace testhost {
namespace host = quorvane::host;

namespace {

// The game's heap takes such a free without a word and is corrupt from then
// on: the test fails where it happens.
void FailOnHeapFault(const void* block, VmHeapFault fault) {
    // Each fault is a non-fatal failure naming the block, so the test runs on.
    switch (fault) {
    case VmHeapStrayFree:
        ADD_FAILURE() << "HostHeapFree was handed " << block
                      << ", which the game's heap never handed out";
        break;
    case VmHeapDoubleFree:
        ADD_FAILURE() << "HostHeapFree was handed " << block
                      << ", a block of the game's heap that it already had back";
        break;
    case VmHeapWriteAfterFree:
        ADD_FAILURE() << "the block " << block << " of the game's heap was written after its free";
        break;
    }
}

} // namespace

void InstallVmHost() {
    // The hook is set before anything else, so any fault found later is reported. It survives
    // VmReset.
    VmSetHeapFaultHook(FailOnHeapFault);
    InstallRoutinesOf(RoutineSide::Vm);
    Set(host::HandlePolicyGlobal, static_cast<host::HandlePolicy*>(VmHandlePolicy()));
}

// Prints 4 + i because bytesAtCall starts after the 4-byte table pointer: a byte 0x7F at index 0
// gives "4=0x7F ". The longest entry, "47=0xFF ", fits in the 16-byte buffer.
std::string NonZeroBytesAtInit(const VmInitCall& init) {
    std::string found;
    for (unsigned i = 0; i < sizeof init.bytesAtCall; ++i) {
        if (init.bytesAtCall[i] != 0) {
            char entry[16];
            std::snprintf(entry, sizeof entry, "%u=0x%02X ", 4 + i, init.bytesAtCall[i]);
            found += entry;
        }
    }
    return found;
}

} // namespace testhost
