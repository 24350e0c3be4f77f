// Icon files as _NET_WM_ICON data (width, height, then width x height ARGB
// pixels, for each image): a PNG file, or an ICO file whose images are PNG
// or 32-bit BMP. The file is outside input: every size and offset in it is
// checked against the bytes that are there.
#include "icon.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint32_t cxIconMax = 1024;  // larger images are no icons

// The most of a file that is read: an icon file of every image at the
// largest size would hold less.
constexpr size_t cbFileMax = 64u << 20;

struct PNGINPUT {
    const unsigned char *pb;
    size_t cb;
    size_t off;
};

void readPngBytes(png_structp ppng, png_bytep pbOut, png_size_t cb)
{
    PNGINPUT &in = *static_cast<PNGINPUT *>(png_get_io_ptr(ppng));
    if (cb > in.cb - in.off)
        png_error(ppng, "truncated");
    memcpy(pbOut, in.pb + in.off, cb);
    in.off += cb;
}

// Decodes a PNG image into ARGB pixels after its width and height.
bool decodePng(const unsigned char *pb, size_t cb, std::vector<uint32_t> *picon)
{
    if (cb < 8 || png_sig_cmp(pb, 0, 8) != 0)
        return false;
    png_structp ppng = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop pinfo = ppng != nullptr ? png_create_info_struct(ppng) : nullptr;
    if (pinfo == nullptr) {
        png_destroy_read_struct(&ppng, nullptr, nullptr);
        return false;
    }
    PNGINPUT in = {pb, cb, 0};
    std::vector<unsigned char> abPixels;
    std::vector<png_bytep> rows;
    // libpng reports a damaged file by a jump back here.
    if (setjmp(png_jmpbuf(ppng)) != 0) {
        png_destroy_read_struct(&ppng, &pinfo, nullptr);
        return false;
    }
    png_set_read_fn(ppng, &in, readPngBytes);
    png_read_info(ppng, pinfo);
    png_uint_32 cx = png_get_image_width(ppng, pinfo), cy = png_get_image_height(ppng, pinfo);
    if (cx == 0 || cy == 0 || cx > cxIconMax || cy > cxIconMax)
        png_error(ppng, "no icon size");
    png_set_expand(ppng);
    png_set_strip_16(ppng);
    png_set_gray_to_rgb(ppng);
    png_set_add_alpha(ppng, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(ppng);
    png_read_update_info(ppng, pinfo);
    if (png_get_rowbytes(ppng, pinfo) != cx * 4)
        png_error(ppng, "unexpected layout");
    abPixels.resize(static_cast<size_t>(cx) * cy * 4);
    for (png_uint_32 y = 0; y < cy; y++)
        rows.push_back(&abPixels[static_cast<size_t>(y) * cx * 4]);
    png_read_image(ppng, rows.data());
    png_destroy_read_struct(&ppng, &pinfo, nullptr);
    picon->push_back(cx);
    picon->push_back(cy);
    for (size_t i = 0; i < abPixels.size(); i += 4)
        picon->push_back(static_cast<uint32_t>(abPixels[i + 3]) << 24 | static_cast<uint32_t>(abPixels[i]) << 16 |
                         static_cast<uint32_t>(abPixels[i + 1]) << 8 | abPixels[i + 2]);
    return true;
}

uint32_t le32(const unsigned char *pb)
{
    return pb[0] | pb[1] << 8 | pb[2] << 16 | static_cast<uint32_t>(pb[3]) << 24;
}

uint16_t le16(const unsigned char *pb)
{
    return static_cast<uint16_t>(pb[0] | pb[1] << 8);
}

// A 32-bit BMP of an ICO: the info header, then rows from the bottom up of
// blue, green, red and alpha, then a mask that 32 bits make needless.
bool decodeBmp(const unsigned char *pb, size_t cb, std::vector<uint32_t> *picon)
{
    if (cb < 40 || le32(pb) < 40 || le32(pb) > cb)
        return false;
    uint32_t cbHeader = le32(pb);
    int32_t cx = static_cast<int32_t>(le32(pb + 4));
    int32_t cyBoth = static_cast<int32_t>(le32(pb + 8));  // the image and its mask
    uint16_t cBits = le16(pb + 14);
    uint32_t ulCompression = le32(pb + 16);
    if (cBits != 32 || (ulCompression != 0 && ulCompression != 3) || cx <= 0 || cyBoth <= 0 ||
        static_cast<uint32_t>(cx) > cxIconMax || static_cast<uint32_t>(cyBoth / 2) > cxIconMax || cyBoth / 2 == 0)
        return false;
    uint32_t cy = static_cast<uint32_t>(cyBoth / 2);
    size_t cbPixels = static_cast<size_t>(cx) * cy * 4;
    if (cbPixels > cb - cbHeader)
        return false;
    const unsigned char *pbPixels = pb + cbHeader;
    picon->push_back(static_cast<uint32_t>(cx));
    picon->push_back(cy);
    for (uint32_t y = 0; y < cy; y++) {
        const unsigned char *pbRow = pbPixels + static_cast<size_t>(cy - 1 - y) * cx * 4;
        for (int32_t x = 0; x < cx; x++)
            picon->push_back(le32(pbRow + static_cast<size_t>(x) * 4));  // B G R A is ARGB little-endian
    }
    return true;
}

bool decodeIco(const unsigned char *pb, size_t cb, std::vector<uint32_t> *picon)
{
    if (cb < 6 || le16(pb) != 0 || le16(pb + 2) != 1)
        return false;
    size_t cImages = le16(pb + 4);
    if (cImages == 0 || cb < 6 + cImages * 16)
        return false;
    for (size_t i = 0; i < cImages; i++) {
        const unsigned char *pbEntry = pb + 6 + i * 16;
        uint32_t cbImage = le32(pbEntry + 8), off = le32(pbEntry + 12);
        if (off > cb || cbImage > cb - off)
            return false;
        std::vector<uint32_t> image;
        if (!decodePng(pb + off, cbImage, &image) && !decodeBmp(pb + off, cbImage, &image))
            continue;  // an image of another kind: the others may do
        picon->insert(picon->end(), image.begin(), image.end());
    }
    return !picon->empty();
}

// Reads the whole file; false when it cannot be read, or is larger than
// any icon file.
bool readFile(const char *pszFile, std::vector<unsigned char> *pab)
{
    int fd = open(pszFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool fRead = true;
    unsigned char ab[65536];
    for (;;) {
        ssize_t cb = read(fd, ab, sizeof ab);
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb <= 0 || pab->size() + static_cast<size_t>(cb) > cbFileMax) {
            fRead = cb == 0;
            break;
        }
        pab->insert(pab->end(), ab, ab + cb);
    }
    close(fd);
    return fRead;
}

}  // namespace

bool ReadIcon(const char *pszFile, std::vector<uint32_t> *picon, std::string *pstrReason)
{
    picon->clear();
    std::vector<unsigned char> ab;
    if (pszFile == nullptr || !readFile(pszFile, &ab)) {
        *pstrReason = "cannot be read";
        return false;
    }
    if (decodePng(ab.data(), ab.size(), picon) || decodeIco(ab.data(), ab.size(), picon))
        return true;
    picon->clear();
    *pstrReason = "is neither a PNG nor an ICO file of PNG or 32-bit BMP images";
    return false;
}
