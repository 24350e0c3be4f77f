// Runs the real binary with pipes on its handles, and a test's body in a
// PID namespace of its own.
#include "host_run.h"

#include "support.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Each of the two functions here does its work in a forked child and gets the outcome back as an
// exit code, with a death by signal encoded as 128 plus its number. RunBinary wires the standard
// handles, execs, then polls both output pipes while it watches for the end and the time limit.
// RunOnQuietProc forks twice and falls back to a plain call when the namespace is refused.
extern char **environ;

BINARYRUN RunBinary(const std::vector<std::string> &args, const RUNOPTIONS &options)
{
    std::vector<std::string> argStrings = {VORBIK_BINARY};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    ARGV argv(argStrings);
    ARGV envp(options.penv != nullptr ? *options.penv : std::vector<std::string>());

    int afdOut[2], afdErr[2], afdIn[2] = {-1, -1};
    if (pipe2(afdOut, O_CLOEXEC) != 0 || pipe2(afdErr, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    if (options.stdinKind == Stdin::Pipe && pipe2(afdIn, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    std::optional<TERMINAL> terminal;  // open until vorbik has ended
    if (options.stdinKind == Stdin::Terminal)
        terminal.emplace();

    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        int fdIn = options.stdinKind == Stdin::Pipe       ? afdIn[0]
                   : options.stdinKind == Stdin::Terminal ? open(terminal->slave().c_str(), O_RDWR | O_NOCTTY)
                                                          : open("/dev/null", O_RDONLY);
        dup2(fdIn, 0);
        dup2(afdOut[1], 1);
        dup2(afdErr[1], 2);
        // Runs after the handles are in place, so it may replace them; a code it passes to _exit
        // comes back as run.status.
        if (options.fnInChild)
            options.fnInChild();
        execve(argv.data()[0], argv.data(), options.penv != nullptr ? envp.data() : environ);
        _exit(127);
    }
    // With a write end still open here, the pipes would never report end of file, and fReadToEnd
    // would last until secondsMax.
    close(afdOut[1]);
    close(afdErr[1]);
    if (afdIn[0] >= 0)
        close(afdIn[0]);
    // Nothing is read until this returns, and its time counts towards secondsMax.
    if (options.fnStarted)
        options.fnStarted(pid);

    // Read until vorbik itself has ended: a session it started may hold the
    // same pipes for longer, and is read to the end only when asked.
    BINARYRUN run = {0, "", "", 0};
    struct pollfd apfd[2] = {{afdOut[0], POLLIN, 0}, {afdErr[0], POLLIN, 0}};
    std::string *apstr[2] = {&run.out, &run.err};
    int status = 0;
    bool fEnded = false;
    int cRequests = 0;  // to end vorbik, once past its time
    while (apfd[0].fd >= 0 || apfd[1].fd >= 0 || !fEnded) {
        // The timeout brings the loop back to waitpid when no output comes; poll skips a negative
        // fd.
        int cReady = poll(apfd, 2, 20);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // fEnded dates from an earlier pass, so output written just before the end still gets a
        // poll of its own.
        if (fEnded && (options.fReadToEnd ? seconds > options.secondsMax : cReady <= 0))
            break;
        if (!fEnded && waitpid(pid, &status, WNOHANG) == pid) {
            fEnded = true;
            run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        // With secondsMax 20, SIGTERM goes out after 20 seconds and SIGKILL after 23.
        if (!fEnded && seconds > options.secondsMax + 3 * cRequests) {
            kill(pid, cRequests == 0 ? SIGTERM : SIGKILL);
            cRequests++;
        }
        for (int i = 0; i < 2 && cReady > 0; i++) {
            if (apfd[i].fd < 0 || apfd[i].revents == 0)
                continue;
            char ach[4096];
            ssize_t cb = read(apfd[i].fd, ach, sizeof ach);
            if (cb <= 0) {
                close(apfd[i].fd);
                apfd[i].fd = -1;
            } else {
                apstr[i]->append(ach, static_cast<size_t>(cb));
            }
        }
    }
    for (struct pollfd &pfd : apfd)
        if (pfd.fd >= 0)
            close(pfd.fd);
    // Held open until now so that vorbik does not meet end of file on its input.
    if (afdIn[1] >= 0)
        close(afdIn[1]);
    // The loop ends only after waitpid has filled status; SIGTERM gives 128 + 15 = 143.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

BINARYRUN RunBinary(const std::vector<std::string> &args, const std::vector<std::string> *penv, bool fStdinPipe)
{
    RUNOPTIONS options;
    options.penv = penv;
    options.stdinKind = fStdinPipe ? Stdin::Pipe : Stdin::DevNull;
    return RunBinary(args, options);
}

void RunOnQuietProc(const std::function<void()> &fnBody)
{
    // Outside what the body's process reports: 0, 1, or 128 plus a signal.
    constexpr int kRefused = 250, kSkipped = 251;
    fflush(nullptr);  // nothing of the test's output is written twice
    pid_t pid = fork();
    if (pid < 0)
        return fnBody();
    if (pid == 0) {
        // This process stays outside the new PID namespace; its child is the
        // namespace's first process and mounts the namespace's /proc.
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // and with it the namespace, when the test ends first
        // unshare puts only later children in the new PID namespace, hence the second fork.
        // Private mounts keep the new /proc from spreading to the host.
        if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(kRefused);
        pid_t pidFirst = fork();
        if (pidFirst == 0) {
            // A fork clears this setting, so it is made again.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
                _exit(kRefused);
            fnBody();
            // The results live in this process's memory and only an exit code reaches the test, so
            // skip reasons are printed here.
            const testing::TestResult *presult = testing::UnitTest::GetInstance()->current_test_info()->result();
            for (int i = 0; i < presult->total_part_count(); i++)
                if (presult->GetTestPartResult(i).skipped())
                    printf("Skipped on a /proc of its own: %s\n", presult->GetTestPartResult(i).message());
            fflush(nullptr);
            // A failure outranks a skip; _exit keeps this copy from going on to the remaining
            // tests.
            _exit(testing::Test::HasFailure() ? 1 : testing::Test::IsSkipped() ? kSkipped : 0);
        }
        int status = 0;
        if (pidFirst < 0 || waitpid(pidFirst, &status, 0) != pidFirst)
            _exit(kRefused);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // A refused setup ends before fnBody is called, so this is its first run.
    if (code == kRefused)
        return fnBody();
    if (code == kSkipped)
        GTEST_SKIP() << "on a /proc of its own; the reason is above";
    // A body that dies by SIGSEGV arrives here as 128 + 11 = 139.
    EXPECT_EQ(code, 0) << "the test failed on a /proc of its own; its failures are above";
}
