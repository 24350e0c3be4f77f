// What a helper program that a plan asks (a chooser of terminals) writes
// on its standard output.
#ifndef VORBIK_PLATFORM_HOST_OUTPUT_H
#define VORBIK_PLATFORM_HOST_OUTPUT_H

#include <string>
#include <vector>

// Runs args[0] (a path) with args, standard input and errors on /dev/null,
// and gives the lines of its output once it has ended well; none when it
// failed or did not end within msMax (it is then ended).
std::vector<std::string> OutputLinesOf(const std::vector<std::string> &args, int msMax);

#endif
