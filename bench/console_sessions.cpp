// The console's SaveSession and LoadSession on the large show (24 strips of 4 plugins
// with 64 KiB states, 200 snapshots holding a 64 KiB state for each of the 96 plugins;
// about 1.6 GiB of text), engine stopped, through the real console link: this program
// plays the console on loopback, sends the request and waits for its ResultCommand.
//
//   build/<dir>/bench/bench_console_sessions [--folder=<dir>]
//
// The figure to read is the time from the console's request to its answer as a
// fraction of what the console link waits for the host: 3000 ms for a save, 15000 ms
// for a load (above 1, the console would be told the request failed). The client here
// waits far longer, so the whole time is measured. Beside it, the peer measured in
// the same iteration: the same number of bytes written through a temporary (save) or
// read from the file (load), and the ratio to it; for a load also the file read as text
// and taken apart by the session reader alone (readAndParseMs), the least a load must
// do before it can answer. A load's answer comes once the file is read and taken apart;
// the strips are rebuilt after it (applyMs, not part of the answer).
//
// Each request comes with nothing being written, and again right after the autosave
// of the show has begun on the background writer (...DuringAutosave): a save joins
// that write first, a load reads beside it.
//
// The files go to --folder (default /dev/shm: the show's file is 1.6 GiB); HOME is set
// inside it, so Documents/TENVORA lies there too. In /dev/shm the files take memory:
// a load's figures rise steeply when the machine runs short of it (compare
// MemAvailable before a run). On a disk the save's figure includes its syncs, which
// the peer does not make.
#include "consolelink/FrameReader.h"
#include "consolelink/ProLinkCodec.h"
#include "controller/HostController.h"
#include "model/Log.h"
#include "model/SessionFile.h"

#include "LargeShow.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
juce::File folder { "/dev/shm" };

using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start) { return std::chrono::duration<double> (Clock::now() - start).count(); }

constexpr double saveWaitSeconds = 3.0;
constexpr double loadWaitSeconds = 15.0;

using bench_shows::largeShow;

void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil (1); }

// The console: one listening socket on 127.0.0.1 and the connection the client makes.
class Console
{
public:
    Console()
    {
        listener = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        if (::bind (listener, reinterpret_cast<sockaddr*> (&address), length) == 0 && ::listen (listener, 4) == 0
            && ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) == 0)
            port = ntohs (address.sin_port);
    }

    ~Console()
    {
        if (connection >= 0)
            ::close (connection);
        ::close (listener);
    }

    juce::String address() const { return "127.0.0.1:" + juce::String (port); }

    // Accepts the client, answers its hello with the console's, and waits for the
    // client's answer, pumping the message thread meanwhile.
    bool greet (HostController& host)
    {
        while (connection < 0)
        {
            pollfd entry { listener, POLLIN, 0 };
            if (::poll (&entry, 1, 1) == 1)
                connection = ::accept (listener, nullptr, nullptr);
            pump();
        }

        if (! waitFor ([] (const ProLink::Frame& f) { return f.kind == ProLink::FrameKind::hello; }).has_value())
            return false;

        ProLink::Identifier id {};
        id.fill (0x5a);
        send (ProLink::makeHello (id, "Bench Desk"));
        while (host.proLink.getState() != ProLinkClient::State::connected)
        {
            read();
            pump();
        }
        return true;
    }

    // Sends the request and waits, pumping the message thread, for the ResultCommand
    // with its id; its success, or none when the link broke.
    std::optional<bool> request (const juce::String& command, int id, const juce::String& name)
    {
        ProLink::Message message { ProLink::addressOf (command), { (std::int32_t) id, name } };
        send (ProLink::encode (message));
        const auto result = waitFor ([id] (const ProLink::Frame& f)
                                     {
                                         return f.message.has_value() && f.message->command() == "ResultCommand"
                                             && f.message->getInt (0) == id;
                                     });
        if (! result.has_value())
            return std::nullopt;
        return result->message->getInt (1) == 0;
    }

private:
    void send (const juce::MemoryBlock& block)
    {
        const auto* data = static_cast<const char*> (block.getData());
        for (size_t done = 0; done < block.getSize();)
        {
            const auto n = ::send (connection, data + done, block.getSize() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += (size_t) n;
        }
    }

    bool read()
    {
        pollfd entry { connection, POLLIN, 0 };
        if (::poll (&entry, 1, 0) != 1)
            return true;
        char chunk[65536];
        const auto n = ::recv (connection, chunk, sizeof (chunk), 0);
        if (n <= 0)
            return false;
        reader.append (chunk, (size_t) n);
        return true;
    }

    template <typename Wanted>
    std::optional<ProLink::Frame> waitFor (Wanted wanted)
    {
        for (;;)
        {
            while (auto frame = reader.next())
                if (wanted (*frame))
                    return frame;
            if (! read() || reader.isBroken())
                return std::nullopt;
            pump();
        }
    }

    int listener = -1;
    int connection = -1;
    int port = 0;
    ProLink::FrameReader reader;
};

struct Bench
{
    std::unique_ptr<HostController> host;
    Console console;
};

Bench* made = nullptr;

Bench& bench()
{
    if (made == nullptr)
    {
        made = new Bench();
        HostController::Options options;
        // Long enough for the whole of any request here: the time is measured, not capped.
        options.proLink.storeAskTimeoutMs = 600000;
        options.proLink.saveSessionAskTimeoutMs = 600000;
        options.proLink.loadSessionAskTimeoutMs = 600000;
        options.proLink.silenceLimitSeconds = 3600.0;
        made->host = std::make_unique<HostController> (options);
        auto& host = *made->host;
        host.setPeriodicAutosave (false);
        host.apply (largeShow(), "the benchmark", false);
        while (host.applyingSession())
            pump();

        // No relay: a rack elsewhere on the machine that found it would make the
        // client start its connection over.
        host.proLink.setRelayEnabled (false);
        host.proLink.setConsoleAddress (made->console.address());
        host.proLink.setEnabled (true);
        made->console.greet (host);
    }
    return *made;
}

// The peer of a save: the same number of bytes written through a temporary.
double rawWrite (const juce::File& target, const juce::MemoryBlock& bytes)
{
    const auto temporary = target.getSiblingFile (".raw-peer.part");
    const auto start = Clock::now();
    {
        juce::FileOutputStream out (temporary, 16384);
        const auto* data = static_cast<const char*> (bytes.getData());
        for (size_t done = 0; done < bytes.getSize(); done += 65536)
            out.write (data + done, juce::jmin ((size_t) 65536, bytes.getSize() - done));
        out.flush();
    }
    std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8());
    const double seconds = secondsSince (start);
    target.deleteFile();
    return seconds;
}

// The peer of a load: the file's bytes read into memory.
double rawRead (const juce::File& file)
{
    const auto start = Clock::now();
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    benchmark::DoNotOptimize (bytes.getData());
    return secondsSince (start);
}

// The least a load must do: the file read as text and taken apart by the session reader.
double readAndParse (const juce::File& file)
{
    const auto start = Clock::now();
    juce::String error;
    auto session = sessionFromJson (file.loadFileAsString(), error);
    benchmark::DoNotOptimize (session);
    return secondsSince (start);
}

void waitForWriter (HostController& host)
{
    while (host.writerBusy())
        pump();
}

// Before the request: nothing being written, or the autosave of the show just begun
// on the background writer (a save joins it first; a load runs beside it).
void prepare (HostController& host, bool duringAutosave)
{
    // An autosave an earlier edit made due is written now, not in the middle.
    waitForWriter (host);
    if (host.autosaveDueAt() > 0.0)
        host.autosave();
    waitForWriter (host);

    if (duringAutosave)
        host.autosave();
}

void saveSession (benchmark::State& state, bool duringAutosave)
{
    auto& b = bench();
    auto& host = *b.host;
    const auto file = HostController::consoleSessionFolder().getChildFile ("Large Show.json");
    double answer = 0.0, peer = 0.0;
    int id = duringAutosave ? 200 : 100, failures = 0;
    juce::MemoryBlock peerBytes;

    for (auto _ : state)
    {
        prepare (host, duringAutosave);
        const auto start = Clock::now();
        const auto done = b.console.request ("SaveSession", id++, "Large Show");
        const double seconds = secondsSince (start);
        if (! done.has_value() || ! *done)
            ++failures;
        waitForWriter (host);

        const auto size = (size_t) file.getSize();
        const auto kept = file.getSiblingFile ("Large Show.kept");
        file.moveFileTo (kept);   // room for the peer beside it
        if (peerBytes.getSize() != size)
        {
            peerBytes.setSize (size, false);
            peerBytes.fillWith ('A');
        }
        peer += rawWrite (file, peerBytes);
        kept.moveFileTo (file);

        state.SetIterationTime (seconds);
        answer += seconds;
    }

    const auto n = (double) state.iterations();
    state.counters["askToAnswerMs"] = 1000.0 * answer / n;
    state.counters["ofTheWait"] = answer / n / saveWaitSeconds;
    state.counters["rawWriteMs"] = 1000.0 * peer / n;
    state.counters["toRawWrite"] = answer / peer;
    state.counters["fileMiB"] = (double) file.getSize() / (1024.0 * 1024.0);
    state.counters["failed"] = failures;
    // In /dev/shm the file holds 1.6 GiB of memory.
    file.deleteFile();
}

void loadSession (benchmark::State& state, bool duringAutosave)
{
    auto& b = bench();
    auto& host = *b.host;
    // Two names, so that each load opens the other file (the current one is not
    // opened again).
    const juce::String names[] { "Large Show A", "Large Show B" };
    for (const auto& name : names)
        if (! host.saveConsoleSession (name))
            state.SkipWithError ("the shows could not be saved");

    double answer = 0.0, applied = 0.0, peer = 0.0, parsed = 0.0;
    int id = duringAutosave ? 2000 : 1000, failures = 0, turn = 0;

    for (auto _ : state)
    {
        const auto& name = names[turn++ % 2];
        prepare (host, duringAutosave);
        const auto start = Clock::now();
        const auto done = b.console.request ("LoadSession", id++, name);
        const double seconds = secondsSince (start);
        while (host.applyingSession())
            pump();
        applied += secondsSince (start) - seconds;
        if (! done.has_value() || ! *done || host.sessionFile().getFileNameWithoutExtension() != name)
            ++failures;
        waitForWriter (host);

        peer += rawRead (host.sessionFile());
        parsed += readAndParse (host.sessionFile());
        state.SetIterationTime (seconds);
        answer += seconds;
    }

    const auto n = (double) state.iterations();
    state.counters["askToAnswerMs"] = 1000.0 * answer / n;
    state.counters["ofTheWait"] = answer / n / loadWaitSeconds;
    state.counters["applyMs"] = 1000.0 * applied / n;
    state.counters["rawReadMs"] = 1000.0 * peer / n;
    state.counters["toRawRead"] = answer / peer;
    state.counters["readAndParseMs"] = 1000.0 * parsed / n;
    state.counters["toReadAndParse"] = answer / parsed;
    state.counters["failed"] = failures;
    for (const auto& name : names)
        HostController::consoleSessionFolder().getChildFile (name + ".json").deleteFile();
}

void SaveSession (benchmark::State& state) { saveSession (state, false); }
void SaveSessionDuringAutosave (benchmark::State& state) { saveSession (state, true); }
void LoadSession (benchmark::State& state) { loadSession (state, false); }
void LoadSessionDuringAutosave (benchmark::State& state) { loadSession (state, true); }
}

BENCHMARK (SaveSession)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (SaveSessionDuringAutosave)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (LoadSession)->Iterations (4)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (LoadSessionDuringAutosave)->Iterations (4)->UseManualTime()->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    // The settings folder and the console's session folder go to the chosen folder too.
    const auto home = bench_shows::useBenchFolder (argc, argv, folder, "tenvora-console-bench-home");

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The controller goes before the message manager; the console's socket with it.
    delete made;
    home.deleteRecursively();
    return 0;
}
