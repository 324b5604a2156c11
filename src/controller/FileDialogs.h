#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

// The open and save dialogs the controller shows, behind one small seam: the product
// shows the system's dialog without waiting for it; a test answers with a file or a
// dismissal. A new dialog replaces (and deletes) the one before.
class FileDialogs
{
public:
    struct Request
    {
        juce::String title;
        juce::File start;          // a folder, or a file to propose
        juce::String filter;       // e.g. "*.json"
        bool save = false;         // a save dialog that warns before an overwrite; else an open dialog
    };

    // The answer: the chosen file, or none when the dialog was dismissed.
    using Answer = std::function<void (std::optional<juce::File>)>;

    virtual ~FileDialogs() = default;
    // Shows the dialog and returns at once; the answer comes on the message thread.
    virtual void choose (const Request& request, Answer answer) = 0;
};

// The system's dialogs through juce::FileChooser::launchAsync.
class SystemFileDialogs final : public FileDialogs
{
public:
    void choose (const Request& request, Answer answer) override;

private:
    std::unique_ptr<juce::FileChooser> fileChooser;
};
