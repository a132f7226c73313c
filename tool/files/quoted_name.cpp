#include "tool/files/quoted_name.h"

#include <cstdio>

#include "tool/files/utf8.h"

namespace pcxtool {
namespace {

// The bytes at name[i] when they must not reach a terminal raw: 0 when the character there is
// printable, else how many bytes to escape (one for a stray byte, two for a C1 control).
size_t unprintableAt(const std::string& name, size_t i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return 1;
    const size_t n = utf8SequenceAt(name, i);
    if (n == 0) return 1;
    const bool c1Control = n == 2 && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0;
    return c1Control ? 2 : 0;
}

// A byte inside $'...': the C escape where there is one, else three octal digits.
void appendEscaped(std::string& out, unsigned char c) {
    switch (c) {
        case '\a': out += "\\a"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\v': out += "\\v"; return;
        default: {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
}

}  // namespace

std::string quotedName(const std::string& name) {
    bool plain = true;
    for (size_t i = 0; i < name.size() && plain; i += utf8SequenceAt(name, i)) plain = unprintableAt(name, i) == 0;
    if (plain) return name;

    // Runs of printable characters go in '...', a quote as \', runs to escape in $'...'.
    std::string out;
    enum class Open { None, Literal, Escaped } open = Open::None;
    const auto enter = [&](Open want) {
        if (open == want) return;
        if (open != Open::None) out += '\'';
        if (want == Open::Literal) out += '\'';
        if (want == Open::Escaped) out += "$'";
        open = want;
    };
    for (size_t i = 0; i < name.size();) {
        if (const size_t n = unprintableAt(name, i)) {
            enter(Open::Escaped);
            for (size_t k = 0; k < n; k++) appendEscaped(out, static_cast<unsigned char>(name[i + k]));
            i += n;
        } else if (name[i] == '\'') {
            enter(Open::None);
            out += "\\'";
            i++;
        } else {
            enter(Open::Literal);
            const size_t n = utf8SequenceAt(name, i);
            out.append(name, i, n);
            i += n;
        }
    }
    enter(Open::None);
    return out;
}

}  // namespace pcxtool
