// The plan of a DOS session in the host's DOS emulator.
#ifndef VORBIK_PLATFORM_HOST_DOSPLAN_H
#define VORBIK_PLATFORM_HOST_DOSPLAN_H

#include "place.h"

// Plans the start of a DOS session (types 4 and 7) in the DOS emulator.
bool MakeDosPlan(const STARTDATA &sd, const OFFERS &offers, STARTPLAN *pplan, FAILURE *pfailure);

#endif
