#pragma once

// A started simulator with a few racks on ephemeral ports, and short-hands
// for talking to rack 0 through the test's own client.

#include "racksim.h"
#include "simclient.h"

#include <memory>

struct SimFixture
{
    explicit SimFixture(int racks = 1, quint32 seed = 1) : sim(std::make_unique<racksim::RackSim>(seed))
    {
        for (int i = 0; i < racks; ++i)
            sim->addRack();
        started = sim->start();
    }

    racksim::RackEndpoint rack(int i = 0) const { return sim->endpoint(i); }

    simclient::Reply exchange(const QByteArray &code, const QByteArray &data, int r = 0) const
    {
        return simclient::exchange(rack(r).address, rack(r).controllerPort, code, data);
    }
    simclient::PollReply poll(const QByteArray &ack, int r = 0) const
    {
        return simclient::poll(rack(r).address, rack(r).controllerPort, ack);
    }
    simclient::Connection connect(int r = 0) const
    {
        return simclient::Connection(rack(r).address, rack(r).controllerPort);
    }

    std::unique_ptr<racksim::RackSim> sim;
    racksim::SimResult started;
};
