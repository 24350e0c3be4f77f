// The table of terminals that a session window runs in, and the choice of
// the terminal for a start.
#include "terminals.h"

#include <cerrno>

namespace {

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

const TERMINALROW &TerminalOf(const std::string &strPath)
{
    std::string strName = strPath.substr(strPath.rfind('/') + 1);
    for (const TERMINALROW &term : aTerminals)
        if (term.pszName == nullptr || strName == term.pszName)
            return term;
    return aTerminals[sizeof aTerminals / sizeof aTerminals[0] - 1];
}

int FindTerminal(const OFFERS &offers, std::string *pstrPath)
{
    std::string strPath;
    int err = ENOENT;
    const std::string strChosen = offers.setting("VORBIK_TERMINAL");
    if (!strChosen.empty()) {
        err = offers.fnFind(strChosen, &strPath);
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

std::string NoTerminalNotice(const OFFERS &offers, const std::string &strElsewhere)
{
    const std::string strChosen = offers.setting("VORBIK_TERMINAL");
    std::string strNames;
    if (strChosen.empty()) {
        strNames = szHostTerminal;
        const size_t cNamed = sizeof aTerminals / sizeof aTerminals[0] - 1;
        for (size_t i = 0; i < cNamed; i++)
            if (std::string(aTerminals[i].pszName) != "rxvt-unicode")  // urxvt's other name
                strNames += (i + 1 == cNamed ? " or " : ", ") + std::string(aTerminals[i].pszName);
    } else {
        strNames = strChosen + ", that VORBIK_TERMINAL names";
    }
    return NoticeOf("no terminal for a session window (" + strNames + "): " + strElsewhere);
}

std::vector<std::string> TerminalArguments(const std::string &strTerminal, const WINDOWWISHES &ww,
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
