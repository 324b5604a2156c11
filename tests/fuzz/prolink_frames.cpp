// The console stream as a peer could send it: bytes cut into chunks of a chosen size,
// every frame handed to the dispatcher, whose handlers answer from the input too.
// Checked besides memory safety: the reader accounts for every byte, decoded
// messages encode and decode to the same bytes, replies are whole frames, and no
// handler is ever given a negative place or the same place twice in one delete.
#include "consolelink/FrameReader.h"
#include "consolelink/ProLinkCodec.h"
#include "consolelink/Session.h"

#include <cstdint>
#include <cstring>
#include <set>

namespace
{
void check (bool condition)
{
    if (! condition)
        __builtin_trap();
}

void checkReplyIsWholeFrames (const juce::MemoryBlock& reply)
{
    ProLink::FrameReader reader;
    reader.append (reply.getData(), reply.getSize());
    while (auto frame = reader.next())
        check (frame->kind == ProLink::FrameKind::helloReply || frame->message.has_value());
    check (! reader.isBroken() && reader.pendingBytes() == 0);
}

void checkRoundTrip (const ProLink::Message& message)
{
    const auto once = ProLink::encode (message);
    ProLink::FrameReader reader;
    reader.append (once.getData(), once.getSize());
    const auto again = reader.next();
    check (again.has_value() && again->message.has_value());
    check (ProLink::encode (*again->message) == once);
}
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;

    const size_t chunk = (size_t) data[0] + 1;
    const std::uint8_t answers = data[1];
    data += 2;
    size -= 2;

    unsigned calls = 0;
    std::set<int> deleted;
    auto answer = [&] { return ((answers >> (calls++ % 8)) & 1) != 0; };
    auto place = [&] (int p) { check (p >= 0); };

    ProLink::Session session;
    session.getSnapshotNames = [] { return std::vector<ProLink::Session::SnapshotName> { { 0, "A" }, { 1, "B" } }; };
    session.recallSnapshot = place;
    session.setTempo = [] (double) {};
    session.loadSession = [&] (const juce::String&) { return answer(); };
    session.saveSession = [&] (const juce::String&) { return answer(); };
    session.getSampleRate = [] { return 48000; };
    session.storeSnapshotAs = [&] (int p, const juce::String&) { place (p); return answer(); };
    session.insertSnapshot = [&] (int p, const juce::String&) { place (p); return answer(); };
    session.setSnapshotName = [&] (int p, const juce::String&) { place (p); return answer(); };
    session.deleteSnapshot = [&] (int p) { place (p); check (deleted.insert (p).second); return answer(); };
    session.changeControllerValue = [] (int) {};
    session.switchControllerValue = [] (bool) {};
    session.setOperationMode = [] (int) {};
    session.onUnhandledCommand = [] (const ProLink::Message&) {};

    ProLink::FrameReader reader;
    size_t appended = 0, taken = 0;

    for (size_t offset = 0; offset < size; offset += chunk)
    {
        const auto n = std::min (chunk, size - offset);
        reader.append (data + offset, n);
        appended += n;

        while (auto frame = reader.next())
        {
            check (frame->bytes.getSize() >= 16);
            taken += frame->bytes.getSize();

            if (frame->message)
                checkRoundTrip (*frame->message);

            deleted.clear();
            checkReplyIsWholeFrames (session.handle (*frame));
        }

        if (reader.isBroken())
            return 0;

        check (taken + reader.pendingBytes() == appended);
    }

    return 0;
}
