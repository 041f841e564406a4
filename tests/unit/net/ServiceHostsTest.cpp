// Service and sign-in hosts: built-in defaults, run-time overrides, and the
// check that keeps arbitrary text out of URLs.

#include "common/net/ServiceHosts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace kestrelix;

namespace
{
// Sets or clears one environment variable for the life of a scope.
class ScopedEnvironment
{
public:
    // The old value is copied into previous before setenv runs, since the pointer getenv returned
    // may not survive the change; a null value unsets the variable.
    ScopedEnvironment (const char* variable, const char* value) : name (variable)
    {
        if (const char* old = std::getenv (variable))
            previous = old;

        if (value != nullptr)
            ::setenv (variable, value, 1);
        else
            ::unsetenv (variable);
    }

    // Puts back the state seen at construction: the old value when there was one, otherwise no
    // variable at all.
    ~ScopedEnvironment()
    {
        if (previous)
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

    // Copying is deleted so that only one object restores a variable; a copy would restore it a
    // second time when destroyed.
    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

private:
    // The caller's pointer is kept rather than copied, so the name must outlive the scope; the
    // tests pass string literals.
    const char* name;
    std::optional<std::string> previous;
};

struct HostSetting
{
    const char* variable;
    std::string (*read)();
    const char* builtIn;
};

// Each row pairs a variable with the reader it overrides and the value that reader returns when
// the variable is unset or rejected.
const HostSetting settings[] = {
    { "KESTRELIX_SERVICE_HOST", serviceHost, TESSANE_TEST_SERVICE_HOST },
    { "KESTRELIX_SIGNIN_HOST", signInHost, TESSANE_TEST_SIGNIN_HOST },
};
} // namespace

TEST (ServiceHosts, BuiltInDefaultsWithoutOverride)
{
    for (const auto& s : settings)
    {
        ScopedEnvironment unset (s.variable, nullptr);
        EXPECT_EQ (s.read(), s.builtIn) << s.variable;
        // The built-in default must itself pass the check that overrides are held to.
        EXPECT_TRUE (isValidHostText (s.builtIn)) << s.builtIn;
    }
}

TEST (ServiceHosts, ValidOverridesReplaceTheDefault)
{
    for (const auto& s : settings)
        for (const char* host : { "127.0.0.1:8443", "localhost", "api.test.example", "relay-2.example:4443" })
        {
            ScopedEnvironment set (s.variable, host);
            EXPECT_EQ (s.read(), host) << s.variable;
        }
}

// A rejected override is not an error: the reader returns the built-in value, just as with the
// variable unset, and the empty string counts as rejected.
TEST (ServiceHosts, RejectedOverridesFallBackToTheDefault)
{
    for (const auto& s : settings)
        for (const char* host : { "", "evil.example/phish", "user@evil.example", "evil.example:0",
                                  "https://evil.example", "evil.example#", "a b", "evil.example:99999", "\n" })
        {
            ScopedEnvironment set (s.variable, host);
            EXPECT_EQ (s.read(), s.builtIn) << s.variable << " = '" << host << "'";
        }
}

TEST (ServiceHosts, HostTextCheck)
{
    // The 253 limit counts the host without its port, since longest plus ":443" still passes.
    const std::string longest (253, 'a');
    const std::string tooLong (254, 'a');
    struct Case
    {
        std::string text;
        bool valid;
    };
    // Valid text is letters, digits, dots and hyphens, not starting with a dot or hyphen, then at
    // most one colon and an unsigned decimal port from 1 to 65535; the last case has an explicit
    // length of 10 so the check sees the NUL and what follows it.
    const Case cases[] = {
        { "tessane.example", true },
        { "localhost", true },
        { "127.0.0.1", true },
        { "127.0.0.1:8443", true },
        { "Mixed-Case.Example", true },
        { "host:1", true },
        { "host:65535", true },
        { longest, true },
        { longest + ":443", true },
        { "", false },
        { tooLong, false },
        { ":443", false },
        { ".example", false },
        { "-host.example", false },
        { "host:", false },
        { "host:0", false },
        { "host:65536", false },
        { "host:123456", false },
        { "host:-1", false },
        { "host:+80", false },
        { "host:80:81", false },
        { "host:8o", false },
        { "host/path", false },
        { "host?q=1", false },
        { "host#frag", false },
        { "user@host", false },
        { "host name", false },
        { "https://host", false },
        { "[::1]:443", false },
        { "ho\nst", false },
        { "host\r\nX-Injected: 1", false },
        { "h\xc3\xb6st.example", false },
        { std::string ("host\0.evil", 10), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isValidHostText (c.text), c.valid) << "'" << c.text << "'";
}
