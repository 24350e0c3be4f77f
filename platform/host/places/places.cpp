// The table of places, in the order a start asks them, and what the host
// offers to their planners.
#include "place.h"

#include "companions.h"
#include "output.h"
#include "tiling.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

extern const PLACE placeDos;
extern const PLACE placeTmux;
extern const PLACE placeWayland;
extern const PLACE placeWindow;
extern const PLACE placeDetached;

// A DOS session goes to the emulator whatever vorbik runs in. A pane's tmux
// comes before the desktop: vorbik's caller is in tmux. A Wayland desktop
// comes before the X display that its XWayland serves. What no other place
// takes runs detached.
const std::vector<const PLACE *> &Places()
{
    static const std::vector<const PLACE *> places = {&placeDos, &placeTmux, &placeWayland, &placeWindow, &placeDetached};
    return places;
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
