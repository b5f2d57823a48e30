// Song texts between the song's code page (850) and the texts of MIDI
// files, through the C library's converters.
#pragma once

#include <os2def.h>

#include <cstddef>
#include <string>

// A song text as UTF-8. Every byte of code page 850 has a character, so
// nothing is lost.
std::string SongTextToUtf8(PCSZ psz);

// A MIDI file's text in code page 850. The text is read as UTF-8, or as
// Latin-1 where its bytes are no valid UTF-8 (as in files of older
// programs); characters that code page 850 lacks become '?', and zero bytes
// are dropped.
std::string FileTextToSongText(const BYTE* pb, size_t cb);
