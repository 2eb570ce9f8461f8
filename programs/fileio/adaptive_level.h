// adaptive_level.h - the --adapt state of one file and the level decision taken between jobs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fileio.h"
#include "vorn.h"

enum FIO_SpeedChange : int { speedNoChange = 0, speedSlower = 1, speedFaster = 2 };

// The four byte counters of a frame progression, kept as the reference of the next check.
struct FIO_ProgressSnapshot {
    uint64_t ingested = 0;
    uint64_t consumed = 0;
    uint64_t produced = 0;
    uint64_t flushed = 0;
};

// Kept by the compression loop for one source file; everything starts at 0 except the level.
struct FIO_AdaptState {
    unsigned inputPresented = 0;  // compression calls since the last input-speed evaluation
    unsigned inputBlocked = 0;    // of those, the calls that consumed no input byte
    bool flushWaiting = false;    // a call was made while nothing was ready to flush
    unsigned lastJobID = 0;       // job number at the last correction check
    FIO_ProgressSnapshot outputSnapshot;  // taken at each output-speed check
    FIO_ProgressSnapshot inputSnapshot;   // taken at each input-speed evaluation
    FIO_SpeedChange speedChange = speedNoChange;
    int level = 0;                // current level, carried over between the calls of one file
};

// A fresh state for a file that starts compressing at level.
FIO_AdaptState FIO_adaptStart(int level);

// Bookkeeping around one VORN_compressStream2 call: toFlushNowBefore is the amount the
// compressor had ready to flush just before the call, inputMoved whether the call consumed
// any input.
void FIO_adaptNoteCall(FIO_AdaptState* state, size_t toFlushNowBefore, bool inputMoved);

// Looks at the progression just obtained for the progress line and, once the current job
// number passed the last check, moves the level by one step within
// [prefs->adaptMinLevel, min(22, prefs->adaptMaxLevel)], never to 0, and sets it on cctx.
// Returns 0, or the library's error result when setting the level failed.
size_t FIO_adaptLevel(FIO_AdaptState* state, const VORN_FrameProgression* progression,
                      const FIO_Preferences* prefs, VORN_CCtx* cctx);
