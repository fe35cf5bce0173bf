// The test build's locks as the system sees them. The test build's console
// lock is a pthread mutex, out of the simulated KERNEL32's sight; a program
// linked with --wrap=pthread_mutex_lock sends every such lock through here,
// so that one that has to wait is noted as the DLL's waits in KERNEL32 are.
#include "shim_support.h"

#include <pthread.h>

// Weak: a program that does not wrap has no such symbol, and never calls this.
extern "C" int __real_pthread_mutex_lock(pthread_mutex_t* mutex) __attribute__((weak));

extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (pthread_mutex_trylock(mutex) == 0) {
        return 0;
    }
    e2e::NoteBlockedWait("mutex");
    return __real_pthread_mutex_lock(mutex);
}

namespace e2e {

bool RoutesMutexWaits() {
    // Wrapping redirects this very reference as well. The compiler takes two
    // functions of different names for different, so it must not see which
    // address it compares.
    void* locked = reinterpret_cast<void*>(&pthread_mutex_lock);
    asm("" : "+r"(locked));
    return locked == reinterpret_cast<void*>(&__wrap_pthread_mutex_lock);
}

} // namespace e2e
