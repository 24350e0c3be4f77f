// vorbik-session --dos: runs one DOS session in the DOS emulator and lives
// exactly as long as it. The emulator's own exit status is always 0 and
// what the DOS program writes is only on its emulated screen, so both come
// back through files in a private folder, mounted as drive E:; the wrapper
// copies the output to its standard output, removes the folder and ends
// with the program's errorlevel. An ending signal ends the emulator at once
// and still removes the folder.
#include "dos.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <dirent.h>
#include <string>
#include <sys/prctl.h>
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

}  // namespace

int RunDosSession(int argc, char *argv[])
{
    if (argc != 8) {
        say("usage: vorbik-session --dos EMULATOR FOLDER none|window|fullscreen capture|screen keep|end CONF "
            "SETUP COMMAND");
        return exitSetUp;
    }
    const std::string strEmulator = argv[0], strFolder = argv[1], strScreen = argv[2];
    const bool fCapture = strcmp(argv[3], "capture") == 0, fKeep = strcmp(argv[4], "keep") == 0;
    const std::string strConf = argv[5], strSetUp = argv[6], strCommand = argv[7];
    // The folder goes into a DOS line between double quotes.
    if (strFolder.find('"') != std::string::npos) {
        say(strFolder + ": a folder whose name holds a double quote cannot be drive C:");
        return exitSetUp;
    }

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

    const std::string strTemp = makeFolder();
    if (strTemp.empty()) {
        say(std::string("no private folder for the DOS session: ") + strerror(errno));
        return exitSetUp;
    }
    const std::string strDrive = strTemp + "/e";
    const std::string strConfPath = strTemp + "/dos.conf";
    bool fReady = mkdir(strDrive.c_str(), 0700) == 0 &&
                  writeFile(strConfPath, strConf.data(), strConf.size()) &&
                  writeFile(strDrive + "/EL.COM", abErrorlevel, sizeof abErrorlevel) &&
                  (strSetUp.empty() || writeFile(strDrive + "/SETUP.BAT", strSetUp.data(), strSetUp.size()));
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

    std::vector<std::string> args = {strEmulator, "-conf", strConfPath};
    if (strScreen == "fullscreen")
        args.push_back("-fullscreen");
    for (const std::string &strLine :
         {"mount c \"" + strFolder + "\"", "mount e \"" + strDrive + "\"", std::string("c:"),
          strSetUp.empty() ? std::string() : std::string("call E:\\SETUP.BAT")}) {
        if (!strLine.empty())
            args.insert(args.end(), {"-c", strLine});
    }
    if (!strCommand.empty())
        args.insert(args.end(), {"-c", strCommand + (fCapture ? " > E:\\OUT.TXT" : "")});
    if (!fKeep)
        args.insert(args.end(), {"-c", "E:\\EL.COM", "-c", "exit"});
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
    const std::string strLog = strTemp + "/emulator.log";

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
        int fdNull = open("/dev/null", O_RDWR);
        int fdLog = open(strLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fdNull < 0 || fdLog < 0 || dup2(fdNull, STDIN_FILENO) < 0 || dup2(fdLog, STDOUT_FILENO) < 0 ||
            dup2(fdLog, STDERR_FILENO) < 0)
            _exit(exitSetUp);
        sigprocmask(SIG_SETMASK, &sigsWere, nullptr);
        execve(strEmulator.c_str(), argv2.data(), envp.data());
        _exit(126);
    }

    int wstatus = 0, iSignalEnding = 0;
    for (;;) {
        int iSignal = sigwaitinfo(&sigsAwaited, nullptr);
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
        say("the DOS emulator ended before the DOS program did");
        return exitNoCode;
    }
    return static_cast<unsigned char>(strCode[0]);
}
