/*
 * Reads and checks the settings namespace variable.
 */
#include "SettingsNamespace.h"

#include <cstdlib>

namespace kestrelix
{
bool SettingsNamespace::isValid (const juce::String& value)
{
    // A leading '.' rules out both hidden names and "..", while "a/b" fails the character check
    // below.
    if (value.isEmpty() || value.startsWithChar ('.') || value.length() > 64)
        return false;
    return value.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-");
}

bool SettingsNamespace::read (bool& set, juce::String& value, juce::String& error)
{
    const char* raw = std::getenv ("KESTRELIX_SETTINGS_NS");
    set = raw != nullptr;
    value = set ? juce::String::fromUTF8 (raw) : juce::String();
    // An unset variable is a success with an empty value.
    if (! set || isValid (value))
        return true;

    // Newlines are escaped so the refused value stays on one stderr line.
    error = "KESTRELIX_SETTINGS_NS must be a plain name (letters, digits, '.', '_' or '-', "
            "not starting with '.', at most 64 characters); refusing \""
            + value.replace ("\n", "\\n") + "\"";
    return false;
}
} // namespace kestrelix
