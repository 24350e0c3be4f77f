// The table of terminals that a session window runs in, and the choice of
// the terminal for a start.
#include "terminals.h"

#include "channel.h"
#include "process/spawn.h"

#include <cerrno>
#include <unistd.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <csignal>
#include <cstring>

namespace {

// The terminals whose command line vorbik knows, in the order they are
// looked for on PATH, and a last row for any other: it must take -e and the
// program after it. What a terminal takes no option for, its X window gets
// through the window manager; a Wayland window goes without.
//  - konsole renames its window after the tab's title, and its profile
//    option reads ';' as the start of another setting: the title it gets is
//    a fixed one, and vorbik's comes through the window manager.
//  - xfce4-terminal and lxterminal hand a new window to a running instance
//    unless told not to; gnome-terminal always does, to its server, and
//    --wait keeps the started process as long as the program. Its title
//    option cuts the title at a ';', and comes after the window: on X the
//    title comes through the window manager.
//  - lxterminal splits the string after -e as sh would.
//  - foot opens Wayland windows only, and ignores -e; kitty's --start-as
//    and alacritty's -o take one state each, the last one given.
//  - The GTK and Qt terminals, kitty and alacritty open a Wayland window
//    where a compositor is there (WAYLAND_DISPLAY), an X one elsewhere.
constexpr unsigned fBoth = DESKTOP_X | DESKTOP_WAYLAND;
const TERMINALROW aTerminals[] = {
    {"xterm", DESKTOP_X, "-T", "-n", "-fullscreen", "-iconic", "-e", true},
    {"urxvt", DESKTOP_X, "-title", "-n", nullptr, "-iconic", "-e", true},
    {"rxvt-unicode", DESKTOP_X, "-title", "-n", nullptr, "-iconic", "-e", true},
    {"konsole", fBoth, nullptr, nullptr, "--fullscreen", nullptr, "-e", true, {"--separate", "-p", "tabtitle=vorbik"}},
    {"xfce4-terminal", fBoth, "-T", nullptr, "--fullscreen", "--minimize", "-x", true,
     {"--disable-server", "--dynamic-title-mode=none"}, false, "--maximize"},
    {"lxterminal", fBoth, "-t", nullptr, nullptr, nullptr, "-e", true, {"--no-remote"}, true},
    {"gnome-terminal", fBoth, nullptr, nullptr, "--full-screen", nullptr, "--", false, {"--wait"}, false, "--maximize",
     nullptr, "--title"},
    {"foot", DESKTOP_WAYLAND, "-T", nullptr, "-F", nullptr, "-e", true, {}, false, "-m", "-a"},
    {"kitty", fBoth, "-T", nullptr, "--start-as=fullscreen", "--start-as=minimized", "-e", true, {}, false,
     "--start-as=maximized", "--class"},
    {"alacritty", fBoth, "-T", nullptr, "-o window.startup_mode=Fullscreen", nullptr, "-e", true, {}, false,
     "-o window.startup_mode=Maximized", "--class"},
    {nullptr, fBoth, nullptr, nullptr, nullptr, nullptr, "-e", false},
};

const char szChooser[] = "xdg-terminal-exec";  // the freedesktop chooser of the user's terminal
const char szHostTerminal[] = "x-terminal-emulator";  // Debian's choice of the user's terminal

// A word that sh and the terminals that split like it read back as it is.
std::string shellQuoted(const std::string &str)
{
    std::string strQuoted = "'";
    for (char ch : str)
        strQuoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return strQuoted + "'";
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

}  // namespace

const char szSessionAppId[] = "vorbik";

const TERMINALROW &TerminalOf(const std::string &strPath)
{
    std::string strName = strPath.substr(strPath.rfind('/') + 1);
    for (const TERMINALROW &term : aTerminals)
        if (term.pszName == nullptr || strName == term.pszName)
            return term;
    return aTerminals[sizeof aTerminals / sizeof aTerminals[0] - 1];
}

namespace {

// The terminal that xdg-terminal-exec chooses, as its --print-cmd gives the
// command (one argument a line); ENOENT where it is not installed or
// chooses none.
int chosenByChooser(const OFFERS &offers, TERMINALCHOICE *pchoice)
{
    std::string strChooser;
    if (offers.fnFind(szChooser, &strChooser) != 0)
        return ENOENT;
    std::vector<std::string> lines = offers.linesOf({strChooser, "--print-cmd"});
    if (lines.empty() || lines[0].empty() || offers.fnFind(lines[0], &pchoice->strPath) != 0)
        return ENOENT;
    pchoice->strPath = terminalBehind(pchoice->strPath, offers);
    // Its own arguments serve a terminal vorbik does not know; one of the
    // table gets vorbik's.
    if (TerminalOf(pchoice->strPath).pszName == nullptr) {
        pchoice->argsChooser = lines;
        pchoice->argsChooser[0] = pchoice->strPath;
    }
    return 0;
}

bool opensOn(const std::string &strPath, unsigned fDesktops)
{
    return (TerminalOf(strPath).fDesktops & fDesktops) != 0;
}

}  // namespace

int FindTerminal(const OFFERS &offers, unsigned fDesktops, TERMINALCHOICE *pchoice)
{
    TERMINALCHOICE choice;
    const std::string strChosen = offers.setting("VORBIK_TERMINAL");
    if (!strChosen.empty()) {
        int err = offers.fnFind(strChosen, &choice.strPath);
        if (err != 0)
            return err;
        choice.strPath = terminalBehind(choice.strPath, offers);
        if (!opensOn(choice.strPath, fDesktops))
            return ENOEXEC;
        *pchoice = choice;
        return 0;
    }
    // The host's choices, where their windows open here; else the table's.
    bool fFound = chosenByChooser(offers, &choice) == 0 && opensOn(choice.strPath, fDesktops);
    if (!fFound) {
        choice = TERMINALCHOICE();
        fFound = offers.fnFind(szHostTerminal, &choice.strPath) == 0 &&
                 opensOn(choice.strPath = terminalBehind(choice.strPath, offers), fDesktops);
    }
    for (const TERMINALROW &term : aTerminals) {
        if (fFound || term.pszName == nullptr || (term.fDesktops & fDesktops) == 0)
            continue;
        choice = TERMINALCHOICE();
        fFound = offers.fnFind(term.pszName, &choice.strPath) == 0;
        if (fFound)
            choice.strPath = terminalBehind(choice.strPath, offers);
    }
    if (!fFound)
        return ENOENT;
    *pchoice = choice;
    return 0;
}

std::string NoTerminalNotice(const OFFERS &offers, unsigned fDesktops, const std::string &strElsewhere)
{
    const std::string strChosen = offers.setting("VORBIK_TERMINAL");
    std::string strNames;
    if (strChosen.empty()) {
        std::vector<std::string> names = {szHostTerminal};
        for (const TERMINALROW &term : aTerminals)
            if (term.pszName != nullptr && (term.fDesktops & fDesktops) != 0 &&
                std::string(term.pszName) != "rxvt-unicode")  // urxvt's other name
                names.push_back(term.pszName);
        for (size_t i = 0; i < names.size(); i++)
            strNames += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    } else {
        TERMINALCHOICE choice;
        strNames = strChosen + ", that VORBIK_TERMINAL names";
        if (FindTerminal(offers, fDesktops, &choice) == ENOEXEC)
            strNames += fDesktops == DESKTOP_WAYLAND ? ", needs an X display" : ", needs a Wayland compositor";
    }
    return NoticeOf("no terminal for a session window (" + strNames + "): " + strElsewhere);
}

namespace {

// An option of the table, with its value where a blank parts them.
void pushOption(std::vector<std::string> *pargs, const char *pszOption)
{
    std::string str = pszOption;
    for (size_t ich = 0; ich != std::string::npos;) {
        size_t ichBlank = str.find(' ', ich);
        pargs->push_back(str.substr(ich, ichBlank == std::string::npos ? std::string::npos : ichBlank - ich));
        ich = ichBlank == std::string::npos ? ichBlank : ichBlank + 1;
    }
}

}  // namespace

std::vector<std::string> TerminalArguments(const TERMINALCHOICE &choice, const WINDOWWISHES &ww,
                                           const std::string &strWrapper, unsigned fDesktop)
{
    const TERMINALROW &term = TerminalOf(choice.strPath);
    std::vector<std::string> args = {choice.strPath};
    if (term.pszName == nullptr && !choice.argsChooser.empty())
        args = choice.argsChooser;
    for (const char *pszOption : term.apszAlways)
        if (pszOption != nullptr)
            args.push_back(pszOption);
    const bool fWayland = fDesktop == DESKTOP_WAYLAND;
    if (term.pszTitle != nullptr)
        args.insert(args.end(), {term.pszTitle, ww.strTitle});
    else if (fWayland && term.pszTitleLate != nullptr)
        args.insert(args.end(), {term.pszTitleLate, ww.strTitle});
    if (term.pszIconName != nullptr)
        args.insert(args.end(), {term.pszIconName, ww.strTitle});
    if (ww.fFullScreen && term.pszFullScreen != nullptr)
        pushOption(&args, term.pszFullScreen);
    else if (fWayland && ww.fMaximize && term.pszMaximize != nullptr)
        pushOption(&args, term.pszMaximize);
    if ((ww.fMinimize || ww.fInvisible) && term.pszIconic != nullptr)
        pushOption(&args, term.pszIconic);
    if (fWayland && term.pszAppId != nullptr)
        args.insert(args.end(), {term.pszAppId, szSessionAppId});
    args.push_back(term.pszExecute);
    args.push_back(term.fExecuteOneString ? shellQuoted(strWrapper) : strWrapper);
    return args;
}

bool StartTerminal(const STARTPLAN &plan, STARTED *pstarted, FAILURE *pfailure, bool fQuiet)
{
    int fdFolder = -1, fd = -1;
    std::string strChannel;
    if (!PrepareHandOver(plan.strTerminal.c_str(), &fdFolder, &fd, &strChannel, pfailure))
        return false;
    // The channel's name is letters, digits and '-': it needs no quoting
    // where the terminal splits its program's string.
    SPAWN spawn;
    spawn.strPath = plan.strTerminal;
    spawn.args = plan.argsTerminal;
    if (TerminalOf(plan.strTerminal).fExecuteOneString)
        spawn.args.back() += " " + strChannel;
    else
        spawn.args.push_back(strChannel);
    spawn.fStdinNull = true;
    bool fDevNull = false;
    int err = 0;
    if (fQuiet && (spawn.fdOutput = open("/dev/null", O_WRONLY | O_CLOEXEC)) < 0) {
        err = errno;
        fDevNull = true;
    }
    if (err == 0)
        err = Spawn(spawn, &pstarted->pid, &fDevNull);
    if (spawn.fdOutput >= 0)
        close(spawn.fdOutput);
    if (err != 0) {
        close(fd);
        close(fdFolder);
        *pfailure = fDevNull ? FAILURE(FAULT::SET_UP, "/dev/null", strerror(err)) : FAILURE(err, plan.strTerminal);
        return false;
    }
    pstarted->fdChannel = fd;
    pstarted->fdFolder = fdFolder;
    return true;
}

bool HandOverToTerminal(const STARTPLAN &plan, STARTED *pstarted, FAILURE *pfailure, long *ppidWrapper)
{
    // A terminal that ended by its own normal end may have handed its
    // window to a server of its own; one that failed, or one whose windows
    // are its own (closed before the session came), ran nothing.
    const pid_t pidTerminal = pstarted->pid;
    const bool fOwnWindows = TerminalOf(plan.strTerminal).fOwnWindows;
    HANDOVER ho;
    ho.pszWho = plan.strTerminal.c_str();
    ho.pszEnded = "the terminal ended before it ran the session";
    ho.pszNothing = "the terminal ran no session in its window";
    ho.fnEnded = [pidTerminal, fOwnWindows] {
        // Ended: reaped elsewhere, or a zombie waiting to be.
        siginfo_t info = {};
        bool fEnded = waitid(P_PID, static_cast<id_t>(pidTerminal), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                      info.si_pid != 0;
        return fEnded && (fOwnWindows || info.si_code != CLD_EXITED || info.si_status != 0);
    };
    ho.fnGiveUp = [pidTerminal] { (void)kill(-pidTerminal, SIGTERM); };
    return HandOverSession(plan, pstarted, RequestOf(plan), ho, pfailure, ppidWrapper);
}
