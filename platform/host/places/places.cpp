// The table of places, and what they offer to a start.
#include "place.h"

#include "companions.h"
#include "desktop.h"
#include "tmux.h"

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <unistd.h>

extern const PLACE placeDetached;
extern const PLACE placeWindow;
extern const PLACE placeTmux;
extern const PLACE placeDos;

namespace {

// A pane's tmux comes before the desktop: vorbik's caller is in tmux.
const PLACE *const apPlaces[] = {&placeDetached, &placeTmux, &placeWindow, &placeDos};

}  // namespace

const PLACE &PlaceOf(PLACEKIND kind)
{
    for (const PLACE *pplace : apPlaces)
        if (pplace->kind == kind)
            return *pplace;
    return placeDetached;
}

OFFERS HostOffers()
{
    OFFERS offers;
    // A replaced environment does not change where the program is looked for.
    offers.fnFind = [](const std::string &strName, std::string *pstrPath) {
        return FindProgram(strName, getenv("PATH"), pstrPath);
    };
    offers.fnDisplay = DesktopUp;
    offers.fnTmux = TmuxUp;
    const char *pszTerminal = getenv("VORBIK_TERMINAL");
    offers.strTerminalName = pszTerminal != nullptr ? pszTerminal : "";
    offers.fnResolve = [](const std::string &strPath) {
        char szReal[PATH_MAX];
        return realpath(strPath.c_str(), szReal) != nullptr ? std::string(szReal) : std::string();
    };
    offers.fnWrapper = [] { return CompanionPath(COMPANION_WRAPPER); };
    offers.fStdinTerminal = isatty(0) != 0;
    const char *pszDosbox = getenv("VORBIK_DOSBOX");
    offers.strDosEmulatorName = pszDosbox != nullptr ? pszDosbox : "";
    offers.fnCurrentFolder = [] {
        char szFolder[PATH_MAX];
        return getcwd(szFolder, sizeof szFolder) != nullptr ? std::string(szFolder) : std::string();
    };
    offers.fnListFolder = [](const std::string &strFolder, std::vector<std::string> *pnames) {
        DIR *pdir = opendir(strFolder.empty() ? "." : strFolder.c_str());
        if (pdir == nullptr)
            return false;
        while (const dirent *pent = readdir(pdir))
            pnames->push_back(pent->d_name);
        (void)closedir(pdir);
        return true;
    };
    return offers;
}

const WINDOWS *CallerWindows()
{
    for (const PLACE *pplace : apPlaces)
        if (pplace->pwindows != nullptr && pplace->pwindows->pfnUp())
            return pplace->pwindows;
    return nullptr;
}
