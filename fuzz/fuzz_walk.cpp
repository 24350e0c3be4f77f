// The walk over an argument vector, on the scripted platform: the input is
// the arguments, separated by NUL bytes. Whatever they are, every option is
// understood or reported, nothing is read outside a buffer, and every start
// request has the platform's length and the untouched fields as reset.
#include "fuzz_exit.h"
#include "scripted.h"
#include "startreq.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

enum class OUTCOME { Start, Usage, SettingsFail };

bool sameWord(const std::string &strWord, const char *pszKeyword)
{
    if (strWord.size() != std::strlen(pszKeyword))
        return false;
    for (size_t i = 0; i < strWord.size(); i++) {
        char ch = strWord[i];
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
        if (ch != pszKeyword[i])
            return false;
    }
    return true;
}

// What the walk must come to, told apart from how the program does it.
// Settings file names are confined to the fixture folder on the way: the
// walk reads only the target's own files.
OUTCOME predict(std::vector<std::string> &args)
{
    static const char *const apszWords[] = {"DOS", "WIN", "WAIT", "FS", "FG", "BG", "MAX", "MIN", "INV", "PM", "DEBUG"};
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &strArg = args[i];
        if (!strArg.empty() && strArg[0] == '"')
            continue;
        if (strArg.empty() || (strArg[0] != '-' && strArg[0] != '/'))
            return OUTCOME::Start;
        std::string strOption = strArg.substr(1);
        if (strOption.size() == 1) {
            if (std::strchr("nNkKcCfFbBiI", strOption[0]) != nullptr && strOption[0] != '\0')
                continue;
            return OUTCOME::Usage;
        }
        bool fWord = false;
        for (const char *pszWord : apszWords)
            fWord = fWord || sameWord(strOption, pszWord);
        if (fWord)
            continue;
        if (strOption.size() >= 3 && sameWord(strOption.substr(0, 3), "POS"))
            continue;
        if (sameWord(strOption, "PGM"))
            return OUTCOME::Start;
        if (sameWord(strOption, "ICON")) {
            if (++i == args.size())
                return OUTCOME::Start;
            continue;
        }
        if (sameWord(strOption, "SF")) {
            if (++i == args.size())
                return OUTCOME::SettingsFail;
            std::string &strName = args[i];
            for (char &ch : strName)
                if (ch == '/')
                    ch = '_';
            if (!strName.empty())
                strName = FixtureDir() + "/" + strName;
            FILE *fp = strName.empty() ? nullptr : fopen(strName.c_str(), "rb");
            if (fp == nullptr)
                return OUTCOME::SettingsFail;
            // One that opens and cannot be read to its end (the folder) fails too.
            while (fgetc(fp) != EOF)
                ;
            bool fReadError = ferror(fp) != 0;
            fclose(fp);
            if (fReadError)
                return OUTCOME::SettingsFail;
            continue;
        }
        return OUTCOME::Usage;
    }
    return OUTCOME::Start;
}

struct MAINCALL {
    int argc;
    char **argv;
    int result;
};

void callMain(void *pv)
{
    MAINCALL &call = *static_cast<MAINCALL *>(pv);
    call.result = vorbikMain(call.argc, call.argv);
}

void check(bool f)
{
    if (!f)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb)
{
    std::vector<std::string> args(1);
    for (size_t i = 0; i < cb; i++) {
        if (pb[i] == '\0')
            args.emplace_back();
        else
            args.back() += static_cast<char>(pb[i]);
    }
    if (args.size() > 64)
        return -1;
    OUTCOME outcome = predict(args);
    size_t cchAll = 0;
    for (const std::string &strArg : args)
        cchAll += strArg.size() + 1;

    scripted::Reset();
    ResetProgramStorage();
    std::vector<std::string> argStrings = {"vorbik"};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &str : argStrings)
        argv.push_back(&str[0]);
    argv.push_back(nullptr);
    MAINCALL call = {static_cast<int>(argStrings.size()), argv.data(), 0};
    ENDING ending = RunCatchingExit(callMain, &call);
    int status = ending.fExited ? ending.status : call.result;

    const scripted::STARTRECORD &r = scripted::Script().start;
    switch (outcome) {
    case OUTCOME::Usage:
        check(ending.fExited && status == 1 && !r.fCalled);
        break;
    case OUTCOME::SettingsFail:
        check(ending.fExited && status == -1 && !r.fCalled);
        break;
    case OUTCOME::Start:
        if (!r.fCalled) {
            // Only a command line too long for its buffer starts nothing.
            check(ending.fExited && status == 1 && cchAll + 4 > cchInputsMax);
            break;
        }
        check(scripted::Script().acCalls[scripted::SVC_STARTSESSION] == 1);
        check(r.sd.Length == 60 && r.sd.TraceOpt == 0 && r.sd.TermQ == nullptr && r.sd.PgmHandle == 0 &&
              r.sd.Reserved == 0 && r.sd.ObjectBuffer == nullptr && r.sd.ObjectBuffLen == 0);
        check((r.sd.PgmControl & ~(SSF_CONTROL_SETPOS | 7)) == 0);
        check(r.sd.SessionType <= 4 || r.sd.SessionType == 7);
        check(r.sd.PgmInputs == nullptr || r.sd.PgmInputs == reinterpret_cast<PBYTE>(szPgmInputs) ||
              r.sd.PgmInputs == reinterpret_cast<PBYTE>(szDosPgmInputs));
        check(r.inputs.fNull || std::strlen(r.inputs.ach) <= cchInputsMax);
        check(r.fEnvironmentNull || r.cbEnvironment <= cbSettingsMax);
        check(!ending.fExited && status == 0);
        break;
    }
    return 0;
}
