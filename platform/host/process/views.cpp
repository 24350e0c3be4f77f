// The one 16-bit view of host process ids that every service of this run
// hands out (the rules of a view are PIDVIEWS's, in procstatus.h).
#include "../services/host.h"

PIDVIEWS &HostViews()
{
    static PIDVIEWS views;
    return views;
}
