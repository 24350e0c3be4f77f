// The runtime's argument splitting rules.
#include "argsplit.h"

// Walks the line once, building the current argument byte by byte and pushing it at an unquoted
// blank or tab or at the end of the line. A null line gives an empty vector.
std::vector<std::string> SplitArguments(const char *pszLine)
{
    std::vector<std::string> args;
    std::string arg;
    bool fInArgument = false;
    bool fQuoted = false;

    for (const char *pch = pszLine; pch != nullptr && *pch != '\0';) {
        if (!fQuoted && (*pch == ' ' || *pch == '\t')) {
            if (fInArgument)
                args.push_back(arg);
            arg.clear();
            fInArgument = false;
            pch++;
            continue;
        }
        // Set before the byte is looked at, so that a bare pair of double quotes still gives an
        // entry, an empty one.
        fInArgument = true;
        if (*pch == '\\') {
            size_t cBackslashes = 0;
            while (pch[cBackslashes] == '\\')
                cBackslashes++;
            if (pch[cBackslashes] != '"') {
                arg.append(cBackslashes, '\\');
                pch += cBackslashes;
                continue;
            }
            // Three backslashes before a double quote give one backslash and a literal double
            // quote.
            arg.append(cBackslashes / 2, '\\');
            pch += cBackslashes;
            if (cBackslashes % 2 == 1) {
                arg += '"';
                pch++;
            }
            continue;  // for an even run the double quote switches the group next
        }
        if (*pch == '"')
            fQuoted = !fQuoted;
        else
            arg += *pch;
        pch++;
    }
    if (fInArgument)
        args.push_back(arg);
    return args;
}
