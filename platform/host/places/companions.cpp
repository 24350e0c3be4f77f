// Finding the companions from the program's own path.
#include "companions.h"

#include <climits>
#include <cstdlib>
#include <sys/auxv.h>
#include <unistd.h>

namespace {

struct WHERE {
    const char *pszFromBin;    // the installed file, from the folder of the installed program
    const char *pszInstalled;  // the same, where the install prefix puts it
    const char *pszName;       // its name beside the program in the build folder
};

const WHERE aWhere[] = {
    {VORBIK_DESKTOP_FROM_BIN, VORBIK_DESKTOP_INSTALLED, "vorbik-x11.so"},
    {VORBIK_WRAPPER_FROM_BIN, VORBIK_WRAPPER_INSTALLED, "vorbik-session"},
};

std::string strFolderFirst;

// The folder of this program's file, with its links resolved; empty when
// it cannot be told.
std::string programFolder()
{
    char szPath[PATH_MAX];
    ssize_t cch = readlink("/proc/self/exe", szPath, sizeof szPath - 1);
    std::string strPath;
    if (cch > 0) {
        strPath.assign(szPath, static_cast<size_t>(cch));
    } else if (const char *pszExec = reinterpret_cast<const char *>(getauxval(AT_EXECFN))) {
        // Without /proc: the name the program was started by, from the
        // folder it was started in, which vorbik never leaves.
        if (realpath(pszExec, szPath) != nullptr)
            strPath = szPath;
    }
    size_t i = strPath.rfind('/');
    return i == std::string::npos ? "" : strPath.substr(0, i);
}

bool exists(const std::string &strPath)
{
    return access(strPath.c_str(), F_OK) == 0;
}

}  // namespace

void CompanionFolder(const char *pszFolder)
{
    strFolderFirst = pszFolder != nullptr ? pszFolder : "";
}

std::string CompanionPath(COMPANION companion)
{
    const WHERE &where = aWhere[companion];
    if (!strFolderFirst.empty() && exists(strFolderFirst + "/" + where.pszName))
        return strFolderFirst + "/" + where.pszName;
    static const std::string strFolder = programFolder();
    if (!strFolder.empty()) {
        for (const std::string &strPath : {strFolder + "/" + where.pszFromBin, strFolder + "/" + where.pszName})
            if (exists(strPath))
                return strPath;
        return "";
    }
    return exists(where.pszInstalled) ? where.pszInstalled : "";
}
