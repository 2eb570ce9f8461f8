// cover_trainer.cpp - placeholder
#include "training/train_common.h"
#include "common/error_private.h"
namespace vorn {
size_t trainCover(void*, size_t, const void*, const size_t*, unsigned, CoverParams) noexcept { return VORN_ERROR(errGeneric); }
size_t optimizeCover(void*, size_t, const void*, const size_t*, unsigned, CoverParams*) noexcept { return VORN_ERROR(errGeneric); }
size_t trainFastCover(void*, size_t, const void*, const size_t*, unsigned, FastCoverParams) noexcept { return VORN_ERROR(errGeneric); }
size_t optimizeFastCover(void*, size_t, const void*, const size_t*, unsigned, FastCoverParams*) noexcept { return VORN_ERROR(errGeneric); }
}
