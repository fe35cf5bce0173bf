// KERNEL32's thread-local storage: slots in each thread's information block.
#include "kernel32.h"
#include "thread_block.h"

namespace game::kernel32 {

namespace {

// Guards only the allocation flags; the get and set calls skip it because they touch the calling
// thread's own block.
std::mutex tlsMutex;
// One flag per index; indexes below TlsSlotCount are base slots and the rest are expansion slots.
bool tlsUsed[TlsSlotCount + TlsExpansionSlotCount];

} // namespace

// Hands out the lowest free index: with 0 and 1 taken, it returns 2.
QV_WINAPI DWORD TlsAlloc() {
    std::lock_guard<std::mutex> lock(tlsMutex);
    for (DWORD index = 0; index < TlsSlotCount + TlsExpansionSlotCount; ++index) {
        if (!tlsUsed[index]) {
            tlsUsed[index] = true;
            return index;
        }
    }
    SetThreadError(ErrorNotEnoughMemory);
    return TlsOutOfIndexes;
}

namespace {

// Range is the only check, so an in-range index that TlsAlloc never handed out still yields a
// slot.
std::uint32_t* TlsSlot(DWORD index) {
    ThreadInformationBlock* block = AttachThreadBlock();
    if (index < TlsSlotCount) {
        return &block->tlsSlots[index];
    }
    if (index < TlsSlotCount + TlsExpansionSlotCount) {
        // Index TlsSlotCount + 2 lands in tlsExpansion[2].
        return &block->tlsExpansion[index - TlsSlotCount];
    }
    return nullptr;
}

} // namespace

QV_WINAPI void* TlsGetValue(DWORD index) {
    std::uint32_t* slot = TlsSlot(index);
    if (slot == nullptr) {
        SetThreadError(ErrorInvalidParameter);
        return nullptr;
    }
    SetThreadError(0); // callers tell a stored null from a failure by this
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(*slot));
}

QV_WINAPI BOOL TlsSetValue(DWORD index, void* value) {
    std::uint32_t* slot = TlsSlot(index);
    if (slot == nullptr) {
        SetThreadError(ErrorInvalidParameter);
        return False;
    }
    *slot = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(value));
    return True;
}

} // namespace game::kernel32
