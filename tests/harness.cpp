// The harness: fork, set the child's handles, run the program, collect.
#include "harness.h"

#include "runtime.h"
#include "support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::string readAll(int fd)
{
    std::string str;
    char ach[4096];
    for (;;) {
        ssize_t cb = read(fd, ach, sizeof ach);
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb <= 0)
            return str;
        str.append(ach, static_cast<size_t>(cb));
    }
}

// Reads both descriptors until each reaches its end.
void drain(int fdOut, int fdErr, std::string &strOut, std::string &strErr)
{
    struct pollfd apfd[2] = {{fdOut, POLLIN, 0}, {fdErr, POLLIN, 0}};
    std::string *apstr[2] = {&strOut, &strErr};
    int cOpen = (fdOut >= 0) + (fdErr >= 0);
    while (cOpen > 0) {
        if (poll(apfd, 2, 10000) <= 0)
            throw std::runtime_error("the program under test did not finish");
        for (int i = 0; i < 2; i++) {
            if (apfd[i].fd < 0 || apfd[i].revents == 0)
                continue;
            char ach[4096];
            ssize_t cb = read(apfd[i].fd, ach, sizeof ach);
            if (cb < 0 && errno == EINTR)
                continue;
            if (cb <= 0) {
                close(apfd[i].fd);
                apfd[i].fd = -1;
                cOpen--;
                continue;
            }
            apstr[i]->append(ach, static_cast<size_t>(cb));
        }
    }
}

}  // namespace

std::string WriteTempFile(const std::string &strName, const std::string &strBytes)
{
    std::string strPath = TempDirUntilExit() + "/" + strName;
    FILE *fp = fopen(strPath.c_str(), "wb");
    if (fp == nullptr || fwrite(strBytes.data(), 1, strBytes.size(), fp) != strBytes.size())
        throw std::runtime_error("cannot write " + strPath);
    fclose(fp);
    return strPath;
}

RUN RunVorbik(const std::vector<std::string> &args, Sink sinkOut, bool fErrToOut)
{
    int afdOut[2] = {-1, -1};  // [0] read by the test, [1] the child's handle 1
    int afdErr[2] = {-1, -1};
    std::string strFile;
    std::optional<TERMINAL> terminal;
    if (sinkOut == Sink::Pipe) {
        if (pipe(afdOut) != 0)
            throw std::runtime_error("pipe");
    } else if (sinkOut == Sink::File) {
        strFile = WriteTempFile("stdout", "");
        afdOut[1] = open(strFile.c_str(), O_WRONLY | O_TRUNC);
    } else {
        terminal.emplace();
        afdOut[0] = terminal->fdMaster();
        afdOut[1] = open(terminal->slave().c_str(), O_RDWR | O_NOCTTY);
        // The terminal passes the bytes as they are, with no CR added.
        termios tio;
        tcgetattr(afdOut[1], &tio);
        cfmakeraw(&tio);
        tcsetattr(afdOut[1], TCSANOW, &tio);
    }
    if (!fErrToOut && pipe(afdErr) != 0)
        throw std::runtime_error("pipe");

    fflush(nullptr);  // nothing of the test's own output is written twice
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(afdOut[1], 1);
        dup2(fErrToOut ? afdOut[1] : afdErr[1], 2);
        int fdNull = open("/dev/null", O_RDONLY);
        dup2(fdNull, 0);
        for (int fd = 3; fd < 256; fd++)
            close(fd);
        CrtInstallTextStreams();
        std::vector<std::string> argStrings = {"vorbik"};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        ARGV argv(argStrings);
        exit(vorbikMain(argv.count(), argv.data()));
    }

    close(afdOut[1]);
    if (afdErr[1] >= 0)
        close(afdErr[1]);
    RUN run = {0, "", ""};
    if (sinkOut == Sink::Terminal) {
        // The terminal's side ends only when every holder of the other side
        // has closed it: read until the child is gone.
        int status = 0;
        std::string strErr;
        drain(-1, afdErr[0], run.out, strErr);
        waitpid(pid, &status, 0);
        fcntl(afdOut[0], F_SETFL, O_NONBLOCK);
        char ach[4096];
        ssize_t cb;
        while ((cb = read(afdOut[0], ach, sizeof ach)) > 0)
            run.out.append(ach, static_cast<size_t>(cb));
        terminal->hangUp();
        run.err = strErr;
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return run;
    }
    drain(sinkOut == Sink::Pipe ? afdOut[0] : -1, afdErr[0], run.out, run.err);
    int status = 0;
    waitpid(pid, &status, 0);
    if (sinkOut == Sink::File) {
        int fd = open(strFile.c_str(), O_RDONLY);
        run.out = readAll(fd);
        close(fd);
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// The program keeps everything it allocates until it ends and frees none of
// it, so a leak check at the end of a run would report its design.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}
