// The controller's cross-thread contacts, also run under ThreadSanitizer: the
// parameter watcher called from many threads while the message thread reads it, and
// starts and stops while the audio thread runs the graph on a real JACK server.
#include "ControllerTestSupport.h"
#include "controller/HostController.h"
#include "support/JackServer.h"
#include "support/MessageLoop.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <thread>

using controller_test::route;
using controller_test::testPlugin;
using testing_support::runMessageLoopUntil;

// Guards against a watcher that loses gestures or shows a processor before its count.
TEST (ControllerConcurrency, TheParameterWatcherCountsEveryGestureFromAnyThread)
{
    std::atomic<bool> dirty { false }, touched { false };
    ParameterWatcher watcher (dirty, touched);
    auto instance = controller_test::makeInstance (testPlugin ("TenvoraTestGain"));
    ASSERT_NE (instance, nullptr);

    constexpr int threads = 4, gestures = 2000;
    std::atomic<bool> go { false };
    std::vector<std::thread> plugins;
    for (int t = 0; t < threads; ++t)
    {
        plugins.emplace_back ([&, t]
        {
            while (! go.load())
                std::this_thread::yield();
            for (int i = 0; i < gestures; ++i)
            {
                watcher.audioProcessorParameterChangeGestureBegin (instance.get(), t % 3);
                watcher.audioProcessorParameterChanged (instance.get(), t % 3, 0.5f);
            }
        });
    }

    go = true;
    int seen = 0;
    while (seen < threads * gestures)
    {
        seen = watcher.touchCount.load();
        if (seen == 0)
            continue;
        // A counted gesture stored its processor and index before the count moved on.
        EXPECT_EQ (watcher.lastProcessor.load(), instance.get());
        const int index = watcher.lastIndex.load();
        EXPECT_TRUE (index >= 0 && index < 3) << index;
        dirty.store (false);
    }
    for (auto& thread : plugins)
        thread.join();

    EXPECT_EQ (watcher.touchCount.load(), threads * gestures);
    EXPECT_TRUE (touched.load());
}

// Guards against starts and stops that race the audio thread or lose the running plugins' state.
TEST (ControllerConcurrency, StartsAndStopsWhileTheAudioThreadRunsTheGraph)
{
    testing_support::JackServer jack ({ .inputs = 4, .outputs = 4 });
    ASSERT_TRUE (jack.start()) << jack.error();
    testing_support::TempHome home;
    auto owned = std::make_unique<HostController>();
    auto& controller = *owned;
    controller.selectDevice (DeviceEntry { "JACK:system", "system", 4, 4 });

    const auto gain = testPlugin ("TenvoraTestGain");
    for (int c = 0; c < 3; ++c)
    {
        route (controller.channels[(size_t) c], c, c);
        controller.channels[(size_t) c].slots[0].plugin = gain;
        controller.channels[(size_t) c].appendPlugin (testPlugin ("TenvoraTestDelay"));
    }
    const int gainId = controller.channels[1].slots[0].id;

    for (int cycle = 0; cycle < 6; ++cycle)
    {
        SCOPED_TRACE (cycle);
        controller.setParallelStrips (cycle % 2 == 0);
        controller.startEngine (false);
        if (cycle == 2)
            controller.startEngine (false);   // a start that overtakes one in flight
        ASSERT_TRUE (runMessageLoopUntil ([&] { return controller.running(); })) << controller.errorMessage;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return controller.routingEngine().settled.load(); }));

        auto* running = controller.findInstance (gainId);
        ASSERT_NE (running, nullptr);
        const float gainValue = 0.1f * (float) (cycle + 1);
        ASSERT_TRUE (controller_test::setParameter (*running, "Gain", gainValue));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return std::abs (controller_test::parameterValue (*running, "Gain").value_or (-1.0f) - gainValue) < 1.0e-6f; }));
        testing_support::runMessageLoopFor (100);

        controller.captureStateAndTearDown();
        ASSERT_FALSE (controller.running());

        // The state the teardown kept has the value.
        auto fresh = controller_test::makeInstance (gain);
        const auto& state = controller.channels[1].slots[0].state;
        fresh->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_NEAR (controller_test::parameterValue (*fresh, "Gain").value_or (-1.0f), gainValue, 1.0e-6f);
    }
    controller.purgeRetiredGraphs (true);
    controller_test::release (owned);   // the buffer-size probe uses the server
}
