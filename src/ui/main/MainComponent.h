#pragma once

#include "engine/DeviceEntry.h"
#include "ui/kit/AlertWindowHolder.h"
#include "ui/kit/DragScrollViewport.h"
#include "ui/kit/LockOverlay.h"
#include "ui/kit/SymbolButton.h"
#include "ui/main/CpuMeterComponent.h"
#include "ui/main/HelpTooltips.h"
#include "ui/main/SnapshotBar.h"
#include "ui/main/TempoComponent.h"
#include "ui/strips/ChannelStripComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class HostController;
class SystemLoadMonitor;
struct EngineInfo;

// The content of the main window: the top bar (logo, window buttons, rehearsal and
// transport), the device row, the page bar, the strips in a touch-scrolling viewport
// and the two status lines at the bottom. It is laid out for a natural size of
// 1088 x 657 at scale 1 and drawn by the window at the interface scale, so every size
// here is in unscaled interface pixels. It keeps in step with the host controller on
// every change message, takes the meters 30 times a second, and tells the window
// through its hooks what the top bar asks for and by how much its ideal height changed.
class MainComponent : public juce::Component,
                      public juce::DragAndDropContainer,
                      public juce::ChangeListener,
                      private juce::Timer
{
public:
    static constexpr int naturalWidth = 1088;
    static constexpr int defaultNaturalHeight = 657;
    static constexpr int topBarHeight = 54;
    static constexpr int statusLineHeight = 38;
    static constexpr int stripHeight = 51;
    static constexpr int stripPitch = 59;
    static constexpr float logoWidth = 74.67f;   // 32 px high at the logo's 1015 x 435

    MainComponent (HostController& host, SystemLoadMonitor& loadMonitor);
    ~MainComponent() override;

    // Filled by the main window: minimise, default size, enter or leave full screen,
    // and the ideal height's change in pixels when a status line or a bar comes or goes.
    std::function<void()> onMinimise;
    std::function<void()> onDefaultSize;
    std::function<void()> onToggleFullScreen;
    std::function<void (int delta)> onHeightChange;
    // Filled by the application: the Menu button's Quit, and opening the About window
    // from a click on the logo (a second click closes it).
    std::function<void()> onQuit;
    std::function<void()> onShowAbout;

    // The content height at which every strip of a page fits, with the bars and the
    // status lines shown.
    int getIdealHeight() const;

    // 8, 12 or 24 strips per page (any other count is 12); the page shown then is the
    // one that holds the first strip shown before.
    void setChannelsPerPage (int count);
    // Page p shows the strips i with i / strips per page == p.
    void showPage (int page);
    int getStripsPerPage() const noexcept { return stripsPerPage; }
    int getCurrentPage() const noexcept { return currentPage; }
    int getPageCount() const noexcept { return (24 + stripsPerPage - 1) / stripsPerPage; }

    void setFullScreen (bool isFullScreen);
    bool isShowingFullScreen() const noexcept { return fullScreen; }
    // The Menu button shows only while a model is set.
    void setMenuModel (juce::MenuBarModel* model);

    // Reads the controller again: the device row, the heights of the status lines and
    // the snapshot bar, the strips, the buttons, the load-failure question, the layout.
    void refreshFromHost();
    // Brings the device row up to date without notifying the boxes' handlers.
    void updateLatencyText();
    // The user picked an entry of the device box.
    void changeAudioDevice();
    // The rehearsal button: on while running, off at any time, and its notices.
    void toggleRehearsal();
    void showLoadFailureIfNeeded();

    // The geometry the painting and the mouse share.
    juce::Rectangle<int> titleArea() const;
    int statusLinesHeight() const;
    juce::Rectangle<int> noticeArea() const;
    juce::Rectangle<int> errorArea() const;

    // The tooltip of the running engine's latency: the device's part, the plugins' look
    // ahead and the buffer, with the delay-compensation sentence when that is on.
    static juce::String describe (const EngineInfo& info);

    // Driver-settings threads that have not ended yet (the gear button's).
    static int driverSettingsThreadsRunning() noexcept { return driverSettingsThreads.load(); }

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    juce::MouseCursor getMouseCursor() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    // One tick of the 33 ms timer, as the timer runs it: tests and benchmarks drive
    // frames with it.
    void timerTick() { timerCallback(); }
    void dragOperationEnded (const juce::DragAndDropTarget::SourceDetails&) override;

    // The engine button: a click starts the engine (or abandons a start), but a running
    // engine stops only when its knob is swiped to the right end, so that a stray touch
    // never stops a show.
    class TransportButton : public juce::Button, private juce::Timer
    {
    public:
        explicit TransportButton (HostController& host);
        ~TransportButton() override;

        // The knob's track length and place: k = h - 10 square, travelling
        // (w - 10) - (h - 10) px (112 at 150 x 38).
        float travel() const;
        juce::Rectangle<float> knobBounds() const;
        // Stops the spring-back and puts the knob back at the left end.
        void resetSwipe();

        float getProgress() const noexcept { return progress; }
        bool isKnobHeld() const noexcept { return knobHeld; }
        bool isSpringingBack() const { return isTimerRunning(); }
        // One step of the spring-back, as the 16 ms timer runs it.
        void springStep() { timerCallback(); }

        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;

    protected:
        void clicked() override;
        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    private:
        void timerCallback() override;

        HostController& host;
        float progress = 0.0f;
        bool swipePress = false;
        bool knobHeld = false;
        float grabOffset = 0.0f;
    };

    // The "R" button that switches rehearsal mode.
    class RehearsalButton : public juce::Button
    {
    public:
        RehearsalButton();
        bool shownOn = false;   // the rehearsal state it last drew

    protected:
        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    };

    // The segments that switch pages, shown when there is more than one page.
    class PageBar : public juce::Component
    {
    public:
        explicit PageBar (MainComponent& owner);
        void paint (juce::Graphics&) override;
        void mouseDown (const juce::MouseEvent&) override;

    private:
        MainComponent& owner;
    };

    // The tall component inside the viewport that holds the strips; what the hook
    // paints lies under them.
    class StripsHolder : public juce::Component
    {
    public:
        std::function<void (juce::Graphics&)> paintHook;
        void paint (juce::Graphics& g) override
        {
            if (paintHook)
                paintHook (g);
        }
    };

    // The parts, for the window's tests.
    SymbolButton& getMenuButton() noexcept { return menuButton; }
    SymbolButton& getMinimiseButton() noexcept { return minimiseButton; }
    SymbolButton& getDefaultSizeButton() noexcept { return defaultSizeButton; }
    SymbolButton& getFullScreenButton() noexcept { return fullScreenButton; }
    TransportButton& getTransport() noexcept { return transport; }
    RehearsalButton& getRehearsalButton() noexcept { return rehearsal; }
    juce::ComboBox& getDeviceBox() noexcept { return deviceBox; }
    juce::ComboBox& getSampleRateBox() noexcept { return sampleRateBox; }
    juce::ComboBox& getBufferSizeBox() noexcept { return bufferSizeBox; }
    SymbolButton& getRefreshButton() noexcept { return refreshButton; }
    SymbolButton& getDriverSettingsButton() noexcept { return driverSettingsButton; }
    juce::Label& getSampleRateInfo() noexcept { return sampleRateInfo; }
    juce::Label& getLatencyInfo() noexcept { return latencyInfo; }
    SymbolButton& getOpenButton() noexcept { return openButton; }
    SymbolButton& getSaveAsButton() noexcept { return saveAsButton; }
    SymbolButton& getSaveButton() noexcept { return saveButton; }
    PageBar& getPageBar() noexcept { return pageBar; }
    DragScrollViewport& getViewport() noexcept { return viewport; }
    StripsHolder& getStripsHolder() noexcept { return stripsHolder; }
    ChannelStripComponent& getStrip (int channel) { return *strips[channel]; }
    HelpTooltips& getTooltipWindow() noexcept { return tooltips; }
    AlertWindowHolder& getFailureBox() noexcept { return failureBox; }
    CpuMeterComponent& getCpuMeter() noexcept { return cpuMeter; }
    TempoComponent& getTempo() noexcept { return tempo; }
    SnapshotBar& getSnapshotBar() noexcept { return snapshotBar; }
    juce::Rectangle<int> getScanTextArea() const noexcept { return scanTextArea; }
    juce::Rectangle<int> getSessionNameArea() const noexcept { return sessionNameArea; }
    // The session name the device row shows: the file name without its last extension.
    juce::String sessionName() const;

private:
    void timerCallback() override;
    void showMenu();
    void openDriverSettings();
    void save();
    void layoutTopBar (int w, int h, int topH);
    void paintJoins (juce::Graphics&);
    void drawCaption (juce::Graphics&, const juce::String& text, juce::Rectangle<int> area, juce::Justification justification);
    void drawNotice (juce::Graphics&, juce::Rectangle<int>& area, const juce::String& text, juce::Colour colour,
                     const juce::String& symbol);
    juce::String versionText() const;
    float logoX() const;

    HostController& host;
    SystemLoadMonitor& loadMonitor;
    std::unique_ptr<juce::Drawable> logo;
    HelpTooltips tooltips;
    SymbolButton menuButton { "line.3.horizontal", 15.0f, true };
    juce::MenuBarModel* menuModel = nullptr;
    std::unique_ptr<LockOverlay> lockOverlay;
    SymbolButton minimiseButton { "arrow.down.right.and.arrow.up.left", 15.0f, true };
    SymbolButton defaultSizeButton { "square", 15.0f, true };
    SymbolButton fullScreenButton { "arrow.up.left.and.arrow.down.right", 15.0f, true };
    bool fullScreen = false;
    juce::ComponentDragger windowDragger;
    bool draggingWindow = false;
    CpuMeterComponent cpuMeter;
    TempoComponent tempo;
    TransportButton transport;
    RehearsalButton rehearsal;
    juce::ComboBox deviceBox, sampleRateBox, bufferSizeBox;
    SymbolButton refreshButton { "arrow.clockwise", 13.0f, false };
    SymbolButton driverSettingsButton { "gearshape", 13.0f, false };
    juce::Label sampleRateInfo, latencyInfo;
    juce::Rectangle<int> scanTextArea, sessionNameArea;
    bool scanShowing = false;
    SymbolButton openButton { "folder", 13.0f, true };
    SymbolButton saveAsButton { "square.and.arrow.down.on.square", 13.0f, true };
    SymbolButton saveButton { "square.and.arrow.down", 13.0f, true };
    PageBar pageBar { *this };
    int currentPage = 0;
    int stripsPerPage = 12;
    StripsHolder stripsHolder;
    DragScrollViewport viewport;
    int noticesHeight = 0;
    SnapshotBar snapshotBar;
    int snapshotBarHeight = 0;
    juce::OwnedArray<ChannelStripComponent> strips;
    std::vector<DeviceEntry> shownDevices;
    int lastFailureSlotId = 0;
    AlertWindowHolder failureBox;

    static std::atomic<int> driverSettingsThreads;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
