#include "controller/SessionFiles.h"

#include "model/Constants.h"
#include "model/Log.h"
#include "model/SessionFile.h"
#include "model/SessionFingerprint.h"
#include "model/TranslateWithArgs.h"
#include "platform/DurableFile.h"

namespace
{
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }
}

SessionFiles::SessionFiles (Context& owner, FileDialogs& fileDialogs, std::function<double()> autosaveClock)
    : context (owner), dialogs (fileDialogs), clock (std::move (autosaveClock))
{
    periodicAt = clock() + periodicInterval;
}

SessionFiles::~SessionFiles() { joinWriter(); }

juce::File SessionFiles::autosaveFile() { return appDataFolder().getChildFile ("Autosave.json"); }

juce::File SessionFiles::olderAutosaveFile()
{
    return appDataFolder().getSiblingFile ("ORVANTE").getChildFile ("Autosave.json");
}

void SessionFiles::joinWriter()
{
    if (! writerThread.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock (writerLock);
        writerStopping = true;
    }
    writerWake.notify_all();
    writerThread.join();
}

void SessionFiles::waitForWriter()
{
    std::unique_lock<std::mutex> lock (writerLock);
    writerIdle.wait (lock, [this] { return ! queuedJob.has_value() && ! jobInProgress; });
}

bool SessionFiles::writeSession (const juce::File& target, const RoutingSession& session)
{
    // Streamed into the file as it is made: UTF-8 without byte-order mark, CR LF line ends.
    return durable_file::write (target, [&session] (juce::OutputStream& out)
                                {
                                    writeSessionJson (session, out);
                                    return true;
                                });
}

void SessionFiles::logAutosaveFailure()
{
    writeLogLine ("error", "Autosave to " + autosaveFile().getFullPathName() + " failed");
}

void SessionFiles::failedToSave (const juce::File& file)
{
    context.errorMessage() = translateWith (utf8 ("Failed to save session to “%1”."), file.getFileName());
}

//==============================================================================
// Saving.

bool SessionFiles::saveSession (const juce::File& file)
{
    // The strips of an apply under way are not the places' strips yet.
    if (context.applying())
    {
        failedToSave (file);
        context.notifyChange (false);
        return false;
    }

    waitForWriter();
    // The joined write's result, still on its way, changes nothing now, and the writer
    // is free for the next request at once. What that write took from the dirty flag
    // is this save's to settle: kept unsaved should this save fail.
    const bool joinedWriteTookDirty = busy && writeTookDirty;
    ++writeGeneration;
    busy = false;
    writeTookDirty = false;
    pendingWriteFile.reset();

    // The dirty flag is taken before the capture, as for a background save: a parameter
    // another thread moves while the plugins give their states, or while the file is
    // written, stays unsaved.
    const bool tookDirty = context.takeDirty();
    const auto session = context.captureSession();
    const bool ok = writeSession (file, session);
    if (ok)
    {
        currentFile = file;
        context.markSaved (sessionFingerprint (session));
        context.sessionFileChanged (file);
    }
    else
    {
        if (tookDirty || joinedWriteTookDirty)
            context.markDirty();
        failedToSave (file);
    }
    context.notifyChange (false);

    // An autosave that waited for the joined write still comes.
    startWaitingWrites();
    return ok;
}

void SessionFiles::writeSessionFileInBackground (const juce::File& file)
{
    if (busy || context.applying())
    {
        pendingWriteFile = file;
        return;
    }

    // A plugin changed while the file is written is still unsaved afterwards: the flag
    // now holds only what comes after it was taken. Taken before the capture, so that
    // a parameter another thread moves while the plugins give their states is kept.
    const bool wasDirty = context.takeDirty();
    auto session = context.captureSession();
    startWrite ({ false, writeGeneration, file, std::move (session), wasDirty });
}

void SessionFiles::startWrite (Job job)
{
    busy = true;
    writeTookDirty = job.wasDirty;
    {
        const std::lock_guard<std::mutex> lock (writerLock);
        queuedJob = std::move (job);
    }
    writerWake.notify_one();

    if (! writerThread.joinable())
        writerThread = std::thread ([this, alive = context.aliveToken()] { writerLoop (alive); });
}

void SessionFiles::writerLoop (AliveToken alive)
{
    for (;;)
    {
        Job job;
        {
            std::unique_lock<std::mutex> lock (writerLock);
            writerWake.wait (lock, [this] { return writerStopping || queuedJob.has_value(); });
            if (! queuedJob.has_value())
                return;
            job = std::move (*queuedJob);
            queuedJob.reset();
            jobInProgress = true;
        }

        runJob (std::move (job), alive);
    }
}

void SessionFiles::runJob (Job job, const AliveToken& alive)
{
    Result result { job.isAutosave, job.generation, job.target, {}, false, job.wasDirty };
    if (! job.isAutosave)
        result.fingerprint = sessionFingerprint (job.session);
    result.ok = writeSession (job.target, job.session);
    if (job.isAutosave && ! result.ok)
        logAutosaveFailure();

    // The captured copy goes here, not on the message thread.
    job = Job {};

    // Idle before the result is posted: once it arrives, the next job can be handed
    // over without waiting.
    {
        const std::lock_guard<std::mutex> lock (writerLock);
        jobInProgress = false;
    }
    writerIdle.notify_all();

    juce::MessageManager::callAsync (
        [this, alive, result = std::move (result)]
        {
            if (alive->load())
                writeFinished (result);
        });
}

void SessionFiles::writeFinished (const Result& result)
{
    // A synchronous save came in between: the writer and the file are its business now.
    if (result.generation != writeGeneration)
        return;

    busy = false;
    writeTookDirty = false;

    if (! result.isAutosave)
    {
        if (result.ok)
        {
            currentFile = result.target;
            context.markSaved (result.fingerprint);
            context.sessionFileChanged (result.target);
        }
        else
        {
            if (result.wasDirty)
                context.markDirty();
            failedToSave (result.target);
        }
        context.notifyChange (false);
    }

    startWaitingWrites();
}

void SessionFiles::startWaitingWrites()
{
    if (busy || context.applying())
        return;

    if (pendingWriteFile.has_value())
    {
        const auto file = *pendingWriteFile;
        pendingWriteFile.reset();
        writeSessionFileInBackground (file);
    }
    else if (pendingAutosave)
    {
        autosave();
    }
}

void SessionFiles::setupComplete() { startWaitingWrites(); }

void SessionFiles::save (bool wait)
{
    if (currentFile == juce::File())
        saveSessionWithDialog();
    else if (wait)
        saveSession (currentFile);
    else
        writeSessionFileInBackground (currentFile);
}

//==============================================================================
// Dialogs.

void SessionFiles::saveSessionWithDialog()
{
    const auto start = currentFile != juce::File()
                           ? currentFile
                           : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile (productName + " Session.json");

    dialogs.choose ({ translateWith ("Save %1 Session", productName), start, "*.json", true },
                    [this, alive = context.aliveToken()] (std::optional<juce::File> chosen)
                    {
                        if (alive->load())
                            answerSaveDialog (std::move (chosen));
                    });
}

void SessionFiles::answerSaveDialog (std::optional<juce::File> chosen)
{
    if (! chosen.has_value())
        return;

    const auto target = chosen->withFileExtension ("json");

    // The dialog warned about the file that was chosen, not the one that would be
    // written: it comes back with that one, so the warning covers it.
    if (target != *chosen && target.exists())
    {
        dialogs.choose ({ translateWith ("Save %1 Session", productName), target, "*.json", true },
                        [this, alive = context.aliveToken()] (std::optional<juce::File> again)
                        {
                            if (alive->load())
                                answerSaveDialog (std::move (again));
                        });
        return;
    }

    writeSessionFileInBackground (target);
}

void SessionFiles::loadSessionWithDialog()
{
    auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    if (! documents.isDirectory())
        documents = juce::File();

    dialogs.choose ({ translateWith ("Open %1 Session", productName), documents, "*.json", false },
                    [this, alive = context.aliveToken()] (std::optional<juce::File> chosen)
                    {
                        if (alive->load() && chosen.has_value())
                            openSession (*chosen, false);
                    });
}

//==============================================================================
// Opening and restoring.

void SessionFiles::openSession (const juce::File& file, bool start)
{
    // Only a regular file is read: a FIFO would hold the message thread.
    juce::String text;
    durable_file::readRegularFile (file, text);

    juce::String error;
    if (const auto session = sessionFromJson (text, error))
    {
        // A write under way holds the earlier setup: its result must not make its file
        // current again, and a save asked during it was for that setup, not this one.
        ++writeGeneration;
        busy = false;
        writeTookDirty = false;
        pendingWriteFile.reset();

        context.apply (*session, translateText ("the session"), start);
        currentFile = file;
        context.sessionFileChanged (file);
    }
    else
    {
        context.errorMessage() = translateWith ("Failed to open session: %1", error);
    }
    context.notifyChange (false);
}

void SessionFiles::restoreAutosave (bool start)
{
    auto file = autosaveFile();
    if (! file.existsAsFile())
        file = olderAutosaveFile();
    if (! file.existsAsFile())
        return;

    juce::String text;
    durable_file::readRegularFile (file, text);

    juce::String error;
    if (const auto session = sessionFromJson (text, error))
        context.apply (*session, translateText ("the last session"), start);
    else
        writeLogLine ("notice", "Ignoring unreadable autosave: " + error);
}

//==============================================================================
// Autosave.

void SessionFiles::autosave()
{
    dueAt = 0.0;

    if (busy || context.applying())
    {
        pendingAutosave = true;
        return;
    }

    pendingAutosave = false;
    appDataFolder().createDirectory();
    startWrite ({ true, writeGeneration, autosaveFile(), context.captureSession(), false });
}

bool SessionFiles::autosaveNow()
{
    dueAt = 0.0;
    waitForWriter();
    pendingAutosave = false;

    const bool ok = ! context.applying() && appDataFolder().createDirectory().wasOk()
                 && writeSession (autosaveFile(), context.captureSession());
    if (! ok)
        logAutosaveFailure();
    return ok;
}

bool SessionFiles::hasUnsavedChanges() const
{
    return currentFile != juce::File() && context.differsFromSaved();
}

void SessionFiles::setPeriodicAutosave (bool on)
{
    periodicOn = on;
    periodicAt = on ? clock() + periodicInterval : 0.0;
}

void SessionFiles::editMade() { dueAt = clock() + autosaveDelay; }

void SessionFiles::tick()
{
    const double now = clock();

    if (dueAt > 0.0 && now >= dueAt)
        autosave();

    if (periodicOn && periodicAt > 0.0 && now >= periodicAt)
    {
        periodicAt = now + periodicInterval;
        autosave();
    }
}
