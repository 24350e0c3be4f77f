// readEnv over arbitrary file bytes, against a model of its reads: the
// block is what reads of at most 79 bytes, each ended by a line feed, make
// of the file, every CR LF or lone LF at the end of the text turned into a
// NUL, so that no line feed is left in it; the used length is at most 4096,
// or the read ends in the "too many" failure.
#include "fuzz_exit.h"
#include "startreq.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct READCALL {
    const char *pszPath;
    PBYTE pbBlock;
    ULONG cbUsed;
};

void callReadEnv(void *pv)
{
    READCALL &call = *static_cast<READCALL *>(pv);
    call.pbBlock = readEnv(const_cast<PSZ>(call.pszPath), &call.cbUsed);
}

void check(bool f)
{
    if (!f)
        std::abort();
}

// The block as the reads make it; false when it grows past the limit.
bool model(const uint8_t *pb, size_t cb, std::string *pstrBlock)
{
    std::string &strBlock = *pstrBlock;
    for (size_t pos = 0; pos < cb;) {
        size_t n = 0;
        while (pos + n < cb && n < cbSettingsRead) {
            if (pb[pos + n++] == '\n')
                break;
        }
        std::string strRead(reinterpret_cast<const char *>(pb + pos), n);
        pos += n;
        strBlock += strRead.substr(0, strRead.find('\0'));
        if (strBlock.size() >= 2 && strBlock.compare(strBlock.size() - 2, 2, "\r\n") == 0) {
            strBlock.pop_back();
            strBlock.back() = '\0';
        } else if (!strBlock.empty() && strBlock.back() == '\n') {
            strBlock.back() = '\0';
        }
        if (strBlock.size() > cbSettingsMax)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb)
{
    if (cb > 3 * cbSettingsMax)
        return -1;
    static const std::string strPath = FixtureDir() + "/input.env";
    FILE *fp = fopen(strPath.c_str(), "wb");
    if (fp == nullptr || fwrite(pb, 1, cb, fp) != cb)
        std::abort();
    fclose(fp);

    READCALL call = {strPath.c_str(), nullptr, 0};
    ENDING ending = RunCatchingExit(callReadEnv, &call);
    std::string strBlock;
    bool fFits = model(pb, cb, &strBlock);
    if (!fFits) {
        check(ending.fExited && ending.status == -1);
        return 0;
    }
    check(!ending.fExited);
    check(call.cbUsed == strBlock.size() && call.cbUsed <= cbSettingsMax);
    check(std::memcmp(call.pbBlock, strBlock.data(), strBlock.size()) == 0);
    check(std::memcmp(call.pbBlock + call.cbUsed, SETTINGS_END_MARK, SETTINGS_END_MARK_LENGTH) == 0);
    check(SettingsLength(call.pbBlock) == call.cbUsed);
    check(std::memchr(call.pbBlock, '\n', call.cbUsed) == nullptr);
    free(call.pbBlock);
    return 0;
}
