#pragma once

// Simulated racks R1 to Rn in the register of a fresh test database, each with the mutex
// a poll thread would hold: the armoury of the tests that send to racks without a console.

#include "core/tables.h"
#include "link/sendrun.h"
#include "racksim.h"
#include "simracks.h"
#include "testenv.h"

#include <deque>
#include <mutex>

namespace vask::test {

struct SimArmoury
{
    SimArmoury(int racks, quint32 seed)
        : sim(seed)
        , mutexes(racks)
    {
        for (int i = 0; i < racks; ++i)
            sim.addRack();
    }
    // The simulator listening, its racks in TCtrl, and a target for each.
    bool start()
    {
        if (!env.isValid() || !sim.start().ok || !registerSimRacks(env.db(), sim))
            return false;
        RackRegister reg;
        if (!standing::loadRackRegister(env.db(), &reg, nullptr))
            return false;
        targets = unsharedTargets(reg.racks);
        if (targets.size() != qsizetype(mutexes.size()))
            return false;
        for (RackTarget &t : targets)
            t.mutex = &mutexes.at(t.rackIndex);
        return true;
    }

    TestEnv env;
    racksim::RackSim sim;
    std::deque<std::timed_mutex> mutexes;
    QList<RackTarget> targets;
};

} // namespace vask::test
