/* read_pcx: a minimal host that reads a PCX file through qivPcx.fll.
 *
 *     read_pcx PLATFORM_LIBRARY PLUGIN FILE.pcx
 *
 * It loads the platform library and then the plug-in, opens FILE.pcx as a stdio stream, and
 * pulls its rows through the instance's operation table: OpenRead -> GetImageDesc -> ReadLines
 * ... -> Close. Each row is expanded to red, green, blue (through the palette, or grey level to
 * three equal bytes, or blue-green-red swapped) and fed to a CRC-32, which is printed last on
 * the line: the same number as the CRC-32 of the pixel bytes of a binary PPM of the picture,
 * such as `pcxtool decode FILE.pcx - --to ppm` writes.
 *
 * Exit status: 0 read completely; 1 not a PCX file, a layout the plug-in refuses, or a file that
 * ends early (the checksum is still printed; missing rows count as zeros); 2 usage or loading. */
#define _POSIX_C_SOURCE 200809L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "example_host.h"

typedef struct Picture {
    ImageInfo info;  /* colour type and depth */
    ImageDesc desc;  /* size, palette, bytes in a coded line */
} Picture;

static const char* kindOf(const Picture* p) {
    if (p->info.colorType == ColorRgb) return "rgb";
    if (p->info.colorType == ColorIndexed) return "indexed";
    return "grey";
}

/* One row as the plug-in delivers it, to red-green-blue triples. */
static void expandRow(const Picture* p, const uint8_t* row, uint8_t* rgb) {
    uint32_t width = p->desc.width;
    if (p->info.colorType == ColorRgb) {
        for (uint32_t x = 0; x < width; x++) {
            rgb[3 * x] = row[3 * x + 2];
            rgb[3 * x + 1] = row[3 * x + 1];
            rgb[3 * x + 2] = row[3 * x];
        }
    } else if (p->desc.hasPalette) {
        for (uint32_t x = 0; x < width; x++) {
            PaletteEntry e = {0, 0, 0, 0};
            if (row[x] < p->desc.paletteCount) e = p->desc.palette[row[x]];
            rgb[3 * x] = e.red;
            rgb[3 * x + 1] = e.green;
            rgb[3 * x + 2] = e.blue;
        }
    } else {
        for (uint32_t x = 0; x < width; x++) memset(rgb + 3 * x, row[x], 3);
    }
}

/* Rows are read one call each, into one buffer. A row holds width bytes (three per pixel for
 * true colour), but an 8-bit row receives the whole coded line, padding included: the buffer
 * takes the larger of the two. Returns the rows read completely. */
static uint32_t readRows(PlugStruct* pcx, const Picture* p, uint32_t* crc) {
    const PlugOps* ops = (const PlugOps*)pcx;
    size_t pixelBytes = (size_t)p->desc.width * (p->info.colorType == ColorRgb ? 3 : 1);
    size_t rowBytes = pixelBytes > p->desc.lineBytes ? pixelBytes : p->desc.lineBytes;
    uint8_t* row = calloc(rowBytes ? rowBytes : 1, 1);
    uint8_t* rgb = calloc(p->desc.width ? 3 * (size_t)p->desc.width : 1, 1);
    uint32_t complete = 0;
    if (row == NULL || rgb == NULL || rowBytes > INT32_MAX) {
        fprintf(stderr, "no memory for a row of %zu bytes\n", rowBytes);
    } else {
        for (uint32_t y = 0; y < p->desc.height; y++) {
            if (ops->readLines(pcx, 1, &row, (int32_t)rowBytes) == 1) complete++;
            expandRow(p, row, rgb);
            *crc = crc32Update(*crc, rgb, 3 * (size_t)p->desc.width);
        }
    }
    free(rgb);
    free(row);
    return complete;
}

static int readFile(const LoadedPlugin* loaded, const char* path) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        perror(path);
        return 1;
    }
    FileStream stream;
    initFileStream(&stream, file);

    int status = 1;
    PlugStruct* pcx = loaded->getPlugStruct(&stream.ops, PlugModeRead, FormatIdPcx);
    if (pcx == NULL) {
        fprintf(stderr, "%s: not a PCX file\n", path);
    } else {
        const PlugOps* ops = (const PlugOps*)pcx;
        Picture p;
        memset(&p, 0, sizeof p);
        p.info.structSize = sizeof p.info;
        if (!ops->openRead(pcx, &p.info) || !ops->getImageDesc(pcx, &p.desc)) {
            fprintf(stderr, "%s: a PCX layout the plug-in does not read\n", path);
        } else {
            uint32_t crc = 0;
            uint32_t complete = readRows(pcx, &p, &crc);
            printf("%s: %u x %u, %s, %u-bit, %u-entry palette, %u of %u rows, crc32 %08x\n", path,
                   (unsigned)p.desc.width, (unsigned)p.desc.height, kindOf(&p), (unsigned)p.info.bitDepth,
                   p.desc.hasPalette ? (unsigned)p.desc.paletteCount : 0u, (unsigned)complete,
                   (unsigned)p.desc.height, (unsigned)crc);
            if (complete == p.desc.height && !stream.failed) status = 0;
            else fprintf(stderr, "%s: the file ends after %u complete rows\n", path, (unsigned)complete);
        }
        ops->close(pcx);
    }
    fclose(file);
    return status;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: read_pcx PLATFORM_LIBRARY PLUGIN FILE.pcx\n");
        return 2;
    }
    LoadedPlugin loaded;
    if (!loadPlugin(argv[1], argv[2], &loaded)) return 2;
    int status = readFile(&loaded, argv[3]);
    unloadPlugin(&loaded);
    return status;
}
