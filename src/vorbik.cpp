// vorbik: starts a program in a new session of the session manager.
// main turns the command line into the start request, prints it for /DEBUG,
// starts the session and, for /WAIT, waits for the child; readEnv reads the
// DOS settings file named by /SF; usage prints the usage text.
//
// Exit statuses:
//   0    the session was started (without /WAIT)
//   1    the usage text was shown (/?, an unrecognized option), or the
//        program inputs or the command processor line were too long
//   127  the session could not be started: the program cannot be found
//   126  the session could not be started: the program cannot be run
//   2    the session could not be started for another reason
//   255  (-1) the settings file cannot be found or read, or holds too many
//        settings
//   with /WAIT: the child's own exit status, 128 plus the signal number when
//   a signal ended it, or 0 when the platform cannot tell how it ended
#include "startreq.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

enum {
    EXIT_STARTED = 0,
    EXIT_USAGE = 1,
    EXIT_TOO_LONG = 1,
    EXIT_NOT_STARTED = 2,
    EXIT_CANNOT_RUN = 126,
    EXIT_NOT_FOUND = 127,
    EXIT_SETTINGS = -1,
    EXIT_SIGNAL_BASE = 128,
};

// Bytes a settings file may yield, NULs and all, before it counts as
// endless: far beyond any real settings file.
constexpr unsigned long cbSettingsReadMax = 1UL << 20;

STARTDATA StartData;
CHAR szPgmInputs[cchInputsMax + 1];
CHAR szDosPgmInputs[cchInputsMax + 1];
BYTE fDebug;
ULONG ChildSessionID;
PID pidChildPid;
ULONG cbEnvironment;

static CHAR achBootFailure[] = "Session could not be started.\r\n";
PSZ pBootFailure = achBootFailure;
static_assert(sizeof achBootFailure - 1 == 31, "the failure message is 31 bytes");

// Compares an option word with a keyword, folding only A to Z onto a to z.
static bool sameWord(const char *pszWord, const char *pszKeyword, size_t cchMax = SIZE_MAX)
{
    for (size_t i = 0; i < cchMax; i++) {
        unsigned char ch1 = static_cast<unsigned char>(pszWord[i]);
        unsigned char ch2 = static_cast<unsigned char>(pszKeyword[i]);
        if (ch1 >= 'A' && ch1 <= 'Z')
            ch1 = static_cast<unsigned char>(ch1 - 'A' + 'a');
        if (ch2 >= 'A' && ch2 <= 'Z')
            ch2 = static_cast<unsigned char>(ch2 - 'A' + 'a');
        if (ch1 != ch2)
            return false;
        if (ch1 == '\0')
            return true;
    }
    return true;
}

// Reads a decimal number after white space, with one optional sign and no
// overflow check; a text without digits, or none at all, gives 0. The
// number is kept modulo 65536, as the 16-bit fields it goes to hold it.
static USHORT readNumber(const char *psz)
{
    if (psz == nullptr)
        return 0;
    while (*psz == ' ' || (*psz >= '\t' && *psz <= '\r'))
        psz++;
    bool fNegative = *psz == '-';
    if (*psz == '-' || *psz == '+')
        psz++;
    ULONG ulValue = 0;  // unsigned, so that it wraps instead of overflowing
    for (; *psz >= '0' && *psz <= '9'; psz++)
        ulValue = ulValue * 10 + static_cast<ULONG>(*psz - '0');
    if (fNegative)
        ulValue = 0 - ulValue;
    return static_cast<USHORT>(ulValue);
}

// Refuses a command line that does not fit its buffer: a cut line would be
// another command.
[[noreturn]] static void refuseTooLong(const char *pszWhat)
{
    fprintf(stderr, "vorbik: %s longer than %lu characters\n", pszWhat,
            static_cast<unsigned long>(cchInputsMax));
    exit(EXIT_TOO_LONG);
}

// Gathers the arguments after the program name into szPgmInputs, each
// followed by one blank, and points PgmInputs there.
static void gatherInputs(int argc, char *argv[])
{
    size_t cch = 0;
    for (; argc > 0; argc--, argv++) {
        size_t cchArg = strlen(*argv);
        if (cchArg + 1 > cchInputsMax - cch)
            refuseTooLong("the program inputs are");
        memcpy(szPgmInputs + cch, *argv, cchArg);
        cch += cchArg;
        szPgmInputs[cch++] = ' ';
    }
    szPgmInputs[cch] = '\0';
    StartData.PgmInputs = reinterpret_cast<PBYTE>(szPgmInputs);
}

// /POS=x,y,x1,y1: the text after the first "=", three numbers ended by
// commas and the rest as the fourth. Missing numbers are 0.
static void readPosition(char *arg)
{
    StartData.PgmControl |= SSF_CONTROL_SETPOS;
    char *pszValues = strchr(arg, '=');
    if (pszValues == nullptr) {
        StartData.InitXPos = StartData.InitYPos = 0;
        StartData.InitXSize = StartData.InitYSize = 0;
        return;
    }
    StartData.InitXPos = readNumber(strtok(pszValues + 1, ","));
    StartData.InitYPos = readNumber(strtok(nullptr, ","));
    StartData.InitXSize = readNumber(strtok(nullptr, ","));
    StartData.InitYSize = readNumber(strtok(nullptr, ""));
}

void usage()
{
    static const char *const apszOptions[][2] = {
        {"/B[G]", "start session in background"},
        {"/C", "close session upon completion"},
        {"/DOS", "start a dos session"},
        {"/F[G]", "start session in foreground"},
        {"/FS", "start a full screen session"},
        {"/I", "sets SSF_INHERTOPT_SHELL"},
        {"/ICON", "uses the specified icon file"},
        {"/INV", "start the application invisibly"},
        {"/K", "keep the session around after it is finished"},
        {"/MAX", "start maximized"},
        {"/MIN", "start minimized"},
        {"/N", "don't start indirectly through command processor"},
        {"/PGM", "the next argument is the program name"},
        {"/PM", "start a PM program"},
        {"/POS=x,y,x1,y1", "specify window position and size"},
        {"/SF", "read the specified dos settings file"},
        {"/WIN", "start a windowed session"},
        {"/WAIT", "doesn't work"},
    };
    fprintf(stderr, "VORBIK VERSION 2.2\n\n");
    fprintf(stderr, "vorbik [\"program title\"] [/BG /C /DOS /F /FS /I /ICON iconfile /INV /K /MAX\n");
    fprintf(stderr, "\t /MIN /PGM POS=x,y,x1,y1 /SF settingsfile /WIN] [command ...]\n\n");
    for (const auto &option : apszOptions)
        fprintf(stderr, "\t%s\t %s\n", option[0], option[1]);
    exit(EXIT_USAGE);
}

[[noreturn]] static void tooManySettings(FILE *fptr)
{
    fclose(fptr);
    fprintf(stderr, "ERROR: too many settings\n");
    fflush(stderr);
    exit(EXIT_SETTINGS);
}

PBYTE readEnv(PSZ fname, PULONG pcbUsed)
{
    // Room for the limit and for the read that may begin at it: 79 bytes
    // and the NUL that ends them.
    PBYTE env = static_cast<PBYTE>(malloc(cbSettingsMax + cbSettingsRead + 1));
    ULONG cbUsed = 0;
    unsigned long cbRead = 0;  // every byte the reads took, NULs included
    if (env == nullptr) {
        fprintf(stderr, "ERROR: not enough memory for the settings\n");
        exit(EXIT_SETTINGS);
    }

    FILE *fptr = (fname != nullptr && *fname != '\0') ? fopen(fname, "rb") : nullptr;
    if (fptr == nullptr) {
        int err = fname != nullptr && *fname != '\0' ? errno : ENOENT;
        fprintf(stderr, "\nFile %s cannot be found\n", fname != nullptr ? fname : "(none)");
        if (err != ENOENT)
            fprintf(stderr, "vorbik: %s: %s\n", fname, strerror(err));
        exit(EXIT_SETTINGS);
    }

    for (;;) {
        // The bytes past a read stay marked, so the NUL that fgets puts
        // after them tells how many it took, whatever NULs they hold.
        PBYTE pbRead = env + cbUsed;
        memset(pbRead, 0xFF, cbSettingsRead + 1);
        if (fgets(reinterpret_cast<char *>(pbRead), cbSettingsRead + 1, fptr) == nullptr)
            break;
        ULONG cbThisRead = cbSettingsRead;
        while (pbRead[cbThisRead] != '\0')
            cbThisRead--;
        cbRead += cbThisRead;
        // A NUL among the bytes read ends what this read contributes.
        cbUsed += static_cast<ULONG>(strlen(reinterpret_cast<char *>(pbRead)));
        // CR LF ends an entry, and so does a line feed alone.
        if (cbUsed >= 2 && env[cbUsed - 2] == '\r' && env[cbUsed - 1] == '\n') {
            env[cbUsed - 2] = '\0';
            cbUsed--;
        } else if (cbUsed >= 1 && env[cbUsed - 1] == '\n') {
            env[cbUsed - 1] = '\0';
        }
        if (cbUsed > cbSettingsMax || cbRead > cbSettingsReadMax)
            tooManySettings(fptr);
    }
    // A file that opens but cannot be read to its end (a folder, an I/O
    // error) gives no settings at all: a part would be another environment.
    if (ferror(fptr)) {
        int err = errno;
        fprintf(stderr, "vorbik: %s: %s\n", fname, strerror(err));
        exit(EXIT_SETTINGS);
    }

    // Trim to the used length and the end mark that the session manager
    // looks for; the mark is not counted.
    PBYTE envTrimmed = static_cast<PBYTE>(realloc(env, cbUsed + SETTINGS_END_MARK_LENGTH));
    if (envTrimmed != nullptr)
        env = envTrimmed;
    memcpy(env + cbUsed, SETTINGS_END_MARK, SETTINGS_END_MARK_LENGTH);
    fclose(fptr);
    *pcbUsed = cbUsed;
    return env;
}

// Writes a text field byte by byte up to its NUL; a null field writes nothing.
static void dumpText(const void *pv)
{
    for (const char *pch = static_cast<const char *>(pv); pch != nullptr && *pch != '\0'; pch++)
        putchar(static_cast<unsigned char>(*pch));
}

// Prints the start request as the session manager will receive it.
static void dumpStartData()
{
    printf("Related    = %u\n", static_cast<unsigned>(StartData.Related));
    printf("FgBg       = %u\n", static_cast<unsigned>(StartData.FgBg));
    printf("TraceOpt   = %u\n", static_cast<unsigned>(StartData.TraceOpt));
    printf("PgmTitle   = ");
    dumpText(StartData.PgmTitle);
    printf("\n");
    printf("PgmName    =");
    dumpText(StartData.PgmName);
    printf("\n");
    printf("PgmInputs  =");
    dumpText(StartData.PgmInputs);
    printf("\n");
    printf("TermQ      =");
    dumpText(StartData.TermQ);
    printf("\n");
    printf("Environment= ");
    // The settings bytes, NULs included, up to the first line feed.
    for (ULONG i = 0; StartData.Environment != nullptr && i < cbEnvironment; i++) {
        if (StartData.Environment[i] == '\n')
            break;
        putchar(StartData.Environment[i]);
    }
    printf("\n");
    printf("InheritOpt = %u\n", static_cast<unsigned>(StartData.InheritOpt));
    printf("SessionType= %u\n", static_cast<unsigned>(StartData.SessionType));
    printf("PgmControl = %u\n", static_cast<unsigned>(StartData.PgmControl));
}

// The exit status after a wait: the child's own, where the platform knows.
static int childStatus(PID pid)
{
    RESULTCODES resc;
    if (DosQueryChildEnd(pid, &resc) != NO_ERROR)
        return EXIT_STARTED;
    if (resc.codeTerminate == TC_EXIT)
        return static_cast<int>(resc.codeResult & 0xFF);
    return EXIT_SIGNAL_BASE + static_cast<int>(resc.codeResult & 0x7F);
}

// After the failure message, one line that names the program and the reason.
static void reportStartFailure()
{
    CHAR szReason[cchInputsMax + 128];
    if (DosQueryStartFailure(szReason, sizeof szReason) == NO_ERROR)
        fprintf(stderr, "vorbik: %s\n", szReason);
}

// The status of a failed start, as a shell gives it for a command.
static int failedStartStatus(USHORT rc)
{
    switch (rc) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return EXIT_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
        return EXIT_CANNOT_RUN;
    default:
        return EXIT_NOT_STARTED;
    }
}

int main(int argc, char *argv[])
{
    USHORT flagNoCmd = 0;
    USHORT flagKeep = 0;
    USHORT flagFs = 0;
    USHORT flagWin = 0;

    fDebug = 0;
    StartData.Length = STARTDATA_LENGTH;
    StartData.Related = SSF_RELATED_INDEPENDENT;
    StartData.FgBg = SSF_FGBG_FORE;
    StartData.TraceOpt = SSF_TRACEOPT_NONE;
    StartData.PgmTitle = nullptr;
    StartData.PgmName = nullptr;
    StartData.PgmInputs = nullptr;
    StartData.TermQ = nullptr;
    StartData.Environment = nullptr;
    StartData.InheritOpt = SSF_INHERTOPT_PARENT;
    StartData.SessionType = SSF_TYPE_DEFAULT;
    StartData.PgmControl = 0;

    // The walk: titles and options until the program name, which takes
    // every argument after it as a program input.
    for (argc--, argv++; argc > 0;) {
        char *arg = *argv;
        argc--, argv++;

        unsigned char chFirst = static_cast<unsigned char>(arg[0]);
        if (chFirst == '"') {
            StartData.PgmTitle = strtok(arg, "\"");
            continue;
        }
        if (chFirst != '-' && chFirst != '/') {
            StartData.PgmName = arg;
            gatherInputs(argc, argv);
            break;
        }

        arg++;
        if (strlen(arg) == 1) {
            switch (arg[0]) {
            case 'n': case 'N': flagNoCmd = 1; break;
            case 'k': case 'K': flagKeep = 1; break;
            case 'c': case 'C': break;
            case 'f': case 'F': StartData.FgBg = SSF_FGBG_FORE; break;
            case 'b': case 'B': StartData.FgBg = SSF_FGBG_BACK; break;
            case 'i': case 'I': StartData.InheritOpt = SSF_INHERTOPT_SHELL; break;
            case '?': usage();
            default:
                fprintf(stderr, "Unrecognized option: %s\n", arg);
                usage();
            }
            continue;
        }

        if (sameWord(arg, "DOS")) {
            StartData.SessionType = SSF_TYPE_VDM;
        } else if (sameWord(arg, "WIN")) {
            flagWin = 1;
        } else if (sameWord(arg, "WAIT")) {
            StartData.Related = SSF_RELATED_CHILD;
        } else if (sameWord(arg, "FS")) {
            flagFs = 1;
        } else if (sameWord(arg, "FG")) {
            StartData.FgBg = SSF_FGBG_FORE;
        } else if (sameWord(arg, "BG")) {
            StartData.FgBg = SSF_FGBG_BACK;
        } else if (sameWord(arg, "MAX")) {
            StartData.PgmControl |= SSF_CONTROL_MAXIMIZE;
        } else if (sameWord(arg, "MIN")) {
            StartData.PgmControl |= SSF_CONTROL_MINIMIZE;
        } else if (sameWord(arg, "INV")) {
            StartData.PgmControl |= SSF_CONTROL_INVISIBLE;
        } else if (sameWord(arg, "PM")) {
            StartData.SessionType = SSF_TYPE_PM;
        } else if (strlen(arg) >= 3 && sameWord(arg, "pos", 3)) {
            readPosition(arg);
        } else if (sameWord(arg, "PGM")) {
            // The program name may begin with anything; its quotes go.
            StartData.PgmName = argc > 0 ? strtok(*argv, "\"") : nullptr;
            if (argc > 0)
                argc--, argv++;
            gatherInputs(argc, argv);
            break;
        } else if (sameWord(arg, "ICON")) {
            StartData.IconFile = argc > 0 ? *argv : nullptr;
            if (argc == 0)
                break;
            argc--, argv++;
        } else if (sameWord(arg, "SF")) {
            StartData.Environment = readEnv(argc > 0 ? *argv : nullptr, &cbEnvironment);
            argc--, argv++;
        } else if (sameWord(arg, "DEBUG")) {
            fDebug = 1;
        } else {
            printf("Unrecognized option: %s\n", arg);
            usage();
        }
    }

    // The command processor runs the program unless /N or /PM says otherwise.
    if (StartData.PgmName != nullptr && StartData.SessionType != SSF_TYPE_PM && !flagNoCmd) {
        const char *pszSwitch = flagKeep ? "/k " : "/c ";
        size_t cchName = strlen(StartData.PgmName);
        size_t cchInputs = strlen(reinterpret_cast<char *>(StartData.PgmInputs));
        if (strlen(pszSwitch) + cchName + 1 + cchInputs > cchInputsMax)
            refuseTooLong("the command processor line is");
        strcpy(szDosPgmInputs, pszSwitch);
        strcat(szDosPgmInputs, StartData.PgmName);
        strcat(szDosPgmInputs, " ");
        strcat(szDosPgmInputs, reinterpret_cast<char *>(StartData.PgmInputs));
        StartData.PgmInputs = reinterpret_cast<PBYTE>(szDosPgmInputs);
        StartData.PgmName = nullptr;
    }

    if (flagWin) {
        if (StartData.SessionType == SSF_TYPE_DEFAULT)
            StartData.SessionType = SSF_TYPE_WINDOWABLEVIO;
        else if (StartData.SessionType == SSF_TYPE_VDM)
            StartData.SessionType = SSF_TYPE_WINDOWEDVDM;
    } else if (flagFs) {
        if (StartData.SessionType == SSF_TYPE_DEFAULT)
            StartData.SessionType = SSF_TYPE_FULLSCREEN;
    }

    if (fDebug)
        dumpStartData();

    USHORT rc = static_cast<USHORT>(DosStartSession(&StartData, &ChildSessionID, &pidChildPid));
    if (rc != 0) {
        (void)DosPutMessage(1, 31, pBootFailure);
        reportStartFailure();
        return failedStartStatus(rc);
    }
    if (StartData.Related == SSF_RELATED_CHILD) {
        ChildProcess(pidChildPid);
        return childStatus(pidChildPid);
    }
    return EXIT_STARTED;
}
