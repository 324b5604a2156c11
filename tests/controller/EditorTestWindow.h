#pragma once

// A stand-in editor window for the controller's tests that need no screen: it keeps
// the records it was made with, counts what the controller asks of it, and can be
// hidden as its close button would. The factory that makes it registers every window
// in a log the test reads, and notes at each window's deletion what a check the test
// gives says then.
#include "controller/EditorWindow.h"

#include <functional>
#include <memory>
#include <vector>

namespace editor_test
{
class TestWindow;

struct WindowLog
{
    std::vector<TestWindow*> live;   // in the order they were made
    int made = 0;
    int deleted = 0;
    // Asked at every deletion; its answers are kept in order.
    std::function<bool (const TestWindow&)> checkAtDeletion;
    std::vector<bool> checksAtDeletion;
};

class TestWindow final : public EditorWindow
{
public:
    TestWindow (WindowLog& l, juce::AudioProcessor& p, const juce::String& t, SidechainControl s, SidechainControl te, MidiControl m)
        : log (l), processor (p), title (t), sidechain (std::move (s)), tempo (std::move (te)), midi (std::move (m))
    {
        ++log.made;
        log.live.push_back (this);
    }

    ~TestWindow() override
    {
        if (log.checkAtDeletion)
            log.checksAtDeletion.push_back (log.checkAtDeletion (*this));
        ++log.deleted;
        log.live.erase (std::find (log.live.begin(), log.live.end(), this));
    }

    const juce::AudioProcessor& shownProcessor() const override { return processor; }
    bool windowVisible() const override { return visible; }
    bool windowOnDesktop() const override { return onDesktop; }
    void refreshBar() override { ++barRefreshes; }
    void applyTouchscreenMode (bool on) override
    {
        ++modeChanges;
        touchscreen = on;
    }
    void showWindow (bool on) override
    {
        ++shows;
        onDesktop = visible = true;
        touchscreen = on;
    }
    juce::String windowTitle() const override { return title; }
    void setWindowTitle (const juce::String& t) override
    {
        ++retitles;
        title = t;
    }
    juce::Point<int> windowPosition() const override { return position; }
    void moveWindowTo (juce::Point<int> p) override { position = p; }

    // As the close button does.
    void hide() { visible = false; }

    WindowLog& log;
    juce::AudioProcessor& processor;
    juce::String title;
    SidechainControl sidechain, tempo;
    MidiControl midi;
    bool visible = false, onDesktop = false, touchscreen = false;
    int shows = 0, barRefreshes = 0, modeChanges = 0, retitles = 0;
    juce::Point<int> position { 100, 100 };
};

// Fills the process-wide factory with test windows for the scope's life.
class ScopedTestWindows
{
public:
    ScopedTestWindows()
    {
        EditorWindow::setFactory ([this] (juce::AudioProcessor& p, const juce::String& t, EditorWindow::SidechainControl s,
                                          EditorWindow::SidechainControl te, EditorWindow::MidiControl m)
                                  { return std::make_unique<TestWindow> (log, p, t, std::move (s), std::move (te), std::move (m)); });
    }
    ~ScopedTestWindows() { EditorWindow::setFactory ({}); }

    // The live window showing the processor, null when none.
    TestWindow* showing (const juce::AudioProcessor* processor) const
    {
        for (auto* window : log.live)
            if (&window->processor == processor)
                return window;
        return nullptr;
    }

    WindowLog log;

    JUCE_DECLARE_NON_COPYABLE (ScopedTestWindows)
};
}
