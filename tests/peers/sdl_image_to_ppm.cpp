// SDL_image as a peer decoder: `sdl_image_to_ppm IN OUT` loads IN with IMG_Load and writes the
// pixels it shows as a binary PPM (8-bit RGB), the form every other peer's program gives the
// tests. Exit 0 when written; 1 with SDL_image's message when it cannot read IN; 2 for usage.
#include <SDL_image.h>

#include <cstdio>

namespace {

bool writePpm(const SDL_Surface* rgb, const char* path) {
    std::FILE* out = std::fopen(path, "wb");
    if (!out) return false;
    bool ok = std::fprintf(out, "P6\n%d %d\n255\n", rgb->w, rgb->h) > 0;
    const auto* row = static_cast<const unsigned char*>(rgb->pixels);
    const size_t rowBytes = static_cast<size_t>(rgb->w) * 3;
    for (int y = 0; ok && y < rgb->h; y++, row += rgb->pitch) ok = std::fwrite(row, 1, rowBytes, out) == rowBytes;
    return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN OUT\n", argv[0]);
        return 2;
    }
    SDL_Surface* loaded = IMG_Load(argv[1]);
    if (!loaded) {
        std::fprintf(stderr, "%s: %s\n", argv[1], IMG_GetError());
        return 1;
    }
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB24, 0);
    SDL_FreeSurface(loaded);
    if (!rgb) {
        std::fprintf(stderr, "%s: %s\n", argv[1], SDL_GetError());
        return 1;
    }
    SDL_LockSurface(rgb);
    const bool written = writePpm(rgb, argv[2]);
    SDL_UnlockSurface(rgb);
    SDL_FreeSurface(rgb);
    if (!written) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
