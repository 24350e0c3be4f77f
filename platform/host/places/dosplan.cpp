// The start plan of a DOS session: the emulator, the DOS program looked up
// in the current folder and on the DOS path, the DOS settings turned into
// the emulator's configuration and DOS commands, and the one DOS command
// line that runs the program. What the emulator reads are DOS command
// lines, so every name and input that reaches one is checked here to be
// one that DOS reads as it stands.
#include "places/dosplan.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

const char szEmulator[] = "dosbox";
const char szNoEmulator[] =
    "no DOS emulator was found: dosbox (Debian's package dosbox) on PATH, or the one that VORBIK_DOSBOX names";

// DOS's own commands, run by its command processor and found in no folder.
const char *const apszInternal[] = {
    "ATTRIB", "CALL",    "CD",   "CHDIR", "CHOICE", "CLS",   "COPY", "CTTY",  "DATE",   "DEL",
    "DELETE", "DIR",     "ECHO", "ERASE", "EXIT",   "FOR",   "GOTO", "HELP",  "IF",     "LH",
    "LOADHIGH", "MD",    "MKDIR", "PATH", "PAUSE",  "RD",    "REM",  "REN",   "RENAME", "RMDIR",
    "SET",    "SHIFT",   "SUBST", "TIME", "TYPE",   "VER",   "VOL",
};

// The programs of the emulator's own drive Z:, the default DOS path.
const char *const apszDriveZ[] = {
    "BOOT.COM", "COMMAND.COM", "CONFIG.COM", "IMGMOUNT.COM", "INTRO.COM", "KEYB.COM",
    "LOADFIX.COM", "MEM.COM", "MIXER.COM", "MOUNT.COM", "RESCAN.COM",
};

// DOS settings that the emulator has no counterpart for: named on standard
// error, never put into the DOS environment.
const char *const apszUnapplied[] = {
    "COM_DIRECT_ACCESS", "COM_HOLD", "COM_RECEIVE_BUFFER_FLUSH", "COM_SELECT", "DOS_AUTOEXEC",
    "DOS_BACKGROUND_EXECUTION", "DOS_BREAK", "DOS_DEVICE", "DOS_FCBS", "DOS_FCBS_KEEP", "DOS_FILES",
    "DOS_HIGH", "DOS_LASTDRIVE", "DOS_RMSIZE", "DOS_SHELL", "DOS_STARTUP_DRIVE", "DPMI_DOS_API",
    "DPMI_MEMORY_LIMIT", "DPMI_NETWORK_BUFF_SIZE", "EMS_FRAME_LOCATION", "EMS_HIGH_OS_MAP_REGION",
    "EMS_LOW_OS_MAP_REGION", "HW_NOSOUND", "HW_ROM_TO_RAM", "HW_TIMER", "IDLE_SECONDS",
    "IDLE_SENSITIVITY", "INT_DURING_IO", "KBD_ALTHOME_BYPASS", "KBD_BUFFER_EXTEND", "KBD_CTRL_BYPASS",
    "KBD_RATE_LOCK", "MEM_EXCLUDE_REGIONS", "MEM_INCLUDE_REGIONS", "MOUSE_EXCLUSIVE_ACCESS",
    "PRINT_SEPARATE_OUTPUT", "PRINT_TIMEOUT", "VIDEO_8514A_XGA_IOTRAP", "VIDEO_FASTPASTE",
    "VIDEO_ONDEMAND_MAXIMUM", "VIDEO_RETRACE_EMULATION", "VIDEO_ROM_EMULATION",
    "VIDEO_SWITCH_NOTIFICATION", "VIDEO_WINDOW_REFRESH", "XMS_HANDLES", "XMS_MINIMUM_HMA",
};

// DOS settings that the emulator's configuration or commands apply.
const char *const apszApplied[] = {"DOS_UMB", "DOS_VERSION", "EMS_MEMORY_LIMIT", "VIDEO_MODE_RESTRICTION",
                                   "XMS_MEMORY_LIMIT"};

// A DOS program's command tail holds 126 characters, the blank before its
// inputs included; the emulator cuts a longer one without a word.
constexpr size_t cchCommandTail = 126;
const char szTailTooLong[] =
    "the inputs are longer than a DOS command tail holds (126 characters, with the blank before them)";

// Whether the text after a program's name fits its command tail; blanks at
// its end are dropped on the way.
bool fitsCommandTail(std::string strTail)
{
    strTail.erase(strTail.find_last_not_of(" \t") + 1);
    return strTail.size() <= cchCommandTail;
}

template <size_t N>
bool isOneOf(const std::string &str, const char *const (&apsz)[N])
{
    return std::any_of(std::begin(apsz), std::end(apsz), [&](const char *psz) { return str == psz; });
}

std::string upper(std::string str)
{
    for (char &ch : str)
        ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    return str;
}

// A character of a DOS file name. The percent sign is one too, but a
// command line would read it as the start of a variable.
bool isNameChar(char ch)
{
    return isalnum(static_cast<unsigned char>(ch)) || strchr("!#$&'()-@^_`{}~", ch) != nullptr;
}

// A name of eight characters at most, with an extension of three at most.
bool isDosName(const std::string &str)
{
    size_t iDot = str.find('.');
    std::string strBase = str.substr(0, iDot);
    std::string strExt = iDot == std::string::npos ? "" : str.substr(iDot + 1);
    if (strBase.empty() || strBase.size() > 8 || strExt.size() > 3 || (iDot != std::string::npos && strExt.empty()))
        return false;
    return std::all_of(strBase.begin(), strBase.end(), isNameChar) &&
           std::all_of(strExt.begin(), strExt.end(), isNameChar);
}

// Text that a DOS command line takes as it stands: no control character,
// and none of the characters that the command processor reads as its own
// (redirections, pipes, variables).
bool isPlainText(const std::string &str, const char *pszSpecial)
{
    return std::none_of(str.begin(), str.end(), [&](char ch) {
        return static_cast<unsigned char>(ch) < 32 || ch == 127 || strchr(pszSpecial, ch) != nullptr;
    });
}

// A DOS folder of drive C:, which is the current folder, as a host folder
// relative to it; false for a folder on another drive or a name that is no
// DOS name.
bool hostFolderOf(std::string strDos, std::string *pstrHost)
{
    strDos = upper(strDos);
    if (strDos.size() >= 2 && strDos[1] == ':') {
        if (strDos[0] != 'C')
            return false;
        strDos.erase(0, 2);
    }
    std::replace(strDos.begin(), strDos.end(), '/', '\\');
    std::string strHost;
    for (size_t i = 0; i <= strDos.size();) {
        size_t iEnd = std::min(strDos.find('\\', i), strDos.size());
        std::string strPart = strDos.substr(i, iEnd - i);
        if (!strPart.empty()) {
            if (!isDosName(strPart))
                return false;
            strHost += (strHost.empty() ? "" : "/") + strPart;
        }
        i = iEnd + 1;
    }
    *pstrHost = strHost;
    return true;
}

// Whether the folder holds an entry that DOS reads as strName, whatever
// its case.
bool findInFolder(const OFFERS &offers, const std::string &strFolder, const std::string &strName)
{
    if (!offers.fnListFolder)
        return false;
    // Each step of the folder is matched as DOS matches it, without case.
    std::string strReal;
    for (size_t i = 0; i <= strFolder.size() && !strFolder.empty();) {
        size_t iEnd = std::min(strFolder.find('/', i), strFolder.size());
        std::vector<std::string> names;
        if (!offers.fnListFolder(strReal, &names))
            return false;
        std::string strPart = strFolder.substr(i, iEnd - i);
        auto it = std::find_if(names.begin(), names.end(), [&](const std::string &str) { return upper(str) == strPart; });
        if (it == names.end())
            return false;
        strReal += (strReal.empty() ? "" : "/") + *it;
        i = iEnd + 1;
    }
    std::vector<std::string> names;
    if (!offers.fnListFolder(strReal, &names))
        return false;
    return std::any_of(names.begin(), names.end(), [&](const std::string &str) { return upper(str) == strName; });
}

// The DOS program that a command names: in the current folder (or in the
// folder that the name gives), else in each folder of the DOS path, with
// the extensions that DOS tries in its order. Gives its extension, upper
// case, or an empty string when it is not there.
std::string findDosProgram(const OFFERS &offers, const std::string &strCommand, const std::string &strDosPath)
{
    std::string strName = upper(strCommand);
    std::replace(strName.begin(), strName.end(), '/', '\\');
    size_t iSlash = strName.rfind('\\');
    std::string strFolderPart = iSlash == std::string::npos ? "" : strName.substr(0, iSlash + 1);
    if (iSlash == std::string::npos && strName.size() >= 2 && strName[1] == ':') {
        strFolderPart = strName.substr(0, 2);
        iSlash = 1;
    }
    std::string strFile = iSlash == std::string::npos ? strName : strName.substr(iSlash + 1);
    if (!isDosName(strFile))
        return "";
    std::vector<std::string> candidates;
    size_t iDot = strFile.find('.');
    if (iDot == std::string::npos) {
        for (const char *pszExt : {".COM", ".EXE", ".BAT"})
            candidates.push_back(strFile + pszExt);
    } else {
        std::string strExt = strFile.substr(iDot);
        if (strExt != ".COM" && strExt != ".EXE" && strExt != ".BAT")
            return "";
        candidates.push_back(strFile);
    }

    // The folders to look in: the one named, or the current one and then
    // those of the DOS path.
    std::vector<std::string> folders;
    if (!strFolderPart.empty()) {
        folders.push_back(strFolderPart);
    } else {
        folders.push_back("C:");
        for (size_t i = 0; i <= strDosPath.size();) {
            size_t iEnd = std::min(strDosPath.find(';', i), strDosPath.size());
            if (iEnd > i)
                folders.push_back(strDosPath.substr(i, iEnd - i));
            i = iEnd + 1;
        }
    }
    for (const std::string &strFolder : folders) {
        std::string strUpper = upper(strFolder);
        for (const std::string &strCandidate : candidates) {
            std::string strHost;
            if (strUpper == "Z:" || strUpper == "Z:\\") {
                if (isOneOf(strCandidate, apszDriveZ))
                    return strCandidate.substr(strCandidate.find('.'));
            } else if (hostFolderOf(strFolder, &strHost) && findInFolder(offers, strHost, strCandidate)) {
                return strCandidate.substr(strCandidate.find('.'));
            }
        }
    }
    return "";
}

// The first word of a command line as DOS's command processor reads it.
std::string firstWordOf(const std::string &strLine)
{
    size_t i = strLine.find_first_not_of(" \t@");
    if (i == std::string::npos)
        return "";
    size_t iEnd = strLine.find_first_of(" \t/<>|=,;+", i);
    if (iEnd == i && strLine[i] == '/')
        iEnd = strLine.find_first_of(" \t<>|=,;+", i + 1);  // a name given from the root
    return strLine.substr(i, iEnd == std::string::npos ? std::string::npos : iEnd - i);
}

// A number at the start of the text, or -1.
long numberOf(const std::string &str)
{
    if (str.empty() || !isdigit(static_cast<unsigned char>(str[0])))
        return -1;
    long n = 0;
    for (size_t i = 0; i < str.size() && isdigit(static_cast<unsigned char>(str[i])) && n < 1000000; i++)
        n = n * 10 + (str[i] - '0');
    return n;
}

bool isOn(const std::string &strValue)
{
    std::string str = upper(strValue);
    return str == "ON" || str == "YES" || str == "1" || str == "TRUE";
}

// The emulator's DOS environment: 1083 bytes of NAME=VALUE entries, each
// with its NUL, and no entry longer than 1024 characters (dosbox 0.74, as
// measured: a SET that does not fit is dropped, a longer entry cut). It
// starts with the emulator's own entries.
constexpr size_t cbDosEnvironment = 1083;
constexpr size_t cchDosEntryMax = 1024;
const char szEnvironmentRoom[] =
    "the emulator's holds 1083 bytes of entries in all, one byte more for each NAME=VALUE (its own PATH, COMSPEC "
    "and BLASTER take 57), and no entry longer than 1024 characters";

struct DOSENVIRONMENT {
    std::vector<std::string> entries = {"PATH=Z:\\", "COMSPEC=Z:\\COMMAND.COM", "BLASTER=A220 I7 D1 H5 T6"};

    // Sets NAME to the value as SET does (an empty value removes it); false
    // when the result does not fit.
    bool set(const std::string &strName, const std::string &strValue)
    {
        const std::string strPrefix = strName + "=";
        auto fSame = [&](const std::string &str) { return str.compare(0, strPrefix.size(), strPrefix) == 0; };
        entries.erase(std::remove_if(entries.begin(), entries.end(), fSame), entries.end());
        if (!strValue.empty())
            entries.push_back(strName + "=" + strValue);
        size_t cb = 0;
        for (const std::string &str : entries)
            cb += str.size() + 1;
        return cb <= cbDosEnvironment && (strValue.empty() || entries.back().size() <= cchDosEntryMax);
    }
};

// The DOS settings of the session as the emulator takes them.
struct DOSSETTINGS {
    std::string strDosbox, strDos;  // lines of the configuration's sections
    std::vector<std::string> commands;  // DOS commands before the program's, as they stand
    std::vector<std::string> setUp;     // SET commands, written for the batch reader
    DOSENVIRONMENT environment;
    std::vector<std::string> unapplied;
    std::string strPath = "Z:\\";  // the DOS path
};

// Turns one DOS setting into the configuration; false for one of no
// counterpart.
bool applySetting(const std::string &strName, const std::string &strValue, DOSSETTINGS *pds)
{
    if (strName == "DOS_UMB") {
        pds->strDos += std::string("umb=") + (isOn(strValue) ? "true" : "false") + "\n";
    } else if (strName == "EMS_MEMORY_LIMIT") {
        // The emulator's expanded memory is on or off, of its own size.
        pds->strDos += std::string("ems=") + (numberOf(strValue) == 0 ? "false" : "true") + "\n";
    } else if (strName == "XMS_MEMORY_LIMIT") {
        // In KB; the emulator sizes all memory in MB, the first of them
        // below the extended memory.
        long kb = numberOf(strValue);
        if (kb < 0)
            return false;
        pds->strDosbox += "memsize=" + std::to_string(std::min(63L, 1 + (kb + 1023) / 1024)) + "\n";
        pds->strDos += std::string("xms=") + (kb == 0 ? "false" : "true") + "\n";
    } else if (strName == "VIDEO_MODE_RESTRICTION") {
        std::string str = upper(strValue);
        if (str == "CGA")
            pds->strDosbox += "machine=cga\n";
        else if (str == "MONO")
            pds->strDosbox += "machine=hercules\n";
        else if (str != "NONE")
            return false;
    } else if (strName == "DOS_VERSION") {
        // PROGRAM,MAJOR,MINOR[,TIMES] or MAJOR.MINOR: the emulator reports
        // one version to every program of the session.
        std::string str = strValue;
        if (str.find(',') == std::string::npos)
            std::replace(str.begin(), str.end(), '.', ',');
        std::vector<std::string> fields;
        for (size_t i = 0; i <= str.size();) {
            size_t iEnd = std::min(str.find(',', i), str.size());
            fields.push_back(str.substr(i, iEnd - i));
            i = iEnd + 1;
        }
        size_t iMajor = !fields.empty() && numberOf(fields[0]) < 0 ? 1 : 0;
        if (fields.size() < iMajor + 2)
            return false;
        long nMajor = numberOf(fields[iMajor]), nMinor = numberOf(fields[iMajor + 1]);
        if (nMajor < 1 || nMajor > 255 || nMinor < 0 || nMinor > 255)
            return false;
        pds->commands.push_back("ver set " + std::to_string(nMajor) + " " + std::to_string(nMinor));
    } else {
        return false;
    }
    return true;
}

// The settings block's entries: DOS settings onto the configuration, and
// every other NAME=VALUE into the DOS environment. False with the failure
// for an entry that no DOS command line can hold.
bool dosSettingsOf(const std::vector<std::string> &entries, const std::string &strProgram, DOSSETTINGS *pds,
                   FAILURE *pfailure)
{
    for (const std::string &strEntry : entries) {
        size_t iEqual = strEntry.find('=');
        std::string strName = upper(strEntry.substr(0, iEqual));
        std::string strValue = iEqual == std::string::npos ? "" : strEntry.substr(iEqual + 1);
        strName.erase(strName.find_last_not_of(" \t") + 1);
        strValue.erase(0, std::min(strValue.find_first_not_of(" \t"), strValue.size()));
        if (!isPlainText(strEntry, "")) {
            *pfailure = FAILURE(FAULT::SET_UP, strProgram, "the DOS setting " + strName +
                                                          " holds a control character, which no DOS line can hold");
            return false;
        }
        if (!isPlainText(strEntry, "<>|")) {
            *pfailure = FAILURE(FAULT::SET_UP, strProgram, "the DOS setting " + strName +
                                                          " holds <, > or |, which DOS's command processor would "
                                                          "read as its own");
            return false;
        }
        if (isOneOf(strName, apszUnapplied)) {
            pds->unapplied.push_back(strName);
        } else if (iEqual == std::string::npos || strName.empty() || strName.find_first_of(" \t") != std::string::npos) {
            pds->unapplied.push_back(strEntry);  // no NAME=VALUE
        } else if (isOneOf(strName, apszApplied)) {
            if (!applySetting(strName, strValue, pds))
                pds->unapplied.push_back(strName + "=" + strValue);  // a value that the emulator cannot take
        } else {
            if (!strValue.empty() && (strValue.back() == ' ' || strValue.back() == '\t')) {
                *pfailure = FAILURE(FAULT::SET_UP, strProgram, "the DOS setting " + strName +
                                                              " ends with a blank, which DOS's SET command drops");
                return false;
            }
            if (!pds->environment.set(strName, strValue)) {
                *pfailure = FAILURE(FAULT::SET_UP, strProgram, "the DOS environment has no room for the DOS setting " +
                                                              strName + ": " + szEnvironmentRoom);
                return false;
            }
            if (strName == "PATH")
                pds->strPath = strValue;
            // The batch reader reads a doubled percent sign as one and SET
            // reads the value's once more: four are one sign in the value.
            std::string strLine = "set ";
            for (char ch : strName)
                strLine += ch == '%' ? std::string("%%") : std::string(1, ch);
            strLine += "=";
            for (char ch : strValue)
                strLine += ch == '%' ? std::string("%%%%") : std::string(1, ch);
            pds->setUp.push_back(strLine);
        }
    }
    return true;
}

}  // namespace

bool MakeDosPlan(const STARTDATA &sd, const OFFERS &offers, STARTPLAN *pplan, FAILURE *pfailure)
{
    STARTPLAN &plan = *pplan;
    const char *pszInputs = InputsOf(sd);
    const bool fDirect = sd.PgmName != nullptr;
    const bool fLine = !fDirect && BeginsWithSwitch(pszInputs, 'c');
    const bool fKeep = !fDirect && !fLine;  // a DOS prompt stays, after the /k line if any
    std::string strLine = fDirect ? "" : BeginsWithSwitch(pszInputs, 'c') || BeginsWithSwitch(pszInputs, 'k')
                                             ? pszInputs + 3
                                             : pszInputs;
    plan.strProgram = fDirect ? sd.PgmName : firstWordOf(strLine);
    if (plan.strProgram.empty())
        plan.strProgram = "COMMAND";

    std::string strEmulatorName = offers.setting("VORBIK_DOSBOX").empty() ? szEmulator : offers.setting("VORBIK_DOSBOX");
    std::string strEmulator;
    if (offers.fnFind(strEmulatorName, &strEmulator) != 0) {
        *pfailure = FAILURE(FAULT::NO_PLACE, plan.strProgram, szNoEmulator);
        return false;
    }
    std::string strWrapper = offers.wrapper();
    if (strWrapper.empty()) {
        *pfailure = FAILURE(FAULT::SET_UP, plan.strProgram,
                            "no session wrapper (vorbik-session, installed with vorbik) to run the DOS emulator");
        return false;
    }
    const bool fDisplay = offers.up("window");
    if (fKeep && !fDisplay) {
        *pfailure = FAILURE(FAULT::SHARED_TERMINAL, plan.strProgram,
                            "a DOS prompt left reading commands needs a desktop: without one no key reaches it");
        return false;
    }
    // Drive C: is the current folder, reached by the emulator through a
    // name of the wrapper's own: any folder that can be read is one.
    std::vector<std::string> namesHere;
    if (!offers.fnListFolder || !offers.fnListFolder("", &namesHere)) {
        std::string strFolder = offers.fnCurrentFolder ? offers.fnCurrentFolder() : "";
        *pfailure = FAILURE(FAULT::SET_UP, strFolder.empty() ? plan.strProgram : strFolder,
                            "the current folder cannot be drive C: of a DOS session: it cannot be read");
        return false;
    }

    DOSSETTINGS ds;
    if (sd.Environment != nullptr && !dosSettingsOf(EntriesOf(sd.Environment), plan.strProgram, &ds, pfailure))
        return false;

    // The program's command line, looked up before the emulator starts.
    std::string strCommand;
    bool fBatch = false;
    if (fDirect) {
        if (!isPlainText(pszInputs, "<>|%") || std::count(pszInputs, pszInputs + strlen(pszInputs), '"') % 2 != 0) {
            *pfailure = FAILURE(FAULT::SET_UP, plan.strProgram,
                                "a DOS program's inputs cannot hold <, >, |, %, an unpaired double quote or a "
                                "control character: DOS's command processor would read them as its own");
            return false;
        }
        std::string strExt = findDosProgram(offers, plan.strProgram, ds.strPath);
        if (strExt.empty() || !isPlainText(plan.strProgram, "<>|%\" \t")) {
            *pfailure = FAILURE(ENOENT, plan.strProgram, "not in the current folder or on the DOS path");
            return false;
        }
        fBatch = strExt == ".BAT";
        if (!fBatch && !fitsCommandTail(std::string(" ") + pszInputs)) {
            *pfailure = FAILURE(FAULT::SET_UP, plan.strProgram, szTailTooLong);
            return false;
        }
        strCommand = plan.strProgram + (*pszInputs != '\0' ? std::string(" ") + pszInputs : "");
    } else if (!strLine.empty()) {
        if (!isPlainText(strLine, "")) {
            *pfailure = FAILURE(FAULT::SET_UP, plan.strProgram, "a DOS command line cannot hold a control character");
            return false;
        }
        std::string strWord = upper(plan.strProgram);
        const bool fInternal = isOneOf(strWord, apszInternal) ||
                               (strWord.size() == 2 && isalpha(static_cast<unsigned char>(strWord[0])) && strWord[1] == ':');
        std::string strExt = fInternal ? "" : findDosProgram(offers, plan.strProgram, ds.strPath);
        if (!fInternal && strExt.empty()) {
            *pfailure = FAILURE(ENOENT, plan.strProgram, "not in the current folder or on the DOS path");
            return false;
        }
        fBatch = strExt == ".BAT";
        if (!fInternal && !fBatch) {
            // The program's tail: what follows its name, up to a redirection.
            size_t iName = strLine.find(plan.strProgram);
            std::string strTail = strLine.substr(iName + plan.strProgram.size());
            if (!fitsCommandTail(strTail.substr(0, strTail.find_first_of("<>|")))) {
                *pfailure = FAILURE(FAULT::SET_UP, plan.strProgram, szTailTooLong);
                return false;
            }
        }
        strCommand = strLine;
    }
    // A batch file run by its name never hands back to the lines after it;
    // called, it runs to its end and leaves its last program's errorlevel.
    if (fBatch)
        strCommand = "call " + strCommand;
    // Without a screen, what the program writes goes to a file that the
    // wrapper copies out; a batch file's output cannot be redirected.
    const bool fCapture = !fDisplay && !fBatch && !fKeep && strCommand.find_first_of("<>|") == std::string::npos &&
                          std::count(strCommand.begin(), strCommand.end(), '"') % 2 == 0;

    std::string strConf = "[sdl]\nfullscreen=false\n[dosbox]\n" + ds.strDosbox + "[dos]\n" + ds.strDos;
    std::string strSetUp;
    for (const std::vector<std::string> *plines : {&ds.commands, &ds.setUp})
        for (const std::string &str : *plines)
            strSetUp += "@" + str + "\r\n";
    if (!ds.unapplied.empty()) {
        std::string strNotice = "DOS settings that the DOS emulator cannot apply:";
        for (const std::string &str : ds.unapplied)
            strNotice += " " + str;
        plan.notices.push_back(NoticeOf(strNotice));
    }

    plan.strPath = strWrapper;
    const char *pszScreen = !fDisplay ? "none" : sd.SessionType == SSF_TYPE_VDM ? "fullscreen" : "window";
    plan.args = {strWrapper, "--dos", strEmulator, pszScreen, fCapture ? "capture" : "screen",
                 fKeep ? "keep" : "end", strConf, strSetUp, strCommand};
    plan.fStdinNull = true;  // the emulator reads its keyboard, never vorbik's input
    return true;
}
