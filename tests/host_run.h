// Runs the real vorbik binary for the end-to-end tests.
#ifndef VORBIK_TESTS_HOST_RUN_H
#define VORBIK_TESTS_HOST_RUN_H

#include <string>
#include <vector>

struct BINARYRUN {
    int status;  // exit status, or 128 plus the signal
    std::string out, err;
    double seconds;  // how long it ran
};

// Runs vorbik with args. envp null: this process's environment. With
// fStdinPipe, standard input is a pipe kept open while vorbik runs.
BINARYRUN RunBinary(const std::vector<std::string> &args, const std::vector<std::string> *penv = nullptr,
                    bool fStdinPipe = false);

// This test binary, which doubles as the recording helper.
std::string SelfPath();

// A fresh temporary folder.
std::string TempDir();

#endif
