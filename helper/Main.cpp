#include "KestrelixHelperApp.h"

START_JUCE_APPLICATION (KestrelixHelperApp)
