/*
 * Runs a script as a child process with its standard output on a pipe, reads that output line by
 * line under deadlines, and ends the child with SIGTERM and then SIGKILL. start spawns the child
 * and requires its first line to be "port N". nextLine keeps partial reads in pending, and the two
 * wait methods build on it by skipping lines. stop resets the PID, the pipe, the buffer and the
 * port, so start, the destructor and repeated calls can all rely on it. A static certificate
 * folder is made once per process by running the script to completion.
 */
#include "WsServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

// Passed to posix_spawn so the child inherits this process's environment, including any
// SSL_CERT_FILE set by setenv below.
extern char** environ;

namespace kestrelix::test
{
namespace
{
    // Builds argv as TESSANE_PYTHON, the script, then the arguments. posix_spawn does no PATH
    // search, so argv[0] must be a path. When outputPipe is non-null, the child's stdout becomes a
    // pipe and the read end is handed back through it. Returns the child's PID, or -1 when the
    // pipe or the spawn fails.
    pid_t spawnScript (const std::string& script, const std::vector<std::string>& arguments, int* outputPipe)
    {
        std::vector<std::string> all { TESSANE_PYTHON, script };
        all.insert (all.end(), arguments.begin(), arguments.end());

        // These pointers point into the strings held by all, so all must outlive the spawn call.
        std::vector<char*> argv;
        for (auto& argument : all)
            argv.push_back (argument.data());
        argv.push_back (nullptr);

        int pipeEnds[2] = { -1, -1 };
        // O_CLOEXEC keeps both original pipe ends out of the child; only the dup2 copy on stdout
        // survives the exec.
        if (outputPipe != nullptr && pipe2 (pipeEnds, O_CLOEXEC) != 0)
            return -1;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        if (outputPipe != nullptr)
            posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);

        pid_t child = -1;
        const int result = posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);

        if (outputPipe != nullptr)
        {
            // The parent closes its write end at once; otherwise read would never see end of file
            // after the child exits. On a failed spawn the read end is closed too and outputPipe
            // is left untouched.
            close (pipeEnds[1]);
            if (result != 0)
                close (pipeEnds[0]);
            else
                *outputPipe = pipeEnds[0];
        }

        return result == 0 ? child : -1;
    }

    // Polls waitpid with WNOHANG every 10 ms until the child is reaped or the limit passes.
    // Returns true only once the child is reaped and status is filled in; a limit of zero or less
    // returns false without checking.
    bool waitForExit (pid_t child, std::chrono::milliseconds limit, int* status)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (waitpid (child, status, WNOHANG) == child)
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return false;
    }
} // namespace

WsServerProcess::WsServerProcess (std::string scriptToRun)
    : script (std::move (scriptToRun))
{
}

WsServerProcess::~WsServerProcess()
{
    stop();
}

bool WsServerProcess::start (const std::vector<std::string>& arguments)
{
    // Stopping first means a second start never leaves the previous child or its pipe behind.
    stop();
    pid = spawnScript (script, arguments, &output);
    if (pid < 0)
        return false;

    // The first line must arrive within ten seconds and begin "port ". For "port 8765", the text
    // after the five-character prefix gives 8765. A failed start leaves pid set, so stop or the
    // destructor still ends the child.
    const auto first = nextLine (std::chrono::milliseconds (10000));
    if (! first.has_value() || first->rfind ("port ", 0) != 0)
        return false;

    // atoi yields 0 for text that is not a number, which the check below treats as failure.
    listeningPort = std::atoi (first->c_str() + 5);
    return listeningPort > 0;
}

// Hands out a complete line from pending before reading more, so lines that arrived in one read
// come out one per call without waiting. The newline is dropped, and text after the last newline
// stays buffered.
std::optional<std::string> WsServerProcess::nextLine (std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;

    for (;;)
    {
        const auto newline = pending.find ('\n');
        if (newline != std::string::npos)
        {
            auto line = pending.substr (0, newline);
            pending.erase (0, newline + 1);
            return line;
        }

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
        // output below zero means no child is running, either because none was started or because
        // stop ran.
        if (output < 0 || left.count() <= 0)
            return std::nullopt;

        pollfd descriptor { output, POLLIN, 0 };
        // A timeout or an interrupted poll loops back, and the deadline check above then ends the
        // wait once time is up.
        if (poll (&descriptor, 1, static_cast<int> (left.count())) <= 0)
            continue;

        char buffer[4096];
        const auto got = read (output, buffer, sizeof (buffer));
        // Zero means end of file; text left in pending without a newline is never returned.
        if (got <= 0)
            return std::nullopt;
        pending.append (buffer, static_cast<std::size_t> (got));
    }
}

// Each pass gives nextLine only the time still left, so skipped lines cannot stretch the total
// beyond limit. Lines that do not match are consumed and lost.
std::optional<std::string> WsServerProcess::waitForLineStart (const std::string& expected, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;

        const auto line = nextLine (left);
        if (! line.has_value() || line->rfind (expected, 0) == 0)
            return line;
    }
}

bool WsServerProcess::waitForLine (const std::string& expected, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
        // The prefix match is narrowed to an exact match here under one shared deadline: with
        // expected "open", the line "opened" is returned by waitForLineStart but skipped by this
        // loop.
        const auto line = waitForLineStart (expected, left);
        if (! line.has_value())
            return false;
        if (*line == expected)
            return true;
    }
}

// SIGTERM first with three seconds to exit, then SIGKILL and a blocking waitpid, so the child is
// reaped before pid is cleared.
void WsServerProcess::stop()
{
    if (pid > 0)
    {
        int status = 0;
        kill (pid, SIGTERM);
        if (! waitForExit (pid, std::chrono::milliseconds (3000), &status))
        {
            kill (pid, SIGKILL);
            waitpid (pid, &status, 0);
        }
        pid = -1;
    }

    if (output >= 0)
    {
        close (output);
        output = -1;
    }

    // Clearing these keeps a later start from seeing lines or a port left over from the old child.
    pending.clear();
    listeningPort = 0;
}

// Being static, it runs TESSANE_WS_SERVER_SCRIPT rather than an instance's script, and the child's
// stdout is inherited, not piped. Succeeds only on a normal exit with status 0 within thirty
// seconds; otherwise the child is killed and reaped.
bool WsServerProcess::runToCompletion (const std::vector<std::string>& arguments)
{
    const pid_t child = spawnScript (TESSANE_WS_SERVER_SCRIPT, arguments, nullptr);
    int status = 0;
    if (child < 0)
        return false;

    if (! waitForExit (child, std::chrono::milliseconds (30000), &status))
    {
        kill (child, SIGKILL);
        waitpid (child, &status, 0);
        return false;
    }

    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

namespace
{
    // Creates a fresh temporary folder, asks the script to fill it with certificates, and on
    // success points SSL_CERT_FILE at its bundle.pem. If mkdtemp or the script fails,
    // certificates.directory stays empty.
    struct CertificateFolder
    {
        CertificateFolder()
        {
            char pattern[] = "/tmp/tessane-ws-XXXXXX";
            if (mkdtemp (pattern) == nullptr)
                return;

            made = pattern;
            if (WsServerProcess::runToCompletion ({ "--make-certs", made }))
            {
                certificates.directory = made;
                setenv ("SSL_CERT_FILE", (made + "/bundle.pem").c_str(), 1);
            }
        }

        // made is set as soon as mkdtemp succeeds, so the folder is removed even when certificate
        // making failed.
        ~CertificateFolder()
        {
            if (! made.empty())
                std::filesystem::remove_all (made);
        }

        std::string made;
        TestCertificates certificates;
    };
} // namespace

const TestCertificates& testCertificates()
{
    // The function-local static is built on the first call and destroyed at exit, which removes
    // the folder.
    static const CertificateFolder folder;
    return folder.certificates;
}
} // namespace kestrelix::test
