// Seeded programs for the check that refuses a Windows test program which
// reaches the C++ library's pool of atomic waits: one program per way into
// the pool, and one that makes threads meet with plain threads, a mutex and
// a condition variable, which the check must let through.
#include <mutex>
#include <thread>

#if QUORVANE_SEED_LATCH
#include <latch>
#elif QUORVANE_SEED_BARRIER
#include <barrier>
#elif QUORVANE_SEED_SEMAPHORE
#include <semaphore>
#elif QUORVANE_SEED_ATOMIC_WAIT
#include <atomic>
#elif QUORVANE_SEED_STOP_CALLBACK
#include <stop_token>
#else
#include "rendezvous.h"
#endif

extern "C" __declspec(dllexport) int SeedMeeting() {
    int met = 0;
#if QUORVANE_SEED_LATCH
    std::latch everyone(2);
    std::thread other([&] { everyone.arrive_and_wait(); });
    everyone.arrive_and_wait();
#elif QUORVANE_SEED_BARRIER
    std::barrier everyone(2);
    std::thread other([&] { everyone.arrive_and_wait(); });
    everyone.arrive_and_wait();
#elif QUORVANE_SEED_SEMAPHORE
    std::binary_semaphore arrived(0);
    std::thread other([&] { arrived.release(); });
    arrived.acquire();
#elif QUORVANE_SEED_ATOMIC_WAIT
    std::atomic<int> arrived{0};
    std::thread other([&] {
        arrived = 1;
        arrived.notify_one();
    });
    arrived.wait(0);
#elif QUORVANE_SEED_STOP_CALLBACK
    std::jthread other([](std::stop_token) {});
    std::stop_callback callback(other.get_stop_token(), [&] { met = -1; });
    other.request_stop();
#else
    game::Rendezvous everyone(2);
    std::thread other([&] { everyone.ArriveAndWait(); });
    everyone.ArriveAndWait();
#endif
    other.join();
    return met;
}
