// The application's questions: the one asked before quitting, the choice of the
// interface language, the one-time offer of a plugin scan and the explanation of
// delay compensation.
#include "app/TenvoraApplication.h"

#include "app/InterfaceLanguage.h"
#include "app/MainWindow.h"
#include "catalogue/PluginCatalog.h"
#include "controller/HostController.h"
#include "model/Constants.h"
#include "model/TranslateWithArgs.h"
#include "ui/kit/ConfirmComponent.h"
#include "ui/main/MainComponent.h"

//==============================================================================
// Quitting.

void TenvoraApplication::systemRequestedQuit()
{
    // Unsaved changes lead to the save question in place of the plain one. The return stands
    // outside the inner test, so a second request while a question is showing does not fall
    // through to the code below.
    if (hostController != nullptr && mainWindow != nullptr && hostController->hasUnsavedChanges())
    {
        if (! questionShowing)
            showSaveQuestion();
        return;
    }

    // Start-up did not get as far as the window: nothing to ask over.
    if (hostController == nullptr || mainWindow == nullptr)
    {
        quitNow();
        return;
    }

    if (! questionShowing)
        showQuitQuestion();
}

void TenvoraApplication::showSaveQuestion()
{
    // Set before the box is shown and cleared in each of its three callbacks. An answer that left
    // it set would make later quit requests do nothing.
    questionShowing = true;
    // Copied into the callback below, so the save goes to the file named in the title even if the
    // session's file changes while the question is open.
    const auto file = hostController->sessionFile();

    ConfirmComponent::Options options;
    options.title = translateWith ("Save changes to \"%1\"?", file.getFileNameWithoutExtension());
    options.message = translateText ("The session has changes that are not saved in its file. Without saving, the file stays as it was.");
    options.confirmText = translateText ("Save");
    options.destructive = false;
    // A save that fails keeps the program running with the failure on its error line,
    // so that the changes are not given up without the user knowing; the next quit
    // asks again.
    options.onConfirm = [this, flag = alive, file] {
        // The flag is shared, so this test is valid even when the application object is gone;
        // members may be touched only after it.
        if (! flag->load())
            return;
        questionShowing = false;
        // Quitting depends on the result: saveSession must return true before quitNow runs.
        if (hostController != nullptr && hostController->saveSession (file))
            quitNow();
    };
    options.secondText = translateText ("Don't Save");
    // The file stays as it was; the autosave keeps the live state.
    options.onSecond = [this, flag = alive] {
        if (! flag->load())
            return;
        questionShowing = false;
        quitNow();
    };
    options.onCancel = [this, flag = alive] {
        if (flag->load())
            questionShowing = false;
    };
    ConfirmComponent::show (mainWindow->mainComponent(), std::move (options));
}

void TenvoraApplication::showQuitQuestion()
{
    questionShowing = true;

    ConfirmComponent::Options options;
    options.title = translateWith ("Quit %1?", productName);
    // The text is chosen once, when the question opens, and does not follow the engine if it stops
    // or starts meanwhile.
    options.message = hostController->running() ? translateText ("The engine is running; quitting stops the sound.")
                                                : translateText ("The session is kept and opens again at the next launch.");
    options.confirmText = translateText ("Quit");
    options.destructive = false;
    options.onConfirm = [this, flag = alive] {
        if (! flag->load())
            return;
        questionShowing = false;
        quitNow();
    };
    options.onCancel = [this, flag = alive] {
        if (flag->load())
            questionShowing = false;
    };
    ConfirmComponent::show (mainWindow->mainComponent(), std::move (options));
}

// Used by the answers above and directly when there is no window to ask over. The autosave comes
// first, while the controller is still there, and the scan is stopped before the loop is told to
// end. The framework's quit only asks the loop to stop, so the calling callback still returns
// normally before shutdown runs.
void TenvoraApplication::quitNow()
{
    if (hostController != nullptr)
        hostController->autosaveNow();

    auto& catalog = PluginCatalog::getInstance();
    catalog.stopVst3Scan();
    catalog.sendChangeMessage();

    if (endMessageLoop)
        endMessageLoop();
    else
        quit();
}

//==============================================================================
// The interface language.

void TenvoraApplication::chooseLanguage (const juce::String& code)
{
    auto* settings = getSettings();
    // A missing entry counts as "en", so choosing English with nothing stored yet ends here
    // without a box.
    if (settings == nullptr || settings->getValue ("Language", "en") == code)
        return;

    settings->setValue ("Language", code);
    // Written immediately because the choice matters only to the next start, which reads it from
    // the file.
    settings->saveIfNeeded();

    // Told in the language of this run, which stays until the next start.
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::InfoIcon)
                                      .withTitle (translateText ("Language"))
                                      .withMessage (translateWith2 (
                                          "%1 will use %2 the next time it starts. Quit and open it again to see it.", productName,
                                          languageDisplayName (code)))
                                      .withButton (translateText ("OK")),
                                  (juce::ModalComponentManager::Callback*) nullptr);

    commandManager.commandStatusChanged();
}

//==============================================================================
// The one-time offer of a plugin scan.

void TenvoraApplication::offerVst3ScanOnce()
{
    auto* settings = getSettings();
    if (settings == nullptr || settings->getBoolValue ("Vst3ScanOffered", false))
        return;

    auto& catalog = PluginCatalog::getInstance();
    // The stored list has to be loaded before it is tested; an unloaded list could look empty and
    // bring up the question needlessly.
    catalog.loadVst3List();
    // A start whose list is empty asks again, until the question was once shown.
    if (! catalog.getList (PluginComponent::vst3).empty())
        return;

    // Marked before the answer is known, so Not Now or closing the box also uses up the offer. A
    // start that finds plugins returns earlier and leaves the mark unset.
    settings->setValue ("Vst3ScanOffered", true);
    askAboutVst3Scan();
}

void TenvoraApplication::askAboutVst3Scan()
{
    scanQuestionBox.show (
        translateText ("Scan for VST3 plugins?"),
        translateText ("VST3 plugins can only be listed by loading each one, and with a few hundred installed that takes tens of "
                       "minutes. They appear in the plugin picker as they are found, and the app stays usable while it runs.\n\n"
                       "It only happens once - the list is kept. Audio Units need none of this and are ready straight away.\n\n"
                       "You can start it later with Rescan in the plugin picker."),
        translateText ("Scan Now"), {}, translateText ("Not Now"),
        [flag = alive] (int result) {
            // Result 1 is Scan Now; with any other result nothing is scanned. The flag keeps a
            // late answer from starting a scan after shutdown.
            if (flag->load() && result == 1)
                PluginCatalog::getInstance().startScan (PluginComponent::vst3);
        },
        nullptr, juce::MessageBoxIconType::QuestionIcon);
}

//==============================================================================
// Delay compensation and its explanation.

void TenvoraApplication::toggleDelayCompensation()
{
    if (hostController == nullptr)
        return;
    auto& host = *hostController;

    // Turning it off needs no explanation, so this direction acts before the notice setting is
    // looked at.
    if (host.routingEngine().delayCompensation)
    {
        setDelayCompensationSetting (false);
        return;
    }

    auto* settings = getSettings();
    // Without a window there is nothing to show the question over, so compensation goes on
    // directly. Missing settings count as the notice still being wanted.
    if (mainWindow == nullptr || (settings != nullptr && settings->getBoolValue ("DelayCompensationNoticeOff", false)))
    {
        setDelayCompensationSetting (true);
        return;
    }

    // The longest chain's latency as the running engine measured it at its start.
    auto latency = translateText ("the plugins' own latency");
    if (host.running())
        if (const auto& info = host.engineInfo(); info.has_value() && info->pluginLatency * 1000.0 > 0.05)
            latency = translateWith ("about %1 ms with the plugins loaded now", juce::String (info->pluginLatency * 1000.0, 1));

    ConfirmComponent::ask (
        mainWindow->mainComponent(), translateText ("Turn on delay compensation?"),
        translateWith ("Every channel is held back to line up with the one whose plugins add the most latency. The channels stay "
                       "in time with each other, but the total latency grows by the latency of the slowest chain: %1.",
                       latency),
        translateText ("Turn on"),
        [this, flag = alive] {
            if (flag->load())
                setDelayCompensationSetting (true);
        },
        false, translateText ("Don't show this again"),
        [this, flag = alive] {
            // Kept apart from the switch itself: it stores only that the question is unwanted, and
            // later calls then take the direct branch above.
            if (flag->load())
                storeSetting ("DelayCompensationNoticeOff", true);
        });
}

// The one place where both directions end, so that engine, stored setting and menu tick change
// together. Without a controller nothing is stored either.
void TenvoraApplication::setDelayCompensationSetting (bool on)
{
    if (hostController == nullptr)
        return;
    hostController->setDelayCompensation (on);
    storeSetting ("DelayCompensation", on);
    commandManager.commandStatusChanged();
}
