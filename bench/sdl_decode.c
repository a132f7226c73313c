/* sdl_decode: times SDL_image's PCX decoder in process on one file held in memory, so bench/peers
 * can set a library peer beside our own in-process figures.
 *
 *   sdl_decode FILE [RUNS]
 *
 * Prints one JSON object: the surface it produced and the seconds of every timed run (the first,
 * untimed decode warms caches and checks that the file decodes at all). */
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_seconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static unsigned char* read_whole_file(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    long length = ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char* bytes = length > 0 ? malloc((size_t)length) : NULL;
    if (bytes && fread(bytes, 1, (size_t)length, f) != (size_t)length) {
        free(bytes);
        bytes = NULL;
    }
    fclose(f);
    *size = (size_t)length;
    return bytes;
}

static SDL_Surface* decode(const unsigned char* bytes, size_t size) {
    SDL_RWops* rw = SDL_RWFromConstMem(bytes, (int)size);
    if (!rw) return NULL;
    SDL_Surface* surface = IMG_LoadPCX_RW(rw);
    SDL_RWclose(rw);
    return surface;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: sdl_decode FILE [RUNS]\n");
        return 2;
    }
    int runs = argc > 2 ? atoi(argv[2]) : 7;
    if (runs < 1) runs = 1;
    size_t size = 0;
    unsigned char* bytes = read_whole_file(argv[1], &size);
    if (!bytes) {
        fprintf(stderr, "sdl_decode: cannot read %s\n", argv[1]);
        return 1;
    }
    SDL_Surface* first = decode(bytes, size);
    if (!first) {
        fprintf(stderr, "sdl_decode: %s: %s\n", argv[1], IMG_GetError());
        return 1;
    }
    printf("{\"op\":\"decode\",\"file\":\"%s\",\"width\":%d,\"height\":%d,\"bitsPerPixel\":%d,\"seconds\":[",
           argv[1], first->w, first->h, first->format->BitsPerPixel);
    SDL_FreeSurface(first);
    for (int r = 0; r < runs; r++) {
        double start = now_seconds();
        SDL_Surface* surface = decode(bytes, size);
        double seconds = now_seconds() - start;
        SDL_FreeSurface(surface);
        printf("%s%.9f", r ? "," : "", seconds);
    }
    printf("]}\n");
    free(bytes);
    return 0;
}
