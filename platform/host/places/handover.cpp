// The hand-over to the session wrapper that a place's window runs: the
// wait for its connection, the session sent over it, and the connection
// kept for the status when vorbik waits for it.
#include "place.h"

#include "channel.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

// Carries a session from its plan to the wrapper that will run it. A start first calls
// PrepareHandOver, which opens the folder and the listener, and the place keeps both in STARTED.
// HandOverSession then uses them up: it sends the request, closes both, and leaves in STARTED only
// a connection whose status is still wanted. PlanMultiplexerWindow comes earlier and settles
// whether a multiplexer's window takes the start at all.
SESSIONREQUEST RequestOf(const STARTPLAN &plan)
{
    SESSIONREQUEST req;
    req.strPath = plan.strPath;
    req.args = plan.args;
    req.fEnvironment = plan.fEnvironment;
    req.env = plan.env;
    req.strDir = CurrentFolder();
    return req;
}

bool HandOverSession(const STARTPLAN &plan, STARTED *pstarted, const SESSIONREQUEST &req, const HANDOVER &ho,
                     FAILURE *pfailure, long *ppidWrapper)
{
    SESSIONREQUEST reqSent = req;
    // The open descriptor takes the place of the path, so that a folder without a usable name
    // still reaches the wrapper. The request is copied because req is const.
    if (pstarted->fdFolder >= 0) {
        reqSent.strDir.clear();
        reqSent.fdDir = pstarted->fdFolder;
    }
    long pidWrapper = 0;
    int fd;
    if (ho.fdConnection >= 0) {
        struct ucred cred = {};
        socklen_t cbCred = sizeof cred;
        // A failure here does not stop the hand-over: the pid stays 0, which means not known.
        if (getsockopt(ho.fdConnection, SOL_SOCKET, SO_PEERCRED, &cred, &cbCred) == 0 && cbCred == sizeof cred)
            pidWrapper = cred.pid;
        fd = ChannelSendRequest(ho.fdConnection, reqSent);
        // Both branches leave fd as the open connection or a negative errno, which the tests below
        // rely on.
        if (fd == 0)
            fd = ho.fdConnection;
        else
            close(ho.fdConnection);
    } else {
        fd = ChannelHandOver(pstarted->fdChannel, reqSent, ho.fnEnded, &pidWrapper);
    }
    // Listener and folder are closed on success and failure alike, and set to -1 so that no caller
    // closes them twice.
    if (pstarted->fdChannel >= 0)
        close(pstarted->fdChannel);
    pstarted->fdChannel = -1;
    if (pstarted->fdFolder >= 0)
        close(pstarted->fdFolder);
    pstarted->fdFolder = -1;
    if (ppidWrapper != nullptr)
        *ppidWrapper = pidWrapper;
    if (fd == -ECHILD) {
        *pfailure = FAILURE(FAULT::NO_SESSION, ho.pszWho, ho.pszEnded);
    } else if (fd == -ETIMEDOUT) {
        // fnGiveUp may be unset, and calling an empty std::function throws.
        if (ho.fnGiveUp)
            ho.fnGiveUp();
        *pfailure = FAILURE(FAULT::NO_SESSION, ho.pszWho, ho.pszNothing);
    } else if (fd < 0) {
        *pfailure = FAILURE(-fd, ho.pszWho);
    }
    if (fd < 0)
        return false;
    // The connection stays open while the status is wanted: it comes back
    // on it. The wrapper may run under a terminal's server, in a session of
    // its own: ending the terminal's session would not end it.
    if (plan.fStatusFromWrapper) {
        pstarted->fdChannel = fd;
        // An unknown pid, 0 here, becomes -1, the value STARTED uses for none.
        pstarted->pidWrapper = pidWrapper > 0 ? static_cast<pid_t>(pidWrapper) : -1;
    } else {
        close(fd);
    }
    return true;
}

std::string CurrentFolder()
{
    char szFolder[PATH_MAX];
    return getcwd(szFolder, sizeof szFolder) != nullptr ? std::string(szFolder) : std::string();
}

int OpenSessionFolder(FAILURE *pfailure)
{
    // O_PATH: a folder that cannot be read can still be entered.
    int fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Opening with O_PATH does not check that the folder can be entered, so search permission is
    // tested apart. errno is saved in err before close or getcwd can change it.
    int err = fd < 0 ? errno : faccessat(fd, ".", X_OK, 0) != 0 ? errno : 0;
    if (err == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    std::string strFolder = CurrentFolder();
    *pfailure = FAILURE(err, strFolder.empty() ? "the current folder" : strFolder);
    return -1;
}

bool PrepareHandOver(const char *pszWho, int *pfdFolder, int *pfdListen, std::string *pstrChannel,
                     FAILURE *pfailure)
{
    *pfdFolder = OpenSessionFolder(pfailure);
    if (*pfdFolder < 0)
        return false;
    *pfdListen = ChannelListen(pstrChannel);
    // The listener's error comes as a negative errno: -EMFILE is reported as EMFILE.
    if (*pfdListen < 0) {
        *pfailure = FAILURE(-*pfdListen, pszWho);
        close(*pfdFolder);
        *pfdFolder = -1;
        return false;
    }
    return true;
}

VERDICT PlanMultiplexerWindow(const STARTDATA &sd, const OFFERS &offers, const char *pszPlace,
                              const char *pszProgram, STARTPLAN *pplan, FAILURE *pfailure)
{
    if (sd.SessionType > SSF_TYPE_WINDOWABLEVIO || !offers.up(pszPlace))
        return VERDICT::ELSEWHERE;
    const std::string strWrapper = offers.wrapper(), strWindow = std::string(pszProgram) + " window";
    if (offers.fnFind(pszProgram, &pplan->strTerminal) != 0) {
        // Cleared so that no terminal of this place stays in the plan when the next place is
        // asked.
        pplan->strTerminal.clear();
        pplan->notices.push_back(NoticeOf(std::string("no ") + pszProgram +
                                          " program on PATH: the session does not run in a " + strWindow));
        return VERDICT::ELSEWHERE;
    }
    if (strWrapper.empty()) {
        pplan->strTerminal.clear();
        pplan->notices.push_back(NoticeOf("no session wrapper (vorbik-session, installed with vorbik): the session "
                                          "does not run in a " + strWindow));
        return VERDICT::ELSEWHERE;
    }
    pplan->strWrapper = strWrapper;
    // Past this point a plan that fails is FAILED, not ELSEWHERE.
    return PlanWindowSession(sd, offers, pplan, pfailure) ? VERDICT::HERE : VERDICT::FAILED;
}
