// The runtime's argument splitting: how a command line becomes the entries
// of an argument vector.
#ifndef VORBIK_PLATFORM_ARGSPLIT_H
#define VORBIK_PLATFORM_ARGSPLIT_H

#include <string>
#include <vector>

// Splits pszLine into arguments: blanks and tabs outside double quotes
// separate them; a double quote switches a quoted group and is dropped;
// n backslashes before a double quote give n/2 backslashes, and for odd n a
// literal double quote; other backslashes stay as they are.
std::vector<std::string> SplitArguments(const char *pszLine);

#endif
