// The interface language, with the application started in this process: the code a
// stored "Language" gives (with case), the built-in translation it installs, the
// choice in the Language menu (stored and written at once, told in a box in the
// running language, ticked from then on, nothing else changed before a restart), and
// the texts of a run in Spanish and in Chinese.
#include "AppRig.h"

#include "app/InterfaceLanguage.h"
#include "model/TranslateWithArgs.h"

using namespace testing_support;
using app_test::AppRig;

namespace
{
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

const juce::PopupMenu* subMenuNamed (const juce::PopupMenu& menu, const juce::String& name)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().subMenu != nullptr && it.getItem().text == name)
            return it.getItem().subMenu.get();
    return nullptr;
}

// The Language list of the Settings menu as the application builds it now.
juce::PopupMenu languageMenu (TenvoraApplication& app)
{
    const auto settingsMenu = app.getMenuForIndex (2, app.getMenuBarNames()[2]);
    const auto* menu = subMenuNamed (settingsMenu, translateText ("Language"));
    return menu != nullptr ? *menu : juce::PopupMenu();
}

juce::String tickedLanguage (TenvoraApplication& app)
{
    const auto menu = languageMenu (app);
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().isTicked)
            return it.getItem().text;
    return {};
}

bool choose (TenvoraApplication& app, const juce::String& displayName)
{
    const auto menu = languageMenu (app);
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == displayName && it.getItem().action)
        {
            it.getItem().action();
            return true;
        }
    return false;
}

// "Language" as the settings file on disk holds it now.
juce::String languageOnDisk()
{
    const auto stored = app_test::readSettings();
    const auto found = stored.find ("Language");
    return found != stored.end() ? found->second : juce::String ("(none)");
}

struct CodeCase
{
    const char* stored;
    const char* code;
    const char* quit;   // the text of "Quit" in that language
};
}

// Guards against a code taken without regard to case or with garbage, a language left
// without its translation, and English with a translation still installed.
TEST (InterfaceLanguage, aSupportedCodeInstallsItsTranslationAndAnythingElseGivesEnglish)
{
    app_test::ProcessReset reset;
    EXPECT_EQ (supportedLanguages(), juce::StringArray ({ "en", "es", "zh" }));
    EXPECT_EQ (languageDisplayName ("es"), utf8 ("Espa\xc3\xb1ol"));
    EXPECT_EQ (languageDisplayName ("zh"), utf8 ("\xe4\xb8\xad\xe6\x96\x87"));
    for (const auto* other : { "en", "", "ES", "fr" })
        EXPECT_EQ (languageDisplayName (other), "English");

    const CodeCase cases[] = { { "es", "es", "Salir" },       { "zh", "zh", "\xe9\x80\x80\xe5\x87\xba" }, { "en", "en", "Quit" },
                               { "ES", "en", "Quit" },        { "Zh", "en", "Quit" },                     { "", "en", "Quit" },
                               { "es-ES", "en", "Quit" },     { "spanish", "en", "Quit" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        setInterfaceLanguage ("zh");   // whatever came before is replaced
        setInterfaceLanguage (c.stored);
        EXPECT_EQ (currentLanguage, c.code);
        EXPECT_EQ (translateText ("Quit"), utf8 (c.quit));
        EXPECT_EQ (juce::LocalisedStrings::getCurrentMappings() == nullptr, std::string (c.code) == "en");
        // Placeholders are filled after the translation.
        if (std::string (c.code) == "es")
        {
            EXPECT_EQ (translateWith ("Quit %1?", "TENVORA"), utf8 ("\xc2\xbfSalir de TENVORA?"));
        }
    }
    EXPECT_TRUE (builtInTranslation ("en").isEmpty());
    EXPECT_TRUE (builtInTranslation ("ES").isEmpty());
}

// Guards against a choice that is not on disk at once (it would be lost to a crash in
// the settings file's 3 s), a box in the chosen language instead of the running one or
// naming the language otherwise, a tick that stays on the running language, texts that
// change before a restart, and a box for the language already stored.
TEST (InterfaceLanguage, choosingALanguageStoresItAtOnceTellsItAndWaitsForTheNextStart)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    AppRig rig;
    auto& app = rig.start();
    EXPECT_EQ (tickedLanguage (app), "English");

    ASSERT_TRUE (choose (app, utf8 ("Espa\xc3\xb1ol")));
    // On disk before anything else runs: neither the file's timer nor a message.
    EXPECT_EQ (languageOnDisk(), "es");
    juce::AlertWindow* box = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return (box = app_test::alertWindows().getFirst()) != nullptr; })) << "no box";
    EXPECT_EQ (app_test::alertText (*box),
               utf8 ("Language. TENVORA will use Espa\xc3\xb1ol the next time it starts. Quit and open it again to see it."));
    EXPECT_EQ (box->getAlertType(), juce::MessageBoxIconType::InfoIcon);
    EXPECT_EQ (box->getNumButtons(), 1);
    EXPECT_EQ (tickedLanguage (app), utf8 ("Espa\xc3\xb1ol"));
    // This run stays English.
    EXPECT_EQ (currentLanguage, "en");
    EXPECT_EQ (app.getMenuBarNames(), juce::StringArray ({ "File", "View", "Settings" }));
    EXPECT_EQ (rig.info (3).shortName, "Save");
    box->exitModalState (0);
    ASSERT_TRUE (runMessageLoopUntil ([] { return app_test::alertWindows().isEmpty(); }));

    // The stored language again: nothing.
    ASSERT_TRUE (choose (app, utf8 ("Espa\xc3\xb1ol")));
    runMessageLoopFor (200);
    EXPECT_TRUE (app_test::alertWindows().isEmpty()) << "a box for the language already stored";

    ASSERT_TRUE (choose (app, utf8 ("\xe4\xb8\xad\xe6\x96\x87")));
    EXPECT_EQ (languageOnDisk(), "zh");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return (box = app_test::alertWindows().getFirst()) != nullptr; }));
    EXPECT_TRUE (app_test::alertText (*box).contains (utf8 ("will use \xe4\xb8\xad\xe6\x96\x87 the next time")));
    EXPECT_EQ (tickedLanguage (app), utf8 ("\xe4\xb8\xad\xe6\x96\x87"));
}

namespace
{
struct RunCase
{
    const char* code;
    std::vector<const char*> menuNames;
    const char* save;          // command 3
    const char* threePages;    // command 14
    const char* twoPages;      // command 15
    const char* menuTip;       // the Menu button's tip
    const char* quitTitle;
};
}

// Guards against a stored language that the next start does not take, command names
// and number words left in English, views built before the language was set, and a
// stored code in other case taken for a language.
TEST (InterfaceLanguage, theNextStartRunsInTheStoredLanguage)
{
    if (! app_test::haveDisplay())
        GTEST_SKIP() << "no X display";
    const RunCase cases[] = {
        { "es", { "Archivo", "Ver", "Ajustes" }, "Guardar", "Tres p\xc3\xa1ginas de 8 canales", "Dos p\xc3\xa1ginas de 12 canales",
          "Men\xc3\xba", "\xc2\xbfSalir de TENVORA?" },
        { "zh", { "\xe6\x96\x87\xe4\xbb\xb6", "\xe8\xa7\x86\xe5\x9b\xbe", "\xe8\xae\xbe\xe7\xbd\xae" }, "\xe4\xbf\x9d\xe5\xad\x98",
          "\xe4\xb8\x89\xe9\xa1\xb5\xef\xbc\x8c\xe6\xaf\x8f\xe9\xa1\xb5" "8\xe4\xb8\xaa\xe9\x80\x9a\xe9\x81\x93",
          "\xe4\xb8\xa4\xe9\xa1\xb5\xef\xbc\x8c\xe6\xaf\x8f\xe9\xa1\xb5" "12\xe4\xb8\xaa\xe9\x80\x9a\xe9\x81\x93",
          "\xe8\x8f\x9c\xe5\x8d\x95", "\xe9\x80\x80\xe5\x87\xba TENVORA\xef\xbc\x9f" },
        { "ES", { "File", "View", "Settings" }, "Save", "Three Pages of 8 Channels", "Two Pages of 12 Channels", "Menu", "Quit TENVORA?" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.code);
        AppRig rig (app_test::Settings { { "Language", c.code } });
        auto& app = rig.start();
        juce::StringArray names;
        for (const auto* n : c.menuNames)
            names.add (utf8 (n));
        EXPECT_EQ (app.getMenuBarNames(), names);
        EXPECT_EQ (rig.info (3).shortName, utf8 (c.save));
        EXPECT_EQ (rig.info (14).shortName, utf8 (c.threePages));
        EXPECT_EQ (rig.info (15).shortName, utf8 (c.twoPages));
        EXPECT_EQ (rig.view().getMenuButton().getTooltip(), utf8 (c.menuTip));
        // The stored text stays as it is; only a code of the list is ticked.
        EXPECT_EQ (tickedLanguage (app), std::string (c.code) == "ES" ? juce::String() : languageDisplayName (c.code));
        EXPECT_EQ (app.getSettings()->getValue ("Language"), c.code);

        app.systemRequestedQuit();
        auto* question = rig.waitForQuestion();
        ASSERT_NE (question, nullptr);
        EXPECT_EQ (question->getOptions().title, utf8 (c.quitTitle));
        ASSERT_TRUE (rig.answer (question->getOptions().cancelText.isNotEmpty() ? question->getOptions().cancelText
                                                                                  : translateText ("Cancel")));

        // "ES" is not the English of the list: choosing English stores "en" and says so.
        if (std::string (c.code) == "ES")
        {
            ASSERT_TRUE (choose (app, "English"));
            EXPECT_EQ (languageOnDisk(), "en");
            EXPECT_TRUE (runMessageLoopUntil ([] { return ! app_test::alertWindows().isEmpty(); }));
        }
    }
}
