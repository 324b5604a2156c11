#pragma once

#include "controller/ControllerTypes.h"
#include "controller/FileDialogs.h"
#include "model/RoutingSession.h"
#include "model/SessionFingerprint.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// The live setup to and from files: the session file (saved at once or on the
// background writer), the open and save dialogs, opening a session, the autosave with
// its due and periodic times, its restore at start-up, and the unsaved-changes test.
//
// One writer thread, started with the first background write and kept until the
// destructor's step, turns a captured session into its file, one job at a time; the
// capture stays on the message thread and shares the plugin states, the text, the
// disk and letting go of the captured copy go to the thread, so handing a job over
// costs the message thread a lock and a wake-up. A request for the session file while a write runs is remembered (the
// latest only), and so is one for the autosave; both start when the write reports
// back. A synchronous save joins the writer and makes its late result stale; opening a
// session makes it stale without waiting and drops the remembered request. While an
// apply has replaced the places but not yet the strips, writes wait for it (a
// synchronous save fails), so no file holds half of each.
//
// Message thread only; the writer thread touches only its own job.
class SessionFiles
{
public:
    // What the files need of their owner.
    class Context
    {
    public:
        virtual ~Context() = default;
        virtual RoutingSession captureSession() const = 0;
        virtual void apply (const RoutingSession& session, const juce::String& origin, bool start) = 0;
        virtual void markSaved (const SessionFingerprint& fingerprint) = 0;
        // The dirty flag, taken (cleared) when a background save captures the setup,
        // and set again when that save fails.
        virtual bool takeDirty() = 0;
        virtual void markDirty() = 0;
        virtual bool differsFromSaved() const = 0;
        // An apply has replaced the places but not yet rebuilt the strips.
        virtual bool applying() const = 0;
        virtual juce::String& errorMessage() = 0;
        virtual void notifyChange (bool edited) = 0;
        virtual void sessionFileChanged (const juce::File& file) = 0;
        virtual const AliveToken& aliveToken() const = 0;
    };

    static constexpr double autosaveDelay = 1.0;
    static constexpr double periodicInterval = 600.0;

    // clock: the one the autosave's due and periodic times are counted by.
    SessionFiles (Context& context, FileDialogs& dialogs, std::function<double()> clock);
    ~SessionFiles();

    const juce::File& sessionFile() const noexcept { return currentFile; }
    double autosaveDue() const noexcept { return dueAt; }
    double nextPeriodicAutosave() const noexcept { return periodicAt; }
    bool periodicAutosave() const noexcept { return periodicOn; }
    bool writerBusy() const noexcept { return busy; }

    bool saveSession (const juce::File& file);
    void writeSessionFileInBackground (const juce::File& file);
    void save (bool wait);
    void saveSessionWithDialog();
    void loadSessionWithDialog();
    void openSession (const juce::File& file, bool start);
    void restoreAutosave (bool start);
    // The autosave through the writer, as the timer does it.
    void autosave();
    // The autosave written before returning, for the quit path: joins the writer first.
    bool autosaveNow();
    bool hasUnsavedChanges() const;

    void setPeriodicAutosave (bool on);
    // An edit: the autosave follows autosaveDelay after the last of a burst.
    void editMade();
    // The timer's steps: the autosave when due, then the periodic one.
    void tick();
    // Every apply has rebuilt its strips: the writes that waited for it start.
    void setupComplete();
    // The destructor's step: the last write finishes and the writer thread ends.
    void joinWriter();

    // Where the autosave lies, and the earlier program's autosave restored when it is missing.
    static juce::File autosaveFile();
    static juce::File olderAutosaveFile();

private:
    struct Job
    {
        bool isAutosave = false;
        int generation = 0;
        juce::File target;
        RoutingSession session;
        bool wasDirty = false;
    };

    struct Result
    {
        bool isAutosave = false;
        int generation = 0;
        juce::File target;
        SessionFingerprint fingerprint;
        bool ok = false;
        bool wasDirty = false;
    };

    void startWrite (Job job);
    // Waits until the writer has no job: what it was writing is on disk (its result
    // may still be on its way to the message thread).
    void waitForWriter();
    void writerLoop (AliveToken alive);
    void runJob (Job job, const AliveToken& alive);
    void writeFinished (const Result& result);
    void startWaitingWrites();
    void answerSaveDialog (std::optional<juce::File> chosen);
    void failedToSave (const juce::File& file);
    static bool writeSession (const juce::File& target, const RoutingSession& session);
    static void logAutosaveFailure();

    Context& context;
    FileDialogs& dialogs;
    const std::function<double()> clock;

    juce::File currentFile;
    double dueAt = 0.0;
    bool periodicOn = true;
    double periodicAt = 0.0;

    std::thread writerThread;
    std::mutex writerLock;
    std::condition_variable writerWake;   // a job is queued, or the thread must end
    std::condition_variable writerIdle;   // the thread has finished its job
    std::optional<Job> queuedJob;         // these three under writerLock
    bool jobInProgress = false;
    bool writerStopping = false;

    bool busy = false;
    bool writeTookDirty = false;   // the write under way cleared the dirty flag when it captured
    int writeGeneration = 0;
    std::optional<juce::File> pendingWriteFile;
    bool pendingAutosave = false;

    JUCE_DECLARE_NON_COPYABLE (SessionFiles)
};
