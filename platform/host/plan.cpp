// The start plan: which place a session goes to, and what runs there.
#include "plan.h"

#include "argsplit.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char szShell[] = "/bin/sh";

// /k: run the line, then leave a shell reading further commands. The line
// reaches the shell as a positional parameter, never spliced into a script.
const char szKeepScript[] = "eval \"$1\"; exec /bin/sh";

// The terminals whose command line vorbik knows, in the order they are
// looked for on PATH, and a last row for any other: it must take -e and the
// program after it. What a terminal takes no option for, its window gets
// through the window manager.
//  - konsole renames its window after the tab's title, and its profile
//    option reads ';' as the start of another setting: the title it gets is
//    a fixed one, and vorbik's comes through the window manager.
//  - xfce4-terminal and lxterminal hand a new window to a running instance
//    unless told not to; gnome-terminal always does, to its server, and
//    --wait keeps the started process as long as the program. Its title
//    option cuts the title at a ';', and comes after the window: the title
//    comes through the window manager.
//  - lxterminal splits the string after -e as sh would.
const TERMINALROW aTerminals[] = {
    {"xterm", "-T", "-n", "-fullscreen", "-iconic", "-e", true},
    {"urxvt", "-title", "-n", nullptr, "-iconic", "-e", true},
    {"rxvt-unicode", "-title", "-n", nullptr, "-iconic", "-e", true},
    {"konsole", nullptr, nullptr, "--fullscreen", nullptr, "-e", true, {"--separate", "-p", "tabtitle=vorbik"}},
    {"xfce4-terminal", "-T", nullptr, "--fullscreen", "--minimize", "-x", true,
     {"--disable-server", "--dynamic-title-mode=none"}},
    {"lxterminal", "-t", nullptr, nullptr, nullptr, "-e", true, {"--no-remote"}, true},
    {"gnome-terminal", nullptr, nullptr, "--full-screen", nullptr, "--", false, {"--wait"}},
    {nullptr, nullptr, nullptr, nullptr, nullptr, "-e", false},
};

const char szHostTerminal[] = "x-terminal-emulator";  // Debian's choice of the user's terminal

// A word that sh and the terminals that split like it read back as it is.
std::string shellQuoted(const std::string &str)
{
    std::string strQuoted = "'";
    for (char ch : str)
        strQuoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return strQuoted + "'";
}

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

WINDOWWISHES wishesOf(const STARTDATA &sd)
{
    WINDOWWISHES ww;
    ww.strTitle = sd.PgmTitle != nullptr && *sd.PgmTitle != '\0' ? sd.PgmTitle : programNameOf(sd);
    ww.fFullScreen = sd.SessionType == SSF_TYPE_FULLSCREEN;
    ww.fInvisible = (sd.PgmControl & SSF_CONTROL_INVISIBLE) != 0;
    ww.fMaximize = (sd.PgmControl & SSF_CONTROL_MAXIMIZE) != 0;
    ww.fMinimize = (sd.PgmControl & SSF_CONTROL_MINIMIZE) != 0;
    ww.fBackground = sd.FgBg == SSF_FGBG_BACK;
    ww.fPosition = (sd.PgmControl & SSF_CONTROL_SETPOS) != 0;
    ww.x = sd.InitXPos;
    ww.y = sd.InitYPos;
    ww.cx = sd.InitXSize;
    ww.cy = sd.InitYSize;
    if (sd.IconFile != nullptr)
        ww.strIconFile = sd.IconFile;
    return ww;
}

// The terminal's command line up to the wrapper: what it takes of the
// window's wishes, then its option for the program.
std::vector<std::string> terminalArguments(const std::string &strTerminal, const WINDOWWISHES &ww,
                                           const std::string &strWrapper)
{
    const TERMINALROW &term = TerminalOf(strTerminal);
    std::vector<std::string> args = {strTerminal};
    for (const char *pszOption : term.apszAlways)
        if (pszOption != nullptr)
            args.push_back(pszOption);
    if (term.pszTitle != nullptr)
        args.insert(args.end(), {term.pszTitle, ww.strTitle});
    if (term.pszIconName != nullptr)
        args.insert(args.end(), {term.pszIconName, ww.strTitle});
    if (ww.fFullScreen && term.pszFullScreen != nullptr)
        args.push_back(term.pszFullScreen);
    if ((ww.fMinimize || ww.fInvisible) && term.pszIconic != nullptr)
        args.push_back(term.pszIconic);
    args.push_back(term.pszExecute);
    args.push_back(term.fExecuteOneString ? shellQuoted(strWrapper) : strWrapper);
    return args;
}

// The terminal a path names, as vorbik talks to it: the file its links
// lead to when that is a terminal of the table, or the terminal that a
// Debian wrapper ("NAME.wrapper", which takes only some of xterm's options)
// stands for when it is beside it.
std::string terminalBehind(const std::string &strPath, const OFFERS &offers)
{
    std::string strReal = offers.fnResolve ? offers.fnResolve(strPath) : "";
    if (strReal.empty())
        return strPath;
    const std::string strSuffix = ".wrapper";
    if (strReal.size() > strSuffix.size() &&
        strReal.compare(strReal.size() - strSuffix.size(), strSuffix.size(), strSuffix) == 0) {
        std::string strBeside = strReal.substr(0, strReal.size() - strSuffix.size()), strFound;
        if (TerminalOf(strBeside).pszName != nullptr && offers.fnFind(strBeside, &strFound) == 0)
            return strFound;
    }
    return TerminalOf(strReal).pszName != nullptr ? strReal : strPath;
}

// The session window's terminal: the one VORBIK_TERMINAL names, else the
// host's choice, else the first of the table on PATH. 0 and its path, or
// the error of the search.
int findTerminal(const OFFERS &offers, std::string *pstrPath)
{
    std::string strPath;
    int err = ENOENT;
    if (!offers.strTerminalName.empty()) {
        err = offers.fnFind(offers.strTerminalName, &strPath);
    } else {
        err = offers.fnFind(szHostTerminal, &strPath);
        for (const TERMINALROW &term : aTerminals)
            if (err != 0 && term.pszName != nullptr)
                err = offers.fnFind(term.pszName, &strPath);
    }
    if (err == 0)
        *pstrPath = terminalBehind(strPath, offers);
    return err;
}

}  // namespace

std::vector<std::string> EntriesOf(const BYTE *pbBlock)
{
    return entriesOf(pbBlock);
}

std::string FAILURE::text() const
{
    return strWho + ": " + (strWhy.empty() ? strerror(err) : strWhy);
}

const TERMINALROW &TerminalOf(const std::string &strPath)
{
    std::string strName = strPath.substr(strPath.rfind('/') + 1);
    for (const TERMINALROW &term : aTerminals)
        if (term.pszName == nullptr || strName == term.pszName)
            return term;
    return aTerminals[sizeof aTerminals / sizeof aTerminals[0] - 1];
}

int FindProgram(const std::string &strName, const char *pszPath, std::string *pstrPath)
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

bool MakeStartPlan(const STARTDATA &sd, const OFFERS &offers, STARTPLAN *pplan, FAILURE *pfailure)
{
    // The plan's notices hold also when the start then fails.
    STARTPLAN &plan = *pplan;
    plan = STARTPLAN();
    plan.strProgram = sd.PgmName != nullptr ? sd.PgmName : szShell;
    if (sd.SessionType == SSF_TYPE_VDM || sd.SessionType == SSF_TYPE_WINDOWEDVDM)
        return MakeDosPlan(sd, offers, pplan, pfailure);

    // In a tmux pane a text session gets a window of the caller's tmux
    // session, with the wrapper inside; on a desktop a terminal window.
    if (sd.SessionType <= SSF_TYPE_WINDOWABLEVIO && offers.fnTmux && offers.fnTmux()) {
        std::string strWrapper = offers.fnWrapper ? offers.fnWrapper() : "";
        if (offers.fnFind("tmux", &plan.strTerminal) != 0) {
            plan.strTerminal.clear();
            plan.notices.push_back("vorbik: no tmux program on PATH: the session does not run in a tmux window");
        } else if (strWrapper.empty()) {
            plan.strTerminal.clear();
            plan.notices.push_back("vorbik: no session wrapper (vorbik-session, installed with vorbik): the "
                                   "session does not run in a tmux window");
        } else {
            plan.place = PLACEKIND::TMUX;
            plan.strWrapper = strWrapper;
        }
    }
    if (plan.place == PLACEKIND::DETACHED && sd.SessionType <= SSF_TYPE_WINDOWABLEVIO && offers.fnDisplay &&
        offers.fnDisplay()) {
        std::string strWrapper = offers.fnWrapper ? offers.fnWrapper() : "";
        if (findTerminal(offers, &plan.strTerminal) != 0) {
            plan.strTerminal.clear();
            plan.notices.push_back(offers.strTerminalName.empty()
                                       ? "vorbik: no terminal for a session window (x-terminal-emulator, xterm, "
                                         "urxvt, konsole, xfce4-terminal, lxterminal or gnome-terminal): the session "
                                         "runs without a window"
                                       : "vorbik: no terminal for a session window (" + offers.strTerminalName +
                                             ", that VORBIK_TERMINAL names): the session runs without a window");
        } else if (strWrapper.empty()) {
            plan.strTerminal.clear();
            plan.notices.push_back("vorbik: no session wrapper (vorbik-session, installed with vorbik): the "
                                   "session runs without a window");
        } else {
            plan.place = PLACEKIND::WINDOW;
            plan.strWrapper = strWrapper;
        }
    }
    const bool fWindow = plan.place == PLACEKIND::WINDOW || plan.place == PLACEKIND::TMUX;
    if (!fWindow && leavesShellReading(sd) && sd.FgBg == SSF_FGBG_FORE && offers.fStdinTerminal) {
        *pfailure = FAILURE{errSharedTerminal, plan.strProgram,
                            "a shell left reading commands cannot share this terminal; give it a command, or input "
                            "that is not a terminal"};
        return false;
    }

    plan.args = argumentsOf(sd);
    plan.strPath = szShell;
    if (sd.PgmName != nullptr) {
        if (int err = offers.fnFind(sd.PgmName, &plan.strPath); err != 0) {
            *pfailure = FAILURE{err, plan.strProgram, ""};
            return false;
        }
    }
    plan.fEnvironment = sd.Environment != nullptr;
    if (plan.fEnvironment)
        plan.env = entriesOf(sd.Environment);
    plan.fStdinNull = sd.FgBg == SSF_FGBG_BACK;
    if (fWindow) {
        // The terminal reads nothing of vorbik's input: the window is its own.
        plan.wishes = wishesOf(sd);
        if (plan.place == PLACEKIND::WINDOW)
            plan.argsTerminal = terminalArguments(plan.strTerminal, plan.wishes, plan.strWrapper);
        plan.fStdinNull = true;
        plan.fStatusFromWrapper = sd.Related == SSF_RELATED_CHILD;
    }
    return true;
}
