#pragma once

// A HostController whose console link is connected to a console written in the test:
// the console-link tests' peer on loopback, frames built and read by the wire layout,
// the real client thread in between. The controller has the gain test plugin on its
// first two strips, a scripted device that starts and plays but never calls back (so
// the running plugins are real instances that only the test moves), a snapshot clock
// the test sets, and the dialog seam answered by the test.
#include "ControllerTestSupport.h"
#include "consolelink/ConsolePeer.h"
#include "controller/HostController.h"
#include "support/MessageLoop.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace console_host
{
using peer::Arg;

inline std::string ok (int id, const std::string& command)
{
    return "ResultCommand [" + std::to_string (id) + ", 0, \"" + peer::prefix + command + " succeeded\"]";
}

inline std::string failed (int id, const std::string& command)
{
    return "ResultCommand [" + std::to_string (id) + ", 14, \"" + peer::prefix + command + " failed\"]";
}

// The dialogs a test answers: each request is kept, each answer taken from a queue
// (none left: dismissed).
class AnsweredDialogs final : public FileDialogs
{
public:
    void choose (const Request& request, Answer answer) override
    {
        requests.push_back (request);
        std::optional<juce::File> next;
        if (! answers.empty())
        {
            next = answers.front();
            answers.pop_front();
        }
        juce::MessageManager::callAsync ([answer = std::move (answer), next] { answer (next); });
    }

    std::vector<Request> requests;
    std::deque<std::optional<juce::File>> answers;
};

class ConsoleHost : public ::testing::Test
{
protected:
    ConsoleHost()
    {
        HostController::Options options;
        options.snapshotClock = [this] { return clock; };
        options.fileDialogs = &dialogs;
        // Waits that never give up while the machine is merely slow, and a link that
        // never ends by itself within a test.
        options.proLink.pollCycleMs = 10;
        options.proLink.silenceLimitSeconds = 600.0;
        options.proLink.keepAliveIntervalSeconds = 600.0;
        options.proLink.waitAfterNotFoundMs = 20;
        options.proLink.waitAfterFailedConnectMs = 20;
        options.proLink.waitAfterEndedMs = 20;
        options.proLink.connectTimeoutMs = testing_support::patientMs;
        options.proLink.sendChunkTimeoutMs = testing_support::patientMs;
        options.proLink.storeAskTimeoutMs = testing_support::patientMs;
        options.proLink.loadSessionAskTimeoutMs = testing_support::patientMs;
        options.proLink.saveSessionAskTimeoutMs = testing_support::patientMs;
        controller = std::make_unique<HostController> (options);
        controller->selectDevice (DeviceEntry { "Scripted:Box", "Box", 2, 2 });

        for (int c = 0; c < 2; ++c)
        {
            controller_test::route (controller->channels[(size_t) c], c, c);
            ids[c] = controller_test::addPlugin (controller->channels[(size_t) c], controller_test::testPlugin ("TenvoraTestGain"));
        }
    }

    ~ConsoleHost() override
    {
        link.reset();
        controller_test::release (controller);
    }

    static testing_support::ScriptedDevice box()
    {
        testing_support::ScriptedDevice d;
        d.name = "Box";
        d.sampleRates = { 48000.0 };
        return d;
    }

    void start()
    {
        controller->startEngine (false);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([this] { return ! controller->starting(); }));
        ASSERT_TRUE (controller->running()) << controller->errorMessage;
        ASSERT_NE (instance (0), nullptr);
    }

    juce::AudioPluginInstance* instance (int channel) const { return controller->findInstance (ids[channel]); }

    // Switches the link on and greets the client's connection as the console.
    void connect()
    {
        // No relay: a rack elsewhere on this machine that found it would make the
        // client present the rack and start its connection over.
        controller->proLink.setRelayEnabled (false);
        controller->proLink.setConsoleAddress (console.address());
        controller->proLink.setEnabled (true);
        link = greetNext();
        ASSERT_NE (link, nullptr);
    }

    // Accepts the client's next connection, takes its hello, answers with the
    // console's and waits for the client's answer and the connected state.
    std::unique_ptr<peer::Connection> greetNext()
    {
        auto c = console.accept();
        if (c == nullptr)
        {
            ADD_FAILURE() << "the client did not connect";
            return nullptr;
        }
        EXPECT_TRUE (c->pumpUntil ([&] { return c->frames().size() >= 1; }));
        EXPECT_TRUE (c->send (peer::hello ("Desk")));
        EXPECT_TRUE (c->pumpUntil ([&] {
            return c->frames().size() >= 8 && controller->proLink.getState() == ProLinkClient::State::connected;
        }));
        return c;
    }

    // Sends a request and waits for its answer: the first frame after it that begins
    // with one of the texts. The answer, or an empty text after the safety net.
    std::string answerTo (const bytes::Bytes& request, const std::vector<std::string>& beginnings)
    {
        const size_t from = link->frames().size();
        if (! link->send (request))
            return {};

        std::string answer;
        link->pumpUntil ([&] {
            for (const auto& d : link->describedSince (from))
                for (const auto& b : beginnings)
                    if (d.rfind (b, 0) == 0)
                    {
                        answer = d;
                        return true;
                    }
            return false;
        });
        return answer;
    }

    // The console's answer to a command: its result, or the snapshot list.
    std::string reply (const std::string& command, const std::vector<Arg>& arguments)
    {
        return answerTo (peer::message (command, arguments), { "ResultCommand [", "GiveListOfSnapshot [" });
    }

    // How often the frame came on a connection after its greeting.
    static int count (const peer::Connection& c, const std::string& frame)
    {
        int n = 0;
        for (const auto& d : c.describedSince (8))
            n += d == frame ? 1 : 0;
        return n;
    }

    // The stored places as (place, name).
    std::vector<std::pair<int, std::string>> stored() const
    {
        std::vector<std::pair<int, std::string>> all;
        const auto& places = controller->snapshotPlaces();
        for (int p = 0; p < (int) places.size(); ++p)
            if (places[(size_t) p].has_value())
                all.emplace_back (p, places[(size_t) p]->name.toStdString());
        return all;
    }

    testing_support::TempHome home;
    testing_support::ScopedDeviceType type { SystemAudioDevices::types(),
                                             std::make_unique<testing_support::ScriptedDeviceType> (
                                                 "Scripted", std::vector { box() }) };
    peer::Listener console;
    double clock = 100.0;
    AnsweredDialogs dialogs;
    int ids[2] {};
    std::unique_ptr<HostController> controller;
    std::unique_ptr<peer::Connection> link;
};
}
