// Runs the whole program over the scripted platform in a child process,
// with its standard output on a pipe, a file or a terminal, and gives back
// what reached each handle and the exit status.
#ifndef VORBIK_TESTS_HARNESS_H
#define VORBIK_TESTS_HARNESS_H

#include <string>
#include <vector>

int vorbikMain(int argc, char *argv[]);

enum class Sink { Pipe, File, Terminal };

struct RUN {
    int status;       // the exit status as the host sees it, 0 to 255
    std::string out;  // the bytes that reached handle 1
    std::string err;  // the bytes that reached handle 2
};

// Runs vorbik with args (its own name is added) under the current script.
// With fErrToOut, handle 2 is the same as handle 1 and err stays empty.
RUN RunVorbik(const std::vector<std::string> &args, Sink sinkOut = Sink::Pipe, bool fErrToOut = false);

// A file of the given bytes in a fresh temporary folder, which goes when
// this process ends; gives its path.
std::string WriteTempFile(const std::string &strName, const std::string &strBytes);

#endif
