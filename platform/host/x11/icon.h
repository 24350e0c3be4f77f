// Icon files as _NET_WM_ICON data.
#ifndef VORBIK_PLATFORM_X11_ICON_H
#define VORBIK_PLATFORM_X11_ICON_H

#include <cstdint>
#include <string>
#include <vector>

// Reads an icon file (PNG, or ICO with PNG or 32-bit BMP images) as
// _NET_WM_ICON data; false with the reason when it cannot.
bool ReadIcon(const char *pszFile, std::vector<uint32_t> *picon, std::string *pstrReason);

#endif
