// The simulated VM's host heap: blocks that are never handed out zeroed,
// poisoned when freed, and a fault for a stray or double free and for a write
// into a freed block.
#include "vm_parts.h"

namespace {

void Acquire(int& lock) {
    while (__atomic_exchange_n(&lock, 1, __ATOMIC_ACQUIRE) != 0) {
    }
}
void Release(int& lock) {
    __atomic_store_n(&lock, 0, __ATOMIC_RELEASE);
}

VmHeapLog heapLog;
alignas(8) unsigned char heapBlocks[VmHeapCapacity][48];
// Blocks never handed out start at heapUsed; freed ones wait, untouched, in
// heapFreed until they are handed out again (the most recently freed first).
unsigned heapUsed;
bool heapBlockInUse[VmHeapCapacity];
unsigned heapFreed[VmHeapCapacity];
unsigned heapFreedCount;
int heapLock;
VmHeapFaultHook heapFaultHook;

// Freed blocks hold this until they are handed out again.
constexpr unsigned char FreedByte = 0xDD;
unsigned heapPoisonedCount; // blocks below this index may hold the fill

void Poison(unsigned char* block) {
    for (unsigned i = 0; i < sizeof heapBlocks[0]; ++i) {
        block[i] = FreedByte;
    }
}
bool StillPoisoned(const unsigned char* block) {
    for (unsigned i = 0; i < sizeof heapBlocks[0]; ++i) {
        if (block[i] != FreedByte) {
            return false;
        }
    }
    return true;
}

void ReportHeapFault(const void* block, VmHeapFault fault) {
    VmHeapFaultHook hook = heapFaultHook;
    if (hook != nullptr) {
        hook(block, fault);
    }
}

// The index of block among heapBlocks, or VmHeapCapacity for any other address.
unsigned HeapIndex(const void* block) {
    const unsigned char* byte = static_cast<const unsigned char*>(block);
    for (unsigned i = 0; i < VmHeapCapacity; ++i) {
        if (byte == heapBlocks[i]) {
            return i;
        }
    }
    return VmHeapCapacity;
}

class HostHeap {
  public:
    void* Allocate(unsigned size, unsigned a, unsigned b) {
        unsigned call = __atomic_add_fetch(&heapLog.allocations, 1, __ATOMIC_SEQ_CST);
        heapLog.lastSize = size;
        heapLog.lastExtra[0] = a;
        heapLog.lastExtra[1] = b;
        heapLog.lastHeap = this;
        if (call == heapLog.failAllocationAt) {
            return nullptr;
        }
        return Take(size);
    }
    // A block for the game's own objects, which the plugin may free.
    static void* Take(unsigned size) {
        if (size > sizeof heapBlocks[0]) {
            return nullptr;
        }
        Acquire(heapLock);
        unsigned char* block = nullptr;
        unsigned at = VmHeapCapacity;
        if (heapFreedCount > 0) {
            at = heapFreed[--heapFreedCount];
        } else if (heapUsed < VmHeapCapacity) {
            at = heapUsed++;
        }
        bool written = false;
        if (at < VmHeapCapacity) {
            heapBlockInUse[at] = true;
            block = heapBlocks[at];
            written = at < heapPoisonedCount && !StillPoisoned(block);
        }
        Release(heapLock);
        if (written) {
            ReportHeapFault(block, VmHeapWriteAfterFree);
        }
        if (block != nullptr) {
            for (unsigned i = 0; i < sizeof heapBlocks[0]; ++i) {
                block[i] = 0xAB; // the host heap gives no zeroed memory
            }
        }
        return block;
    }
    void Free(void* block, unsigned extra) {
        unsigned index = Count(heapLog.frees);
        if (index < VmHeapCapacity) {
            heapLog.freed[index] = block;
        }
        heapLog.lastFreeExtra = extra;
        heapLog.lastHeap = this;
        Acquire(heapLock);
        unsigned at = HeapIndex(block);
        bool stray = at == VmHeapCapacity || !heapBlockInUse[at];
        if (!stray) {
            heapBlockInUse[at] = false;
            heapFreed[heapFreedCount++] = at;
            if (index < VmHeapCapacity) {
                heapLog.firstWordAtFree[index] = *reinterpret_cast<const void* const*>(block);
            }
            Poison(heapBlocks[at]);
            heapPoisonedCount = heapPoisonedCount > at ? heapPoisonedCount : at + 1;
        } else {
            Count(heapLog.strayFrees);
        }
        Release(heapLock);
        if (stray) {
            ReportHeapFault(block, at < VmHeapCapacity ? VmHeapDoubleFree : VmHeapStrayFree);
        }
    }
};

} // namespace

extern "C" const void* VmHeapRoutineAddress(VmRoutine routine) {
    switch (routine) {
    case VmRoutineHostHeapAllocate:
        return CodeAddress(&HostHeap::Allocate);
    case VmRoutineHostHeapFree:
        return CodeAddress(&HostHeap::Free);
    default:
        return nullptr;
    }
}

extern "C" void VmHeapReset(bool recordsOnly) {
    if (recordsOnly) {
        unsigned failAllocationAt = heapLog.failAllocationAt;
        Zero(heapLog);
        heapLog.failAllocationAt = failAllocationAt;
        return;
    }
    Zero(heapLog);
    heapUsed = 0;
    Zero(heapBlockInUse);
    heapFreedCount = 0;
    heapPoisonedCount = 0;
}

extern "C" void* VmGameAllocate(unsigned size) {
    return HostHeap::Take(size);
}

extern "C" void VmSetHeapFaultHook(VmHeapFaultHook hook) {
    heapFaultHook = hook;
}

extern "C" void VmHeapCheckFreedBlocks() {
    for (unsigned i = 0; i < heapFreedCount; ++i) {
        if (!StillPoisoned(heapBlocks[heapFreed[i]])) {
            ReportHeapFault(heapBlocks[heapFreed[i]], VmHeapWriteAfterFree);
        }
    }
}

extern "C" VmHeapLog* VmHeap() {
    return &heapLog;
}
