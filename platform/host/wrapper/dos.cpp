// vorbik-session --dos: runs one DOS session in the DOS emulator and lives
// exactly as long as it. The emulator's own exit status is always 0 and
// what the DOS program writes is only on its emulated screen, so both come
// back through files in a private folder, mounted as drive E:; the wrapper
// copies the output to its standard output, removes the folder and ends
// with the program's errorlevel. An ending signal ends the emulator at once
// and still removes the folder.
#include "dos.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <dirent.h>
#include <string>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr int exitSetUp = 2;     // the session could not be set up
constexpr int exitNoCode = 129;  // the emulator ended before the program did

// The signals that end the session; each ends the emulator first.
const int aiEnding[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// A DOS program that writes the last program's return code (INT 21h,
// AH=4Dh) as one byte into E:\EL.TXT:
//   mov ah,4Dh / int 21h / mov [code],al
//   mov ah,3Ch / xor cx,cx / mov dx,name / int 21h / jc quit
//   mov bx,ax / mov ah,40h / mov cx,1 / mov dx,code / int 21h
//   mov ah,3Eh / int 21h
//   quit: mov ax,4C00h / int 21h
//   code: db 0 / name: db 'E:\EL.TXT',0
const unsigned char abErrorlevel[] = {
    0xb4, 0x4d, 0xcd, 0x21, 0xa2, 0x27, 0x01, 0xb4, 0x3c, 0x31, 0xc9, 0xba, 0x28, 0x01, 0xcd, 0x21, 0x72,
    0x10, 0x89, 0xc3, 0xb4, 0x40, 0xb9, 0x01, 0x00, 0xba, 0x27, 0x01, 0xcd, 0x21, 0xb4, 0x3e, 0xcd, 0x21,
    0xb8, 0x00, 0x4c, 0xcd, 0x21, 0x00, 'E',  ':',  '\\', 'E',  'L',  '.',  'T',  'X',  'T',  0x00,
};

void say(const std::string &str)
{
    std::string strLine = "vorbik-session: " + str + "\n";
    if (write(STDERR_FILENO, strLine.data(), strLine.size()) < 0)
        return;  // nowhere else to say it
}

bool writeFile(const std::string &strPath, const void *pv, size_t cb)
{
    int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool fDone = write(fd, pv, cb) == static_cast<ssize_t>(cb);
    return close(fd) == 0 && fDone;
}

// The whole file, or false when it is not there.
bool readFile(const std::string &strPath, std::string *pstr)
{
    int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    char ach[65536];
    ssize_t cb;
    while ((cb = read(fd, ach, sizeof ach)) > 0)
        pstr->append(ach, static_cast<size_t>(cb));
    (void)close(fd);
    return cb == 0;
}

// Removes the folder at fdParent/pszName with all it holds, following no
// link; what the DOS program made on drive E: goes with it.
void removeTree(int fdParent, const char *pszName)
{
    int fd = openat(fdParent, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR *pdir = fdopendir(fd)) {
            std::vector<std::string> names;
            while (const dirent *pent = readdir(pdir))
                if (strcmp(pent->d_name, ".") != 0 && strcmp(pent->d_name, "..") != 0)
                    names.push_back(pent->d_name);
            for (const std::string &str : names)
                if (unlinkat(fd, str.c_str(), 0) != 0)
                    removeTree(fd, str.c_str());
            (void)closedir(pdir);
        } else {
            (void)close(fd);
        }
    }
    (void)unlinkat(fdParent, pszName, AT_REMOVEDIR);
}

// The private folder, in TMPDIR or else /tmp, whose name a DOS line can
// hold between double quotes.
std::string makeFolder()
{
    const char *pszTemp = getenv("TMPDIR");
    std::string strBase = pszTemp != nullptr && *pszTemp != '\0' && strchr(pszTemp, '"') == nullptr ? pszTemp : "/tmp";
    std::string strTemplate = strBase + "/vorbik-dos.XXXXXX";
    std::vector<char> ach(strTemplate.begin(), strTemplate.end());
    ach.push_back('\0');
    if (mkdtemp(ach.data()) == nullptr)
        return "";
    return ach.data();
}

// The descriptor under which the emulator holds the folder of drive C:.
constexpr int fdDriveC = 3;

// What the emulator wrote last, at most cbLogKept bytes of it: where it
// tells why it ended.
constexpr size_t cbLogKept = 4096;

struct EMULATORLOG {
    std::string strTail;

    // Reads what the pipe holds now; false at its end.
    bool read(int fd)
    {
        char ach[16384];
        ssize_t cb = ::read(fd, ach, sizeof ach);
        if (cb < 0 && (errno == EINTR || errno == EAGAIN))
            return true;
        if (cb <= 0)
            return false;
        strTail.append(ach, static_cast<size_t>(cb));
        if (strTail.size() > 2 * cbLogKept)
            strTail.erase(0, strTail.size() - cbLogKept);
        return true;
    }

    // What a process of the emulator's that outlives it still writes is
    // not waited for.
    void drain(int fd)
    {
        (void)fcntl(fd, F_SETFL, O_NONBLOCK);
        for (int i = 0; i < 16; i++) {
            size_t cb = strTail.size();
            if (!read(fd) || strTail.size() == cb)
                break;
        }
    }

    // The emulator's own words for a fatal error, or an empty string.
    std::string reason() const
    {
        std::string strReason;
        for (size_t i = 0; i < strTail.size();) {
            size_t iEnd = std::min(strTail.find('\n', i), strTail.size());
            std::string strLine = strTail.substr(i, iEnd - i);
            while (!strLine.empty() && (strLine.back() == '\r' || strLine.back() == ' '))
                strLine.pop_back();
            if (strLine.compare(0, 15, "Exit to error: ") == 0 || strLine.compare(0, 14, "Can't init SDL") == 0)
                strReason = strLine;
            i = iEnd + 1;
        }
        // Only printable text of it reaches standard error.
        for (char &ch : strReason)
            if (static_cast<unsigned char>(ch) < 32 || ch == 127)
                ch = ' ';
        return strReason;
    }
};

// Waits for one of the blocked signals that fdSignals reads, reading what
// the emulator writes meanwhile; gives the signal's number, or -1 when it
// cannot wait.
int awaitSignalOrLog(int fdSignals, int fdLog, bool *pfLogOpen, EMULATORLOG *plog)
{
    for (;;) {
        struct pollfd apfd[2] = {{fdSignals, POLLIN, 0}, {*pfLogOpen ? fdLog : -1, POLLIN, 0}};
        if (poll(apfd, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (apfd[1].revents != 0 && !plog->read(fdLog))
            *pfLogOpen = false;
        if (apfd[0].revents & POLLIN) {
            struct signalfd_siginfo si;
            if (::read(fdSignals, &si, sizeof si) == static_cast<ssize_t>(sizeof si))
                return static_cast<int>(si.ssi_signo);
        }
    }
}

}  // namespace

int RunDosSession(int argc, char *argv[])
{
    SESSIONREQUEST req;
    if (!DosRequestOf(std::vector<std::string>(argv, argv + argc), &req)) {
        say("usage: vorbik-session --dos EMULATOR none|window|fullscreen capture|screen keep|end CONF SETUP "
            "COMMAND");
        return exitSetUp;
    }
    return RunDos(req.strPath, req.dos);
}

int RunDos(const std::string &strEmulator, const SESSIONDOS &ds)
{
    const std::string &strScreen = ds.strScreen;
    const bool fCapture = ds.fCapture, fKeep = ds.fKeep;

    // Until the emulator runs and the wrapper waits for it, an ending
    // signal waits too, so that the folder is always removed.
    sigset_t sigsAwaited;
    sigemptyset(&sigsAwaited);
    sigaddset(&sigsAwaited, SIGCHLD);
    for (int iSignal : aiEnding)
        sigaddset(&sigsAwaited, iSignal);
    sigset_t sigsWere;
    sigprocmask(SIG_BLOCK, &sigsAwaited, &sigsWere);
    signal(SIGCHLD, SIG_DFL);

    // Drive C: is the wrapper's current folder, which is vorbik's: the
    // emulator keeps it open as fdDriveC and reaches it through a link of
    // the private folder, so that no name of the user's ever reaches a DOS
    // line, however long it is or whatever it holds.
    int fdFolder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdFolder < 0) {
        say(std::string("the current folder cannot be drive C: of a DOS session: ") + strerror(errno));
        return exitSetUp;
    }
    const std::string strTemp = makeFolder();
    if (strTemp.empty()) {
        say(std::string("no private folder for the DOS session: ") + strerror(errno));
        (void)close(fdFolder);
        return exitSetUp;
    }
    const std::string strDrive = strTemp + "/e";
    // The line runs in a batch file of its own, called by a command
    // processor of its own: a goto there ends only that batch file, an exit
    // only that command processor, and the session's lines go on (and write
    // errorlevel 0 when the line wrote none). That command processor runs
    // its batch file as its prompt would, so that the batch files the line
    // calls return to it (with /C, dosbox's command processor ends at the
    // end of the first one called). With a prompt kept, it is that prompt.
    std::string strLine, strSession;
    if (!ds.strCommand.empty()) {
        strLine = "@echo off\r\n" + ds.strCommand + (fCapture ? " > E:\\OUT.TXT" : "") + "\r\n";
        strSession = std::string("@echo off\r\ncall E:\\LINE.BAT\r\n") +
                     (fKeep ? "@echo on\r\n" : "E:\\EL.COM\r\nexit\r\n");
    }
    auto writeDosFile = [&](const char *pszName, const std::string &str) {
        return str.empty() || writeFile(strDrive + "/" + pszName, str.data(), str.size());
    };
    bool fReady = mkdir(strDrive.c_str(), 0700) == 0 &&
                  symlink(("/proc/self/fd/" + std::to_string(fdDriveC)).c_str(), (strTemp + "/c").c_str()) == 0 &&
                  writeFile(strTemp + "/dos.conf", ds.strConf.data(), ds.strConf.size()) &&
                  writeFile(strDrive + "/EL.COM", abErrorlevel, sizeof abErrorlevel) &&
                  writeDosFile("SETUP.BAT", ds.strSetUp) && writeDosFile("LINE.BAT", strLine) &&
                  writeDosFile("SESSION.BAT", strSession);
    auto cleanUp = [&] {
        size_t iSlash = strTemp.rfind('/');
        int fdParent = open(strTemp.substr(0, iSlash == 0 ? 1 : iSlash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdParent >= 0) {
            removeTree(fdParent, strTemp.c_str() + iSlash + 1);
            (void)close(fdParent);
        }
    };
    if (!fReady) {
        say(std::string("the DOS session's files cannot be written: ") + strerror(errno));
        cleanUp();
        return exitSetUp;
    }

    // The emulator runs in the private folder and is given only names of
    // it, relative to it: the configuration, the link that is drive C: and
    // the folder that is drive E:.
    std::vector<std::string> args = {strEmulator, "-conf", "dos.conf"};
    if (strScreen == "fullscreen")
        args.push_back("-fullscreen");
    for (const char *pszLine : {"mount c c", "mount e e", "c:"})
        args.insert(args.end(), {"-c", pszLine});
    if (!ds.strSetUp.empty())
        args.insert(args.end(), {"-c", "call E:\\SETUP.BAT"});
    if (!strSession.empty())
        args.insert(args.end(), {"-c", "Z:\\COMMAND.COM /INIT E:\\SESSION.BAT"});
    if (!fKeep)
        args.insert(args.end(), {"-c", "if not exist E:\\EL.TXT E:\\EL.COM"});
    if (!fKeep || !strSession.empty())
        args.insert(args.end(), {"-c", "exit"});  // with a prompt kept, its exit closes the window
    std::vector<char *> argv2;
    for (std::string &str : args)
        argv2.push_back(&str[0]);
    argv2.push_back(nullptr);

    // The emulator's configuration and whatever it or its sound would keep
    // go to the private folder, never to the user's home or TMPDIR.
    std::vector<std::string> env;
    for (char **ppsz = environ; *ppsz != nullptr; ppsz++)
        if (strncmp(*ppsz, "HOME=", 5) != 0 && strncmp(*ppsz, "TMPDIR=", 7) != 0 &&
            (strScreen != "none" || strncmp(*ppsz, "SDL_", 4) != 0))
            env.push_back(*ppsz);
    env.insert(env.end(), {"HOME=" + strTemp, "TMPDIR=" + strTemp});
    if (strScreen == "none")
        env.insert(env.end(), {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    std::vector<char *> envp;
    for (std::string &str : env)
        envp.push_back(&str[0]);
    envp.push_back(nullptr);

    // What the emulator writes comes through a pipe, of which the wrapper
    // keeps the last few KB: a stuck emulator can fill no disk.
    int afdLog[2];
    const int fdSignals = signalfd(-1, &sigsAwaited, SFD_CLOEXEC);
    if (fdSignals < 0 || pipe2(afdLog, O_CLOEXEC) != 0) {
        say(strEmulator + ": " + strerror(errno));
        cleanUp();
        return exitSetUp;
    }
    pid_t pid = fork();
    if (pid < 0) {
        say(strEmulator + ": " + strerror(errno));
        cleanUp();
        return exitSetUp;
    }
    if (pid == 0) {
        // The emulator never outlives the wrapper, even one that is killed.
        (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() == 1)
            _exit(exitSetUp);
        // Moved above the standard handles first, so that none is lost
        // whatever numbers they had; the folder of drive C: stays open
        // across the exec as fdDriveC.
        int fdNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        int fdLogHigh = fcntl(afdLog[1], F_DUPFD_CLOEXEC, 10), fdFolderHigh = fcntl(fdFolder, F_DUPFD_CLOEXEC, 10);
        if (fdNull < 0 || fdLogHigh < 0 || fdFolderHigh < 0 || (fdNull = fcntl(fdNull, F_DUPFD_CLOEXEC, 10)) < 0 ||
            dup2(fdNull, STDIN_FILENO) < 0 || dup2(fdLogHigh, STDOUT_FILENO) < 0 ||
            dup2(fdLogHigh, STDERR_FILENO) < 0 || dup2(fdFolderHigh, fdDriveC) < 0 || chdir(strTemp.c_str()) != 0)
            _exit(exitSetUp);
        sigprocmask(SIG_SETMASK, &sigsWere, nullptr);
        execve(strEmulator.c_str(), argv2.data(), envp.data());
        _exit(126);
    }
    (void)close(afdLog[1]);
    (void)close(fdFolder);

    EMULATORLOG log;
    bool fLogOpen = true;
    int wstatus = 0, iSignalEnding = 0;
    for (;;) {
        int iSignal = awaitSignalOrLog(fdSignals, afdLog[0], &fLogOpen, &log);
        if (iSignal < 0)
            iSignal = sigwaitinfo(&sigsAwaited, nullptr);
        if (iSignal == SIGCHLD) {
            pid_t pidDone = waitpid(pid, &wstatus, WNOHANG);
            if (pidDone == pid)
                break;
        } else if (iSignal > 0) {
            // An ending signal: the emulator ends at once, as it would
            // only when its window closes.
            iSignalEnding = iSignal;
            (void)kill(pid, SIGKILL);
            (void)waitpid(pid, &wstatus, 0);
            break;
        }
    }
    if (fLogOpen)
        log.drain(afdLog[0]);
    (void)close(afdLog[0]);
    (void)close(fdSignals);

    // The folder goes before the output is written: a reader that has gone
    // away must not leave it behind.
    std::string strCode, strOutput;
    const bool fCode = readFile(strDrive + "/EL.TXT", &strCode) && strCode.size() == 1;
    const bool fOutput = fCapture && iSignalEnding == 0 && readFile(strDrive + "/OUT.TXT", &strOutput);
    cleanUp();
    if (fOutput) {
        (void)signal(SIGPIPE, SIG_IGN);  // the code still comes back
        for (size_t i = 0; i < strOutput.size();) {
            ssize_t cb = write(STDOUT_FILENO, strOutput.data() + i, strOutput.size() - i);
            if (cb <= 0)
                break;
            i += static_cast<size_t>(cb);
        }
    }

    if (iSignalEnding != 0) {
        signal(iSignalEnding, SIG_DFL);
        sigset_t sigsOne;
        sigemptyset(&sigsOne);
        sigaddset(&sigsOne, iSignalEnding);
        raise(iSignalEnding);
        sigprocmask(SIG_UNBLOCK, &sigsOne, nullptr);
        return 128 + iSignalEnding;
    }
    if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 126) {
        say(strEmulator + ": cannot be run");
        return 126;
    }
    if (fKeep)
        return WIFSIGNALED(wstatus) ? 128 + WTERMSIG(wstatus) : 0;
    if (!fCode) {
        std::string strReason = log.reason();
        say("the DOS emulator ended before the DOS program did" + (strReason.empty() ? "" : ": " + strReason));
        return exitNoCode;
    }
    return static_cast<unsigned char>(strCode[0]);
}
