// Runs the real binary with pipes on its handles.
#include "host_run.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

std::string SelfPath()
{
    char ach[4096];
    ssize_t cch = readlink("/proc/self/exe", ach, sizeof ach - 1);
    if (cch <= 0)
        throw std::runtime_error("no /proc/self/exe");
    return std::string(ach, static_cast<size_t>(cch));
}

std::string TempDir()
{
    char szDir[] = "/tmp/vorbik-host-XXXXXX";
    if (mkdtemp(szDir) == nullptr)
        throw std::runtime_error("mkdtemp");
    return szDir;
}

bool ProcessRuns(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string str((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t i = str.rfind(')');
    return i != std::string::npos && i + 2 < str.size() && str[i + 2] != 'Z' && str[i + 2] != 'X';
}

FORKED::~FORKED()
{
    for (pid_t pid : pids)
        kill(pid, SIGKILL);
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
}

bool WriteSysctl(const char *pszPath, long l)
{
    std::ofstream out(pszPath);
    out << l << std::flush;
    return static_cast<bool>(out);
}

long ReadSysctl(const char *pszPath)
{
    long l = 0;
    std::ifstream(pszPath) >> l;
    return l;
}

pid_t ForkAt(long pid)
{
    WriteSysctl(kLastPid, pid - 1);
    pid_t pidNew = fork();
    if (pidNew == 0) {
        pause();
        _exit(0);
    }
    return pidNew;
}

bool FORKED::startPaused(int c)
{
    for (int i = 0; i < c; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            pause();
            _exit(0);
        }
        if (pid < 0)
            return false;
        pids.push_back(pid);
    }
    return true;
}

namespace {

std::vector<char *> vectorOf(std::vector<std::string> &strings)
{
    std::vector<char *> v;
    for (std::string &str : strings)
        v.push_back(&str[0]);
    v.push_back(nullptr);
    return v;
}

// The other side of a new pseudo-terminal, and its name.
int openTerminal(std::string *pstrSlave)
{
    int fdMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fdMaster < 0 || grantpt(fdMaster) != 0 || unlockpt(fdMaster) != 0)
        throw std::runtime_error("no pseudo-terminal");
    *pstrSlave = ptsname(fdMaster);
    return fdMaster;
}

}  // namespace

BINARYRUN RunBinary(const std::vector<std::string> &args, const RUNOPTIONS &options)
{
    std::vector<std::string> argStrings = {VORBIK_BINARY};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char *> argv = vectorOf(argStrings);
    std::vector<std::string> envStrings = options.penv != nullptr ? *options.penv : std::vector<std::string>();
    std::vector<char *> envp = vectorOf(envStrings);

    int afdOut[2], afdErr[2], afdIn[2] = {-1, -1};
    if (pipe2(afdOut, O_CLOEXEC) != 0 || pipe2(afdErr, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    std::string strSlave;
    int fdMaster = -1;
    if (options.stdinKind == Stdin::Pipe && pipe2(afdIn, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    if (options.stdinKind == Stdin::Terminal)
        fdMaster = openTerminal(&strSlave);

    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        int fdIn = options.stdinKind == Stdin::Pipe       ? afdIn[0]
                   : options.stdinKind == Stdin::Terminal ? open(strSlave.c_str(), O_RDWR | O_NOCTTY)
                                                          : open("/dev/null", O_RDONLY);
        dup2(fdIn, 0);
        dup2(afdOut[1], 1);
        dup2(afdErr[1], 2);
        if (options.fnInChild)
            options.fnInChild();
        execve(argv[0], argv.data(), options.penv != nullptr ? envp.data() : environ);
        _exit(127);
    }
    close(afdOut[1]);
    close(afdErr[1]);
    if (afdIn[0] >= 0)
        close(afdIn[0]);
    if (options.fnStarted)
        options.fnStarted(pid);

    // Read until vorbik itself has ended: a session it started may hold the
    // same pipes for longer.
    BINARYRUN run = {0, "", "", 0};
    struct pollfd apfd[2] = {{afdOut[0], POLLIN, 0}, {afdErr[0], POLLIN, 0}};
    std::string *apstr[2] = {&run.out, &run.err};
    int status = 0;
    bool fEnded = false;
    int cRequests = 0;  // to end vorbik, once past its time
    while (apfd[0].fd >= 0 || apfd[1].fd >= 0 || !fEnded) {
        int cReady = poll(apfd, 2, 20);
        if (cReady <= 0 && fEnded)
            break;
        if (!fEnded && waitpid(pid, &status, WNOHANG) == pid) {
            fEnded = true;
            run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    if (afdIn[1] >= 0)
        close(afdIn[1]);
    if (fdMaster >= 0)
        close(fdMaster);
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
