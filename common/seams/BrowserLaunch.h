#pragma once

#include <string>

namespace kestrelix
{
// Starts the user's web browser on `url` and returns at once: no shell, no
// descriptor of ours handed on, the child never left as a zombie. True when it
// could be started. Callers check the URL first (UrlOpener). Any thread.
bool launchBrowser (const std::string& url);
} // namespace kestrelix
