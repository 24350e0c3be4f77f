// The table of places, in the order a start asks them, and what the host
// offers to their planners.
#include "place.h"

#include "companions.h"
#include "output.h"
#include "tiling.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

extern const PLACE placeDos;
extern const PLACE placeTmux;
extern const PLACE placeScreen;
extern const PLACE placeWayland;
extern const PLACE placeWindow;
extern const PLACE placeDetached;

// A DOS session goes to the emulator whatever vorbik runs in. A pane's tmux
// and a screen window come before the desktop: vorbik's caller is in them
// (and in only one of the two: InnerMultiplexer). A Wayland desktop comes
// before the X display that its XWayland serves. What no other place takes
// runs detached.
const std::vector<const PLACE *> &Places()
{
    static const std::vector<const PLACE *> places = {&placeDos,     &placeTmux,   &placeScreen,
                                                      &placeWayland, &placeWindow, &placeDetached};
    return places;
}

namespace {

// The parent of pid as /proc tells it; 0 when it cannot be told.
long parentOf(long pid)
{
    char szPath[64];
    snprintf(szPath, sizeof szPath, "/proc/%ld/stat", pid);
    FILE *pfile = fopen(szPath, "re");
    if (pfile == nullptr)
        return 0;
    char sz[1024];
    size_t cb = fread(sz, 1, sizeof sz - 1, pfile);
    fclose(pfile);
    sz[cb] = '\0';
    // The name may hold blanks and parentheses: the fields follow the last ')'.
    const char *pch = strrchr(sz, ')');
    long pidParent = 0;
    return pch != nullptr && sscanf(pch + 1, " %*c %ld", &pidParent) == 1 ? pidParent : 0;
}

}  // namespace

std::string InnerMultiplexer()
{
    const char *pszTmux = getenv("TMUX");
    const char *pszSty = getenv("STY");
    bool fTmux = pszTmux != nullptr && *pszTmux != '\0', fScreen = pszSty != nullptr && *pszSty != '\0';
    if (!fTmux || !fScreen)
        return fTmux ? "tmux" : fScreen ? "screen" : "";
    // TMUX is "SOCKET,PID,SESSION"; STY is "PID.NAME".
    const char *pchComma = strchr(pszTmux, ',');
    long pidTmux = pchComma != nullptr ? strtol(pchComma + 1, nullptr, 10) : 0;
    long pidScreen = strtol(pszSty, nullptr, 10);
    int c = 0;
    for (long pid = parentOf(getpid()); pid > 1 && c < 64; pid = parentOf(pid), c++) {
        if (pid == pidScreen)
            return "screen";
        if (pid == pidTmux)
            return "tmux";
    }
    return "tmux";
}

OFFERS HostOffers()
{
    OFFERS offers;
    // A replaced environment does not change where the program is looked for.
    offers.fnFind = [](const std::string &strName, std::string *pstrPath) {
        return FindProgram(strName, getenv("PATH"), pstrPath);
    };
    offers.fnResolve = [](const std::string &strPath) {
        char szReal[PATH_MAX];
        return realpath(strPath.c_str(), szReal) != nullptr ? std::string(szReal) : std::string();
    };
    offers.fnUp = [](const std::string &strPlace) {
        for (const PLACE *pplace : Places())
            if (strPlace == pplace->pszName)
                return pplace->pfnUp == nullptr || pplace->pfnUp();
        return false;
    };
    offers.fnSetting = [](const std::string &strName) {
        const char *pszValue = getenv(strName.c_str());
        return std::string(pszValue != nullptr ? pszValue : "");
    };
    offers.fnWrapper = [] { return CompanionPath(COMPANION_WRAPPER); };
    offers.fStdinTerminal = isatty(0) != 0;
    offers.fnCurrentFolder = CurrentFolder;
    offers.fnListFolder = [](const std::string &strFolder, std::vector<std::string> *pnames) {
        DIR *pdir = opendir(strFolder.empty() ? "." : strFolder.c_str());
        if (pdir == nullptr)
            return false;
        while (const dirent *pent = readdir(pdir))
            pnames->push_back(pent->d_name);
        (void)closedir(pdir);
        return true;
    };
    // A chooser of terminals that does not answer within a second is not
    // waited for longer.
    offers.fnLinesOf = [](const std::vector<std::string> &args) { return OutputLinesOf(args, 1000); };
    return offers;
}

const WINDOWS *CallerWindows()
{
    for (const PLACE *pplace : Places()) {
        // On a tiling window manager the desktop's windows are hidden and
        // shown through its IPC; a multiplexer's pane comes before.
        if (strcmp(pplace->pszName, "window") == 0 && TilingWindows() != nullptr)
            return TilingWindows();
        if (pplace->pwindows != nullptr && pplace->pwindows->pfnUp())
            return pplace->pwindows;
    }
    return nullptr;
}
