#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The program's question and message box, shown in a sheet. Exactly one of the answer
// callbacks runs: confirm, second, or cancel (also when the sheet ends any other way).
class ConfirmComponent : public juce::Component
{
public:
    struct Options
    {
        juce::String title;
        juce::String message;
        juce::String confirmText;
        std::function<void()> onConfirm;
        bool destructive = true;
        juce::String checkboxText;
        std::function<void()> onCheckbox;   // runs when the box is ticked at the answer
        juce::String secondText;
        std::function<void()> onSecond;
        std::function<void()> onCancel;
        bool hideCancel = false;
        juce::String cancelText;            // empty: the translated "Cancel"
        bool checkboxOnCancel = false;      // a ticked box also counts on Cancel
    };

    explicit ConfirmComponent (Options options);
    ~ConfirmComponent() override;

    // Measures the message and shows the box in a 380 px wide sheet. Returns at once.
    static void show (juce::Component& parent, Options options);
    static void ask (juce::Component& parent, juce::String title, juce::String message, juce::String confirmText,
                     std::function<void()> onConfirm, bool destructive = true, juce::String checkboxText = {},
                     std::function<void()> onCheckbox = {});

    // The sheet height for a message and whether a check box is shown.
    static int sheetHeightFor (const juce::String& message, bool withCheckbox);
    static juce::AttributedString layoutMessage (const juce::String& message);

    // Ends the enclosing sheet (which then deletes itself and this box).
    void closeSheet();

    // The question as it was asked.
    const Options& getOptions() const noexcept { return options; }

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

private:
    void confirm();
    void second();
    void cancel();

    Options options;
    bool answered = false;
    juce::ToggleButton checkbox;
    juce::TextButton cancelButton, secondButton, confirmButton;

    JUCE_DECLARE_NON_COPYABLE (ConfirmComponent)
};
