#!/bin/sh
# sh no-atomic-wait-pool.sh NM PROGRAM
# Run after each Windows test program is linked. Fails, and removes PROGRAM
# so that nothing runs it, when PROGRAM reaches the C++ library's pool of
# atomic waits: MinGW's libstdc++ has no futex, so std::latch and
# std::barrier waits, std::counting_semaphore, the waits of std::atomic,
# std::atomic_flag and std::atomic_ref and std::jthread's stop callbacks all
# wait there, where a wake-up can be lost for good and the test then hangs.
# Every program that reaches the pool carries the pool's own static.
nm=$1
program=$2
pool='std::__detail::__waiter_pool_base::_S_for(void const*)::__w'
refuse() {
    echo "error: $program: $1" >&2
    rm -f "$program"
    exit 1
}
symbols=$("$nm" -C "$program") || refuse "its symbols cannot be read"
# A program without symbols would pass whatever it holds.
[ -n "$symbols" ] || refuse "it has no symbols to check"
found=$(printf '%s\n' "$symbols" | grep -F "$pool")
if [ -n "$found" ]; then
    printf '%s\n' "$found" >&2
    refuse "it reaches the C++ library's pool of atomic waits, which can lose a wake-up \
and hang the test (std::latch, std::barrier, std::counting_semaphore, an atomic's wait, \
std::jthread's stop callbacks): make threads meet with game::Rendezvous (rendezvous.h) \
or a mutex and condition variable whose predicate is read under the mutex"
fi
