#include "console/console_lock.h"

#include "platform/platform.h"

namespace quorvane {
namespace {

// Creation and destruction are the only work the library does when it loads
// and unloads. Destroying waits for nothing, so an unload at the game's exit,
// with a script thread frozen while it holds the lock, cannot hang on it.
struct ConsoleLockLifetime {
    platform::RecursiveLock lock;
    ConsoleLockLifetime() { platform::CreateRecursiveLock(lock); }
    ~ConsoleLockLifetime() { platform::DestroyRecursiveLock(lock); }
};

ConsoleLockLifetime ConsoleLock;

} // namespace

ConsoleLockHolder::ConsoleLockHolder() {
    platform::Enter(ConsoleLock.lock);
}

ConsoleLockHolder::~ConsoleLockHolder() {
    platform::Leave(ConsoleLock.lock);
}

} // namespace quorvane
