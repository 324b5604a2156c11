#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A viewport whose content also scrolls vertically when the user drags anywhere on it
// with a finger or the mouse, and glides on after a quick release, as on a phone. The
// drag starts only for a movement that is clearly vertical, gives way to a control that
// has taken the pointer for itself, and tells the controls while it runs, so that the
// press that ends a scroll does not also act as a click.
class DragScrollViewport : public juce::Viewport
{
public:
    // A control has taken the current pointer for a gesture of its own (a slider drag,
    // a plugin drag): the viewport does not scroll with it. Cleared at every press.
    static bool pointerTaken;
    // A scroll drag is under way, from its start to the release.
    static bool dragScrolling;

    DragScrollViewport();
    ~DragScrollViewport() override;

    // Shows the content without owning it, with the drag attached to it and to every
    // component inside it.
    void setContent (juce::Component* content);

    class Dragger : public juce::MouseListener, private juce::Timer
    {
    public:
        explicit Dragger (DragScrollViewport& owner);
        ~Dragger() override;

        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;

        // Milliseconds of the clock the velocity and the fling are timed by; the
        // high-resolution clock unless a test sets another.
        std::function<double()> clock;

        bool isDragging() const noexcept { return dragging; }
        bool isGliding() const { return isTimerRunning(); }
        float getVelocity() const noexcept { return velocity; }
        // One step of the glide, as the 16 ms timer runs it.
        void glideStep() { timerCallback(); }

    private:
        void timerCallback() override;
        void moveViewTo (int y);

        DragScrollViewport& viewport;
        bool canDrag = false;
        bool dragging = false;
        int startViewY = 0;
        float velocity = 0.0f;
        int lastY = 0;
        double lastTimeMs = 0.0;
    };

    Dragger& getDragger() noexcept { return dragger; }

private:
    Dragger dragger { *this };
    juce::Component* content = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DragScrollViewport)
};
