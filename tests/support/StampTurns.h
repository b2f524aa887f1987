#pragma once
// The simulator's stamp answers in the turns a test gives: the n-th stamp
// request waits at the service until n turns are given (a minute at most),
// so a test reads the screen or stops the run while a request is out,
// however slowly the machine runs (a pause of so many milliseconds is one a
// loaded machine may run past).
#include "sim/Simulator.h"
#include "sim/StampService.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace fiscora::test {

struct StampTurns {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0, given = 0;

    void Give(int turns) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            given = turns;
        }
        changed.notify_all();
    }
    // Lets every request through from now on (a test's end).
    void GiveAll() { Give(1 << 30); }
    // Whether `count` requests reached the service within a minute.
    bool WaitCalls(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(1), [&] { return calls >= count; });
    }
};

// Installs the turns as the simulator's stamp action; none given yet.
inline std::shared_ptr<StampTurns> StampInTurns(sim::Simulator& sim) {
    auto turns = std::make_shared<StampTurns>();
    sim.RegisterAction("TIMBRAR", [t = turns](sim::ActionContext& ctx) {
        std::unique_lock<std::mutex> lock(t->mutex);
        const int call = ++t->calls;
        t->changed.notify_all();
        t->changed.wait_for(lock, std::chrono::minutes(1), [&] { return t->given >= call; });
        lock.unlock();
        return sim::StampService::Stamp(ctx);
    });
    return turns;
}

} // namespace fiscora::test
