// The session manager on a POSIX host: each session is a new process in a
// new POSIX session of its own, started with posix_spawn. A related child
// ends with vorbik when a signal ends vorbik while it waits.
#include "host.h"

#include "argsplit.h"
#include "desktop/desktop.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const char szShell[] = "/bin/sh";

// /k: run the line, then leave a shell reading further commands. The line
// reaches the shell as a positional parameter, never spliced into a script.
const char szKeepScript[] = "eval \"$1\"; exec /bin/sh";

// The signals that end vorbik and, while it waits, its related child.
const int aiEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// How long a related child has to end after its termination request.
constexpr long msGrace = 2000;

// The host id of the related child while it has not been reaped; read by
// the signal handler.
volatile sig_atomic_t pidRelated = 0;

std::string strStartFailure;  // why the last start failed, if one did

// The environment variable that names another terminal than xterm for
// session windows; it must take "-e" and the program after it.
const char szTerminalVariable[] = "VORBIK_TERMINAL";

// Inside a session window that vorbik waits for, what ran leaves its exit
// status in the file that $0 names.
const char szStatusScript[] = "\"$@\"; echo $? > \"$0\"";

bool beginsWithSwitch(const char *pszInputs, char chSwitch)
{
    return pszInputs[0] == '/' && (pszInputs[1] == chSwitch || pszInputs[1] == chSwitch - 'a' + 'A') &&
           pszInputs[2] == ' ';
}

const char *inputsOf(const STARTDATA &sd)
{
    return sd.PgmInputs != nullptr ? reinterpret_cast<const char *>(sd.PgmInputs) : "";
}

// The argument vector of the session's program. A line for sh -c follows
// "--", so that sh never reads it as its own options.
std::vector<std::string> argumentsOf(const STARTDATA &sd)
{
    const char *pszInputs = inputsOf(sd);
    if (sd.PgmName == nullptr && beginsWithSwitch(pszInputs, 'c'))
        return {"sh", "-c", "--", pszInputs + 3};
    if (sd.PgmName == nullptr && beginsWithSwitch(pszInputs, 'k'))
        return {"sh", "-c", "--", szKeepScript, "sh", pszInputs + 3};
    std::vector<std::string> args = {sd.PgmName != nullptr ? sd.PgmName : "sh"};
    for (std::string &arg : SplitArguments(pszInputs))
        args.push_back(std::move(arg));
    return args;
}

// sh is left reading commands from its standard input: no program and no
// arguments, or a line to keep the shell after.
bool leavesShellReading(const STARTDATA &sd)
{
    const char *pszInputs = inputsOf(sd);
    return sd.PgmName == nullptr && (beginsWithSwitch(pszInputs, 'k') || SplitArguments(pszInputs).empty());
}

// The non-empty entries of a settings block, in order.
std::vector<std::string> entriesOf(const BYTE *pbBlock)
{
    std::vector<std::string> entries;
    ULONG cb = SettingsLength(pbBlock);
    const char *pch = reinterpret_cast<const char *>(pbBlock);
    for (ULONG i = 0; i < cb;) {
        ULONG cch = 0;
        while (i + cch < cb && pch[i + cch] != '\0')
            cch++;
        if (cch > 0)
            entries.emplace_back(pch + i, cch);
        i += cch + 1;
    }
    return entries;
}

std::vector<char *> vectorOf(std::vector<std::string> &strings)
{
    std::vector<char *> v;
    for (std::string &str : strings)
        v.push_back(&str[0]);
    v.push_back(nullptr);
    return v;
}

// Finds the program as execvp(3) does: a name with a slash is its path;
// any other is looked for in each folder of this process's PATH. Gives 0
// and the path, or the error that execvp would give.
int findProgram(const std::string &strName, std::string *pstrPath)
{
    auto check = [](const std::string &strPath) {
        struct stat st;
        if (stat(strPath.c_str(), &st) != 0)
            return errno;
        if (S_ISDIR(st.st_mode))
            return EISDIR;
        return access(strPath.c_str(), X_OK) == 0 ? 0 : errno;
    };
    if (strName.empty())
        return ENOENT;
    if (strName.find('/') != std::string::npos) {
        *pstrPath = strName;
        return check(strName);
    }
    const char *pszPath = getenv("PATH");
    std::string strDirs = pszPath != nullptr ? pszPath : "/bin:/usr/bin";
    int errFound = ENOENT;  // a program that is there and cannot be run says so
    for (size_t i = 0; i <= strDirs.size();) {
        size_t iEnd = strDirs.find(':', i);
        if (iEnd == std::string::npos)
            iEnd = strDirs.size();
        std::string strDir = strDirs.substr(i, iEnd - i);
        std::string strPath = (strDir.empty() ? "." : strDir) + "/" + strName;
        int err = check(strPath);
        if (err == 0) {
            *pstrPath = strPath;
            return 0;
        }
        if (err != ENOENT && err != ENOTDIR)
            errFound = err;
        i = iEnd + 1;
    }
    return errFound;
}

// The platform's code for a failed start with the host's errno.
APIRET codeOf(int err)
{
    switch (err) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case E2BIG: case ENOMEM: case EAGAIN: case EMFILE: case ENFILE:
        return ERROR_SMG_START_FAILED;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

APIRET fail(APIRET rc, const std::string &strProgram, const char *pszReason)
{
    strStartFailure = strProgram + ": " + pszReason;
    return rc;
}

void sleepMs(long ms)
{
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
        ;
}

// Ends the related child's session, then vorbik itself by the same signal,
// so that its caller sees what that signal does. Only async-signal-safe
// calls.
void endWithRelatedChild(int iSignal)
{
    pid_t pid = pidRelated;
    if (pid > 0) {
        (void)kill(-pid, SIGTERM);
        (void)kill(-pid, SIGCONT);
        bool fEnded = false;
        for (long ms = 0; ms < msGrace && !fEnded; ms += 10) {
            fEnded = waitpid(pid, nullptr, WNOHANG) != 0;
            if (!fEnded)
                sleepMs(10);
        }
        if (!fEnded) {
            (void)kill(-pid, SIGKILL);
            (void)waitpid(pid, nullptr, 0);
        }
    }
    signal(iSignal, SIG_DFL);
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, iSignal);
    sigprocmask(SIG_UNBLOCK, &sigs, nullptr);
    raise(iSignal);
    _exit(128 + iSignal);  // not reached: the default action ends the process
}

sigset_t endingSignals()
{
    sigset_t sigs;
    sigemptyset(&sigs);
    for (int iSignal : aiEndingSignals)
        sigaddset(&sigs, iSignal);
    return sigs;
}

// Ends the child with vorbik, for each ending signal that vorbik's caller
// did not tell it to ignore.
void bindToSignals()
{
    for (int iSignal : aiEndingSignals) {
        struct sigaction sa = {};
        if (sigaction(iSignal, nullptr, &sa) != 0 || sa.sa_handler == SIG_IGN)
            continue;
        sa = {};
        sa.sa_handler = endWithRelatedChild;
        sa.sa_mask = endingSignals();
        (void)sigaction(iSignal, &sa, nullptr);
    }
}

// One spawn with the session's set-up; gives the error of the exec.
int spawn(pid_t *ppid, const char *pszPath, bool fStdinNull, char **argv, char **envp)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return ENOMEM;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return ENOMEM;
    }
    int err = 0;
    if (fStdinNull)
        err |= posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Nothing of this process but the three standard handles reaches the child.
    err |= posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t sigsAll, sigsNone;
    sigfillset(&sigsAll);
    sigemptyset(&sigsNone);
    err |= posix_spawnattr_setsigdefault(&attr, &sigsAll);
    err |= posix_spawnattr_setsigmask(&attr, &sigsNone);
    err |= posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // posix_spawn reports a failed exec as its result, having reaped the
    // child that could not exec.
    if (err == 0)
        err = posix_spawn(ppid, pszPath, &actions, &attr, argv, envp);
    else
        err = EINVAL;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return err;
}

bool runs(long pid)
{
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// A terminal that ended, and not by its own normal end: it could not run.
bool failedTerminal(long pid)
{
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0 &&
           (info.si_code != CLD_EXITED || info.si_status != 0);
}

// The name a session window has when the start request gives it no title:
// the program's, or the first word of the command processor's line.
std::string programNameOf(const STARTDATA &sd)
{
    if (sd.PgmName != nullptr)
        return sd.PgmName;
    const char *pszInputs = inputsOf(sd);
    if (beginsWithSwitch(pszInputs, 'c') || beginsWithSwitch(pszInputs, 'k')) {
        std::vector<std::string> words = SplitArguments(pszInputs + 3);
        if (!words.empty())
            return words[0];
    }
    return "sh";
}

SESSIONWINDOW windowOf(const STARTDATA &sd)
{
    SESSIONWINDOW sw;
    sw.strTitle = sd.PgmTitle != nullptr && *sd.PgmTitle != '\0' ? sd.PgmTitle : programNameOf(sd);
    sw.fFullScreen = sd.SessionType == SSF_TYPE_FULLSCREEN;
    sw.fInvisible = (sd.PgmControl & SSF_CONTROL_INVISIBLE) != 0;
    sw.fMaximize = (sd.PgmControl & SSF_CONTROL_MAXIMIZE) != 0;
    sw.fMinimize = (sd.PgmControl & SSF_CONTROL_MINIMIZE) != 0;
    sw.fBackground = sd.FgBg == SSF_FGBG_BACK;
    sw.fPosition = (sd.PgmControl & SSF_CONTROL_SETPOS) != 0;
    sw.x = sd.InitXPos;
    sw.y = sd.InitYPos;
    sw.cx = sd.InitXSize;
    sw.cy = sd.InitYSize;
    if (sd.IconFile != nullptr) {
        std::string strReason;
        if (!DesktopReadIcon(sd.IconFile, &sw.icon, &strReason))
            fprintf(stderr, "vorbik: %s: %s; the window keeps its usual icon\n", sd.IconFile, strReason.c_str());
    }
    return sw;
}

// The terminal for session windows: the one VORBIK_TERMINAL names, or
// xterm. Empty when there is none.
std::string findTerminal(bool *pfXterm)
{
    const char *pszNamed = getenv(szTerminalVariable);
    std::string strName = pszNamed != nullptr && *pszNamed != '\0' ? pszNamed : "xterm";
    std::string strPath;
    if (findProgram(strName, &strPath) != 0)
        return "";
    *pfXterm = strName.substr(strName.rfind('/') + 1) == "xterm";
    return strPath;
}

// The argument vector of the terminal that runs args in a session window.
std::vector<std::string> terminalArguments(const std::string &strTerminal, bool fXterm, const SESSIONWINDOW &sw,
                                           const std::vector<std::string> &args)
{
    std::vector<std::string> argsTerminal = {strTerminal};
    if (fXterm) {
        argsTerminal.insert(argsTerminal.end(), {"-T", sw.strTitle, "-n", sw.strTitle});
        if (sw.fFullScreen)
            argsTerminal.push_back("-fullscreen");
        if (sw.fMinimize || sw.fInvisible)
            argsTerminal.push_back("-iconic");
    }
    argsTerminal.push_back("-e");
    argsTerminal.insert(argsTerminal.end(), args.begin(), args.end());
    return argsTerminal;
}

}  // namespace

PIDVIEWS &HostViews()
{
    static PIDVIEWS views;
    return views;
}

std::vector<STARTEDCHILD> &StartedChildren()
{
    static std::vector<STARTEDCHILD> children;
    return children;
}

void ReapStartedChildren()
{
    // The handler of the ending signals must never see a reaped child as
    // its own: its id may already be another's.
    sigset_t sigs = endingSignals(), sigsOld;
    sigprocmask(SIG_BLOCK, &sigs, &sigsOld);
    for (STARTEDCHILD &child : StartedChildren()) {
        if (child.fEnded)
            continue;
        int status = 0;
        pid_t pid = waitpid(child.pid, &status, WNOHANG);
        if (pid == child.pid) {
            child.fEnded = true;
            child.fKnown = true;
            child.status = status;
        } else if (pid < 0 && errno == ECHILD) {
            child.fEnded = true;  // reaped elsewhere: gone, its end unknown
            child.fKnown = false;
        }
        if (child.fEnded) {
            HostViews().end(child.pid);
            if (pidRelated == child.pid)
                pidRelated = 0;
        }
    }
    sigprocmask(SIG_SETMASK, &sigsOld, nullptr);
}

APIRET DosStartSession(PSTARTDATA psd, PULONG pidSession, PPID ppid)
{
    if (psd == nullptr || pidSession == nullptr || ppid == nullptr)
        return ERROR_INVALID_PARAMETER;
    // A caller that ignores SIGCHLD would have the kernel reap the child,
    // and its end would be lost.
    signal(SIGCHLD, SIG_DFL);

    std::vector<std::string> args = argumentsOf(*psd);
    std::string strProgram = psd->PgmName != nullptr ? psd->PgmName : szShell;
    if (psd->SessionType == SSF_TYPE_VDM || psd->SessionType == SSF_TYPE_WINDOWEDVDM)
        return fail(ERROR_DOS_NOT_SUPPORTED, strProgram, "no DOS session can run on this host");

    // On a desktop a text session gets a terminal window of its own.
    std::string strTerminal;
    bool fXterm = false;
    if (psd->SessionType <= SSF_TYPE_WINDOWABLEVIO && DesktopUp()) {
        strTerminal = findTerminal(&fXterm);
        if (strTerminal.empty())
            fprintf(stderr, "vorbik: no terminal for a session window (xterm, or the one that %s names): the "
                            "session runs without a window\n", szTerminalVariable);
    }
    const bool fWindow = !strTerminal.empty();
    if (!fWindow && leavesShellReading(*psd) && psd->FgBg == SSF_FGBG_FORE && isatty(0))
        return fail(ERROR_SMG_START_FAILED, strProgram,
                    "a shell left reading commands cannot share this terminal; give it a command, or input that is not a terminal");

    std::string strPath = szShell;
    if (psd->PgmName != nullptr) {
        int err = findProgram(psd->PgmName, &strPath);
        if (err != 0)
            return fail(codeOf(err), strProgram, strerror(err));
    }
    std::vector<std::string> entries;
    if (psd->Environment != nullptr)
        entries = entriesOf(psd->Environment);

    SESSIONWINDOW sw;
    std::string strStatusFile;
    if (fWindow) {
        // Inside the window runs what would run without one, by the path
        // found here, with exactly the settings as its environment.
        sw = windowOf(*psd);
        args[0] = strPath;
        if (psd->Environment != nullptr) {
            std::string strEnv = "/usr/bin/env";
            (void)findProgram("env", &strEnv);
            // After "--" env reads no entry as an option of its own; an entry
            // without a name before its "=" env would take for the program.
            std::vector<std::string> argsEnv = {strEnv, "-i", "--"};
            for (const std::string &strEntry : entries)
                if (size_t i = strEntry.find('='); i != std::string::npos && i > 0)
                    argsEnv.push_back(strEntry);
            args.insert(args.begin(), argsEnv.begin(), argsEnv.end());
        }
        if (psd->Related == SSF_RELATED_CHILD) {
            char szDir[] = "/tmp/vorbik-XXXXXX";
            if (mkdtemp(szDir) == nullptr)
                return fail(ERROR_SMG_START_FAILED, strProgram, strerror(errno));
            strStatusFile = std::string(szDir) + "/status";
            args.insert(args.begin(), {szShell, "-c", szStatusScript, strStatusFile});
        }
        args = terminalArguments(strTerminal, fXterm, sw, args);
        strPath = strTerminal;
    }
    std::vector<char *> argv = vectorOf(args);
    std::vector<char *> envp = vectorOf(entries);
    char **ppszEnv = psd->Environment != nullptr && !fWindow ? envp.data() : environ;
    const bool fStdinNull = fWindow || psd->FgBg == SSF_FGBG_BACK;

    // No ending signal may come between the start and the record of the
    // child, or the child would outlive a related start.
    sigset_t sigs = endingSignals(), sigsOld;
    sigprocmask(SIG_BLOCK, &sigs, &sigsOld);
    pid_t pid = -1;
    int err = spawn(&pid, strPath.c_str(), fStdinNull, argv.data(), ppszEnv);
    if (err == ENOEXEC) {
        // A program file without "#!" is a script for /bin/sh, as execvp(3)
        // runs it.
        std::vector<std::string> argsShell = {"sh", strPath};
        argsShell.insert(argsShell.end(), args.begin() + 1, args.end());
        std::vector<char *> argvShell = vectorOf(argsShell);
        err = spawn(&pid, szShell, fStdinNull, argvShell.data(), ppszEnv);
    }
    if (err == 0) {
        StartedChildren().push_back(STARTEDCHILD{pid, false, false, 0, strStatusFile});
        if (psd->Related == SSF_RELATED_CHILD) {
            pidRelated = pid;
            bindToSignals();
        }
    }
    sigprocmask(SIG_SETMASK, &sigsOld, nullptr);
    if (err != 0)
        return fail(codeOf(err), strProgram, strerror(err));
    // A terminal that ends at once with its program is a session that ran;
    // one that fails (no display it can open) is a start that did not.
    if (fWindow && !DesktopPlaceSessionWindow(pid, sw, fXterm, runs) && failedTerminal(pid)) {
        ReapStartedChildren();
        return fail(ERROR_SMG_START_FAILED, strTerminal, "the terminal ended before its window came");
    }

    *pidSession = static_cast<ULONG>(pid);  // the new session's id is its leader's
    *ppid = HostViews().hold(pid);
    return NO_ERROR;
}

APIRET DosQueryStartFailure(PCHAR pchBuf, ULONG cbBuf)
{
    if (strStartFailure.empty() || pchBuf == nullptr || cbBuf == 0)
        return ERROR_INVALID_PARAMETER;
    snprintf(pchBuf, cbBuf, "%s", strStartFailure.c_str());
    return NO_ERROR;
}

APIRET DosSetSession(ULONG, PSTATUSDATA)
{
    return ERROR_SMG_INVALID_SESSION_ID;  // no session can be selected or bound here
}

APIRET DosQueryChildEnd(PID pid, PRESULTCODES pres)
{
    ReapStartedChildren();
    for (STARTEDCHILD &child : StartedChildren()) {
        if (ViewOfPid(child.pid) != pid)
            continue;
        if (!child.fEnded)
            return ERROR_CHILD_NOT_ENDED;
        if (!child.strStatusFile.empty()) {
            // The terminal's own status says nothing of what ran inside.
            long lStatus = -1;
            if (FILE *fp = fopen(child.strStatusFile.c_str(), "r")) {
                if (fscanf(fp, "%ld", &lStatus) != 1)
                    lStatus = -1;
                fclose(fp);
            }
            // Read once, then gone with its folder.
            std::string strDir = child.strStatusFile.substr(0, child.strStatusFile.rfind('/'));
            (void)unlink(child.strStatusFile.c_str());
            (void)rmdir(strDir.c_str());
            child.strStatusFile.clear();
            child.fKnown = lStatus >= 0 && lStatus <= 255;
            child.status = static_cast<int>(lStatus) << 8;  // as waitpid gives an exit status
        }
        if (!child.fKnown)
            return ERROR_PID_UNKNOWN;
        if (WIFEXITED(child.status)) {
            *pres = RESULTCODES{TC_EXIT, static_cast<ULONG>(WEXITSTATUS(child.status))};
            return NO_ERROR;
        }
        if (WIFSIGNALED(child.status)) {
            *pres = RESULTCODES{TC_KILLPROCESS, static_cast<ULONG>(WTERMSIG(child.status))};
            return NO_ERROR;
        }
        return ERROR_PID_UNKNOWN;
    }
    return ERROR_PID_UNKNOWN;
}
