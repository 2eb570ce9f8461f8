/* vorn.h - public interface of the vorn compression library.
 *
 * The library reads and writes the Vornpack frame format. Everything here is
 * callable from C. Routines that return a size return a size_t; the 119
 * largest values of size_t are error results (test with VORN_isErrorResult,
 * describe with VORN_errorMessage). No routine prints, throws or aborts.
 *
 * Sections, from stable to advanced:
 *   1. results and error codes
 *   2. frame queries
 *   3. streaming buffers
 *   4. decompression (VORN_DStream / VORN_DCtx, VORN_DDict)
 *   5. compression (VORN_CCtx, parameters, VORN_compressStream2)
 *   6. compression dictionaries (VORN_CDict)
 */
#ifndef VORN_H
#define VORN_H

#include <stddef.h>
#include <stdint.h>

#include "vorn_errors.h"

#ifdef __cplusplus
#define VORN_NOEXCEPT noexcept
extern "C" {
#else
#define VORN_NOEXCEPT
#endif

#define VORN_API __attribute__((visibility("default")))

#define VORN_VERSION_MAJOR 1
#define VORN_VERSION_MINOR 4
#define VORN_VERSION_RELEASE 4
#define VORN_VERSION_STRING "v1.4.4"

/* ---------------------------------------------------------------- 1. results */

/* Non-zero when r is an error result (one of the 119 largest size_t values). */
VORN_API unsigned VORN_isErrorResult(size_t r) VORN_NOEXCEPT;

/* The static message of an error result; "No error detected" for any result
 * that is not an error, "Unspecified error code" for codes without a name. */
VORN_API const char* VORN_errorMessage(size_t r) VORN_NOEXCEPT;

/* The error code of r (0 when r is not an error). */
VORN_API VORN_ErrorKind VORN_errorCode(size_t r) VORN_NOEXCEPT;

/* ----------------------------------------------------------- 2. frame queries */

#define VORN_MAGIC_NUMBER 0xFD2FB528U
#define VORN_SKIPPABLE_MAGIC_BASE 0x184D2A50U
#define VORN_SKIPPABLE_MAGIC_MASK 0xFFFFFFF0U
#define VORN_FRAME_HEADER_MAX 18
#define VORN_BLOCK_SIZE_MAX 131072
#define VORN_WINDOWLOG_ABSOLUTE_MAX 30

/* A content size the header does not record. */
#define contentSizeUnknown (0ULL - 1)
/* A content size that cannot be determined because the input is malformed. */
#define contentSizeError (0ULL - 2)

typedef enum { frameRegular = 0, frameSkippable = 1 } VORN_FrameKind;

typedef struct {
    uint64_t contentSize;  /* content size, contentSizeUnknown, or N for a skippable frame */
    uint64_t windowSize;   /* 0 for a skippable frame */
    uint32_t maxBlockSize; /* min(windowSize, 131072) */
    VORN_FrameKind kind;
    uint32_t headerLength; /* magic included; 0 for a skippable frame */
    uint32_t dictionaryId;
    uint32_t hasChecksum;
} VORN_FrameInfo;

/* Reads the header of the frame at src. Returns 0 when info is filled, a
 * positive n when at least n bytes are needed first, or an error result. */
VORN_API size_t VORN_readFrameHeader(VORN_FrameInfo* info, const void* src, size_t srcSize) VORN_NOEXCEPT;

typedef struct {
    size_t compressedSize;    /* bytes of the frame, or an error result */
    uint64_t contentBound;    /* upper bound of its content, or contentSizeError */
} VORN_FrameMeasure;

/* Walks the frame at src without decoding it. */
VORN_API VORN_FrameMeasure VORN_measureFrame(const void* src, size_t srcSize) VORN_NOEXCEPT;

/* Sum of the content sizes of every frame of the buffer, contentSizeUnknown
 * when a frame does not record its size, or contentSizeError. */
VORN_API uint64_t VORN_totalContentSize(const void* src, size_t srcSize) VORN_NOEXCEPT;

/* ------------------------------------------------------- 3. streaming buffers */

typedef struct {
    const void* src;
    size_t size;
    size_t pos; /* advanced by the call */
} VORN_InputRange;

typedef struct {
    void* dst;
    size_t size;
    size_t pos; /* advanced by the call */
} VORN_OutputRange;

/* ----------------------------------------------------------- 4. decompression */

typedef struct VORN_DCtx_s VORN_DCtx;
typedef VORN_DCtx VORN_DStream;
typedef struct VORN_DDict_s VORN_DDict;

/* A new decompression context (default window limit 134217729 bytes), or
 * NULL when memory runs out. */
VORN_API VORN_DStream* VORN_newDStream(void) VORN_NOEXCEPT;
/* Frees the context and everything it owns. Returns 0. */
VORN_API size_t VORN_freeDStream(VORN_DStream* ds) VORN_NOEXCEPT;
/* Largest window a frame may ask for: 1024 .. 2^30 (errParameterOutOfBound),
 * only between frames (errWrongStage). */
VORN_API size_t VORN_DCtx_setMaxWindowSize(VORN_DCtx* ds, size_t maxWindowSize) VORN_NOEXCEPT;
/* Starts a new stream, with a dictionary when dict/dictSize are non-empty. */
VORN_API size_t VORN_initDStream_usingDict(VORN_DStream* ds, const void* dict, size_t dictSize) VORN_NOEXCEPT;
/* Back to a fresh context: no dictionary, default window limit. */
VORN_API size_t VORN_DCtx_reset(VORN_DCtx* ds) VORN_NOEXCEPT;
/* Loads (a copy of) a dictionary for the following frames; between frames only. */
VORN_API size_t VORN_DCtx_loadDictionary(VORN_DCtx* ds, const void* dict, size_t dictSize) VORN_NOEXCEPT;
/* Decodes as much as the buffers allow. Returns 0 when a frame is complete and
 * all its output handed out, else a hint of the input size best given next,
 * or an error result. Never decodes past the end of a frame. */
VORN_API size_t VORN_decodeStream(VORN_DStream* ds, VORN_OutputRange* output, VORN_InputRange* input) VORN_NOEXCEPT;

/* A digested decoder dictionary (copy of the bytes plus tables), or NULL on
 * allocation failure or unreadable tables. */
VORN_API VORN_DDict* VORN_newDDict(const void* dict, size_t dictSize) VORN_NOEXCEPT;
VORN_API size_t VORN_dropDDict(VORN_DDict* ddict) VORN_NOEXCEPT;

/* ------------------------------------------------------------- 5. compression */

typedef struct VORN_CCtx_s VORN_CCtx;

typedef enum {
    strategyFast = 1,
    strategyDoubleFast = 2,
    strategyGreedy = 3,
    strategyLazy = 4,
    strategyLazy2 = 5,
    strategyTreeLazy2 = 6,
    strategyTreeOpt = 7,
    strategyTreeUltra = 8,
    strategyTreeUltra2 = 9
} VORN_Strategy;

/* The match-finding parameters of one level: seven unsigned 32-bit fields.
 * In a request, 0 in a field means "take the level's value"; strategy holds a
 * VORN_Strategy value (1..9) or 0. */
typedef struct {
    unsigned windowLog;    /* log2 of the window size, 10..30 */
    unsigned chainLog;     /* log2 of the secondary search table, 6..29 */
    unsigned hashLog;      /* log2 of the primary hash table, 6..30 */
    unsigned searchLog;    /* log2 of the search attempts per position, 1..29 */
    unsigned minMatch;     /* shortest match searched for, 3..7 */
    unsigned targetLength; /* optimal parsers: length taken at once; fast: acceleration; 0..131072 */
    unsigned strategy;     /* VORN_Strategy, 1..9 */
} VORN_LevelParams;

#define VORN_CLEVEL_MIN (-131072)
#define VORN_CLEVEL_MAX 22
#define VORN_CLEVEL_DEFAULT 3

typedef enum {
    VORN_c_compressionLevel = 100,
    VORN_c_windowLog = 101,
    VORN_c_hashLog = 102,
    VORN_c_chainLog = 103,
    VORN_c_searchLog = 104,
    VORN_c_minMatch = 105,
    VORN_c_targetLength = 106,
    VORN_c_strategy = 107,
    VORN_c_enableLongDistanceMatching = 160,
    VORN_c_ldmHashLog = 161,
    VORN_c_ldmMinMatch = 162,
    VORN_c_ldmBucketSizeLog = 163,
    VORN_c_ldmHashRateLog = 164,
    VORN_c_contentSizeFlag = 200,
    VORN_c_checksumFlag = 201,
    VORN_c_dictIDFlag = 202,
    VORN_c_nbWorkers = 400,
    VORN_c_jobSize = 401,
    VORN_c_overlapLog = 402,
    VORN_c_experimentalParam1 = 500, /* rsyncable */
    VORN_c_strictWindow = 1000,
    VORN_c_dictAttachMode = 1001,
    VORN_c_literalCompressionMode = 1002,
    VORN_c_experimentalParam5 = 1002, /* literal compression mode */
    VORN_c_experimentalParam6 = 1003, /* target compressed block size */
    VORN_c_experimentalParam7 = 1004  /* source size hint */
} VORN_CParameter;

typedef enum { resetStream = 1, resetParameters = 2, resetStreamAndParameters = 3 } VORN_ResetDirective;
typedef enum { directiveContinue = 0, directiveFlush = 1, directiveEnd = 2 } VORN_EndDirective;

/* Worst-case compressed size of n bytes of input in one frame:
 * n + n/256 + ((131072 - n) / 2048 when n < 131072). */
VORN_API size_t VORN_maxCompressedSize(size_t n) VORN_NOEXCEPT;

/* A new compression context with the default parameters (level 3, content
 * size written, no checksum), or NULL when memory runs out. Its working memory
 * is allocated at the first frame and reused by later frames. */
VORN_API VORN_CCtx* VORN_CCtx_create(void) VORN_NOEXCEPT;
/* Frees the context and everything it owns; NULL does nothing. */
VORN_API void VORN_CCtx_free(VORN_CCtx* cctx) VORN_NOEXCEPT;
/* resetStream ends the frame under way at once and forgets the pledged size;
 * resetParameters (only between frames, else errWrongStage) drops dictionaries
 * and restores the default parameters; resetStreamAndParameters does both.
 * Returns 0 or an error result. */
VORN_API size_t VORN_CCtx_reset(VORN_CCtx* cctx, VORN_ResetDirective what) VORN_NOEXCEPT;
/* Sets one parameter; returns the stored value or an error result. While a
 * frame is under way only the level and hashLog, chainLog, searchLog, minMatch,
 * targetLength and strategy are accepted (they apply from the next frame);
 * anything else gives errWrongStage. */
VORN_API size_t VORN_CCtx_setParameter(VORN_CCtx* cctx, VORN_CParameter param, int value) VORN_NOEXCEPT;
/* Size of the next frame's content (0ULL - 1: unknown); only between frames. */
VORN_API size_t VORN_CCtx_setPledgedSrcSize(VORN_CCtx* cctx, uint64_t pledgedSrcSize) VORN_NOEXCEPT;
/* Copies a dictionary for the following frames; NULL or size 0 drops it. */
VORN_API size_t VORN_CCtx_loadDictionary(VORN_CCtx* cctx, const void* dict, size_t dictSize) VORN_NOEXCEPT;
/* Streaming compression. A frame starts by itself on the first call after the
 * previous one ended; directiveContinue gathers input into whole blocks,
 * directiveFlush writes all input given so far as complete blocks,
 * directiveEnd closes the frame. Returns the bytes still waiting in the
 * internal output buffer (0: all handed over; with directiveEnd: frame
 * complete), or an error result: errGeneric for a position beyond its size,
 * errSourceSizeWrong when the input differs from the pledged size (a frame's
 * first call with directiveEnd makes that call's input the frame and its size
 * the pledged one), errParameterOutOfBound for a directive that is none of
 * the three (nothing is consumed or written then). After any other error the
 * frame cannot be continued; reset the stream (resetStream). */
VORN_API size_t VORN_compressStream2(VORN_CCtx* cctx, VORN_OutputRange* output, VORN_InputRange* input,
                                     VORN_EndDirective directive) VORN_NOEXCEPT;

/* Progress of the frame under way, for progress displays. */
typedef struct {
    unsigned long long ingested;
    unsigned long long consumed;
    unsigned long long produced;
    unsigned long long flushed;
    unsigned currentJobID;
    unsigned nbActiveWorkers;
} VORN_FrameProgression;
VORN_API VORN_FrameProgression VORN_CCtx_getFrameProgression(const VORN_CCtx* cctx) VORN_NOEXCEPT;
VORN_API size_t VORN_CCtx_toFlushNow(VORN_CCtx* cctx) VORN_NOEXCEPT;

/* One-shot helpers over the streaming interface. */
VORN_API size_t VORN_compress(void* dst, size_t dstCapacity, const void* src, size_t srcSize, int level) VORN_NOEXCEPT;
VORN_API size_t VORN_decompress(void* dst, size_t dstCapacity, const void* src, size_t srcSize) VORN_NOEXCEPT;

/* --------------------------------------------------- 6. compression dictionaries */

/* A digested compression dictionary: the dictionary's content already loaded
 * into search tables of its own, with the entropy tables and repeat offsets of
 * a dictionary file. Read-only once created; one may serve many contexts at
 * once (each frame attaches it, copies its tables, or reloads its content). */
typedef struct VORN_CDict_s VORN_CDict;

/* How the bytes given to a dictionary are read. */
typedef enum VORN_DictContentType_e {
    dictContentAuto = 0, /* the dictionary file format when the bytes start with its magic number, else raw */
    dictContentRaw = 1,  /* always plain content (dictionary ID 0) */
    dictContentFull = 2  /* must be the dictionary file format */
} VORN_DictContentType;

/* Whether a digested dictionary copies its content or points to the caller's. */
typedef enum VORN_DictLoadMode_e {
    dictByCopy = 0,      /* the dictionary owns a copy */
    dictByReference = 1  /* the caller's buffer must outlive the dictionary */
} VORN_DictLoadMode;

/* Digests size bytes of content with the given match-finding parameters (all
 * seven fields within their bounds). Returns NULL when memory runs out, when
 * the parameters are out of bounds, or when the content is refused: a
 * dictionary-format buffer with a defective table or repeat offset, or
 * dictContentFull for a buffer without the format or of 7 bytes or less. */
VORN_API VORN_CDict* VORN_CDict_create(const void* content, size_t size, VORN_DictLoadMode loadMode,
                                       VORN_DictContentType contentType, VORN_LevelParams params) VORN_NOEXCEPT;
/* VORN_CDict_create by copy, content type automatic, with the parameters of
 * the level (0: level 3) for a dictionary of this size and an unknown source;
 * frames of large known sizes may then use the level's parameters for their
 * size instead. NULL as for VORN_CDict_create. */
VORN_API VORN_CDict* VORN_CDict_createForLevel(const void* content, size_t size, int level) VORN_NOEXCEPT;
/* Frees the dictionary (not a buffer it refers to); NULL does nothing. */
VORN_API void VORN_CDict_free(VORN_CDict* cdict) VORN_NOEXCEPT;
/* Compresses src into one frame with the dictionary, whatever the context's
 * frame parameters: content size written, no checksum, the dictionary's ID
 * written. Returns the frame's size or an error result (errDestinationTooSmall,
 * errOutOfMemory; errGeneric for a NULL dictionary; errWrongStage while a frame
 * begun by VORN_compressStream2 is still open). */
VORN_API size_t VORN_compress_usingCDict(VORN_CCtx* cctx, void* dst, size_t capacity, const void* src, size_t size,
                                         const VORN_CDict* cdict) VORN_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* VORN_H */
