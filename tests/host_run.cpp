// Runs the real binary with pipes on its handles.
#include "host_run.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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

BINARYRUN RunBinary(const std::vector<std::string> &args, const std::vector<std::string> *penv, bool fStdinPipe)
{
    std::vector<std::string> argStrings = {VORBIK_BINARY};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &str : argStrings)
        argv.push_back(&str[0]);
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = penv != nullptr ? *penv : std::vector<std::string>();
    std::vector<char *> envp;
    for (std::string &str : envStrings)
        envp.push_back(&str[0]);
    envp.push_back(nullptr);

    int afdOut[2], afdErr[2], afdIn[2];
    if (pipe2(afdOut, O_CLOEXEC) != 0 || pipe2(afdErr, O_CLOEXEC) != 0 || pipe2(afdIn, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, afdOut[1], 1);
    posix_spawn_file_actions_adddup2(&actions, afdErr[1], 2);
    if (fStdinPipe)
        posix_spawn_file_actions_adddup2(&actions, afdIn[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), penv != nullptr ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    close(afdOut[1]);
    close(afdErr[1]);
    close(afdIn[0]);
    if (err != 0)
        throw std::runtime_error("cannot start vorbik");

    // Read until vorbik itself has ended: a session it started may hold the
    // same pipes for longer.
    BINARYRUN run = {0, "", "", 0};
    struct pollfd apfd[2] = {{afdOut[0], POLLIN, 0}, {afdErr[0], POLLIN, 0}};
    std::string *apstr[2] = {&run.out, &run.err};
    int status = 0;
    bool fEnded = false;
    while (apfd[0].fd >= 0 || apfd[1].fd >= 0) {
        int cReady = poll(apfd, 2, 20);
        if (cReady == 0 && fEnded)
            break;
        if (!fEnded && waitpid(pid, &status, WNOHANG) == pid) {
            fEnded = true;
            run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    if (!fEnded) {
        waitpid(pid, &status, 0);
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    close(afdIn[1]);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}
