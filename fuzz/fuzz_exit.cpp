// The program's exit as a fuzz target sees it (linked with --wrap=exit).
#include "fuzz_exit.h"

#include "runtime.h"
#include "startreq.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" {
[[noreturn]] void __real_exit(int status);
[[noreturn]] void __wrap_exit(int status);
}

namespace {

std::jmp_buf *pjbEnd = nullptr;
int statusEnd = 0;

}  // namespace

// The program has no destructors to run on the way out, so a jump back to
// the target leaves nothing undone that exit would have done but the flush.
void __wrap_exit(int status)
{
    if (pjbEnd == nullptr)
        __real_exit(status);
    fflush(stdout);
    fflush(stderr);
    statusEnd = status;
    std::longjmp(*pjbEnd, 1);
}

ENDING RunCatchingExit(void (*fn)(void *), void *pv)
{
    std::jmp_buf jb;
    pjbEnd = &jb;
    if (setjmp(jb) != 0) {
        pjbEnd = nullptr;
        return ENDING{true, statusEnd};
    }
    fn(pv);
    pjbEnd = nullptr;
    return ENDING{false, 0};
}

namespace {

std::string strFixtureDir;

// The fixture goes with the run: its files, then its folder.
void removeFixture()
{
    for (const char *pszName : {"a.env", "b.env", "input.env"})
        (void)unlink((strFixtureDir + "/" + pszName).c_str());
    (void)rmdir(strFixtureDir.c_str());
}

}  // namespace

const std::string &FixtureDir()
{
    static std::string strDir = [] {
        const char *pszTmp = getenv("TMPDIR");
        std::string strTemplate = std::string(pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp") +
                                  "/vorbik-fuzz-XXXXXX";
        std::vector<char> achDir(strTemplate.begin(), strTemplate.end());
        achDir.push_back('\0');
        char *szDir = achDir.data();
        if (mkdtemp(szDir) == nullptr)
            std::abort();
        strFixtureDir = szDir;
        atexit(removeFixture);
        // Two small settings files the walk may name.
        std::string strDirName(szDir);
        if (FILE *fp = fopen((strDirName + "/a.env").c_str(), "wb")) {
            fputs("A=1\r\nB=2\r\n", fp);
            fclose(fp);
        }
        if (FILE *fp = fopen((strDirName + "/b.env").c_str(), "wb")) {
            fputs("PATH=/bin\nX\r\n\r\nlast", fp);
            fclose(fp);
        }
        return strDirName;
    }();
    return strDir;
}

void ResetProgramStorage()
{
    std::memset(&StartData, 0, sizeof StartData);
    std::memset(szPgmInputs, 0, sizeof szPgmInputs);
    std::memset(szDosPgmInputs, 0, sizeof szDosPgmInputs);
    fDebug = 0;
    ChildSessionID = 0;
    pidChildPid = 0;
    cbEnvironment = 0;
}
