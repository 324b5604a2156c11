#pragma once

// What the main view's tests share: the view on its own or in the real main window
// with a real host controller, a scripted device to run on without a sound card,
// synthetic mouse events for unit-level checks, and the sheets the view opens.
#include "app/MainWindow.h"
#include "app/SystemLoadMonitor.h"
#include "controller/HostController.h"
#include "engine/SystemAudioDevices.h"
#include "ui/kit/ConfirmComponent.h"
#include "ui/kit/ScaledHolder.h"
#include "ui/kit/SheetWindow.h"
#include "ui/main/MainComponent.h"
#include "support/MessageLoop.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"

#include "ui/KitTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace view_test
{
inline bool haveDisplay() { return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr; }

// The scripted device "Box" (2 in, 2 out) and what a test changes of it.
inline testing_support::ScriptedDevice box (const juce::String& name = "Box")
{
    testing_support::ScriptedDevice d;
    d.name = name;
    return d;
}

inline DeviceEntry entryOf (const juce::String& name, int inputs = 2, int outputs = 2)
{
    return DeviceEntry { "Scripted:" + name, name, inputs, outputs };
}

// A synthetic mouse event on a component, at a point in its coordinates.
inline juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                                    std::optional<juce::Point<float>> downAt = {}, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, now,
                             downAt.value_or (at), now, clicks, downAt.has_value() && *downAt != at);
}

// The view with a real controller and, unless told otherwise, a scripted device type
// beside the system's; the view is not on the screen.
struct ViewRig
{
    explicit ViewRig (std::vector<testing_support::ScriptedDevice> devices = { box() }, HostController::Options options = {})
        : type (std::make_unique<testing_support::ScopedDeviceType> (
              SystemAudioDevices::types(), std::make_unique<testing_support::ScriptedDeviceType> ("Scripted", std::move (devices)))),
          host (std::make_unique<HostController> (std::move (options)))
    {
        view = std::make_unique<MainComponent> (*host, monitor);
        view->setSize (1088, 657);
        view->onHeightChange = [this] (int delta) { deltas.push_back (delta); };
    }

    ~ViewRig()
    {
        view.reset();
        const auto alive = host->aliveToken();
        host.reset();
        testing_support::runMessageLoopUntil ([&alive] { return alive.use_count() == 1; });
    }

    // The change message reaches the view.
    void settle() { testing_support::runMessageLoopFor (40); }

    // A start on a scripted device with strip 1 routed from input 1 to output 1.
    bool startOn (const juce::String& deviceName)
    {
        host->channels[0].inputChannel = 0;
        host->channels[0].outputChannel = 0;
        host->selectDevice (entryOf (deviceName));
        host->startEngine (false);
        return testing_support::runMessageLoopUntil ([this] { return ! host->starting(); }) && host->running();
    }

    juce::Image snapshot() { return view->createComponentSnapshot (view->getLocalBounds(), true, 1.0f); }

    kit_test::ScopedThemeLook theme;
    testing_support::TempHome home;
    std::unique_ptr<testing_support::ScopedDeviceType> type;
    std::unique_ptr<HostController> host;
    SystemLoadMonitor monitor;
    std::unique_ptr<MainComponent> view;
    std::vector<int> deltas;
};

// The newest sheet on the screen and the question in it.
inline SheetWindow* newestSheet()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* sheet = dynamic_cast<SheetWindow*> (desktop.getComponent (i)))
            return sheet;
    return nullptr;
}

inline ConfirmComponent* questionIn (SheetWindow* sheet)
{
    if (sheet == nullptr)
        return nullptr;
    auto* holder = dynamic_cast<ScaledHolder*> (sheet->getContentComponent());
    return holder != nullptr ? dynamic_cast<ConfirmComponent*> (holder->getContent()) : nullptr;
}

template <typename ComponentType>
ComponentType* findChild (juce::Component& parent, const std::function<bool (ComponentType&)>& matches)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* typed = dynamic_cast<ComponentType*> (child); typed != nullptr && matches (*typed))
            return typed;
        if (auto* found = findChild<ComponentType> (*child, matches))
            return found;
    }
    return nullptr;
}

inline juce::Button* buttonWithText (juce::Component& parent, const juce::String& text)
{
    return findChild<juce::Button> (parent, [&] (juce::Button& b) { return b.getButtonText() == text; });
}

// Ends every sheet a test left open.
struct SheetCleanup
{
    ~SheetCleanup()
    {
        while (auto* sheet = newestSheet())
        {
            sheet->exitModalState (0);
            if (! testing_support::runMessageLoopUntil ([&] { return newestSheet() != sheet; }, 5000))
                break;
        }
    }
};
}
