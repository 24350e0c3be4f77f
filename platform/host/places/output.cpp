// Reading a helper program's output, bounded in time: a helper that hangs
// holds no start up for longer than the place allows.
#include "output.h"

#include "process/spawn.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts the helper with its output on a pipe, gathers what it writes until end of file or the
// deadline, then reaps it and splits the text into lines. Output counts only after end of file and
// exit status 0, so a partial answer is dropped whole.
std::vector<std::string> OutputLinesOf(const std::vector<std::string> &args, int msMax)
{
    std::vector<std::string> lines;
    int afd[2];
    if (args.empty() || pipe2(afd, O_CLOEXEC) != 0)
        return lines;
    const int fdErrors = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = -1;
    int err = fdErrors >= 0 ? SpawnClient(args, afd[1], fdErrors, &pid) : errno;
    if (fdErrors >= 0)
        close(fdErrors);
    // While this process held a write end, read would never report end of file.
    close(afd[1]);
    if (err != 0) {
        close(afd[0]);
        return lines;
    }
    std::string strOut;
    // The deadline is fixed once: with msMax 1000, output after 400 ms leaves 600 for the next
    // poll.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(msMax);
    bool fEnded = false;
    for (;;) {
        auto msLeft =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd pfd = {afd[0], POLLIN, 0};
        int c = msLeft > 0 ? poll(&pfd, 1, static_cast<int>(msLeft)) : 0;
        if (c < 0 && errno == EINTR)
            continue;
        if (c <= 0)
            break;
        char ach[4096];
        ssize_t cb = read(afd[0], ach, sizeof ach);
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb <= 0) {
            fEnded = cb == 0;
            break;
        }
        strOut.append(ach, static_cast<size_t>(cb));
    }
    close(afd[0]);
    // Killed before the wait, since waitpid would otherwise block on a helper that hangs.
    if (!fEnded)
        (void)kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!fEnded || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return lines;
    for (size_t ich = 0; ich < strOut.size();) {
        size_t ichEnd = strOut.find('\n', ich);
        if (ichEnd == std::string::npos)
            ichEnd = strOut.size();
        lines.push_back(strOut.substr(ich, ichEnd - ich));
        // Steps over the newline: "a\n\nb" gives "a", "" and "b", while "a\n" gives just "a".
        ich = ichEnd + 1;
    }
    return lines;
}
