#pragma once

#include <juce_core/juce_core.h>

// The interface language: English as the texts are written, or one of the translations
// built into the program. It is chosen once at start-up and stays for the run.

// "en", "es", "zh", in this order.
juce::StringArray supportedLanguages();

// "Español" for "es", "中文" for "zh", "English" for anything else; never translated.
juce::String languageDisplayName (const juce::String& code);

// The built-in translation text of a language (the framework's translation-file form),
// empty for English and for any code that is not supported.
juce::String builtInTranslation (const juce::String& code);

// Makes a supported code (compared with case) the language of this run, anything else
// English: stores it as currentLanguage and installs its translation, or none.
void setInterfaceLanguage (const juce::String& code);
