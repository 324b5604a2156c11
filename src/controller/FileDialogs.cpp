/*
 * Passes a request to JUCE's asynchronous file chooser and turns its result into an optional file,
 * so that a dismissed dialog reaches the caller as no file.
 */
#include "controller/FileDialogs.h"

void SystemFileDialogs::choose (const Request& request, Answer answer)
{
    // launchAsync returns before the user has chosen, so the chooser has to outlive this call; a
    // local one would close its dialog at once.
    fileChooser = std::make_unique<juce::FileChooser> (request.title, request.start, request.filter, true);

    const int flags = request.save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                         | juce::FileBrowserComponent::warnAboutOverwriting
                                   : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    fileChooser->launchAsync (flags,
                              [answer = std::move (answer)] (const juce::FileChooser& chooser)
                              {
                                  const auto chosen = chooser.getResult();
                                  answer (chosen == juce::File() ? std::nullopt : std::optional<juce::File> (chosen));
                              });
}
