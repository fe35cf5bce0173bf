// ConsoleLock: console output and console commands never interleave.
#pragma once

namespace quorvane {

// Holds ConsoleLock for a scope, the only way to hold it. The lock is
// recursive: a host routine called under it may lead back into the console
// functions on the same thread. It is the system's own, created by a static
// initialiser when the library loads, before the extender can call either
// entry point, and destroyed when the library unloads.
class ConsoleLockHolder {
  public:
    ConsoleLockHolder();
    ~ConsoleLockHolder();
    ConsoleLockHolder(const ConsoleLockHolder&) = delete;
    ConsoleLockHolder& operator=(const ConsoleLockHolder&) = delete;
};

} // namespace quorvane
