#include "controller/ConsoleSessions.h"

#include "model/Constants.h"
#include "model/Log.h"
#include "model/TranslateWithArgs.h"

namespace
{
constexpr const char* jsonExtension = ".json";
}

ConsoleSessions::ConsoleSessions (Context& owner, FileDialogs& fileDialogs) : context (owner), dialogs (fileDialogs) {}

juce::File ConsoleSessions::folder()
{
    return userProductFolder (juce::File::userDocumentsDirectory, "Documents", "Documents");
}

juce::String ConsoleSessions::fileNameFor (const juce::String& text)
{
    return text.endsWithIgnoreCase (jsonExtension) ? text : text + jsonExtension;
}

std::optional<juce::File> ConsoleSessions::fileFor (const juce::String& name)
{
    // The legal form keeps dots and a leading "~", and a name of nothing but illegal
    // characters becomes empty: each of these would name the folder itself, its parent
    // or a home folder.
    const auto legal = juce::File::createLegalFileName (name.trim());
    if (legal.isEmpty() || legal == "." || legal == ".." || legal.startsWithChar ('~'))
        return std::nullopt;

    const auto sessions = folder();
    const auto file = sessions.getChildFile (fileNameFor (legal));
    if (file.getParentDirectory() != sessions)
        return std::nullopt;

    return file;
}

bool ConsoleSessions::open (const juce::String& name)
{
    const auto trimmed = name.trim();
    if (trimmed.isEmpty())
        return true;

    const auto named = fileFor (name);
    if (! named.has_value())
        return false;

    // The session the console names is the one open now: nothing to do.
    if (fileNameFor (trimmed) == context.sessionFile().getFileName())
        return true;

    const bool start = context.engineBusy();
    auto file = *named;

    if (const auto pick = picked.find (name); pick != picked.end() && pick->second.existsAsFile())
        file = pick->second;

    if (! file.existsAsFile())
    {
        // The user picks the file once; the console counts the request as handled
        // while the dialog is open.
        FileDialogs::Request request;
        request.title = translateWith (juce::String::fromUTF8 ("Open the session for “%1” on the console"), name);
        request.start = folder();
        request.filter = "*.json";
        request.save = false;

        dialogs.choose (request, [this, alive = context.aliveToken(), name, start] (std::optional<juce::File> chosen)
                        {
                            if (! alive->load() || ! chosen.has_value())
                                return;

                            picked[name] = *chosen;
                            context.openSession (*chosen, start);
                            // The console meets the session anew.
                            context.reconnectConsole();
                        });
        return true;
    }

    // The same file as the current one is not opened again.
    if (file != context.sessionFile())
        context.openSession (file, start);

    return true;
}

bool ConsoleSessions::save (const juce::String& name)
{
    const auto file = fileFor (name);
    if (! file.has_value())
        return false;

    if (! file->getParentDirectory().createDirectory().wasOk())
        return false;

    return context.saveSession (*file);
}
