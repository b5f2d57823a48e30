// Help and version need no display, so they are answered before the window
// system starts.
#include "commandline.h"

#include <cstdio>
#include <cstring>

// Turns the argument list into one of two outcomes: an exit status for the caller to end with, or
// CMDLINE_RUN plus the song file to open. Arguments are taken strictly left to right, and the
// first one that settles the matter ends the scan, so later ones are not looked at. The help text
// is plain data that the scan prints as it stands.
static const char szHelp[] =
    "Usage: quorvel [FILE]\n"
    "\n"
    "Quorvel PM Synth: the computer keyboard as a three-octave MIDI keyboard,\n"
    "and a sixteen-track recorder. FILE, a song file (*.qmf), is opened at\n"
    "start as File > Open would.\n"
    "\n"
    "Options:\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "The MIDI service reads its settings from the environment, or from the\n"
    "settings file where the environment does not set them:\n"
    "  MIDI_OUTPUT     synth (default: the built-in synthesizer), alsa:NAME or\n"
    "                  jack:NAME (the first ALSA sequencer or JACK MIDI port\n"
    "                  whose name contains NAME), dump:FILE (a text line per\n"
    "                  message), or none\n"
    "  MIDI_INPUT      unset: a MIDI input port (JACK and ALSA), nothing\n"
    "                  connected; jack:NAME or alsa:NAME connects every source\n"
    "                  whose name contains NAME, all every MIDI instrument\n"
    "                  plugged in, none makes no input port\n"
    "  MIDI_SOUNDFONT  the built-in synthesizer's SoundFont\n"
    "                  (default /usr/share/sounds/sf2/default-GM.sf2)\n"
    "  MIDI_AUDIO      its audio driver (alsa, pulseaudio, jack, sdl2, oss), or\n"
    "                  file:PATH to render into a WAV file\n"
    "  MIDI_AUDIO_PERIOD_SIZE, MIDI_AUDIO_PERIODS\n"
    "                  frames per audio period (64 to 8192, default 64) and\n"
    "                  periods (2 to 64, default 2)\n"
    "  MIDI_GAIN       the built-in synthesizer's gain, 0 to 10 (default 1.5;\n"
    "                  each doubling is 6 dB louder); a limiter keeps loud\n"
    "                  chords below full scale\n"
    "\n"
    "The settings file is ~/.config/quorvel/quorvel.conf ($XDG_CONFIG_HOME/\n"
    "quorvel/quorvel.conf), then quorvel/quorvel.conf in the folders of\n"
    "$XDG_CONFIG_DIRS (/etc/xdg) for what it does not set: NAME=VALUE lines,\n"
    "# comments and blank lines. For example:\n"
    "  # A USB keyboard into a JACK synthesizer\n"
    "  MIDI_OUTPUT=jack:qsynth\n"
    "  MIDI_INPUT=alsa:USB MIDI\n"
    "\n"
    "quorvel-smf exchanges songs with other programs as Standard MIDI Files.\n";

// The name stored is the argv pointer itself, not a copy, so it lasts as long as argv does. Use it
// only after CMDLINE_RUN: for "a.qmf --help" the result is 0, yet *ppszFile already points to
// "a.qmf".
int ParseCommandLine(int argc, char** argv, PCSZ* ppszFile)
{
    *ppszFile = NULL;
    BOOL fOptions = TRUE;
    for (int i = 1; i < argc; i++) {
        PCSZ pszArg = argv[i];
        // Only the first "--" is dropped; a second one is taken as a file name. After it, "--
        // --help" opens a file called "--help".
        if (fOptions && strcmp(pszArg, "--") == 0) {
            fOptions = FALSE;
        } else if (fOptions && strcmp(pszArg, "--help") == 0) {
            fputs(szHelp, stdout);
            return 0;
        } else if (fOptions && strcmp(pszArg, "--version") == 0) {
            printf("quorvel (Quorvel PM Synth) %s\n", QUORVEL_VERSION);
            // The exact option names must be tested before the general dash test below, which
            // would refuse them as unknown.
            return 0;
        } else if (fOptions && pszArg[0] == '-' && pszArg[1] != '\0') {
            fprintf(stderr, "quorvel: unknown option '%s' (quorvel --help lists the options)\n", pszArg);
            return 2;
        } else if (*ppszFile) {
            // The pointer is tested, not the text, so an empty argument also counts as the one
            // file. With "a.qmf b.qmf --help" this error comes first and no help is shown.
            fprintf(stderr, "quorvel: one song file at a time: '%s' and '%s' given\n", *ppszFile, pszArg);
            return 2;
        } else {
            *ppszFile = pszArg;
        }
    }
    return CMDLINE_RUN;
}
