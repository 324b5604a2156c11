/*
 * Turns one file at a time into plugin descriptions by sending a scan request to a child process
 * and polling for its reply. The child is launched on demand and kept between calls. Each failed
 * examination ends in fail, which drops the child, so one found on entry has not been given up on.
 * A stop returns true without adding types, so the caller does not exclude a file that was never
 * judged.
 */
#include "catalogue/OutOfProcessScanner.h"

#include "catalogue/ScannerProtocol.h"
#include "model/Log.h"

OutOfProcessScanner::OutOfProcessScanner (std::function<bool()> stopQuestion, int deadlineMs,
                                          ScannerProcess::Limits limits)
    : shouldExit (std::move (stopQuestion)),
      replyDeadlineMs (deadlineMs),
      childLimits (limits)
{
}

OutOfProcessScanner::~OutOfProcessScanner() = default;

bool OutOfProcessScanner::stopRequested() const
{
    // The base class's check is called by its qualified name because the member shouldExit hides
    // it.
    return juce::KnownPluginList::CustomScanner::shouldExit() || (shouldExit != nullptr && shouldExit());
}

bool OutOfProcessScanner::findPluginTypesFor (juce::AudioPluginFormat& format,
                                              juce::OwnedArray<juce::PluginDescription>& result,
                                              const juce::String& fileOrIdentifier)
{
    if (process == nullptr)
    {
        // The lambda captures this, so the child object must not outlive the scanner that owns it.
        process = std::make_unique<ScannerProcess> ([this] { return stopRequested(); }, childLimits);
        ++launches;
    }

    if (stopRequested())
        return true;   // nothing found; a child still starting is ended with the scan's list

    const auto request = ScannerProtocol::makeScanRequest (format.getName(), fileOrIdentifier);
    if (! process->isConnected() || ! process->sendMessageToWorker (request))
        return fail (fileOrIdentifier);

    // Measured from the request, not from the launch.
    const auto sentAt = juce::Time::getMillisecondCounter();

    for (;;)
    {
        if (stopRequested())
            return true;   // nothing found; the child is ended with the scan's list

        auto outcome = process->waitForReply();

        if (outcome.kind != ScannerProcess::WaitKind::nothing)
        {
            // Types are taken before the kind is looked at, so a reply that comes with a failing
            // outcome still adds its types although the call returns false.
            if (outcome.reply != nullptr)
            {
                for (const auto* element : outcome.reply->getChildIterator())
                {
                    juce::PluginDescription description;
                    if (description.loadFromXml (*element))
                        result.add (new juce::PluginDescription (description));
                }
            }

            if (outcome.kind == ScannerProcess::WaitKind::reply)
                return true;

            return fail (fileOrIdentifier);
        }

        // The unsigned difference stays right when the counter wraps: sent at 0xFFFFFFF0 and read
        // at 0x10 gives 32 ms.
        if (juce::Time::getMillisecondCounter() - sentAt >= (juce::uint32) replyDeadlineMs)
        {
            writeLogLine ("notice", "Scanning \"" + fileOrIdentifier + "\" gave up after "
                                      + juce::String (replyDeadlineMs / 1000) + " s");
            process->kill();   // its message thread is inside the plugin and cannot act on a request
            return fail (fileOrIdentifier);
        }
    }
}

bool OutOfProcessScanner::fail (const juce::String& fileOrIdentifier)
{
    writeLogLine ("notice", "Scanning \"" + fileOrIdentifier + "\" failed");
    process.reset();   // the next file launches a new child
    return false;
}

void OutOfProcessScanner::scanFinished()
{
    process.reset();
}
