// A program of the test suite that autosaves in a loop until it is killed: it makes a
// controller (in the HOME it is given), gives every strip a 64 KiB state so that each
// write takes a while, and then, for edit 1, 2, 3 ...: labels strips 1 and 24 with the edit's
// number, appends "ask <n>" to the progress file, asks for the autosave through the
// background writer, waits for its result and appends "done <n>". Strip 24 carries the
// same number, so a file that lost its end shows.
//
//     tenvora_session_helper <progress file>
//
// The progress lines are written straight to the file, so they survive a SIGKILL.
#include "controller/HostController.h"

#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{
void appendLine (int fd, const std::string& line)
{
    const std::string text = line + "\n";
    if (::write (fd, text.data(), text.size()) != (ssize_t) text.size())
        ::_exit (4);
}
}

int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;

    const int progress = ::open (argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (progress < 0)
        return 2;

    juce::ScopedJuceInitialiser_GUI juce;
    HostController controller;
    controller.setPeriodicAutosave (false);

    juce::MemoryBlock state (64 * 1024);
    juce::Random random (17);
    for (size_t i = 0; i < state.getSize(); ++i)
        static_cast<char*> (state.getData())[i] = (char) random.nextInt (256);
    for (auto& strip : controller.channels)
        strip.slots[0].state = state;

    for (int n = 1;; ++n)
    {
        controller.setChannelLabel (0, juce::String (n));
        controller.setChannelLabel (23, juce::String (n));
        appendLine (progress, "ask " + std::to_string (n));
        controller.autosave();
        while (controller.writerBusy())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        appendLine (progress, "done " + std::to_string (n));
    }
}
