// File names in messages and in `info` lines, quoted as coreutils' diagnostics and `ls` quote them
// when they hold what a terminal would act on: a name with a control character (C0, DEL, C1) or
// bytes that are not well-formed UTF-8 is written in the shell's own quoting, which pastes back
// into a shell as the same name:
//
//     a<newline>b.pcx        ->  'a'$'\n''b.pcx'
//     <ESC>[31mred.pcx       ->  $'\033''[31mred.pcx'
//     it's<tab>.pcx          ->  'it'\''s'$'\t''.pcx'
//
// Every other name is written as it is, spaces and quotes included, so plain names read as before.
#pragma once

#include <string>

namespace pcxtool {

std::string quotedName(const std::string& name);

}  // namespace pcxtool
