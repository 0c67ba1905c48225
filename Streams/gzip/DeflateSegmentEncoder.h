// IDeflateSegmentEncoder: compresses one fresh part of a spliced deflate stream.
#pragma once

#include <cstddef>
#include <functional>

// A part starts wherever the spliced stream stands: after pendingCount
// (0..7) bits of pendingValue that the encoder writes first, with the
// new data just before the part as its window (an engine may leave it
// unused). It ends byte aligned after a block that is not final (so the
// next copied block may start at a byte boundary) or, when last, with the
// stream's last block. An engine's output must depend on the data only,
// never on the number of threads: CDeflateChunkEncoder (libdeflate on 1
// MiB chunks compressed on their own) is the one behind the gzip writers.
class IDeflateSegmentEncoder
{
public:
    // Receives the compressed bytes in order; false stops the encoder.
    using TSink = std::function<bool(const unsigned char* data, size_t length)>;

    virtual ~IDeflateSegmentEncoder() {}
    // Each returns false when the encoder failed or sink refused.
    virtual bool Begin(const unsigned char* window, unsigned windowLength, int pendingCount, unsigned pendingValue) = 0;
    virtual bool Add(const unsigned char* data, size_t length, const TSink& sink) = 0;
    virtual bool End(bool last, const TSink& sink) = 0;
};
