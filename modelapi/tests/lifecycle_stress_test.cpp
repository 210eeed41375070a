// The module released and initialised again while other threads build, load and evaluate:
// a logger, a registry or a handle that goes away under a call shows up here as a crash, a
// sanitizer report or a wrong value.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include <modelapi/modelapi.h>

#include "api_fixtures.h"

namespace {

using apifixtures::fixture;
using apifixtures::plateModel;
using apifixtures::StatusFile;

constexpr int kPoints = 8;
// Two inputs and one output a point.
const double kSamples[kPoints * 3] = {0, 0, 1, 1, 0, 2, 0, 1, 3, 1, 1, 4, 2, 0, 5, 0, 2, 6, 2, 2, 7, 1, 2, 8};
const char* const kOptionNames[] = {"k"};
const char* const kOptionValues[] = {"2"};

int buildKNearest() {
    return buildResponseSurface("knearest", 2, 1, kPoints, kSamples, nullptr, nullptr, 1, kOptionNames, kOptionValues);
}

// What the threads did, and what they got wrong: a value that is not the one of the model
// they loaded or built means a handle answered for another model.
struct Tally {
    std::atomic<long> calls{0};
    std::atomic<int> wrong{0};
};

// A handle that evaluates must give the value of its own model; one released meanwhile
// may only fail.
void expectOwnValue(Tally& tally, int handle, const double* at, double expected) {
    double y = 0;
    if (evalResponseSurface(handle, at, &y) && y != expected) ++tally.wrong;
    double batch[4] = {};
    const double points[8] = {at[0], at[1], at[0], at[1], at[0], at[1], at[0], at[1]};
    const long long failed = evalResponseSurfaceBatch(handle, points, batch, 4, 2, nullptr);
    if (failed == 0 && (batch[0] != expected || batch[3] != expected)) ++tally.wrong;
}

TEST(ModelApiLifecycle, ReleaseAndInitWhileOthersBuildLoadAndEvaluate) {
    FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    ASSERT_TRUE(moduleInit(log));
    // A k-nearest model and a network (whose parts come from the network library's
    // registries, which every initialisation asks to register their factories).
    StatusFile plate(plateModel()), network(fixture("ffnet2.txt"));
    const double plateAt[] = {2, 10}, sampleAt[] = {1, 1}, networkAt[] = {2.5, 1};
    // The values the models give, from this thread alone.
    double plateValue = 0, sampleValue = 0, networkValues[2] = {};
    const int loaded = loadResponseSurface(plate.path()), built = buildKNearest();
    const int net = loadResponseSurface(network.path());
    ASSERT_TRUE(evalResponseSurface(loaded, plateAt, &plateValue));
    ASSERT_TRUE(evalResponseSurface(built, sampleAt, &sampleValue));
    ASSERT_TRUE(evalResponseSurface(net, networkAt, networkValues));
    for (const int h : {loaded, built, net}) freeResponseSurface(h);

    Tally tally;
    std::atomic<bool> done{false};
    const auto repeat = [&](const std::function<void()>& step) {
        return std::thread([&, step] {
            while (!done.load()) {
                step();
                ++tally.calls;
            }
        });
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < 2; ++t) {
        workers.push_back(repeat([&] {
            const int h = buildKNearest();
            if (h >= 1) expectOwnValue(tally, h, sampleAt, sampleValue);
            freeResponseSurface(h);
            // Refused before any fit: the reason goes to the module's stream.
            buildResponseSurface("splines", 2, 1, kPoints, kSamples, nullptr, nullptr, 0, nullptr, nullptr);
        }));
    }
    workers.push_back(repeat([&] {
        const int h = loadResponseSurface(plate.path());
        if (h >= 1) expectOwnValue(tally, h, plateAt, plateValue);
        freeResponseSurface(h);
        loadResponseSurface("/no/such/model.rss");  // a warning to the module's stream
        const int n = loadResponseSurface(network.path());
        double y[2] = {};
        if (evalResponseSurface(n, networkAt, y) && (y[0] != networkValues[0] || y[1] != networkValues[1]))
            ++tally.wrong;
        freeResponseSurface(n);
    }));

    // Each cycle waits for the others to get some calls done, so that they overlap it
    // however the machine schedules the threads.
    constexpr int kCycles = 60;
    int initialised = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const long before = tally.calls.load();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (tally.calls.load() < before + 3 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
        moduleRelease();
        initialised += moduleInit(log);
    }
    done = true;
    for (std::thread& worker : workers) worker.join();
    moduleRelease();
    std::fclose(log);

    EXPECT_EQ(initialised, kCycles);
    EXPECT_EQ(tally.wrong.load(), 0);
    EXPECT_GT(tally.calls.load(), kCycles) << "the other threads ran during the cycles";
}

}  // namespace
