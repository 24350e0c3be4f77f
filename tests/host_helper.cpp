// The recording helper and its reader.
#include "host_helper.h"

#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

// Turns what a started process received into a text record of key=value lines, and turns such a
// record back into a struct. RunHelper gathers arguments, environment, ids and open descriptors,
// writes them beside the target and renames the result into place; ReadHelperRecord waits for that
// name to appear, then parses it. The two sides share the key names and the escaping, so a change
// to either must be made in both.
extern char **environ;

namespace {

// One value a line, with backslash, newline and NUL escaped.
std::string escape(const std::string &str)
{
    std::string strOut;
    for (char ch : str) {
        if (ch == '\\')
            strOut += "\\\\";
        else if (ch == '\n')
            strOut += "\\n";
        else
            strOut += ch;
    }
    return strOut;
}

// Takes escapes in pairs from the left, so an escaped backslash followed by a plain n stays those
// two characters and does not become a newline. A lone backslash at the end is kept.
std::string unescape(const std::string &str)
{
    std::string strOut;
    for (size_t i = 0; i < str.size(); i++) {
        if (str[i] == '\\' && i + 1 < str.size()) {
            strOut += str[i + 1] == 'n' ? '\n' : str[i + 1];
            i++;
        } else {
            strOut += str[i];
        }
    }
    return strOut;
}

// Compares device and inode, so the path by which the descriptor was opened does not matter; a
// closed descriptor gives false.
bool sameFile(int fd, const char *pszPath)
{
    struct stat st1, st2;
    return fstat(fd, &st1) == 0 && stat(pszPath, &st2) == 0 && st1.st_dev == st2.st_dev && st1.st_ino == st2.st_ino;
}

}  // namespace

int RunHelper(int argc, char *argv[])
{
    if (argc < 3)
        return 2;
    std::vector<int> fds;
    if (DIR *pdir = opendir("/proc/self/fd")) {
        // The listing itself holds a descriptor open, which must not count as an inherited one.
        int fdDir = dirfd(pdir);
        while (dirent *pent = readdir(pdir)) {
            int fd = atoi(pent->d_name);
            if (pent->d_name[0] >= '0' && pent->d_name[0] <= '9' && fd > 2 && fd != fdDir)
                fds.push_back(fd);
        }
        closedir(pdir);
    }
    // Opens only if the process has a controlling terminal. It comes after the listing, or its
    // descriptor would be recorded too.
    int fdTty = open("/dev/tty", O_RDONLY | O_NOCTTY);
    std::ostringstream os;
    for (int i = 3; i < argc; i++)
        os << "arg=" << escape(argv[i]) << "\n";
    for (char **ppsz = environ; *ppsz != nullptr; ppsz++)
        os << "env=" << escape(*ppsz) << "\n";
    os << "pid=" << getpid() << "\nsid=" << getsid(0) << "\npgid=" << getpgid(0) << "\n";
    os << "stdin-null=" << sameFile(0, "/dev/null") << "\ntty=" << (fdTty >= 0) << "\n";
    for (int fd : fds)
        os << "fd=" << fd << "\n";
    std::string strTemp = std::string(argv[2]) + ".part";
    {
        // The inner block closes the stream, and so flushes it, before the rename.
        std::ofstream out(strTemp, std::ios::binary);
        out << os.str();
    }
    rename(strTemp.c_str(), argv[2]);
    // Asked to linger, it outlives vorbik and then says it is still there.
    if (const char *pszLinger = getenv("VORBIK_HELPER_LINGER_MS")) {
        usleep(static_cast<useconds_t>(atoi(pszLinger)) * 1000);
        std::ofstream(std::string(argv[2]) + ".done") << "done\n";
    }
    return 0;
}

bool ReadHelperRecord(const std::string &strFile, HELPERRECORD *prec, int ms)
{
    (void)WaitUntil([&] { return access(strFile.c_str(), F_OK) == 0; }, ms);  // the helper renames it into place whole
    std::ifstream in(strFile, std::ios::binary);
    if (!in)
        return false;
    *prec = HELPERRECORD{};
    std::string strLine;
    while (std::getline(in, strLine)) {
        // Splits at the first equals sign only: env=A=b gives the key env and the value A=b.
        size_t i = strLine.find('=');
        std::string strKey = strLine.substr(0, i);
        std::string strValue = unescape(strLine.substr(i + 1));
        if (strKey == "arg")
            prec->args.push_back(strValue);
        else if (strKey == "env")
            prec->env.push_back(strValue);
        else if (strKey == "pid")
            prec->pid = atol(strValue.c_str());
        else if (strKey == "sid")
            prec->sid = atol(strValue.c_str());
        else if (strKey == "pgid")
            prec->pgid = atol(strValue.c_str());
        else if (strKey == "stdin-null")
            prec->fStdinDevNull = strValue == "1";
        else if (strKey == "tty")
            prec->fHasControllingTerminal = strValue == "1";
        else if (strKey == "fd")
            prec->fdsOpen.push_back(atoi(strValue.c_str()));
    }
    return true;
}
