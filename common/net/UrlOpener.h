#pragma once

#include <string>

namespace kestrelix
{
// Opens web pages in the user's browser (through the platform's launcher,
// never a shell) once the URL has passed the check below.
class UrlOpener
{
public:
    // True for the URLs we are willing to hand to the browser: https:// to any
    // valid host, or http:// to loopback; and only characters that need no
    // quoting anywhere (no quotes, backquotes, '$', '\\', spaces or controls).
    static bool isOpenableUrl (const std::string& url);

    // Starts `xdg-open url` and returns whether it could be started (any
    // thread). The child gets no descriptors of ours beyond /dev/null for its
    // standard streams, and is reaped by a detached waiter.
    static bool open (const std::string& url);
};
} // namespace kestrelix
