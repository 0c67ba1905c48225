// CZlibSegmentEncoder: fresh deflate parts from zlib's raw deflate, one thread.
#pragma once

#include <vector>
#include <zlib.h>

#include "DeflateSegmentEncoder.h"

class CZlibSegmentEncoder : public IDeflateSegmentEncoder
{
public:
    explicit CZlibSegmentEncoder(int level);  // a failed init shows at Begin
    ~CZlibSegmentEncoder() override;
    CZlibSegmentEncoder(const CZlibSegmentEncoder&) = delete;
    CZlibSegmentEncoder& operator=(const CZlibSegmentEncoder&) = delete;

    bool Begin(const unsigned char* window, unsigned windowLength, int pendingCount, unsigned pendingValue) override;
    bool Add(const unsigned char* data, size_t length, const TSink& sink) override;
    bool End(bool last, const TSink& sink) override;

private:
    bool Run(int flush, const TSink& sink);

    z_stream zStream;
    int status;
    std::vector<unsigned char> out;  // one piece of compressed output
};
