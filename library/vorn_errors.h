/* vorn_errors.h - the library's error codes, listed once.
 *
 * Each entry gives the code's name, its fixed number and its message. The
 * numbers are part of the interface: callers compare against them, so they
 * never change. A result r of a size-returning routine is an error exactly
 * when it lies among the 119 largest values of size_t; the code is then 0 - r.
 */
#ifndef VORN_ERRORS_H
#define VORN_ERRORS_H

#define VORN_ERROR_LIST(X)                                                          \
    X(errNone, 0, "No error detected")                                              \
    X(errGeneric, 1, "Error (generic)")                                             \
    X(errUnknownFrame, 10, "Unknown frame descriptor")                              \
    X(errVersionUnsupported, 12, "Version not supported")                           \
    X(errFrameParameterUnsupported, 14, "Unsupported frame parameter")              \
    X(errWindowTooLarge, 16, "Frame requires too much memory for decoding")         \
    X(errCorruptData, 20, "Corrupted block detected")                               \
    X(errChecksumMismatch, 22, "Restored data doesn't match checksum")              \
    X(errDictionaryCorrupt, 30, "Dictionary is corrupted")                          \
    X(errDictionaryMismatch, 32, "Dictionary mismatch")                             \
    X(errDictionaryCreationFailed, 34, "Cannot create Dictionary from provided samples") \
    X(errParameterUnsupported, 40, "Unsupported parameter")                         \
    X(errParameterOutOfBound, 42, "Parameter is out of bound")                      \
    X(errTableLogTooLarge, 44, "tableLog requires too much memory : unsupported")   \
    X(errMaxSymbolTooLarge, 46, "Unsupported max Symbol Value : too large")         \
    X(errMaxSymbolTooSmall, 48, "Specified maxSymbolValue is too small")            \
    X(errWrongStage, 60, "Operation not authorized at current processing stage")    \
    X(errNotInitialised, 62, "Context should be init first")                        \
    X(errOutOfMemory, 64, "Allocation error : not enough memory")                   \
    X(errWorkspaceTooSmall, 66, "workSpace buffer is not large enough")             \
    X(errDestinationTooSmall, 70, "Destination buffer is too small")                \
    X(errSourceSizeWrong, 72, "Src size is incorrect")                              \
    X(errNullDestination, 74, "Operation on NULL destination buffer")               \
    X(errFrameIndexTooLarge, 100, "Frame index is too large")                       \
    X(errSeekFailed, 102, "An I/O error occurred when reading/seeking")

typedef enum {
#define VORN_ERROR_ENUM(name, value, message) name = value,
    VORN_ERROR_LIST(VORN_ERROR_ENUM)
#undef VORN_ERROR_ENUM
    errMaxCode = 119
} VORN_ErrorKind;

#endif /* VORN_ERRORS_H */
