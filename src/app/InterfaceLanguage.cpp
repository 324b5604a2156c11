/*
 * Settles which language the program's texts appear in. A requested code is first reduced to a
 * supported one, then the matching embedded translation is parsed and handed to JUCE as the
 * current mappings, which JUCE owns from then on.
 */
#include "app/InterfaceLanguage.h"

#include "TenvoraTranslations.h"
#include "model/Constants.h"

juce::StringArray supportedLanguages() { return { "en", "es", "zh" }; }

juce::String languageDisplayName (const juce::String& code)
{
    if (code == "es")
        return juce::String::fromUTF8 ("Espa\xc3\xb1ol");
    if (code == "zh")
        return juce::String::fromUTF8 ("\xe4\xb8\xad\xe6\x96\x87");
    return "English";
}

juce::String builtInTranslation (const juce::String& code)
{
    if (code == "es")
        return juce::String::fromUTF8 (TenvoraTranslations::es_txt, TenvoraTranslations::es_txtSize);
    if (code == "zh")
        return juce::String::fromUTF8 (TenvoraTranslations::zh_txt, TenvoraTranslations::zh_txtSize);
    return {};
}

void setInterfaceLanguage (const juce::String& requested)
{
    // With "fr" or "ES" requested, code becomes "en", so currentLanguage only ever receives a code
    // from the supported list.
    const auto code = supportedLanguages().contains (requested) ? requested : juce::String ("en");
    currentLanguage = code;

    // Keys are compared with case, as the program passes its texts.
    if (code == "en")
        juce::LocalisedStrings::setCurrentMappings (nullptr);
    else
        juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (builtInTranslation (code), false));
}
