// The session manager on a POSIX host: each session is a new process in a
// new POSIX session of its own, started with posix_spawn.
#include "host.h"

#include "argsplit.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const char szShell[] = "/bin/sh";

// /k: run the line, then leave a shell reading further commands. The line
// reaches the shell as a positional parameter, never spliced into a script.
const char szKeepScript[] = "eval \"$1\"; exec /bin/sh";

bool beginsWithSwitch(const std::string &strInputs, char chSwitch)
{
    return strInputs.size() >= 3 && strInputs[0] == '/' &&
           (strInputs[1] == chSwitch || strInputs[1] == chSwitch - 'a' + 'A') && strInputs[2] == ' ';
}

// The argument vector of the session's program.
std::vector<std::string> argumentsOf(const STARTDATA &sd)
{
    const char *pszInputs = sd.PgmInputs != nullptr ? reinterpret_cast<const char *>(sd.PgmInputs) : "";
    std::vector<std::string> args;
    if (sd.PgmName != nullptr) {
        args.push_back(sd.PgmName);
        for (std::string &arg : SplitArguments(pszInputs))
            args.push_back(std::move(arg));
        return args;
    }
    std::string strInputs(pszInputs);
    if (beginsWithSwitch(strInputs, 'c'))
        return {"sh", "-c", strInputs.substr(3)};
    if (beginsWithSwitch(strInputs, 'k'))
        return {"sh", "-c", szKeepScript, "sh", strInputs.substr(3)};
    args.push_back("sh");
    for (std::string &arg : SplitArguments(pszInputs))
        args.push_back(std::move(arg));
    return args;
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

}  // namespace

std::vector<STARTEDCHILD> &StartedChildren()
{
    static std::vector<STARTEDCHILD> children;
    return children;
}

void ReapStartedChildren()
{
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
    }
}

APIRET DosStartSession(PSTARTDATA psd, PULONG pidSession, PPID ppid)
{
    if (psd == nullptr || pidSession == nullptr || ppid == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (psd->SessionType == SSF_TYPE_VDM || psd->SessionType == SSF_TYPE_WINDOWEDVDM)
        return ERROR_DOS_NOT_SUPPORTED;  // no DOS machine on this host

    std::vector<std::string> args = argumentsOf(*psd);
    std::vector<char *> argv = vectorOf(args);
    std::vector<std::string> entries;
    std::vector<char *> envp;
    if (psd->Environment != nullptr) {
        entries = entriesOf(psd->Environment);
        envp = vectorOf(entries);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    int err = 0;
    if (psd->FgBg == SSF_FGBG_BACK)
        err |= posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Nothing of this process but the three standard handles reaches the child.
    err |= posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t sigsAll, sigsNone;
    sigfillset(&sigsAll);
    sigemptyset(&sigsNone);
    err |= posix_spawnattr_setsigdefault(&attr, &sigsAll);
    err |= posix_spawnattr_setsigmask(&attr, &sigsNone);
    err |= posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    if (err == 0) {
        char **ppszEnv = psd->Environment != nullptr ? envp.data() : environ;
        // posix_spawnp looks on this process's own PATH, whatever ppszEnv
        // holds, and reports a failed exec as its result, having reaped
        // the child that could not exec.
        if (psd->PgmName != nullptr)
            err = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), ppszEnv);
        else
            err = posix_spawn(&pid, szShell, &actions, &attr, argv.data(), ppszEnv);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0)
        return ERROR_SMG_START_FAILED;

    StartedChildren().push_back(STARTEDCHILD{pid, false, false, 0});
    *pidSession = static_cast<ULONG>(pid);  // the new session's id is its leader's
    *ppid = ViewOfPid(pid);
    return NO_ERROR;
}

APIRET DosSetSession(ULONG, PSTATUSDATA)
{
    return ERROR_SMG_INVALID_SESSION_ID;  // no session can be selected or bound here
}

APIRET DosQueryChildEnd(PID pid, PRESULTCODES pres)
{
    ReapStartedChildren();
    for (const STARTEDCHILD &child : StartedChildren()) {
        if (ViewOfPid(child.pid) != pid)
            continue;
        if (!child.fEnded)
            return ERROR_CHILD_NOT_ENDED;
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
