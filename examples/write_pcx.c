/* write_pcx: a minimal host that writes a PCX file through qivPcx.fll.
 *
 *     write_pcx PLATFORM_LIBRARY PLUGIN OUT.pcx rgb|palette
 *
 * It draws a 97 x 61 picture (an odd width, so the coded lines carry a pad byte), as true colour
 * (blue-green-red triples) or as 8-bit indices into a 256-entry palette, and writes it: a writing
 * instance, ListWriteFormats to see that the form is taken, SetProperty for 300 dpi, BeginWrite,
 * one WriteLines call for all rows, Close (which appends the palette). It prints the CRC-32 of
 * the picture as red, green, blue rows, which is what a reader of OUT.pcx must decode
 * (Pillow: zlib.crc32(Image.open(OUT).convert("RGB").tobytes())).
 *
 * Exit status: 0 written; 1 the plug-in or the file refused it; 2 usage or loading. */
#define _POSIX_C_SOURCE 200809L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "example_host.h"

enum { PictureWidth = 97, PictureHeight = 61, Dpi = 300, MaxWriteFormats = 8 };

/* The source image in the form the plug-in takes, and the description that goes with it. */
typedef struct Source {
    SourceDesc desc;
    uint8_t* pixels;
    uint32_t rowBytes;
} Source;

static uint8_t gradient(uint32_t at, uint32_t size) { return (uint8_t)(at * 255u / (size - 1u)); }

static int drawTrueColour(Source* s) {
    s->desc.colorType = ColorRgb;
    s->desc.bitsPerPixel = 24;
    s->rowBytes = 3 * PictureWidth;
    s->pixels = malloc((size_t)s->rowBytes * PictureHeight);
    if (s->pixels == NULL) return 0;
    for (uint32_t y = 0; y < PictureHeight; y++) {
        for (uint32_t x = 0; x < PictureWidth; x++) {
            uint8_t* bgr = s->pixels + (size_t)y * s->rowBytes + 3 * x;
            bgr[0] = (uint8_t)((x ^ y) * 4u);             /* blue */
            bgr[1] = gradient(y, PictureHeight);           /* green */
            bgr[2] = gradient(x, PictureWidth);            /* red */
        }
    }
    return 1;
}

static int drawPalette(Source* s) {
    s->desc.colorType = ColorIndexed;
    s->desc.bitsPerPixel = 8;
    s->desc.hasPalette = 1;
    s->desc.paletteCount = PaletteCapacity;  /* 2 or 16 entries would ask for other layouts */
    for (uint32_t k = 0; k < PaletteCapacity; k++) {
        PaletteEntry e = {(uint8_t)(255u - k), (uint8_t)(k * 7u), (uint8_t)k, 0};  /* blue, green, red */
        s->desc.palette[k] = e;
    }
    s->rowBytes = PictureWidth;
    s->pixels = malloc((size_t)s->rowBytes * PictureHeight);
    if (s->pixels == NULL) return 0;
    for (uint32_t y = 0; y < PictureHeight; y++)
        for (uint32_t x = 0; x < PictureWidth; x++)
            s->pixels[(size_t)y * s->rowBytes + x] = (uint8_t)(x / 4u + (y / 4u) * 25u);
    return 1;
}

/* The picture as red, green, blue rows, as any reader of the file must decode it. */
static uint32_t crcOfPicture(const Source* s) {
    uint32_t crc = 0;
    for (uint32_t y = 0; y < PictureHeight; y++) {
        const uint8_t* row = s->pixels + (size_t)y * s->rowBytes;
        for (uint32_t x = 0; x < PictureWidth; x++) {
            uint8_t rgb[3];
            if (s->desc.colorType == ColorRgb) {
                rgb[0] = row[3 * x + 2], rgb[1] = row[3 * x + 1], rgb[2] = row[3 * x];
            } else {
                PaletteEntry e = s->desc.palette[row[x]];
                rgb[0] = e.red, rgb[1] = e.green, rgb[2] = e.blue;
            }
            crc = crc32Update(crc, rgb, sizeof rgb);
        }
    }
    return crc;
}

static int offersFormat(const PlugOps* ops, const SourceDesc* desc) {
    WriteFormat formats[MaxWriteFormats];
    int32_t count = ops->listWriteFormats(MaxWriteFormats, formats);
    for (int32_t i = 0; i < count && i < MaxWriteFormats; i++)
        if (formats[i].colorType == desc->colorType && formats[i].bitDepth == desc->bitsPerPixel) return 1;
    return 0;
}

/* The instance's part: 1 when every row went to the plug-in. */
static int writeThroughPlugin(PlugStruct* pcx, const Source* s) {
    const PlugOps* ops = (const PlugOps*)pcx;
    if (!offersFormat(ops, &s->desc)) {
        fprintf(stderr, "the plug-in does not offer %u-bit colour type %u\n", (unsigned)s->desc.bitsPerPixel,
                (unsigned)s->desc.colorType);
        return 0;
    }
    const uint32_t dpi = Dpi;
    ops->setProperty(pcx, PropertyXResolution, &dpi, NULL);
    ops->setProperty(pcx, PropertyYResolution, &dpi, NULL);
    WriteLayout layout;
    memset(&layout, 0, sizeof layout);
    if (!ops->beginWrite(pcx, &s->desc, &layout)) {
        fprintf(stderr, "the plug-in refused to begin the file\n");
        return 0;
    }
    const uint8_t* first = s->pixels;
    if (ops->writeLines(pcx, PictureHeight, &first, (int32_t)s->rowBytes) != PictureHeight) {
        fprintf(stderr, "the plug-in took fewer rows than given\n");
        return 0;
    }
    return 1;
}

static int writeFile(const LoadedPlugin* loaded, const char* path, const Source* s) {
    FILE* file = fopen(path, "wb");
    if (file == NULL) {
        perror(path);
        return 0;
    }
    FileStream stream;
    initFileStream(&stream, file);
    PlugStruct* pcx = loaded->getPlugStruct(&stream.ops, PlugModeWrite, FormatIdPcx);
    int ok = pcx != NULL && writeThroughPlugin(pcx, s);
    if (pcx != NULL) ok = ((const PlugOps*)pcx)->close(pcx) && ok;  /* Close ends the file */
    ok = fclose(file) == 0 && !stream.failed && ok;
    if (!ok) fprintf(stderr, "%s: not written\n", path);
    return ok;
}

int main(int argc, char** argv) {
    if (argc != 5 || (strcmp(argv[4], "rgb") != 0 && strcmp(argv[4], "palette") != 0)) {
        fprintf(stderr, "usage: write_pcx PLATFORM_LIBRARY PLUGIN OUT.pcx rgb|palette\n");
        return 2;
    }
    Source s;
    memset(&s, 0, sizeof s);
    s.desc.width = PictureWidth;
    s.desc.height = PictureHeight;
    if (!(strcmp(argv[4], "rgb") == 0 ? drawTrueColour(&s) : drawPalette(&s))) {
        fprintf(stderr, "no memory for the picture\n");
        return 2;
    }
    LoadedPlugin loaded;
    if (!loadPlugin(argv[1], argv[2], &loaded)) {
        free(s.pixels);
        return 2;
    }
    int ok = writeFile(&loaded, argv[3], &s);
    if (ok)
        printf("%s: %u x %u, %s, %u dpi, crc32 %08x\n", argv[3], (unsigned)PictureWidth, (unsigned)PictureHeight,
               argv[4], (unsigned)Dpi, (unsigned)crcOfPicture(&s));
    unloadPlugin(&loaded);
    free(s.pixels);
    return ok ? 0 : 1;
}
