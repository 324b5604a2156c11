#pragma once

#include "KitTestSupport.h"
#include "support/XvfbTools.h"

#include "ui/kit/ScaledHolder.h"
#include "ui/kit/SheetWindow.h"

#include <memory>

// A stand-in for the main window: a top-level component whose content sits in a
// scale-mode holder at a given interface scale, as the program's main window does.
namespace kit_test
{
class ScaledMainWindow : public juce::Component
{
public:
    explicit ScaledMainWindow (float scale)
    {
        auto inner = std::make_unique<juce::Component>();
        content = inner.get();
        holder = std::make_unique<ScaledHolder> (std::move (inner), scale);
        addAndMakeVisible (*holder);
        setBounds (100, 100, 1200, 900);
        addToDesktop (0);
        setVisible (true);
        setWantsKeyboardFocus (true);
        toFront (true);
        testing_support::runMessageLoopUntil ([this] { return isShowing(); });
    }
    void resized() override { holder->setBounds (getLocalBounds()); }

    std::unique_ptr<ScaledHolder> holder;
    juce::Component* content = nullptr;
};

// The newest sheet on the screen, or nothing.
inline SheetWindow* findSheet()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* sheet = dynamic_cast<SheetWindow*> (desktop.getComponent (i)))
            return sheet;
    return nullptr;
}

inline int countSheets()
{
    int n = 0;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (dynamic_cast<SheetWindow*> (desktop.getComponent (i)) != nullptr)
            ++n;
    return n;
}

// Ends every sheet a test left open.
struct SheetCleanup
{
    ~SheetCleanup()
    {
        while (auto* sheet = findSheet())
        {
            sheet->exitModalState (0);
            if (! testing_support::runMessageLoopUntil ([&] { return findSheet() != sheet; }, 5000))
                break;
        }
    }
};

// The three ways a sheet is ended from outside, as a person does them.
enum class Dismissal { escape, clickBehind, closeRequest };

inline const char* nameOf (Dismissal d)
{
    switch (d)
    {
        case Dismissal::escape: return "Escape";
        case Dismissal::clickBehind: return "click on the window behind";
        case Dismissal::closeRequest: return "WM_DELETE_WINDOW";
    }
    return "";
}

inline bool dismiss (Dismissal how, SheetWindow& sheet, juce::Component& windowBehind)
{
    switch (how)
    {
        case Dismissal::escape:
            // The key goes where the focus is; the sheet takes it when it opens, but
            // the window behind may still be receiving the focus it asked for.
            if (! testing_support::runMessageLoopUntil ([&] { return sheet.hasKeyboardFocus (true); }))
                return false;
            return pressKey (sheet, juce::KeyPress (juce::KeyPress::escapeKey));
        case Dismissal::clickBehind:
            return click (windowBehind, { 30.0f, 30.0f });
        case Dismissal::closeRequest:
            return testing_support::sendWindowDelete ((juce::uint64) (juce::pointer_sized_uint) sheet.getPeer()->getNativeHandle());
    }
    return false;
}
}
