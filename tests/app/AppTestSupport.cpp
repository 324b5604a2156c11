/*
 * Runs the application object without the program's entry point, and prepares and reads the files
 * it works with. AppUnderTest takes one object through construction, start and a single shutdown,
 * which ends only when the controller's background work has let go. The settings and session
 * writers are meant to run before a start, and the readers show what the program left on disk.
 * File failures are reported as test expectations, so the calling test carries on.
 */
#include "AppTestSupport.h"

#include "controller/HostController.h"
#include "model/Log.h"
#include "model/SessionFile.h"
#include "support/MessageLoop.h"
#include "support/TestPlugins.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

namespace app_test
{
namespace
{
// The entry point's factory, so that JUCE takes the object for a program's
// application; never called here.
juce::JUCEApplicationBase* noFactory() { return nullptr; }
}

bool haveDisplay() { return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr; }

AppUnderTest::AppUnderTest()
{
    // Set before the object is constructed and cleared only after it is destroyed, so JUCE sees a
    // program's application for the object's whole life.
    juce::JUCEApplicationBase::createInstance = &noFactory;
    application = std::make_unique<TenvoraApplication>();
}

AppUnderTest::~AppUnderTest()
{
    stop();
    application.reset();
    juce::JUCEApplicationBase::createInstance = nullptr;
}

TenvoraApplication& AppUnderTest::start (const juce::String& commandLine)
{
    // Set before initialise(), so the destructor still runs the shutdown if start-up leaves by an
    // exception.
    started = true;
    application->initialise (commandLine);
    return *application;
}

void AppUnderTest::stop()
{
    // Makes a second call harmless, such as the destructor's after a test's own stop. The flag is
    // never cleared, so another run needs a new AppUnderTest.
    if (! started || stopped)
        return;
    stopped = true;
    std::shared_ptr<std::atomic<bool>> controllerAlive;
    // The token is copied now because the controller is gone after shutdown(). Jobs still pending
    // hold copies too: with two of them the count falls from 3 to 1 as they end, and 1 means that
    // only this copy is left.
    if (auto* host = application->getHostController())
        controllerAlive = host->aliveToken();
    application->shutdown();
    if (controllerAlive != nullptr)
    {
        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return controllerAlive.use_count() == 1; }))
            << "a background job of the controller never ended";
    }
}

HostController& AppUnderTest::controller()
{
    auto* host = application->getHostController();
    // Before start() or after stop() there is no controller. Throwing fails the test with a
    // message instead of returning a reference to nothing.
    if (host == nullptr)
        throw std::runtime_error ("the application holds no host controller");
    return *host;
}

//==============================================================================
void writeSettings (const std::map<juce::String, juce::String>& values)
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    // A negative delay turns timed saving off, so the file is written by the explicit save()
    // below.
    options.millisecondsBeforeSaving = -1;
    const auto file = TenvoraApplication::settingsFile();
    file.getParentDirectory().createDirectory();
    // PropertiesFile loads an existing file when constructed, so without this deletion old keys
    // would survive beside the given ones.
    file.deleteFile();
    juce::PropertiesFile settings (file, options);
    for (const auto& [key, value] : values)
        settings.setValue (key, value);
    settings.setNeedsToBeSaved (true);
    EXPECT_TRUE (settings.save()) << file.getFullPathName();
}

std::map<juce::String, juce::String> readSettings()
{
    std::map<juce::String, juce::String> values;
    const auto file = TenvoraApplication::settingsFile();
    if (! file.existsAsFile())
        return values;
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1;
    juce::PropertiesFile settings (file, options);
    const auto& all = settings.getAllProperties();
    for (int i = 0; i < all.size(); ++i)
        values[all.getAllKeys()[i]] = all.getAllValues()[i];
    return values;
}

//==============================================================================
RoutingSession::Plugin gainPlugin()
{
    const auto bundle = testing_support::testPluginBundle ("TenvoraTestGain");
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    EXPECT_FALSE (found.isEmpty()) << "no plugin in " << bundle.getFullPathName();

    RoutingSession::Plugin plugin;
    // The expectation above does not end the function, so a missing plugin returns an empty entry
    // here rather than reaching getFirst() with nothing in the list.
    if (found.isEmpty())
        return plugin;
    const auto& description = *found.getFirst();
    plugin.pluginFormat = juce::String ("VST3");
    plugin.pluginIdentifier = description.fileOrIdentifier;
    // A zero uniqueId falls back to the older number: 0 and 77 give 77, while 5 and 77 give 5.
    plugin.pluginUniqueId = description.uniqueId != 0 ? description.uniqueId : description.deprecatedUid;
    plugin.pluginName = description.name;
    return plugin;
}

void writeGainSession (const juce::File& file, const juce::String& label)
{
    RoutingSession session;
    session.deviceUID = juce::String ("JACK:system");
    session.deviceName = juce::String ("system");
    RoutingSession::Channel strip;
    // Channel numbers count from zero, so this is input 1 to output 1.
    strip.inputChannel = 0;
    strip.outputChannel = 0;
    strip.plugins = { gainPlugin() };
    strip.label = label;
    session.channels.push_back (strip);

    file.getParentDirectory().createDirectory();
    EXPECT_TRUE (file.replaceWithText (sessionToJson (session), false, false, "\r\n")) << file.getFullPathName();
}

//==============================================================================
juce::File programBinary() { return juce::File (TENVORA_BINARY_DIR).getChildFile ("bin/TENVORA"); }

namespace
{
juce::String mountNamespaceOf (const juce::String& process)
{
    char target[256] = {};
    // readlink() adds no terminator, so the returned length bounds the text. Two processes share a
    // mount namespace exactly when their link texts are equal; a failed read gives an empty
    // string.
    const auto length = ::readlink (("/proc/" + process + "/ns/mnt").toRawUTF8(), target, sizeof (target) - 1);
    return length > 0 ? juce::String (target, (size_t) length) : juce::String();
}

bool mountPrivateVarTmp()
{
    // The test main gives this process a mount namespace of its own where it can; only
    // then is a mount made here seen by this process and its children alone, never by
    // the machine.
    const auto own = mountNamespaceOf ("self");
    // The same text as the parent's means no namespace was split off, and a mount would then show
    // outside this process.
    if (own.isEmpty() || own == mountNamespaceOf (juce::String ((int) ::getppid())))
        return false;
    return ::mount ("tmpfs", "/var/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
}
}

bool usePrivateVarTmp()
{
    // The static runs the mount once per process and keeps its result. Repeating it would lay a
    // fresh, empty tmpfs over the first and hide the files already there.
    static const bool made = mountPrivateVarTmp();
    return made;
}

juce::StringArray logMessages()
{
    juce::StringArray lines;
    lines.addLines (appDataFolder().getChildFile ("Log.txt").loadFileAsString());
    // Position 20 is just past the 19 characters of date and time and one blank. From "info Engine
    // started" the cut at the next blank then leaves "Engine started". A missing log gives an
    // empty list.
    juce::StringArray messages;
    for (const auto& line : lines)
        if (line.isNotEmpty())
            messages.add (line.substring (20).fromFirstOccurrenceOf (" ", false, false));   // "YYYY-MM-DD HH:MM:SS level message"
    return messages;
}
}
