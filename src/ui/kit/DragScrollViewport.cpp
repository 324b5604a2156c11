#include "ui/kit/DragScrollViewport.h"

#include <cmath>

bool DragScrollViewport::pointerTaken = false;
bool DragScrollViewport::dragScrolling = false;

DragScrollViewport::DragScrollViewport()
{
    // The drag below is the only drag that scrolls: the framework's own scrolling on a
    // touch or pen drag would move the view a second time for the same finger.
    setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::never);
}

DragScrollViewport::~DragScrollViewport()
{
    if (content != nullptr)
        content->removeMouseListener (&dragger);
}

void DragScrollViewport::setContent (juce::Component* newContent)
{
    if (content != nullptr)
        content->removeMouseListener (&dragger);
    content = newContent;
    setViewedComponent (content, false);
    if (content != nullptr)
        content->addMouseListener (&dragger, true);
}

//==============================================================================
DragScrollViewport::Dragger::Dragger (DragScrollViewport& owner)
    : clock ([] { return juce::Time::getMillisecondCounterHiRes(); }), viewport (owner)
{
}

DragScrollViewport::Dragger::~Dragger()
{
    stopTimer();
}

namespace
{
bool insideTextEditor (juce::Component* c)
{
    for (; c != nullptr; c = c->getParentComponent())
        if (dynamic_cast<juce::TextEditor*> (c) != nullptr)
            return true;
    return false;
}
}

void DragScrollViewport::Dragger::mouseDown (const juce::MouseEvent& e)
{
    stopTimer();
    DragScrollViewport::pointerTaken = false;
    // A context-menu press, or one that places the caret or selects text, is not a scroll.
    canDrag = ! (e.mods.isAltDown() || e.mods.isRightButtonDown() || insideTextEditor (e.originalComponent));
    dragging = false;
    startViewY = viewport.getViewPositionY();
    velocity = 0.0f;
    lastY = e.getScreenY();
    lastTimeMs = clock();
}

void DragScrollViewport::Dragger::mouseDrag (const juce::MouseEvent& e)
{
    if (! canDrag)
        return;

    if (DragScrollViewport::pointerTaken)
    {
        canDrag = false;
        dragging = false;
        DragScrollViewport::dragScrolling = false;
        velocity = 0.0f;
        return;
    }

    // Screen positions: the same whichever nested component reports the event.
    const auto press = e.getMouseDownScreenPosition();
    const int y = e.getScreenY();
    const int dy = y - press.y;

    if (! dragging)
    {
        const int dx = e.getScreenX() - press.x;
        if (! (std::abs (dy) >= 8 && std::abs (dy) > 2 * std::abs (dx)))
            return;
        dragging = true;
        DragScrollViewport::dragScrolling = true;
    }

    const double t = clock();
    velocity = 0.7f * velocity - 0.3f * (float) (y - lastY) / (float) juce::jmax (t - lastTimeMs, 1.0);
    lastY = y;
    lastTimeMs = t;

    // The view follows the finger from the press, so the first 8 px are not lost.
    moveViewTo (startViewY - dy);
}

void DragScrollViewport::Dragger::mouseUp (const juce::MouseEvent&)
{
    DragScrollViewport::dragScrolling = false;
    if (! canDrag || ! dragging)
        return;

    // A drag that stopped before the release does not fling.
    if (clock() - lastTimeMs > 80.0)
        velocity = 0.0f;
    if (std::abs (velocity) > 0.05f)
        startTimer (16);
}

void DragScrollViewport::Dragger::timerCallback()
{
    const int y0 = viewport.getViewPositionY();
    moveViewTo (y0 + juce::roundToInt (velocity * 16.0f));
    velocity *= 0.94f;
    if (std::abs (velocity) < 0.03f || viewport.getViewPositionY() == y0)
        stopTimer();
}

void DragScrollViewport::Dragger::moveViewTo (int y)
{
    viewport.setViewPosition (viewport.getViewPositionX(), y);
}
