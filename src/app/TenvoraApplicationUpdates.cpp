// The update check: the question once per start, the fetch of the update file on a
// thread of its own, and the box that tells the outcome.
#include "app/TenvoraApplication.h"

#include "app/MainWindow.h"
#include "model/Constants.h"
#include "model/TranslateWithArgs.h"
#include "ui/kit/ConfirmComponent.h"
#include "ui/main/MainComponent.h"

void TenvoraApplication::askAboutUpdateCheck()
{
    auto* settings = getSettings();
    if (settings == nullptr || mainWindow == nullptr || settings->getBoolValue ("UpdateQuestionOff", false))
        return;

    juce::Timer::callAfterDelay (updateQuestionDelayMs, [this, flag = alive] {
        if (! flag->load() || mainWindow == nullptr)
            return;

        ConfirmComponent::Options options;
        options.title = translateText ("Check for a new version?");
        options.message = translateWith2 ("Look on %2 for a newer version of %1 now?", productName, UpdateCheck::hostName (webSiteAddress));
        options.confirmText = translateText ("Yes");
        options.destructive = false;
        options.onConfirm = [this, flag] {
            if (flag->load())
                checkForUpdatesNow();
        };
        options.cancelText = translateText ("No");
        options.checkboxText = translateText ("Don't show this again");
        options.onCheckbox = [this, flag] {
            if (flag->load())
                storeSetting ("UpdateQuestionOff", true);
        };
        // A ticked box counts whatever the answer.
        options.checkboxOnCancel = true;
        ConfirmComponent::show (mainWindow->mainComponent(), std::move (options));
    });
}

void TenvoraApplication::checkForUpdatesNow()
{
    if (updateCheckRunning.exchange (true))
        return;

    // The thread knows only the address and the flag; it reaches the application
    // solely through the posted call, which looks at the flag first.
    juce::Thread::launch ([app = this, flag = alive, address = updateAddress] {
        auto reply = UpdateCheck::fetch (address);
        juce::MessageManager::callAsync ([app, flag, reply = std::move (reply)] {
            // After shutdown nothing of the application is touched, the running
            // check's flag included.
            if (! flag->load())
                return;
            app->updateCheckRunning = false;
            app->showUpdateResult (reply.has_value() ? UpdateCheck::parseLatest (*reply) : std::nullopt);
        });
    });
}

void TenvoraApplication::showUpdateResult (const std::optional<UpdateCheck::Latest>& latest)
{
    const auto ours = getApplicationVersion();

    if (! latest.has_value())
    {
        updateMessageBox.show (translateText ("Couldn't Check for Updates"),
                               translateWith2 ("%1 couldn't get an answer from %2. Check the internet connection and try again.",
                                               productName, UpdateCheck::hostName (webSiteAddress)),
                               translateText ("OK"), {}, {}, nullptr, nullptr, juce::MessageBoxIconType::WarningIcon);
        return;
    }

    if (UpdateCheck::isNewer (latest->version, ours))
    {
        updateMessageBox.show (translateText ("A New Version Is Available"),
                               translateWith3 ("%1 %2 can be downloaded. You have %3.", productName, latest->version, ours),
                               translateText ("Download"), translateText ("Later"), {},
                               [url = latest->url] (int result) {
                                   if (result == 1)
                                       UpdateCheck::openInBrowser (url);
                               },
                               nullptr, juce::MessageBoxIconType::InfoIcon);
        return;
    }

    updateMessageBox.show (translateWith ("%1 Is Up to Date", productName), translateWith ("You have the latest version, %1.", ours),
                           translateText ("OK"), {}, {}, nullptr, nullptr, juce::MessageBoxIconType::InfoIcon);
}
