// Finding the companions from the program's own path.
#include "companions.h"

#include <climits>
#include <cstdlib>
#include <sys/auxv.h>
#include <unistd.h>

namespace {

// The companions' folder of an installed vorbik, from the program's own
// folder and where the install prefix puts it; in a build folder they are
// beside the program.
const char szFromBin[] = VORBIK_COMPANIONS_FROM_BIN;
const char szInstalled[] = VORBIK_COMPANIONS_INSTALLED;

const char *const apszNames[] = {"vorbik-x11.so", "vorbik-session", "vorbik-tiling.so", "vorbik-kde.so"};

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
    const std::string strName = apszNames[companion];
    if (!strFolderFirst.empty() && exists(strFolderFirst + "/" + strName))
        return strFolderFirst + "/" + strName;
    static const std::string strFolder = programFolder();
    if (!strFolder.empty()) {
        for (const std::string &strPath : {strFolder + "/" + szFromBin + "/" + strName, strFolder + "/" + strName})
            if (exists(strPath))
                return strPath;
        return "";
    }
    std::string strPath = std::string(szInstalled) + "/" + strName;
    return exists(strPath) ? strPath : "";
}
