// The start plan: the places' planners asked in the order of the host's
// table, and what they share: the program of a session and its window's
// wishes.
#include "plan.h"

#include "argsplit.h"
#include "places/place.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char szShell[] = "/bin/sh";

// /k: run the line, then leave a shell reading further commands. The line
// reaches the shell as a positional parameter, never spliced into a script.
const char szKeepScript[] = "eval \"$1\"; exec /bin/sh";

// The argument vector of the session's program. A line for sh -c follows
// "--", so that sh never reads it as its own options.
std::vector<std::string> argumentsOf(const STARTDATA &sd)
{
    const char *pszInputs = InputsOf(sd);
    // The switches count only when no program is named; a named program gets "/c x" as ordinary
    // arguments. Skipping 3 characters drops the switch and its space, so "/c ls -l" gives sh, -c,
    // --, "ls -l": the line stays one argument, unsplit, for sh to parse.
    if (sd.PgmName == nullptr && BeginsWithSwitch(pszInputs, 'c'))
        return {"sh", "-c", "--", pszInputs + 3};
    // The second "sh" fills the script's $0, which is what puts the line in $1, where the script's
    // eval expects it.
    if (sd.PgmName == nullptr && BeginsWithSwitch(pszInputs, 'k'))
        return {"sh", "-c", "--", szKeepScript, "sh", pszInputs + 3};
    // The first argument is the program's name as the request gives it, not the path that
    // PlanProgram finds for it.
    std::vector<std::string> args = {sd.PgmName != nullptr ? sd.PgmName : "sh"};
    for (std::string &arg : SplitArguments(pszInputs))
        args.push_back(std::move(arg));
    return args;
}

// The name a session window has when the start request gives it no title:
// the program's, or the first word of the command processor's line.
std::string programNameOf(const STARTDATA &sd)
{
    if (sd.PgmName != nullptr)
        return sd.PgmName;
    const char *pszInputs = InputsOf(sd);
    if (BeginsWithSwitch(pszInputs, 'c') || BeginsWithSwitch(pszInputs, 'k')) {
        // For "/c make all" the name is "make"; a switch with nothing after it falls through to
        // "sh".
        std::vector<std::string> words = SplitArguments(pszInputs + 3);
        if (!words.empty())
            return words[0];
    }
    return "sh";
}

}  // namespace

FAILURE::FAILURE(int errIn, std::string strWhoIn, std::string strWhyIn)
    : err(errIn), strWho(std::move(strWhoIn)), strWhy(std::move(strWhyIn))
{
}

// Leaves err at 0, so the reason must not be empty here: text() would otherwise fall back on
// strerror(0).
FAILURE::FAILURE(FAULT faultIn, std::string strWhoIn, std::string strWhyIn)
    : fault(faultIn), strWho(std::move(strWhoIn)), strWhy(std::move(strWhyIn))
{
}

std::string FAILURE::text() const
{
    return strWho + ": " + (strWhy.empty() ? strerror(err) : strWhy);
}

std::string NoticeOf(const std::string &strLine)
{
    return "vorbik: " + strLine;
}

void SayNotice(const std::string &strLine)
{
    fprintf(stderr, "%s\n", NoticeOf(strLine).c_str());
}

const char *InputsOf(const STARTDATA &sd)
{
    // A null becomes "", so callers can index and split the result without a check of their own.
    return sd.PgmInputs != nullptr ? reinterpret_cast<const char *>(sd.PgmInputs) : "";
}

bool BeginsWithSwitch(const char *pszInputs, char chSwitch)
{
    // The tests run left to right and stop at the first mismatch, so a string shorter than three
    // characters is never read past its terminator. chSwitch must be a lower-case letter: 'k' -
    // 'a' + 'A' is 'K'.
    return pszInputs[0] == '/' && (pszInputs[1] == chSwitch || pszInputs[1] == chSwitch - 'a' + 'A') &&
           pszInputs[2] == ' ';
}

bool LeavesShellReading(const STARTDATA &sd)
{
    const char *pszInputs = InputsOf(sd);
    return sd.PgmName == nullptr && (BeginsWithSwitch(pszInputs, 'k') || SplitArguments(pszInputs).empty());
}

std::vector<std::string> EntriesOf(const BYTE *pbBlock)
{
    std::vector<std::string> entries;
    ULONG cb = SettingsLength(pbBlock);
    const char *pch = reinterpret_cast<const char *>(pbBlock);
    // Each step skips an entry and its terminator: with "A=1", NUL, "B=2", NUL and cb 8, i goes 0,
    // 4, 8. An entry that reaches cb without a terminator ends there.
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

WINDOWWISHES WishesOf(const STARTDATA &sd)
{
    WINDOWWISHES ww;
    // An empty title counts as none.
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

bool PlanProgram(const STARTDATA &sd, const OFFERS &offers, STARTPLAN *pplan, FAILURE *pfailure)
{
    STARTPLAN &plan = *pplan;
    plan.args = argumentsOf(sd);
    plan.strPath = szShell;
    if (sd.PgmName != nullptr) {
        // Replaces the shell's path set above. The failure names strProgram, which MakeStartPlan
        // fills in before it asks a place.
        if (int err = offers.fnFind(sd.PgmName, &plan.strPath); err != 0) {
            *pfailure = FAILURE(err, plan.strProgram);
            return false;
        }
    }
    // A block that is present but has no entries still sets the flag, so it means an empty
    // environment and not vorbik's own.
    plan.fEnvironment = sd.Environment != nullptr;
    if (plan.fEnvironment)
        plan.env = EntriesOf(sd.Environment);
    plan.fStdinNull = sd.FgBg == SSF_FGBG_BACK;
    return true;
}

bool PlanWindowSession(const STARTDATA &sd, const OFFERS &offers, STARTPLAN *pplan, FAILURE *pfailure)
{
    if (!PlanProgram(sd, offers, pplan, pfailure))
        return false;
    pplan->wishes = WishesOf(sd);
    // Overrides what PlanProgram took from FgBg: a foreground session in a window does not read
    // vorbik's input either.
    pplan->fStdinNull = true;
    pplan->fStatusFromWrapper = sd.Related == SSF_RELATED_CHILD;
    return true;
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
    // A name with a slash is never searched for, and its path is handed back even when the check
    // fails.
    if (strName.find('/') != std::string::npos) {
        *pstrPath = strName;
        return check(strName);
    }
    std::string strDirs = pszPath != nullptr ? pszPath : "/bin:/usr/bin";
    int errFound = ENOENT;  // a program that is there and cannot be run says so
    // The bound is <= so that an empty last entry still gets its turn: in "/bin:" the second pass
    // starts at i = 5, the string's length, and finds an empty folder, which stands for the
    // current one. An empty list is searched the same way, once.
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
        // Absent files leave errFound alone, so a file without execute permission in an early
        // folder yields EACCES even if later folders lack the name. The search goes on after it,
        // since a later folder may hold one that runs.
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
    for (const PLACE *pplace : Places()) {
        // A place that declines may already have written to the plan, so each one starts from a
        // fresh plan. Only the program's name and the notices gathered so far are carried over.
        std::vector<std::string> notices = std::move(plan.notices);
        const std::string strProgram = plan.strProgram;
        plan = STARTPLAN();
        plan.strProgram = strProgram;
        plan.notices = std::move(notices);
        plan.pplace = pplace;
        switch (pplace->pfnPlan(sd, offers, &plan, pfailure)) {
        case VERDICT::HERE:
            return true;
        // A failure ends the search; later places are asked only after ELSEWHERE.
        case VERDICT::FAILED:
            return false;
        case VERDICT::ELSEWHERE:
            break;
        }
    }
    *pfailure = FAILURE(FAULT::NO_PLACE, plan.strProgram, "no place on this host runs this kind of session");
    return false;
}
