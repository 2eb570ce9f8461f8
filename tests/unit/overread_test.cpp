// overread_test - every entry point that reads a caller's buffer or writes into one, with the
// buffer placed against an unmapped page.
//
// The decoder's and encoder's fast paths copy and compare in wide words and lean on spare bytes
// when they know there are some; a bound that is one word off reads or writes past the buffer
// without failing a round trip, and the sanitizer builds only see it where the buffer came from
// the heap with its exact size. Here each buffer ends at a page nobody may touch (or starts right
// after one), in the optimised build as much as in the sanitized one, so the first byte touched
// beyond the buffer stops the test with a fault.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "decompress/decode_in_place.h"
#include "support/match_test_data.h"
#include "vorn.h"
#include "vorn_train.h"

using namespace vorn::test;

namespace {

using Bytes = std::vector<uint8_t>;

enum class Edge { tail, head };  // the unmapped page right after the buffer, or right before it

// size bytes between two unmapped pages, flush against the one the edge names. place() moves
// the buffer within the mapping, so that one mapping serves a whole sequence of pieces.
class GuardedBuffer {
public:
    GuardedBuffer(size_t size, Edge edge) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        inner_ = (size + page - 1) / page * page;
        mappedSize_ = inner_ + 2 * page;
        void* m = mmap(nullptr, mappedSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) std::abort();
        mapped_ = static_cast<uint8_t*>(m);
        if (mprotect(mapped_, page, PROT_NONE) != 0 || mprotect(mapped_ + page + inner_, page, PROT_NONE) != 0)
            std::abort();
        first_ = mapped_ + page;
        place(size, edge);
    }
    GuardedBuffer(const uint8_t* bytes, size_t size, Edge edge) : GuardedBuffer(size, edge) { fill(bytes); }
    GuardedBuffer(const Bytes& bytes, Edge edge) : GuardedBuffer(bytes.data(), bytes.size(), edge) {}

    // size (at most the size the mapping was made for) bytes against the edge.
    uint8_t* place(size_t size, Edge edge) {
        if (size > inner_) std::abort();
        size_ = size;
        data_ = edge == Edge::tail ? first_ + inner_ - size : first_;
        return data_;
    }
    void fill(const uint8_t* bytes) {
        if (size_ != 0) std::memcpy(data_, bytes, size_);
    }
    ~GuardedBuffer() { munmap(mapped_, mappedSize_); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* data() { return data_; }
    size_t size() const { return size_; }
    Bytes bytes() const { return Bytes(data_, data_ + size_); }

private:
    uint8_t* mapped_ = nullptr;
    size_t mappedSize_ = 0;
    uint8_t* first_ = nullptr;  // the first byte after the leading unmapped page
    size_t inner_ = 0;          // bytes between the two unmapped pages
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

constexpr Edge kEdges[] = {Edge::tail, Edge::head};

struct CCtxDeleter {
    void operator()(VORN_CCtx* c) const { VORN_CCtx_free(c); }
};
struct DStreamDeleter {
    void operator()(VORN_DStream* d) const { VORN_freeDStream(d); }
};
using CCtxPtr = std::unique_ptr<VORN_CCtx, CCtxDeleter>;
using DStreamPtr = std::unique_ptr<VORN_DStream, DStreamDeleter>;

Bytes compressed(const Bytes& content, int level, bool checksum = false) {
    CCtxPtr cctx(VORN_CCtx_create());
    VORN_CCtx_setParameter(cctx.get(), VORN_c_compressionLevel, level);
    VORN_CCtx_setParameter(cctx.get(), VORN_c_checksumFlag, checksum ? 1 : 0);
    Bytes out(VORN_maxCompressedSize(content.size()));
    VORN_OutputRange o{out.data(), out.size(), 0};
    VORN_InputRange i{content.data(), content.size(), 0};
    const size_t r = VORN_compressStream2(cctx.get(), &o, &i, directiveEnd);
    EXPECT_EQ(r, 0u) << VORN_errorMessage(r);
    out.resize(o.pos);
    return out;
}

Bytes textOf(size_t n) { return corpusSlice("dickens", 200000, n); }

// Contents that reach the decoder's and encoder's different paths: literals only, short and
// long matches, all-equal runs (RLE blocks and long repeats), incompressible stretches (raw
// blocks and raw literals), binary code, several blocks.
struct Sample {
    const char* name;
    Bytes content;
};

std::vector<Sample> samples() {
    std::vector<Sample> s;
    for (size_t n : {size_t(0), size_t(1), size_t(5), size_t(17), size_t(64), size_t(300)})
        s.push_back({"text", textOf(n)});
    s.push_back({"text", textOf(scaled(200000))});
    s.push_back({"binary", corpusSlice("ooffice", 100000, scaled(140000))});
    s.push_back({"xml", corpusSlice("xml", 0, scaled(60000))});
    s.push_back({"equal", Bytes(scaled(300000), 'a')});
    s.push_back({"random", randomBytes(scaled(150000), 7)});
    Bytes mixed = phraseSoup(20000, 3);
    const Bytes noise = randomBytes(5000, 9);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), 3000, 'z');
    s.push_back({"mixed", mixed});
    // Incompressible literals with a few matches at the end: the last block keeps its literals
    // raw, and its sequences section, the only bytes after them, is a few bytes long.
    for (unsigned matches = 1; matches <= 14; ++matches) {
        Bytes c = randomBytes(3000, matches);
        for (unsigned j = 0; j < matches; ++j) {
            c.insert(c.end(), c.begin() + 100 * j, c.begin() + 100 * j + 20);
            const Bytes gap = randomBytes(3, 100 + j);
            c.insert(c.end(), gap.begin(), gap.end());
        }
        s.push_back({"raw literals", c});
    }
    return s;
}

constexpr int kLevels[] = {-7, 1, 3, 6, 12, 19};

// The fixture itself: one byte beyond either end is unmapped.
TEST(OverreadDeathTest, GuardedBufferFaultsOneByteOutside) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    GuardedBuffer tail(100, Edge::tail), head(100, Edge::head);
    tail.data()[99] = 1;
    head.data()[0] = 1;
    EXPECT_DEATH({ static_cast<volatile uint8_t*>(tail.data())[100] = 1; }, "");
    EXPECT_DEATH({ static_cast<volatile uint8_t*>(head.data())[-1] = 1; }, "");
}

// ---- Decoding ----

TEST(Overread, OneShotDecodeReadsAndWritesOnlyItsBuffers) {
    for (const Sample& sample : samples()) {
        for (int level : kLevels) {
            const Bytes frame = compressed(sample.content, level, level == 3);
            for (Edge inEdge : kEdges) {
                for (Edge outEdge : kEdges) {
                    GuardedBuffer in(frame, inEdge);
                    GuardedBuffer out(sample.content.size(), outEdge);
                    const size_t r = VORN_decompress(out.data(), out.size(), in.data(), in.size());
                    ASSERT_EQ(r, sample.content.size())
                        << sample.name << " " << sample.content.size() << " level " << level << " "
                        << VORN_errorMessage(r);
                    ASSERT_TRUE(out.bytes() == sample.content) << sample.name << " level " << level;
                }
            }
        }
    }
}

TEST(Overread, OneShotDecodeIntoOneByteTooLittleRoomFails) {
    for (const Sample& sample : samples()) {
        if (sample.content.empty()) continue;
        for (int level : {1, 19}) {
            const Bytes frame = compressed(sample.content, level);
            GuardedBuffer in(frame, Edge::tail);
            GuardedBuffer out(sample.content.size() - 1, Edge::tail);
            const size_t r = VORN_decompress(out.data(), out.size(), in.data(), in.size());
            EXPECT_EQ(VORN_errorCode(r), errDestinationTooSmall) << sample.name << " level " << level;
        }
    }
}

// Every cut of a frame ends at the unmapped page: the headers, the block headers, the literal
// sections and the bit streams each get cut somewhere.
TEST(Overread, TruncatedFramesAreRefusedWithoutReadingPastThem) {
    const Bytes contents[] = {textOf(3000), phraseSoup(12000, 5), corpusSlice("ooffice", 200000, 6000)};
    for (const Bytes& content : contents) {
        for (int level : {-3, 1, 3, 19}) {
            const Bytes frame = compressed(content, level, true);
            for (size_t cut = 1; cut < frame.size(); ++cut) {  // (no input at all is no frames, not an error)
                GuardedBuffer in(frame.data(), cut, Edge::tail);
                GuardedBuffer out(content.size(), Edge::tail);
                const size_t r = VORN_decompress(out.data(), out.size(), in.data(), in.size());
                ASSERT_TRUE(VORN_isErrorResult(r)) << "cut " << cut << " of " << frame.size();

                VORN_FrameInfo info;
                VORN_readFrameHeader(&info, in.data(), in.size());
                const VORN_FrameMeasure m = VORN_measureFrame(in.data(), in.size());
                ASSERT_TRUE(VORN_isErrorResult(m.compressedSize)) << "cut " << cut;
                ASSERT_EQ(VORN_totalContentSize(in.data(), in.size()), contentSizeError) << "cut " << cut;
            }
        }
    }
}

// Damaged frames: bytes of the block contents replaced, the frame still at the page's edge and
// the output buffer too. Whatever the decoder makes of them, it stays within both buffers.
TEST(Overread, DamagedFramesStayWithinTheirBuffers) {
    const Bytes contents[] = {textOf(20000), corpusSlice("ooffice", 300000, 20000), phraseSoup(20000, 11)};
    uint64_t s = 12345;
    auto next = [&s] {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(s >> 33);
    };
    const int rounds = int(scaled(400));
    for (const Bytes& content : contents) {
        for (int level : {-1, 2, 7, 16}) {
            const Bytes frame = compressed(content, level);
            GuardedBuffer out(content.size(), Edge::tail);
            for (int round = 0; round < rounds; ++round) {
                Bytes damaged = frame;
                const unsigned changes = 1 + next() % 4;
                for (unsigned c = 0; c < changes; ++c) {
                    const size_t at = 6 + next() % (damaged.size() - 6);  // past the header
                    damaged[at] = uint8_t(next());
                }
                GuardedBuffer in(damaged, round % 2 ? Edge::tail : Edge::head);
                const size_t r = VORN_decompress(out.data(), out.size(), in.data(), in.size());
                ASSERT_TRUE(VORN_isErrorResult(r) || r <= out.size());
            }
        }
    }
}

// The streaming decoders get every input piece and every output piece in a buffer of its own
// at a page's edge: pieces of 1 byte, of a few bytes and of a few blocks.
struct StreamPieces {
    size_t in;
    size_t out;
};
constexpr StreamPieces kPieces[] = {{1, 1}, {3, 7}, {1, 200000}, {100000, 5}, {4096, 65536}, {1 << 20, 1 << 20}};

Bytes decodeInGuardedPieces(const Bytes& frame, StreamPieces pieces, bool inPlace, size_t* result) {
    DStreamPtr ds(VORN_newDStream());
    Bytes output;
    size_t inPos = 0;
    *result = 1;
    GuardedBuffer in(std::min(pieces.in, frame.size()), Edge::tail), out(pieces.out, Edge::tail);
    for (size_t calls = 0; calls < 50000000; ++calls) {
        const size_t inSize = std::min(pieces.in, frame.size() - inPos);
        in.place(inSize, calls % 2 ? Edge::tail : Edge::head);
        in.fill(frame.data() + inPos);
        out.place(pieces.out, calls % 3 ? Edge::tail : Edge::head);
        VORN_InputRange i{in.data(), in.size(), 0};
        VORN_OutputRange o{out.data(), out.size(), 0};
        const void* produced = out.data();
        const size_t r = inPlace ? VORN_decodeStreamInPlace(ds.get(), &o, &i, &produced)
                                 : VORN_decodeStream(ds.get(), &o, &i);
        *result = r;
        if (VORN_isErrorResult(r)) break;
        const uint8_t* p = static_cast<const uint8_t*>(produced);
        output.insert(output.end(), p, p + o.pos);
        inPos += i.pos;
        if (r == 0 && inPos == frame.size()) break;
        if (i.pos == 0 && o.pos == 0 && inPos == frame.size()) break;  // input used up mid-frame
    }
    return output;
}

TEST(Overread, StreamingDecodersReadAndWriteOnlyTheirPieces) {
    const Bytes contents[] = {textOf(scaled(300000)), Bytes(200000, 'q'), randomBytes(scaled(140000), 2),
                              corpusSlice("xml", 100000, 9000)};
    for (const Bytes& content : contents) {
        for (int level : {1, 3, 19}) {
            const Bytes frame = compressed(content, level, true);
            for (StreamPieces pieces : kPieces) {
                if (pieces.in * pieces.out < 32 && content.size() > 20000) continue;  // slow, and no new path
                for (bool inPlace : {false, true}) {
                    size_t r;
                    const Bytes out = decodeInGuardedPieces(frame, pieces, inPlace, &r);
                    ASSERT_EQ(r, 0u) << VORN_errorMessage(r) << " pieces " << pieces.in << "/" << pieces.out;
                    ASSERT_TRUE(out == content) << "level " << level << " pieces " << pieces.in << "/"
                                                << pieces.out << (inPlace ? " in place" : "");
                }
            }
        }
    }
}

TEST(Overread, StreamingDecodersStopAtTheEndOfATruncatedFrame) {
    const Bytes content = textOf(5000);
    const Bytes frame = compressed(content, 3, true);
    for (size_t cut = 0; cut < frame.size(); cut += 7) {
        const Bytes part(frame.begin(), frame.begin() + ptrdiff_t(cut));
        for (bool inPlace : {false, true}) {
            size_t r;
            decodeInGuardedPieces(part, {64, 256}, inPlace, &r);
            ASSERT_NE(r, 0u) << "cut " << cut;  // never a finished frame
        }
    }
}

// ---- Compression ----

TEST(Overread, OneShotCompressionReadsOnlyItsInputAndWritesOnlyItsOutput) {
    std::vector<Bytes> contents;
    const Bytes text = textOf(131200);
    for (size_t n = 0; n <= 70; ++n) contents.emplace_back(text.begin(), text.begin() + ptrdiff_t(n));
    for (size_t n : {127, 128, 129, 1000, 4096, 131072, 131079}) contents.emplace_back(text.begin(), text.begin() + ptrdiff_t(n));
    contents.push_back(Bytes(131072 + 17, 'x'));
    contents.push_back(randomBytes(70000, 4));
    const int levels[] = {-50, -1, 1, 2, 3, 4, 5, 6, 7, 12, 13, 16, 17, 19, 22};
    for (const Bytes& content : contents) {
        for (int level : levels) {
            if (level >= 13 && content.size() > 5000 && sanitizedRun()) continue;
            for (Edge edge : kEdges) {
                GuardedBuffer in(content, edge);
                GuardedBuffer out(VORN_maxCompressedSize(content.size()), edge);
                const size_t r = VORN_compress(out.data(), out.size(), in.data(), in.size(), level);
                ASSERT_FALSE(VORN_isErrorResult(r)) << VORN_errorMessage(r);
                Bytes back(content.size());
                ASSERT_EQ(VORN_decompress(back.data(), back.size(), out.data(), r), content.size());
                ASSERT_TRUE(back == content) << "size " << content.size() << " level " << level;

                // One byte less room than the frame needs: refused, nothing written beyond.
                if (r == 0) continue;
                GuardedBuffer tight(r - 1, Edge::tail);
                const size_t t = VORN_compress(tight.data(), tight.size(), in.data(), in.size(), level);
                ASSERT_EQ(VORN_errorCode(t), errDestinationTooSmall) << "size " << content.size() << " level " << level;
            }
        }
    }
}

TEST(Overread, StreamingCompressionReadsAndWritesOnlyItsPieces) {
    const Bytes content = corpusSlice("dickens", 0, scaled(400000));
    struct Case {
        int level;
        size_t inPiece, outPiece;
    };
    const Case cases[] = {{1, 1000, 1}, {1, 131072, 13}, {3, 7, 4096}, {5, 65536, 100}, {16, 33333, 777},
                          {-5, 200000, 64}, {3, 50000, 3000}};
    for (const Case& c : cases) {
        if (c.inPiece < 100 && sanitizedRun()) continue;
        for (int workers : {0, 2}) {
            CCtxPtr cctx(VORN_CCtx_create());
            VORN_CCtx_setParameter(cctx.get(), VORN_c_compressionLevel, c.level);
            VORN_CCtx_setParameter(cctx.get(), VORN_c_checksumFlag, 1);
            VORN_CCtx_setParameter(cctx.get(), VORN_c_nbWorkers, workers);
            Bytes frame;
            size_t inPos = 0;
            GuardedBuffer in(std::min(c.inPiece, content.size()), Edge::tail), out(c.outPiece, Edge::tail);
            for (size_t calls = 0;; ++calls) {
                ASSERT_LT(calls, 10000000u);
                const size_t inSize = std::min(c.inPiece, content.size() - inPos);
                in.place(inSize, calls % 2 ? Edge::tail : Edge::head);
                in.fill(content.data() + inPos);
                out.place(c.outPiece, calls % 3 ? Edge::tail : Edge::head);
                VORN_InputRange i{in.data(), in.size(), 0};
                VORN_OutputRange o{out.data(), out.size(), 0};
                const bool last = inPos + inSize == content.size();
                const size_t r = VORN_compressStream2(cctx.get(), &o, &i, last ? directiveEnd : directiveContinue);
                ASSERT_FALSE(VORN_isErrorResult(r)) << VORN_errorMessage(r);
                frame.insert(frame.end(), out.data(), out.data() + o.pos);
                inPos += i.pos;
                if (last && i.pos == i.size && r == 0) break;
            }
            Bytes back(content.size());
            ASSERT_EQ(VORN_decompress(back.data(), back.size(), frame.data(), frame.size()), content.size());
            ASSERT_TRUE(back == content) << "level " << c.level << " workers " << workers;
        }
    }
}

// ---- Dictionaries ----

// A dictionary file trained on slices of the text (the entropy tables and repeat offsets are
// read from it as well as its content).
Bytes trainedDictionary() {
    const Bytes text = corpusSlice("dickens", 2000000, 200000);
    std::vector<size_t> sizes(200, 1000);
    Bytes dict(16000);
    FastCoverParams params;
    params.k = 200;
    params.d = 8;
    const size_t r = vorn::trainFastCover(dict.data(), dict.size(), text.data(), sizes.data(), 200, params);
    if (VORN_isErrorResult(r)) return {};
    dict.resize(r);
    return dict;
}

TEST(Overread, DictionariesAreReadOnlyWithinTheirBuffers) {
    const Bytes content = corpusSlice("dickens", 1040000, 30000);
    const Bytes trained = trainedDictionary();
    ASSERT_FALSE(trained.empty());
    struct Dict {
        Bytes bytes;
        VORN_DictContentType type;
    };
    const Dict dicts[] = {{corpusSlice("dickens", 1000000, 40000), dictContentRaw}, {trained, dictContentFull}};
    for (const Dict& d : dicts) {
        for (Edge edge : kEdges) {
            GuardedBuffer dict(d.bytes, edge);
            // Digested dictionaries of every strategy, copying the content or searching it where
            // it is.
            for (unsigned strategy = 1; strategy <= 9; ++strategy) {
                for (VORN_DictLoadMode mode : {dictByCopy, dictByReference}) {
                    const VORN_LevelParams params{17, 16, 17, 3, strategy <= 2 ? 5u : 4u, strategy >= 7 ? 32u : 0u,
                                                  strategy};
                    VORN_CDict* cdict = VORN_CDict_create(dict.data(), dict.size(), mode, d.type, params);
                    ASSERT_NE(cdict, nullptr) << "strategy " << strategy;
                    CCtxPtr cctx(VORN_CCtx_create());
                    GuardedBuffer in(content, edge);
                    GuardedBuffer out(VORN_maxCompressedSize(content.size()), edge);
                    const size_t r =
                        VORN_compress_usingCDict(cctx.get(), out.data(), out.size(), in.data(), in.size(), cdict);
                    VORN_CDict_free(cdict);
                    ASSERT_FALSE(VORN_isErrorResult(r)) << VORN_errorMessage(r);

                    DStreamPtr ds(VORN_newDStream());
                    ASSERT_EQ(VORN_DCtx_loadDictionary(ds.get(), dict.data(), dict.size()), 0u);
                    GuardedBuffer frame(out.data(), r, edge);
                    GuardedBuffer back(content.size(), edge);
                    VORN_InputRange i{frame.data(), frame.size(), 0};
                    VORN_OutputRange o{back.data(), back.size(), 0};
                    ASSERT_EQ(VORN_decodeStream(ds.get(), &o, &i), 0u);
                    ASSERT_TRUE(back.bytes() == content) << "strategy " << strategy;
                }
            }
            // The contexts' own dictionaries, loaded from the page's edge.
            CCtxPtr cctx(VORN_CCtx_create());
            ASSERT_EQ(VORN_CCtx_loadDictionary(cctx.get(), dict.data(), dict.size()), 0u);
            GuardedBuffer in(content, edge), out(VORN_maxCompressedSize(content.size()), edge);
            VORN_InputRange i{in.data(), in.size(), 0};
            VORN_OutputRange o{out.data(), out.size(), 0};
            ASSERT_EQ(VORN_compressStream2(cctx.get(), &o, &i, directiveEnd), 0u);
            DStreamPtr ds(VORN_newDStream());
            ASSERT_EQ(VORN_initDStream_usingDict(ds.get(), dict.data(), dict.size()), 0u);
            Bytes back(content.size());
            VORN_InputRange fi{out.data(), o.pos, 0};
            VORN_OutputRange bo{back.data(), back.size(), 0};
            ASSERT_EQ(VORN_decodeStream(ds.get(), &bo, &fi), 0u);
            ASSERT_TRUE(back == content);
            VORN_DDict* ddict = VORN_newDDict(dict.data(), dict.size());
            ASSERT_NE(ddict, nullptr);
            VORN_dropDDict(ddict);
        }
    }
}

// ---- Trainers ----

TEST(Overread, TrainersReadOnlyTheirSamples) {
    const Bytes text = corpusSlice("dickens", 3000000, scaled(400000));
    std::vector<size_t> sizes;
    for (size_t at = 0, n = 300; at + n <= text.size(); at += n, n = 300 + (n * 7) % 1700) sizes.push_back(n);
    size_t total = 0;
    for (size_t n : sizes) total += n;
    const Bytes used(text.begin(), text.begin() + ptrdiff_t(total));
    for (Edge edge : kEdges) {
        GuardedBuffer samples(used, edge);
        Bytes dict(8000);
        CoverParams cover;
        cover.k = 200;
        cover.d = 8;
        size_t r = vorn::trainCover(dict.data(), dict.size(), samples.data(), sizes.data(), unsigned(sizes.size()), cover);
        EXPECT_FALSE(VORN_isErrorResult(r)) << VORN_errorMessage(r);
        for (unsigned d : {6u, 8u}) {
            FastCoverParams fast;
            fast.k = 200;
            fast.d = d;
            r = vorn::trainFastCover(dict.data(), dict.size(), samples.data(), sizes.data(), unsigned(sizes.size()), fast);
            EXPECT_FALSE(VORN_isErrorResult(r)) << VORN_errorMessage(r);
        }
    }
    // The legacy trainer is given its noise bytes after the samples, then the unmapped page.
    Bytes withNoise = used;
    const Bytes noise = randomBytes(vorn::kTrainNoiseLength, 1);
    withNoise.insert(withNoise.end(), noise.begin(), noise.end());
    GuardedBuffer samples(withNoise, Edge::tail);
    Bytes dict(8000);
    const size_t r = vorn::trainLegacy(dict.data(), dict.size(), samples.data(), sizes.data(), unsigned(sizes.size()), {});
    EXPECT_FALSE(VORN_isErrorResult(r)) << VORN_errorMessage(r);
}

}  // namespace
