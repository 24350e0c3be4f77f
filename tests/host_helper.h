// The recording helper of the end-to-end tests: what a program started
// through vorbik received, written to a file that the test reads back.
#ifndef VORBIK_TESTS_HOST_HELPER_H
#define VORBIK_TESTS_HOST_HELPER_H

#include <map>
#include <string>
#include <vector>

constexpr const char kHelperWord[] = "record-helper";

int RunHelper(int argc, char *argv[]);

struct HELPERRECORD {
    std::vector<std::string> args;  // after the file name
    std::vector<std::string> env;
    long pid, sid, pgid;
    bool fStdinDevNull;
    bool fHasControllingTerminal;
    std::vector<int> fdsOpen;  // beyond the three standard handles
};

// Waits up to ms for the helper to write strFile, and reads it.
bool ReadHelperRecord(const std::string &strFile, HELPERRECORD *prec, int ms = 10000);

#endif
