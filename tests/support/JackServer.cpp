/*
 * Runs a jackd child process with the dummy backend and points the JACK clients of this process at
 * it through an environment variable. The constructor sets that variable and waits for a turn
 * among test processes, start() spawns jackd and probes it until a jack_lsp run succeeds, and
 * stop() ends and reaps it. The turn is one lock for the whole process with a count of its
 * holders, guarded by a mutex. Failures are returned as false with a text in lastError.
 * Overlapping servers must be destroyed in reverse order of construction, because each puts back
 * the server name it found.
 */
#include "support/JackServer.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <mutex>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support
{
namespace
{
juce::String uniqueServerName()
{
    // The pid tells processes apart and the counter tells servers within one process apart; the
    // random part covers a pid that the system hands out again.
    static std::atomic<int> counter { 0 };
    return "tenvora_" + juce::String (static_cast<int> (::getpid())) + "_" + juce::String (++counter)
         + "_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt());
}

// The turn of this process among the test processes that run JACK servers.
struct Turn
{
    std::mutex mutex;
    // Above 0 exactly while fd is open and locked; both change only under the mutex.
    int holders = 0;
    int fd = -1;
};

Turn& turn()
{
    static Turn t;
    return t;
}

constexpr const char* turnFile = "/tmp/tenvora-jack-tests.lock";

// The environment of this process with some variables replaced.
std::vector<std::string> environmentWith (const std::vector<std::pair<std::string, std::string>>& overrides)
{
    std::vector<std::string> result;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        bool replaced = false;
        // The "=" is part of the match, so replacing JACK_DEFAULT_SERVER leaves a variable such as
        // JACK_DEFAULT_SERVER_X alone.
        for (const auto& [key, value] : overrides)
            replaced = replaced || entry.rfind (key + "=", 0) == 0;
        if (! replaced)
            result.push_back (entry);
    }
    for (const auto& [key, value] : overrides)
        result.push_back (key + "=" + value);
    return result;
}

// Runs a program with its output sent to a file (or nowhere); the pid, or -1.
pid_t spawn (const std::vector<std::string>& args, const std::vector<std::string>& env, const char* outputPath)
{
    // These pointers borrow from args and env, which outlive the call. args must not be empty,
    // since argv[0] names the program.
    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    for (const auto& e : env)
        envp.push_back (const_cast<char*> (e.c_str()));
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outputPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order they were added: stderr copies stdout only after stdout has
    // been opened on outputPath. The other way round it would go to the parent's stdout.
    posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);

    pid_t child = -1;
    // Searches PATH, and returns an error number instead of setting errno.
    const int result = ::posix_spawnp (&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    return result == 0 ? child : -1;
}

// Waits for a child to end; true when it ended within the time.
bool waitForExit (pid_t child, int timeoutMs, int* status = nullptr)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        int s = 0;
        const pid_t r = ::waitpid (child, &s, WNOHANG);
        // ECHILD means there is nothing left to wait for, so it counts as ended; s then stays 0.
        if (r == child || (r < 0 && errno == ECHILD))
        {
            if (status != nullptr)
                *status = s;
            return true;
        }
        // Comes after waitpid, so even a timeout of 0 looks at the child once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}
}

JackServer::JackServer() : JackServer (Options {}) {}

JackServer::JackServer (Options options)
    : opts (options), serverName (uniqueServerName())
{
    // Copied before setenv, which may invalidate the pointer. The flag keeps a variable that was
    // unset apart from one that was empty.
    if (const char* previous = std::getenv ("JACK_DEFAULT_SERVER"))
    {
        previousServer = previous;
        hadPreviousServer = true;
    }
    ::setenv ("JACK_DEFAULT_SERVER", serverName.toRawUTF8(), 1);
    logFile = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (serverName + ".log");
    // Can block for up to turnTimeoutMs. A failure only shows later, when start() returns false.
    hasTurn = takeTurn();
}

bool JackServer::takeTurn()
{
    auto& t = turn();
    // Held during the whole wait below, so a second server of this process queues here and then
    // joins the turn instead of competing for the file lock.
    const std::lock_guard lock (t.mutex);

    if (t.holders > 0)
    {
        ++t.holders;
        return true;
    }

    // A flock lock belongs to the open file description. Without O_CLOEXEC jackd would inherit the
    // descriptor and keep the lock alive after this process closed its own.
    const int fd = ::open (turnFile, O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
    {
        lastError = juce::String ("cannot open ") + turnFile;
        return false;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (opts.turnTimeoutMs);
    // Polls without blocking, because flock itself has no timeout.
    while (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            ::close (fd);
            lastError = "other test processes kept their JACK servers for " + juce::String (opts.turnTimeoutMs) + " ms";
            return false;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    t.fd = fd;
    t.holders = 1;
    return true;
}

void JackServer::giveBackTurn()
{
    // A server that never got the turn must not lower the count, nor may one server lower it
    // twice.
    if (! std::exchange (hasTurn, false))
        return;

    auto& t = turn();
    const std::lock_guard lock (t.mutex);
    // With two servers the first to go takes the count from 2 to 1 and the lock stays; the second
    // takes it to 0 and closes the file.
    if (--t.holders == 0)
    {
        ::close (t.fd);   // releases the lock
        t.fd = -1;
    }
}

JackServer::~JackServer()
{
    // jackd has to be gone before the turn is given back, or another process could start its
    // server beside it. It also writes to the log, which is deleted next.
    stop();
    logFile.deleteFile();
    giveBackTurn();
    if (hadPreviousServer)
        ::setenv ("JACK_DEFAULT_SERVER", previousServer.toRawUTF8(), 1);
    else
        ::unsetenv ("JACK_DEFAULT_SERVER");
}

bool JackServer::answers() const
{
    // JACK_NO_START_SERVER keeps the client library from launching a server of its own when none
    // answers, which would make the probe succeed for the wrong server.
    const auto env = environmentWith ({ { "JACK_NO_START_SERVER", "1" },
                                        { "JACK_DEFAULT_SERVER", serverName.toStdString() } });
    const pid_t lsp = spawn ({ "jack_lsp" }, env, "/dev/null");
    if (lsp < 0)
        return false;
    int status = 0;
    if (! waitForExit (lsp, 15000, &status))
    {
        ::kill (lsp, SIGKILL);
        // Reaps the killed probe, so that repeated probes leave no zombies.
        waitForExit (lsp, 1000);
        return false;
    }
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

bool JackServer::start()
{
    if (isRunning())
        return true;

    if (! hasTurn)
        return false;   // lastError says why

    // Only cleared once the turn is certain, so the reason stored by takeTurn() survives the
    // return above.
    lastError.clear();
    const std::vector<std::string> args {
        "jackd", "--no-realtime", "-n", serverName.toStdString(),
        "-d", "dummy",
        "-r", std::to_string (opts.sampleRate),
        "-p", std::to_string (opts.bufferSize),
        "-C", std::to_string (opts.inputs),
        "-P", std::to_string (opts.outputs)
    };

    pid = spawn (args, environmentWith ({}), logFile.getFullPathName().toRawUTF8());
    if (pid < 0)
    {
        lastError = "jackd could not be started";
        return false;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (opts.startTimeoutMs);
    // Looked at between probes only: with 30000 ms, a probe begun at 29900 ms may use its own 15 s
    // and stretch the wait to about 45 s.
    while (std::chrono::steady_clock::now() < deadline)
    {
        int status = 0;
        if (::waitpid (pid, &status, WNOHANG) == pid)
        {
            // waitpid has reaped jackd, so its pid may be reused; keeping it would let stop()
            // signal a stranger.
            pid = -1;
            lastError = "jackd ended at start: " + logFile.loadFileAsString().trim();
            return false;
        }
        if (answers())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    lastError = "jackd did not answer within " + juce::String (opts.startTimeoutMs) + " ms: " + logFile.loadFileAsString().trim();
    stop();
    return false;
}

void JackServer::stop()
{
    // kill() with 0 or -1 would reach a whole process group or every process it may signal.
    if (pid <= 0)
        return;

    // Killed outright, jackd would keep its slot in JACK's server registry and leave its
    // files behind: it gets time to end cleanly even on a loaded machine.
    ::kill (pid, SIGTERM);
    if (! waitForExit (pid, 20000))
    {
        ::kill (pid, SIGKILL);
        waitForExit (pid, 5000);
    }
    pid = -1;
}
}
